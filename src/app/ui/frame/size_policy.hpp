#pragma once
// The main window's size rule: its minimum size follows the player blocks
// that are shown, and the window shrinks to the compact player when the
// playlist goes away (and grows back when it returns), but never while the
// user keeps it maximized or full screen. Pure: the frame hands in what the
// window reports and applies the commands that come back.

#include <optional>
#include <span>

#include "core/settings/records/ui_settings.hpp"
#include "platform/gui/geometry.hpp"

namespace kestruneplayer::ui::frame {

// Everything the rule depends on; the rule runs again only when it changes.
struct LayoutKey {
    float lanes_height = 0.0f;
    bool waveform = false;
    bool loops = false;
    bool filter = false;
    bool effects = false;
    bool wide = false;
    float mixer = 0.0f;

    bool operator==(const LayoutKey&) const = default;
};

// What the window says of itself this frame.
struct ViewportInfo {
    ks_platform::gui::Vec2 inner;  // points
    bool maximized_or_full_screen = false;
};

// What the window is asked to do.
struct SizeCommands {
    std::optional<ks_platform::gui::Vec2> min_size;
    std::optional<ks_platform::gui::Vec2> inner_size;
};

// The state the rule keeps between frames: the key it last applied (none
// before the first frame) and the height to go back to when the playlist
// returns.
struct SizeMemory {
    std::optional<LayoutKey> last;
    std::optional<float> remembered_height;
};

// Height of the stem lanes: 28 a lane whose flag is set, 36 one without;
// nothing without lanes, else min(sum - 2, 240) + 6.
float lanes_height(std::span<const bool> lane_flags);

// The compact player's height before its extras: one row of blocks (two
// rows when the loops block makes it wider than the window), the waveform
// or its slim bar, the margins and the stem lanes.
float player_base(const ks_core::settings::Blocks& blocks, float inner_width,
                  float lanes_height);

LayoutKey layout_key(const ks_core::settings::Blocks& blocks, bool devices_at_side,
                     float lanes_height, float mixer);

// Runs the rule for this frame's key: nothing when the key is the one last
// applied; otherwise the new minimum size and, unless the window is kept
// maximized or full screen, its new inner size. Updates `memory`.
SizeCommands apply_size_policy(SizeMemory& memory, const LayoutKey& key,
                               const ks_core::settings::Blocks& blocks, const ViewportInfo& viewport);

}  // namespace kestruneplayer::ui::frame
