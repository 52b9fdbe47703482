#pragma once
// What the window's frame keeps between frames (not saved): files hovering
// the window, the rectangles the views drew last, the size rule's memory,
// the dock layer's caps, areas, dragged panel and pending move, and the
// one-frame requests of the View menu.

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "app/ui/dock/dock_layout.hpp"
#include "app/drops/drop_target.hpp"
#include "app/ui/frame/size_policy.hpp"
#include "app/ui/status/status_items.hpp"
#include "platform/gui/geometry.hpp"

namespace kestruneplayer::ui::frame {

struct FileHover {
    bool hovering = false;
    std::optional<ks_platform::gui::Pos2> pointer;
    bool folder = false;
};

// A looper pad as drawn (the part of it in view): files dropped there go
// into its slot.
struct LoopPad {
    std::size_t slot = 0;
    ks_platform::gui::Rect rect;
};

struct FrameState {
    FileHover file_hover;
    // Drawn by the player view and the playlist in the last frame.
    std::optional<ks_platform::gui::Rect> player_rect;
    std::optional<ks_platform::gui::Rect> playlist_rect;
    std::vector<drops::DropRow> drop_rows;

    SizeMemory size;

    dock::SideCaps side_caps{460.0f, 340.0f, 460.0f};
    ks_platform::gui::Rect dock_area;
    ks_platform::gui::Rect central_rect;
    // The rack as drawn in this frame, and as drawn last (the window layer
    // moves the one into the other).
    std::optional<ks_platform::gui::Rect> rack_area;
    std::optional<ks_platform::gui::Rect> rack_area_last;
    // The looper's pads as drawn in this frame, and as drawn last.
    std::vector<LoopPad> loop_pads;
    std::vector<LoopPad> loop_pads_last;
    std::optional<dock::DockPanel> dragged_panel;
    std::optional<std::pair<dock::DockPanel, dock::DockPlace>> pending_move;
    // The status bar's items as last made.
    status::StatusItemsCache status_items;

    // One-frame requests.
    bool toggle_full_screen = false;
    bool midi_mappings_open = false;
};

}  // namespace kestruneplayer::ui::frame
