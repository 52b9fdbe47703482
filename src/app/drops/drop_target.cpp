/*
 * Turns a pointer position into a drop target and the line that shows it. choose_drop and
 * insertion_line_y both take the row from insertion_row, so the line agrees with where the files
 * land. Rows must come from top to bottom.
 */
#include "app/drops/drop_target.hpp"

namespace kestruneplayer::drops {

std::size_t insertion_row(float y, std::span<const DropRow> rows, std::size_t tab_rows) {
    // With rows 0 to 20 and 20 to 40, y = 12 is past the first middle, 10, and gives the second
    // row.
    for (const DropRow& r : rows)
        if ((r.top + r.bottom) / 2.0f > y) return r.row;
    if (!rows.empty()) return rows.back().row + 1;
    return tab_rows;
}

DropChoice choose_drop(std::optional<ks_platform::gui::Pos2> pointer,
                       std::optional<ks_platform::gui::Rect> player,
                       std::optional<ks_platform::gui::Rect> playlist,
                       std::span<const DropRow> rows, std::size_t tab_rows) {
    if (!pointer) return {DropKind::Add, 0};
    if (player && player->contains(*pointer)) return {DropKind::PlayNow, 0};
    if (playlist && playlist->contains(*pointer))
        return {DropKind::AtRow, insertion_row(pointer->y, rows, tab_rows)};
    return {DropKind::Add, 0};
}

float insertion_line_y(float y, ks_platform::gui::Rect playlist, std::span<const DropRow> rows,
                       std::size_t tab_rows) {
    const std::size_t row = insertion_row(y, rows, tab_rows);
    for (const DropRow& r : rows)
        if (r.row == row) return r.top;
    if (!rows.empty()) return rows.back().bottom;
    return playlist.min.y + 30.0f;
}

}  // namespace kestruneplayer::drops
