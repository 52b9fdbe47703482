#pragma once
// The readout row of the now-playing panel: REMAIN, TIME, KEY and BPM (TAP
// while the user taps a tempo), laid out from the panel's right edge to the
// left, each a small caption over a large value. The BPM readout is also a
// button: its menu analyses the tempo again within a range, halves or
// doubles it, or sets the track's time signature.
//
// The texts and colours come from pure functions over a plain record, so
// that the rules can be checked without drawing.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/player/player_state.hpp"
#include "core/settings/records/ui_settings.hpp"
#include "core/time_sig.hpp"
#include "platform/gui/geometry.hpp"
#include "platform/gui/painter.hpp"
#include "platform/gui/ui.hpp"

namespace ks_library {
struct Track;
}
namespace kestruneplayer {
struct App;
}

namespace kestruneplayer::ui {

// --- texts -----------------------------------------------------------------

// "m:ss.t": minutes (no hours field), seconds with two digits and tenths;
// times below 0 (and NaN) read 0:00.0.
std::string time_text(double seconds);

// Where a value's colour comes from.
enum class ReadoutInk : std::uint8_t { Text, TextDim, Accent, Key };

struct Readout {
    std::string caption;
    std::string value;
    ReadoutInk ink = ReadoutInk::Text;
    std::uint8_t key = 0;  // for ReadoutInk::Key
    float width = 0.0f;
};

// What the row reads, taken out of the application for one frame.
struct ReadoutInputs {
    // The playhead P (the seek target while one is chosen) and the duration
    // D, none while unknown.
    double position = 0.0;
    std::optional<double> duration;
    double rate = 1.0;
    // The track's analysis values; `analysed` false hides them all.
    bool analysed = false;
    std::optional<double> bpm;
    // The length of a beat at P: the fixed grid's period, else the held
    // tempo map's; none without either.
    std::optional<double> beat_length;
    std::optional<std::uint8_t> key;
    ks_core::settings::KeyNotation notation{};
    // The signature in force: the track's own, else the default.
    ks_core::TimeSig time_sig{};
    // While tapping: the TAP readout's value (a tempo or one bullet a tap).
    std::optional<std::string> tap_value;
};

// The playhead the row shows: `seek` (the target of a seek being chosen on
// the overview) when there is one, else the engine's position when it holds
// the current track, else 0.
double shown_position(const PlayerState& player, std::optional<double> seek);
// The duration: the engine's when it holds the current track and knows it,
// else the track's own when above 0, else none.
std::optional<double> shown_duration(const PlayerState& player, const ks_library::Track& track);

// The inputs of the row for `track` (the current track's copy).
ReadoutInputs readout_inputs(const PlayerState& player, std::optional<double> seek,
                             const ks_library::Track& track,
                             ks_core::settings::KeyNotation notation, ks_core::TimeSig fallback,
                             std::optional<std::string> tap_value);

// The BPM readout's value: "···" before the analysis, the tempo as heard
// with two decimals when a beat length is known, else "~" and the stored
// tempo with one decimal, "—" for an analysed track without a tempo.
std::string bpm_value(const ReadoutInputs& in);
// "BPM", or "BPM · 3/4" for a signature other than 4/4 (the caption given
// already translated).
std::string bpm_caption(std::string_view bpm, ks_core::TimeSig sig);

// The four readouts in drawing order (REMAIN, TIME, KEY, BPM or TAP), with
// captions translated.
std::array<Readout, 4> readout_row(const ReadoutInputs& in);

// Offsets of the row from its right edge R: the BPM area spans R − 448 to
// R − 336 and the row ends at R − 470.
inline constexpr float BPM_AREA_LEFT = 448.0f;
inline constexpr float BPM_AREA_RIGHT = 336.0f;
inline constexpr float BPM_AREA_HEIGHT = 46.0f;
inline constexpr float ROW_WIDTH = 470.0f;

// --- BPM menu ----------------------------------------------------------------

// The pick of the BPM menu.
struct TempoMenuChoice {
    struct Analyze {
        double low = 0.0;
        double high = 0.0;
        bool operator==(const Analyze&) const = default;
    };
    struct Scale {
        double factor = 1.0;
        bool operator==(const Scale&) const = default;
    };
    struct SetTimeSig {
        std::optional<ks_core::TimeSig> sig;  // none: follow the default
        bool operator==(const SetTimeSig&) const = default;
    };
    std::variant<Analyze, Scale, SetTimeSig> pick;
    bool operator==(const TempoMenuChoice&) const = default;
};

// "Halve" or "Double", with "  →  " and the stored tempo × factor with two
// decimals when there is one (names given translated).
std::string scale_label(std::string_view name, std::optional<double> bpm, double factor);

// The menu's content, drawn inside an open menu: the ranges, Halve and
// Double, the time-signature chooser. A pick goes into `slot`.
void tempo_menu(std::optional<TempoMenuChoice>& slot, std::optional<double> bpm,
                std::optional<ks_core::TimeSig> own, ks_core::TimeSig fallback);

// Carries out a pick for the track.
void apply_tempo_choice(App& app, std::int64_t track_id, const TempoMenuChoice& choice);

// --- the row -------------------------------------------------------------------

struct ReadoutsResult {
    float x = 0.0f;  // where the next element to the left must end
    bool tapping = false;
};

// Whether a tap-tempo run shows: taps not yet applied, the newest at most
// 2 s old.
bool tapping_now(const App& app);

// The row with its top at `top` and its right edge at `right`, for the
// current track's copy `track`.
// With `moving_apart`, REMAIN and TIME are left to a live area that
// paint_moving_readouts paints (the caller registers it).
ReadoutsResult now_playing_readouts(App& app, ks_platform::gui::Ui& ui, float top, float right,
                                    const ks_library::Track& track, bool moving_apart = false);
// Where REMAIN and TIME lie in the row, and the two painted from the
// player's state as the row paints them.
ks_platform::gui::Rect moving_readouts_rect(float top, float right);
void paint_moving_readouts(const App& app, const ks_library::Track& track,
                           const ks_platform::gui::Painter& p, float top, float right);

}  // namespace kestruneplayer::ui
