#pragma once
// Where files dropped on the window go, and where the hint drawn while they
// hover says they would go: the player area plays them, the playlist takes
// them at the row under the pointer, anywhere else adds them.

#include <cstddef>
#include <optional>
#include <span>

#include "platform/gui/geometry.hpp"

namespace kestruneplayer::drops {

// A playlist row as drawn in the last frame: its index in the tab and its
// top and bottom edge.
struct DropRow {
    std::size_t row = 0;
    float top = 0.0f;
    float bottom = 0.0f;
};

enum class DropKind { PlayNow, AtRow, Add };

struct DropChoice {
    DropKind kind = DropKind::Add;
    std::size_t row = 0;  // for AtRow

    bool operator==(const DropChoice&) const = default;
};

// The row a drop at height `y` goes before: the first visible row whose
// middle lies below the pointer; else one past the last visible row; else
// (no row visible) the end of the tab.
std::size_t insertion_row(float y, std::span<const DropRow> rows, std::size_t tab_rows);

// The target of a drop at `pointer` (none: the position is not known).
DropChoice choose_drop(std::optional<ks_platform::gui::Pos2> pointer,
                       std::optional<ks_platform::gui::Rect> player,
                       std::optional<ks_platform::gui::Rect> playlist,
                       std::span<const DropRow> rows, std::size_t tab_rows);

// Height of the insertion line for a hover at `y` over `playlist`: the top
// of the insertion row, the bottom of the last visible row when the row is
// past them, 30 points below the top when no row is visible.
float insertion_line_y(float y, ks_platform::gui::Rect playlist, std::span<const DropRow> rows,
                       std::size_t tab_rows);

}  // namespace kestruneplayer::drops
