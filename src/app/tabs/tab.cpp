#include "app/tabs/tab.hpp"

#include <utility>
#include <variant>

#include "core/white_space.hpp"

namespace kestruneplayer::tabs {

namespace {

bool is_label(const ks_library::playlist::PlaylistEntry& e) {
    return std::holds_alternative<ks_library::EntryData::Label>(e.data.value);
}

}  // namespace

PlaylistTab new_playlist_tab(ks_library::playlist::Playlist playlist) {
    PlaylistTab tab;
    tab.playlist = std::move(playlist);
    return tab;
}

const std::vector<std::size_t>& view_order(PlaylistTab& tab, const ks_library::TrackMap& tracks) {
    if (tab.view) return tab.view->positions;
    auto view = std::make_shared<TabView>();
    const SearchIndex* index = nullptr;
    if (!ks_core::trim_white_space(tab.search).empty()) {
        if (!tab.search_index || !tab.search_index->fits(tab.playlist, tracks))
            tab.search_index =
                std::make_shared<const SearchIndex>(build_search_index(tab.playlist, tracks));
        index = tab.search_index.get();
    }
    view->positions = filter_and_sort(tab.playlist.entries, tab.view_spec(), tracks, index);
    view->track_numbers.reserve(view->positions.size());
    std::uint32_t count = 0;
    std::optional<std::size_t> section;
    for (std::size_t d = 0; d < view->positions.size(); ++d) {
        if (is_label(tab.playlist.entries[view->positions[d]])) {
            view->track_numbers.push_back(0);
            section = d;
        } else {
            view->track_numbers.push_back(++count);
            if (section) ++view->section_counts[*section];
        }
    }
    tab.view = std::move(view);
    return tab.view->positions;
}

std::vector<std::uint64_t> visible_row_ids(PlaylistTab& tab, const ks_library::TrackMap& tracks) {
    const auto& positions = view_order(tab, tracks);
    std::vector<std::uint64_t> ids;
    ids.reserve(positions.size());
    for (const std::size_t p : positions) ids.push_back(tab.playlist.entries[p].row_id);
    return ids;
}

std::optional<std::size_t> row_index(const PlaylistTab& tab, std::uint64_t row_id) {
    const auto& entries = tab.playlist.entries;
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].row_id == row_id) return i;
    return std::nullopt;
}

}  // namespace kestruneplayer::tabs
