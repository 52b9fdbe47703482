#pragma once
// The playlist table: the active tab's rows under a header, drawn first and
// acted on after. Each frame it plans the columns, draws the header with its
// sort cells and menu, the rows in view, the resize handles and the drop
// area below the last row; then it applies the sort click, the ended inline
// edit, the header menu's choice, a column toggle and the rows' actions, in
// that order.

#include "platform/gui/ui.hpp"

namespace kestruneplayer {
struct App;
}

namespace kestruneplayer::ui::playlist {

inline constexpr float HEADER_HEIGHT = 22.0f;

// Draws the active tab's table into the area (nothing when there is no
// active tab, and an inline edit in progress is dropped then).
void show_table(App& app, ks_platform::gui::Ui& ui);

}  // namespace kestruneplayer::ui::playlist
