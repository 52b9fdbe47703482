#pragma once
// The drawing step of a frame: the keyboard shortcuts, the main bar along
// the bottom edge, the window's size rule, the central view with the docked
// panels around it, and the window layer above them (drop hints, docking
// targets, the dialog, the notices). The window hands in its state and
// applies the commands that come back.

#include <filesystem>
#include <vector>

#include "app/ui/dock/dock.hpp"
#include "app/ui/frame/size_policy.hpp"
#include "platform/gui/context.hpp"

namespace kestruneplayer {
struct App;
}

namespace kestruneplayer::ui::frame {

struct FrameInput {
    ViewportInfo viewport;
    bool full_screen = false;
    // The files and folders dropped on the window since the last frame.
    std::vector<std::filesystem::path> dropped{};
};

struct FrameOutput {
    SizeCommands size;
    // Full screen is to change to the opposite of what the window is.
    bool toggle_full_screen = false;
};

// The views the frame draws that other parts supply; an empty one leaves
// its place empty.
struct FrameContents {
    dock::DockContents dock;
    dock::PanelContent player;  // the player view
    dock::PanelContent dj;      // the DJ view, while the DJ mixer is on
};

FrameOutput draw_frame(App& app, ks_platform::gui::Context& ctx, const FrameInput& input,
                       const FrameContents& contents);

// The height below the player that keeps the playlist usable: its tab row,
// header and toolbar and five rows.
inline constexpr float PLAYLIST_USABLE_HEIGHT = 240.0f;

// The player panel's heights with the playlist shown: with the waveform a
// resizable range (leaving the playlist PLAYLIST_USABLE_HEIGHT where the
// window is tall enough), without it fixed at the player's base.
struct PlayerHeights {
    float min;
    float max;
    float initial;
};
// `lanes` is the height of the player's lanes area (0 without lanes).
PlayerHeights player_heights(const ks_core::settings::Blocks& blocks, float available_width,
                             float available_height, float mixer, float lanes = 0.0f);

// The DJ panel's heights above the playlist: at least 426 with the effect
// units (328 without), at most what leaves the playlist 140 and the mixer
// panel its height, 600 at first.
PlayerHeights dj_heights(bool units, float available_height, float mixer);

}  // namespace kestruneplayer::ui::frame
