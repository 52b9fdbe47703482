#pragma once
// What the playlist panel keeps on the application between frames: the
// table's inline edit in progress and the developer switch that holds the
// header's menu open; the tab bar's active tab as last drawn and the tab
// that dragged rows have been held over since when.

#include <chrono>
#include <cstddef>
#include <optional>

#include "app/ui/playlist/cell_editor.hpp"

namespace kestruneplayer::ui::playlist {

// Dragged rows over a tab other than their own: the tab, and when they came.
struct SpringHold {
    std::size_t tab = 0;
    std::chrono::steady_clock::time_point since{};
    bool operator==(const SpringHold&) const = default;
};

struct TableState {
    std::optional<CellEditor> cell_editor;
    // Set at start when KS_DEV_OPEN names "columns"; never cleared.
    bool open_column_menu = false;
    // The active tab when the tab bar was last drawn.
    std::optional<std::size_t> seen_tab;
    std::optional<SpringHold> spring;
};

}  // namespace kestruneplayer::ui::playlist
