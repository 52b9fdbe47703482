#pragma once
// Popups and menus opened beside a button or a cell stay inside the window:
// they open on the wanted side of what they belong to when there is room
// there, on the other side when there is more room there, and are moved left
// (and up) as far as needed to stay whole inside the window.

#include "platform/gui/context.hpp"
#include "platform/gui/geometry.hpp"

namespace ks_platform::gui {

// Where the top-left corner of a popup `size` large goes, opened below
// `anchor` (above it with `above`), its left edge at the anchor's, inside
// `bounds`. A popup taller than the room on its side is cut to that room
// (place_popup makes it scroll); one wider than the bounds keeps its left
// edge inside.
Pos2 popup_position(Rect anchor, Vec2 size, Rect bounds, bool above);

// Places the next ImGui popup `popup` (opened with OpenPopupEx and drawn
// with BeginPopupEx under that id) at popup_position inside the display,
// with the size it had when last drawn (none yet: its first frame measures
// it unseen).
void place_popup(Id popup, Rect anchor, bool above);

}  // namespace ks_platform::gui
