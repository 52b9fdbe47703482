#pragma once
// What an empty tab shows in the table's place: a title that asks for
// tracks or folders to be dropped on the window, a line that says what a
// drop does, and a button that imports a playlist file into the tab. The
// zone takes no drops itself: the window does.

#include "platform/gui/geometry.hpp"
#include "platform/gui/ui.hpp"

namespace kestruneplayer::ui::playlist {

// Draws the zone's contents in `area`, one column centred across it from
// its top, and sets `clicked` to whether the button was clicked this frame.
void drop_zone(ks_platform::gui::Ui& ui, ks_platform::gui::Rect area, bool& clicked);

}  // namespace kestruneplayer::ui::playlist
