#pragma once
// The heading that the row menu's "Rating" and "Intensity" submenus put
// first when a choice applies to several rows, and the "Rating" submenu
// itself: five star entries (five at the top) and "Clear" for a rated row.
// Neither changes anything: a choice is appended to the frame's row actions,
// which the table applies after drawing.

#include <cstdint>
#include <optional>
#include <vector>

#include "app/playback/row_actions.hpp"

namespace kestruneplayer::ui::playlist {

// "For the {n} selected rows" in the dimmed text colour and a separator,
// for n of 2 or more; nothing otherwise. Draws into the open menu.
void selection_heading(std::uint64_t n);

// The "Rating" submenu's contents for the row `row`: `n` is how many rows
// the choice applies to, `rating` the row's track's current stars (none for
// a label row or a track not loaded). A click on a star entry appends
// SetRating with those stars, on "Clear" SetRating without; either applies
// to the selection when the row is selected, and closes the menu.
void marks_menu(std::uint64_t n, std::optional<std::uint8_t> rating, std::uint64_t row,
                std::vector<playback::RowAction>& actions);

}  // namespace kestruneplayer::ui::playlist
