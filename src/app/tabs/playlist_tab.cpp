/*
 * Wraps a playlist as a tab with no current row, marked saved.
 */
#include "app/tabs/playlist_tab.hpp"

#include <utility>

namespace kestruneplayer {

PlaylistTab new_playlist_tab(ks_library::playlist::Playlist playlist) {
    return PlaylistTab{std::move(playlist), std::nullopt, false};
}

}  // namespace kestruneplayer
