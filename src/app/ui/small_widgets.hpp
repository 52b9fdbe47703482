#pragma once
// Small widget pieces several panels share: the dim section caption and the
// lyrics' choice of where the sung line sits.

#include <string_view>

#include "platform/gui/ui.hpp"

namespace kestruneplayer::ui {

// A label of `text` in capitals, "semibold" 10.5, in the palette's dimmed
// text colour: the section headings of the View menu.
void dim_caption(ks_platform::gui::Ui& ui, std::string_view text);

}  // namespace kestruneplayer::ui

namespace kestruneplayer::ui::lyrics {

// Near the top (0.25) or in the middle (0.5): the two choices of a drop-down
// under the hint "The lyrics scroll to the line being sung". True when a
// choice changed `position`.
bool line_position_choice(ks_platform::gui::Ui& ui, float& position);

}  // namespace kestruneplayer::ui::lyrics
