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

// Near the top (0.25) or in the middle (0.5): where the line being sung is
// held while the lyrics follow the song, two choices side by side, each
// recorded in the frame's widgets (greyed out inside a disabled block). True
// when a choice changed `position`; choosing the one set changes nothing.
bool line_position_choice(ks_platform::gui::Ui& ui, float& position);

}  // namespace kestruneplayer::ui::lyrics
