#pragma once
// What the playlist table keeps on the application between frames: the
// inline edit in progress and the developer switch that holds the header's
// menu open.

#include <optional>

#include "app/ui/playlist/cell_editor.hpp"

namespace kestruneplayer::ui::playlist {

struct TableState {
    std::optional<CellEditor> cell_editor;
    // Set at start when KS_DEV_OPEN names "columns"; never cleared.
    bool open_column_menu = false;
};

}  // namespace kestruneplayer::ui::playlist
