#pragma once
// The band across the bottom of the player view: the transport block (CUE,
// play/pause, CUP, previous and next track, the two beat jumps), then the
// loop strip, the master filter, the effects block and the Master knob.
// Here: where each block goes for a width, the transport block itself and
// the section as a whole (show_transport).

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/player/jumps.hpp"
#include "core/settings/records/midi_target.hpp"
#include "core/settings/records/ui_settings.hpp"
#include "platform/gui/geometry.hpp"
#include "platform/gui/ui.hpp"

namespace kestruneplayer {
struct App;
}
namespace kestruneplayer::analysis {
struct WavesContext;
}
namespace kestruneplayer::playback {
struct PlayerAction;
struct PlayerContext;
}  // namespace kestruneplayer::playback

namespace kestruneplayer::ui {

// --- the section's layout ----------------------------------------------------

inline constexpr float TRANSPORT_ONE_ROW = 64.0f;
inline constexpr float TRANSPORT_TWO_ROWS = 134.0f;
inline constexpr float TRANSPORT_BLOCK_WIDTH = 156.0f;
inline constexpr float LOOP_STRIP_WIDTH = 570.0f;
inline constexpr float FILTER_BLOCK_WIDTH = 172.0f;
inline constexpr float EFFECTS_BLOCK_WIDTH = 348.0f;
inline constexpr float MASTER_AREA_WIDTH = 64.0f;

// The width the section needs to keep the loop strip on its first row.
float transport_need(const ks_core::settings::Blocks& blocks);
// The section's height for the width it is given: 134 when the loop strip
// goes onto a second row (width below the need), else 64.
float transport_height(const ks_core::settings::Blocks& blocks, float width);

// A 1-point separator line.
struct Separator {
    ks_platform::gui::Pos2 from;
    ks_platform::gui::Pos2 to;
    bool operator==(const Separator&) const = default;
};

// Where everything of the section goes for `blocks` in a band whose left
// edge, top and right edge are those of `band` (its height is not used).
struct TransportLayout {
    float height = TRANSPORT_ONE_ROW;
    ks_platform::gui::Rect transport;
    // Top-left corners of the optional blocks, when shown.
    std::optional<ks_platform::gui::Pos2> loop_strip;
    bool loop_strip_second_row = false;
    std::optional<ks_platform::gui::Pos2> filter;
    std::optional<ks_platform::gui::Pos2> effects;
    // The Master knob's area at the right edge.
    ks_platform::gui::Rect master;
    // In drawing order.
    std::vector<Separator> separators;
};
TransportLayout transport_layout(const ks_core::settings::Blocks& blocks,
                                 ks_platform::gui::Rect band);

// --- the beat jumps ----------------------------------------------------------

using playback::JUMP_SIZES;

// The jump size after a wheel movement over a beat-jump button: one size up
// for a positive sum of this frame's deltas, one down for a negative one,
// within 1 to 64 beats. A size that is not one of JUMP_SIZES steps from 4.
std::uint32_t jump_size_after_wheel(std::uint32_t size, float wheel_sum);

// "◀4" backwards, "4▶" forwards.
std::string jump_label(int direction, std::uint32_t size);
// The button's hover text, in the active language.
std::string jump_tooltip(int direction, bool loop_running, std::uint32_t size);

// The jump-size menu's content: the heading and one line per size (the
// current one selected). Returns the size picked, if any.
std::optional<std::uint32_t> jump_size_menu(std::uint32_t current);

// --- the transport block -----------------------------------------------------

// What became of CUE in a frame: held down since the last frame, let go, or
// neither.
enum class CueEdge : std::uint8_t { None, Pressed, Released };
CueEdge cue_edge(bool held_before, bool held_now);

// What the transport block shows.
struct TransportView {
    bool track_loaded = false;
    bool playing = false;
    bool loop_running = false;
    std::uint32_t jump_beats = 4;
    // MIDI learn: the targets that have a mapping among CUE, play/pause,
    // CUP, previous, next and the two beat jumps; the one being learned;
    // the UI clock.
    std::vector<ks_core::settings::MidiTarget> mapped{};
    std::optional<ks_core::settings::MidiTarget> learning{};
    double time = 0.0;
};

// What the user asked of the transport block in one frame.
struct TransportRequests {
    CueEdge cue = CueEdge::None;
    bool play_pause = false;
    bool cue_play = false;
    bool previous = false;
    bool next = false;
    // -1 back, +1 forward, 0 none.
    int jump = 0;
    // A new jump size from the wheel or the menu (never the current one).
    std::optional<std::uint32_t> jump_beats{};
    // A button's MIDI learn menu: learn (0) or forget (1) its target.
    std::optional<std::pair<ks_core::settings::MidiTarget, int>> learn{};
    bool operator==(const TransportRequests&) const = default;
};

// Draws the transport block (156 x 64) with its top-left corner at `origin`
// and reports what was asked. CUE's held state is remembered from frame to
// frame in the toolkit's memory under "player-cue-down".
TransportRequests transport_block(ks_platform::gui::Ui& ui, ks_platform::gui::Pos2 origin,
                                  const TransportView& view);

// What the transport block's requests act on.
struct TransportTarget {
    playback::PlayerContext& player;
    analysis::WavesContext& waves;
    // Set while a press of CUE at the cue point plays.
    bool& cue_preview;
    // Carries out a player action (play/pause, previous, next).
    std::function<void(const playback::PlayerAction&)> action;
};
void apply_transport(TransportTarget& target, const TransportRequests& requests);

// The whole section into `band` (left edge, top, right edge; the height is
// transport_height's). Draws the separators, the transport block, the loop
// strip, the filter block, the effects block and the Master knob, each
// acting on the application right after it is drawn.
void show_transport(App& app, ks_platform::gui::Ui& ui, ks_platform::gui::Rect band);
// The same with the player's operations given (the view's own).
void show_transport(App& app, playback::PlayerContext& player, ks_platform::gui::Ui& ui,
                    ks_platform::gui::Rect band);

}  // namespace kestruneplayer::ui
