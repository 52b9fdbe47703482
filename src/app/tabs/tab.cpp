#include "app/tabs/tab.hpp"

#include <filesystem>
#include <utility>
#include <variant>

#include "core/white_space.hpp"

namespace kestruneplayer::tabs {

namespace {

bool is_label(const ks_library::playlist::PlaylistEntry& e) {
    return std::holds_alternative<ks_library::EntryData::Label>(e.data.value);
}

const ks_library::Track* track_of(const ks_library::playlist::PlaylistEntry& e,
                                  const ks_library::TrackMap& tracks) {
    const auto* row = std::get_if<ks_library::EntryData::LibraryTrack>(&e.data.value);
    return row ? tracks.get(row->track_id) : nullptr;
}

}  // namespace

PlaylistTab new_playlist_tab(ks_library::playlist::Playlist playlist) {
    PlaylistTab tab;
    tab.playlist = std::move(playlist);
    return tab;
}

namespace {

// At most this many changed tracks are moved in the last view; more, and
// the view is built anew.
constexpr std::size_t REFRESHED_TRACKS = 64;

bool same_rows(const TabView& view, const ks_library::playlist::Playlist& playlist) {
    if (view.row_ids.size() != playlist.entries.size()) return false;
    for (std::size_t i = 0; i < view.row_ids.size(); ++i)
        if (view.row_ids[i] != playlist.entries[i].row_id) return false;
    return true;
}

// The last view with the few tracks changed since moved, when that is how
// the tab's view now differs from it.
std::optional<std::vector<std::size_t>> refreshed(const PlaylistTab& tab,
                                                  const ks_library::TrackMap& tracks) {
    const TabView* last = tab.last_view.get();
    if (!last || !(last->spec == tab.view_spec()) || !same_rows(*last, tab.playlist))
        return std::nullopt;
    const auto changed = tracks.changed_since(last->revision);
    if (!changed || changed->empty() || changed->size() > REFRESHED_TRACKS) return std::nullopt;
    return refresh_order(tab.playlist.entries, tab.view_spec(), tracks, last->positions, *changed);
}

}  // namespace

const std::vector<std::size_t>& view_order(PlaylistTab& tab, const ks_library::TrackMap& tracks) {
    if (tab.view) return tab.view->positions;
    auto view = std::make_shared<TabView>();
    if (auto positions = refreshed(tab, tracks)) {
        view->positions = std::move(*positions);
    } else {
        const SearchIndex* index = nullptr;
        if (!ks_core::trim_white_space(tab.search).empty()) {
            if (!tab.search_index || !tab.search_index->fits(tab.playlist, tracks))
                tab.search_index =
                    std::make_shared<const SearchIndex>(build_search_index(tab.playlist, tracks));
            index = tab.search_index.get();
        }
        view->positions = filter_and_sort(tab.playlist.entries, tab.view_spec(), tracks, index);
    }
    view->spec = tab.view_spec();
    view->revision = tracks.revision();
    view->row_ids.reserve(tab.playlist.entries.size());
    for (const auto& e : tab.playlist.entries) view->row_ids.push_back(e.row_id);
    view->track_numbers.reserve(view->positions.size());
    std::uint32_t count = 0;
    // A label row's section holds the track rows after it that share the
    // folder of its first one: tracks added later from another folder end
    // it (a track whose file is not known yet is taken to belong).
    constexpr std::size_t NO_SECTION = static_cast<std::size_t>(-1);
    std::size_t section = NO_SECTION;
    std::optional<std::filesystem::path> folder;
    for (std::size_t d = 0; d < view->positions.size(); ++d) {
        const auto& entry = tab.playlist.entries[view->positions[d]];
        if (is_label(entry)) {
            view->track_numbers.push_back(0);
            section = d;
            folder.reset();
            continue;
        }
        view->track_numbers.push_back(++count);
        if (section == NO_SECTION) continue;
        if (const auto* track = track_of(entry, tracks)) {
            std::filesystem::path here = track->path.parent_path();
            if (!folder) {
                folder = std::move(here);
            } else if (here != *folder) {
                section = NO_SECTION;
                continue;
            }
        }
        ++view->section_counts[section];
    }
    tab.view = std::move(view);
    tab.last_view = tab.view;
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
