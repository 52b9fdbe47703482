#pragma once
// The DJ actions: what the deck buttons, mapped controls, shortcuts, the
// playlist and files sent from outside do to the DJ decks, the master clock
// and the effect units. All run on the UI thread, keep the decks' records,
// and drive the DJ engine through its commands and shared controls.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "app/dj/fx_units.hpp"
#include "app/dj/ports.hpp"

namespace ks_core::settings {
struct FxSlotSettings;
}

namespace kestruneplayer::dj {

// --- beats -------------------------------------------------------------------

// How a deck counts beats: the track's steady grid, else the deck's tempo
// map (only for an analysed track), else not at all.
struct BeatModel {
    std::optional<std::pair<double, double>> grid;  // anchor, period
    SharedTempoMap map;
    bool present() const { return grid || map; }
    // Time t moved by k beats (without a model, two seconds a beat).
    double moved(double t, double k) const;
    // The nearest beat to t (t itself without a model).
    double nearest(double t) const;
};
BeatModel beat_model(const DjContext& c, std::size_t deck);

// --- decks -------------------------------------------------------------------

// The loudness gain of a track on a deck, in dB.
float deck_gain_db(const ks_core::settings::Settings& settings, const ks_library::Track& track);
void load_track(DjContext& c, std::size_t deck, std::int64_t track);
std::size_t first_free_deck(DjContext& c);
void play_pause(DjContext& c, std::size_t deck);
void cue(DjContext& c, std::size_t deck);
double snap_to_beat(DjContext& c, std::size_t deck, double t);
void beat_jump(DjContext& c, std::size_t deck, double beats);

// --- loops -------------------------------------------------------------------

void loop_in(DjContext& c, std::size_t deck);
void loop_out(DjContext& c, std::size_t deck);
void beat_loop(DjContext& c, std::size_t deck, double beats);
void resize_loop(DjContext& c, std::size_t deck, double factor);
void reloop(DjContext& c, std::size_t deck);
// The deck's loop button: with a loop running it leaves it (as RELOOP),
// without one it sets a beat loop of the deck's loop size.
void loop_button(DjContext& c, std::size_t deck);
// The loop size one step smaller or larger, and the running loop with it.
void halve_loop(DjContext& c, std::size_t deck);
void double_loop(DjContext& c, std::size_t deck);

// --- sync, tempo and key ---------------------------------------------------------

bool has_tempo(const DjContext& c, std::size_t deck);
void sync(DjContext& c, std::size_t deck);
void set_tempo_fader(DjContext& c, std::size_t deck, float value);
void set_clock_bpm(DjContext& c, float bpm);
void clock_main(DjContext& c);
void clock_follow_deck(DjContext& c, std::size_t deck);
void shift_key(DjContext& c, std::size_t deck, float step);
void key_match(DjContext& c, std::size_t deck);
std::optional<std::uint8_t> playing_key(const DjContext& c, std::size_t deck);
std::optional<double> deck_bpm(const DjContext& c, std::size_t deck);

// --- the beat grid ---------------------------------------------------------------

void apply_track_tempo(DjContext& c, std::size_t deck);
void shift_grid(DjContext& c, std::size_t deck, double dx);
void set_downbeat(DjContext& c, std::size_t deck);

// A tempo dragged in the beat-grid menu: heard on the decks at once, stored
// once when the drag ends (released or Enter), not at every step.
class TempoDrag {
  public:
    // A step of the drag on `deck`'s track: the decks holding the track
    // play at the new tempo; nothing is stored.
    void drag(DjContext& c, std::size_t deck, double bpm);
    // The end of the drag: the last tempo is stored, once. False when no
    // drag was under way.
    bool commit(DjContext& c);
    // Dropped without storing (the menu closed by Escape); the decks get
    // the stored tempo back.
    void cancel(DjContext& c);
    bool active() const { return track_.has_value(); }
    std::optional<std::int64_t> track() const { return track_; }
    double bpm() const { return bpm_; }

  private:
    std::optional<std::int64_t> track_;
    double bpm_ = 0.0;
    std::pair<double, double> grid_{};  // anchor, period
};

// --- stems, flux and DJ mode -------------------------------------------------------

void apply_stem_mix(DjContext& c, std::size_t deck);
void toggle_stems(DjContext& c, std::size_t deck, bool to_stems);
void toggle_flux(DjContext& c, std::size_t deck);
// Turning the mixer on pauses a playing player and says so, with the
// track's title and where it waits (place_text).
void toggle_dj_mode(DjContext& c);
// "m:ss", hours first from an hour on ("1:02:03").
std::string place_text(double seconds);
// A deck can still be heard: playing, scratching, or its channel's meter
// above silence.
bool deck_audible(const DjContext& c, std::size_t deck);
bool any_deck_active(const DjContext& c);

// --- effect units ------------------------------------------------------------------

// Nothing, or the error text for the caller to show.
std::optional<std::string> load_fx_unit(DjContext& c, std::size_t unit, const UnitRef& ref,
                                        std::chrono::system_clock::time_point wall,
                                        std::chrono::steady_clock::time_point now);
void clear_fx_unit(DjContext& c, std::size_t unit);
void set_fx_unit_on(DjContext& c, std::size_t unit, bool on);
void set_fx_unit_mix(DjContext& c, std::size_t unit, float mix);
void set_fx_unit_route(DjContext& c, std::size_t unit, bool insert, unsigned deck);
void fx_unit_learn(DjContext& c, std::size_t unit);
void open_fx_unit_editor(DjContext& c, std::size_t unit);
// The devices panel on the first unit.
void show_units_in_devices(DjContext& c);
// A knob for the unit's plugin parameter (named as the plugin names it now),
// appended unless the unit has one for it; and every knob of a parameter
// taken off (the later knobs, and their MIDI numbers, move down).
void add_unit_knob(DjContext& c, std::size_t unit, std::uint32_t parameter);
void remove_unit_knob(DjContext& c, std::size_t unit, std::uint32_t parameter);
// A unit whose plug-in host crashed: the effect started again in a new
// host with its last good state; a failure becomes an error notice.
void restart_fx_unit(DjContext& c, std::size_t unit);
void save_fx_units(DjContext& c, bool force, std::chrono::steady_clock::time_point now);
// The units' state-file names out of the saved settings, at start: a name
// that is not a bare "fx-<digits>-<digits>.state" gets a fresh one (also
// in the settings), so nothing outside the fx folder is ever touched.
void adopt_unit_state_files(DjContext& c, std::chrono::system_clock::time_point wall);
// Once, when the first output has started: the units' saved effects opened
// again with their states, unless the last such restore never finished (an
// effect took the program down): then the units are emptied and the user
// is told.
void restore_fx_units(DjContext& c);
// What a saved unit names: "native" and "vst2" as they are, anything else
// VST3; without a choice of its own it runs where new plug-ins run.
UnitRef saved_unit_ref(const ks_core::settings::FxSlotSettings& saved, bool bridge_default);

}  // namespace kestruneplayer::dj
