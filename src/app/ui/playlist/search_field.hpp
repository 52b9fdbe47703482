#pragma once
// The search area at the right end of the playlist's tab row: the active
// tab's search text with its clear button, and the button that takes a
// sorted tab back to its stored order. Every change drops the tab's display
// order; the table builds it again from the search text and the sort.

#include "platform/gui/geometry.hpp"
#include "platform/gui/ui.hpp"

namespace kestruneplayer {
struct App;
}

namespace kestruneplayer::ui::playlist {

inline constexpr float SEARCH_FIELD_WIDTH = 240.0f;

// Draws the search area from the right edge of `area` leftwards, items
// centred in its height, and applies its changes at once. The focus-search
// request is taken every frame, also when there is no tab to search.
void show_search_field(App& app, ks_platform::gui::Ui& ui, ks_platform::gui::Rect area);

}  // namespace kestruneplayer::ui::playlist
