#pragma once
// A playlist tab: the playlist held in memory and what the tab remembers
// about it. The view state (search, sort, selection, cached display order)
// joins it with the playlist table.

#include <cstdint>
#include <optional>

#include "library/db/track.hpp"

namespace kestruneplayer {

struct PlaylistTab {
    ks_library::playlist::Playlist playlist;
    // The row the player holds or last held in this tab.
    std::optional<std::uint64_t> current_row;
    // The rows changed since they were last sent to be saved.
    bool unsaved = false;
};

// A tab around `playlist` with a fresh view state.
PlaylistTab new_playlist_tab(ks_library::playlist::Playlist playlist);

}  // namespace kestruneplayer
