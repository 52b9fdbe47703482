#pragma once
// The track tools at the right end of the now-playing panel's header, drawn
// right to left: TAP (tap tempo, taken at the press), NORM (loudness
// normalisation on or off; its hover text gives this track's gain) and MIDI
// (the track's MIDI parts).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/gui/ui.hpp"

namespace ks_core::settings {
struct PlaybackSettings;
}
namespace ks_library {
struct Track;
}
namespace kestruneplayer {
struct App;
}

namespace kestruneplayer::ui {

// The NORM hover text: the target alone while normalisation is off, else
// the target and the gain of `track` (the gain is 0 without a track).
std::string norm_tooltip(const ks_core::settings::PlaybackSettings& playback,
                         const ks_library::Track* track);

// The MIDI button's state: lit while the parts present play along; the hover
// text says what a click does.
struct MidiTool {
    bool on = false;
    std::string_view tooltip;  // translated: valid while the language is
};
MidiTool midi_tool(bool parts_present, bool parts_on);

// Offsets of the buttons from the right x; all are 28 high.
inline constexpr float TOOLS_HEIGHT = 28.0f;
inline constexpr float TOOLS_WIDTH = 148.0f;

// Draws TAP, NORM and MIDI with their right end at `right` and their top at
// `top`; `track_id` is the track the panel shows, `tapping` whether a
// tap-tempo run shows. Returns right − 148, where the panel may go on to the
// left.
float track_tools(App& app, ks_platform::gui::Ui& ui, float right, float top, std::int64_t track_id,
                  bool tapping);

}  // namespace kestruneplayer::ui
