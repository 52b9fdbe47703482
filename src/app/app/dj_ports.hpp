#pragma once
// The DJ mixer inside the application object: what the DJ actions reach of
// it (DjServices), the context they run in, and the DJ side's part of
// start-up, of the engine's events and of the analysis results.

#include <cstdint>
#include <functional>
#include <string>

#include "app/dj/controls.hpp"
#include "app/dj/ports.hpp"

namespace kestruneplayer {
struct App;
}

namespace kestruneplayer::app {

class AppDjServices final : public dj::DjServices {
  public:
    explicit AppDjServices(App& app) : app_(app) {}
    void notice(std::string text) override;
    void error_notice(std::string text) override;
    void settings_changed() override;
    double auto_cue_point(std::int64_t track) override;
    void prioritize_analysis(std::int64_t track, const std::filesystem::path& path) override;
    dj::SharedWaveform waveform_of(std::int64_t track) override;
    dj::SharedTempoMap tempo_map_of(std::int64_t track) override;
    void store_track_analysis(std::int64_t track, const ks_library::TrackAnalysis& values) override;
    void set_track_tempo_map(std::int64_t track, dj::SharedTempoMap map) override;
    std::optional<ks_library::stems::StemSet> stem_set_of(std::int64_t track) override;
    bool player_playing() const override;
    void pause_player() override;
    std::optional<std::pair<std::string, double>> player_track() const override;
    void show_unit_in_devices(std::size_t unit) override;
    unsigned long owner_window() const override;

  private:
    App& app_;
};

// Runs `action` with the DJ actions' context over the application; false
// (and nothing run) while there is no DJ engine.
bool with_dj(App& app, const std::function<void(dj::DjContext&)>& action);

// A mapped control of the DJ side (see dj::apply_dj_control), with the
// clock's bend held on controllers; false when the target is not the DJ
// side's or there is no DJ engine.
bool apply_dj_midi(App& app, const ks_core::settings::MidiTarget& target, dj::ControlInput input);
// A continuous DJ control's current value 0..1 (0 without a DJ engine).
float dj_midi_value(App& app, const ks_core::settings::MidiTarget& target);

// Start-up: the DJ engine, the jog wheels, the shared controls from the
// settings, the effect units' state files; the mixer goes to the audio
// engine at once when the DJ mode is on.
void start_dj(App& app);

// Hands the DJ mixer to the audio engine the first time it is wanted (the
// DJ mode on, or a deck holding a track), so that a program used without
// the decks never makes the audio engine prepare them.
void hand_dj_source_when_used(App& app);

// The audio output opened at `rate`: the DJ engine and the effect units
// are made ready for it, and the first time the saved effects are opened.
void dj_output_rate(App& app, std::uint32_t rate);

// A track's tempo changed: every deck holding it gets the new one.
void decks_follow_tempo(App& app, std::int64_t track);

// A track's analysis arrived: every deck holding it takes its waveform and
// tempo map, its automatic cue point while it waits at the old one, its
// tempo and its loudness gain.
void decks_take_analysis(App& app, std::int64_t track);

}  // namespace kestruneplayer::app
