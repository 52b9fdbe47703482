#pragma once
// The right end of the player's bottom band: the effects block (EQ and FX
// chips when what they open exists, the COMP and LIMIT switches with their
// gain-reduction bars, the Thresh, Ratio, Gain and Ceiling knobs) and the
// Master volume knob. The dynamics are edited on a copy of the settings'
// record and applied once after the last knob: a changed record is brought
// into its ranges, stored, marked for saving and sent whole to the engine.

#include <optional>
#include <span>
#include <string>

#include "app/ui/knob.hpp"
#include "core/settings/records/audio_settings.hpp"
#include "platform/gui/geometry.hpp"
#include "platform/gui/ui.hpp"

namespace kestruneplayer::playback {
class Playlists;
struct MasterControls;
}  // namespace kestruneplayer::playback
namespace kestruneplayer::ui::theme {
struct Palette;
}
namespace kestruneplayer::ui::learn {
class Learning;
}

namespace kestruneplayer::ui {

inline constexpr float MASTER_KNOB_SIZE = 30.0f;

// A standard knob whose 56-point cell has its top-left corner at `at`.
ks_platform::gui::Response knob_at(ks_platform::gui::Ui& ui, ks_platform::gui::Pos2 at, Knob k);

// --- the dynamics knobs' maps ----------------------------------------------------
// Each knob turns on 0 to 1: the position of a field's value, the value
// text, the default position, and the field's value for a position (rounded
// to the knob's step, halves away from zero).

float threshold_position(float threshold_db);
std::string threshold_text(float threshold_db);  // "-18 dB"
float threshold_of(float position);              // whole dB, -48 to 0
inline constexpr float THRESHOLD_DEFAULT = 0.625f;

float ratio_position(float ratio);
std::string ratio_text(float ratio);  // "4.0:1"
float ratio_of(float position);       // tenths, 1 to 20
extern const float RATIO_DEFAULT;     // ln 4 / ln 20

float makeup_position(float makeup_db);
std::string makeup_text(float makeup_db);  // "+3.5 dB"
float makeup_of(float position);           // halves, 0 to 24
inline constexpr float MAKEUP_DEFAULT = 0.0f;

float ceiling_position(float ceiling_db);
std::string ceiling_text(float ceiling_db);  // "-1.0 dB"
float ceiling_of(float position);            // halves, -12 to 0
inline constexpr float CEILING_DEFAULT = 11.0f / 12.0f;

// The Master knob: 0 at -60 dB and below (shown "mute"), 1 at 0 dB; its
// volume for a position is not rounded.
float master_position(float volume_db);
std::string master_text(float volume_db);  // "mute", "-6.0 dB", "+0.0 dB"
float master_volume_of(float position);

// --- the chips -------------------------------------------------------------------

// The EQ chip is lit while the equalizer is on and one of its bands does
// something: a cut or notch band that is on, or a shelf or bell band that is
// on with more than 0.05 dB of gain either way.
bool eq_lit(const ks_core::settings::EqSettings& eq);
// The FX chip is lit while a slot of the master chain holds a plugin that is
// not bypassed.
bool fx_lit(std::span<const ks_core::settings::FxSlotSettings> chain);

// "Compressor on / off — reducing 3.4 dB now. …" and the limiter's.
std::string comp_tooltip(float reduction_db);
std::string limit_tooltip(float reduction_db);

// The gain-reduction bar inside a chip: none at 0.05 dB or less; 3 points
// high, 4 points in from the left, its top 5 points above the bottom, as
// wide as the chip less 8 for 12 dB or more, at least 2 points.
std::optional<ks_platform::gui::Rect> reduction_bar(ks_platform::gui::Rect chip,
                                                    float reduction_db);
// Its colour: on a lit chip the chip's own text colour on the accent; on an
// unlit one the accent (compressor) or the danger colour (limiter).
ks_platform::gui::Colour reduction_bar_colour(const theme::Palette& pal, bool lit, bool limiter);

// --- the blocks ------------------------------------------------------------------

// What the effects block shows besides the dynamics.
struct EffectsView {
    const ks_core::settings::EqSettings& eq;
    bool fx_lit = false;
    float comp_reduction_db = 0.0f;
    float limit_reduction_db = 0.0f;
    // Whether the equalizer window is shown; none while the program has no
    // equalizer window (the EQ chip is not drawn then).
    std::optional<bool> eq_window_open{};
    // Whether the master chain's plugin browser is open; none while the
    // program has no plugin browser (the FX chip is not drawn then).
    std::optional<bool> fx_browser_open{};
};

// What the EQ and FX chips asked for.
struct EffectsRequests {
    bool toggle_eq_window = false;
    bool toggle_fx_browser = false;
    bool operator==(const EffectsRequests&) const = default;
};

// Draws the effects block (348 x 64) with its top-left corner at `corner`,
// editing `dynamics`.
// With `learn`, each control learns its MIDI control from its right-click
// menu.
EffectsRequests effects_block(ks_platform::gui::Ui& ui, ks_platform::gui::Pos2 corner,
                              const EffectsView& view, ks_core::settings::Dynamics& dynamics,
                              learn::Learning* learn = nullptr);

// The block on the settings' dynamics: copies them, draws, applies. Returns
// the chips' requests for the caller to carry out.
EffectsRequests show_effects_block(ks_platform::gui::Ui& ui, ks_platform::gui::Pos2 corner,
                                   playback::Playlists& playlists, const EffectsView& view,
                                   learn::Learning* learn = nullptr);

// Draws the Master knob centred in `area` (the 64-point area at the band's
// right edge) and returns the new volume when the knob changed.
std::optional<float> master_knob(ks_platform::gui::Ui& ui, ks_platform::gui::Rect area,
                                 float volume_db, learn::Learning* learn = nullptr);

// The knob on the live master volume: a change is kept, sent and saved.
void show_master_knob(ks_platform::gui::Ui& ui, ks_platform::gui::Rect area,
                      playback::Playlists& playlists, playback::MasterControls& master,
                      learn::Learning* learn = nullptr);

}  // namespace kestruneplayer::ui
