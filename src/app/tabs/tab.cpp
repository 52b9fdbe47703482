#include "app/tabs/tab.hpp"

#include <algorithm>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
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

// The last view and the few tracks changed since, when that is how the
// tab's view now differs from it.
struct Refresh {
    const TabView* last = nullptr;
    std::vector<std::int64_t> changed;
};

std::optional<Refresh> refreshable(const PlaylistTab& tab, const ks_library::TrackMap& tracks) {
    const TabView* last = tab.last_view.get();
    if (!last || !(last->spec == tab.view_spec()) || !same_rows(*last, tab.playlist))
        return std::nullopt;
    auto changed = tracks.changed_since(last->revision);
    if (!changed || changed->empty() || changed->size() > REFRESHED_TRACKS) return std::nullopt;
    return Refresh{last, std::move(*changed)};
}

// How many track rows the label row shown at `label` heads: those after it,
// up to the next label row, that share the folder of its first one; a track
// from another folder ends the section (a track whose file is not known yet
// is taken to belong).
// The text of a path up to its last separator: two paths whose texts agree
// up to there are in the same folder (they differ in their file names
// alone). Texts that differ may still name one folder ("a//b/" and "a/b/").
std::string_view folder_text(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string_view{} : std::string_view(path).substr(0, slash + 1);
}

std::size_t section_count(const TabView& view,
                          std::span<const ks_library::playlist::PlaylistEntry> entries,
                          const ks_library::TrackMap& tracks, std::size_t label) {
    std::size_t count = 0;
    const ks_library::Track* first = nullptr;
    std::string_view first_folder;
    std::optional<std::filesystem::path> folder;  // made only when the texts differ
    for (std::size_t d = label + 1; d < view.positions.size(); ++d) {
        const auto& entry = entries[view.positions[d]];
        if (is_label(entry)) break;
        if (const auto* track = track_of(entry, tracks)) {
            if (!first) {
                first = track;
                first_folder = folder_text(track->path.native());
            } else if (folder_text(track->path.native()) != first_folder) {
                if (!folder) folder = first->path.parent_path();
                if (track->path.parent_path() != *folder) break;
            }
        }
        ++count;
    }
    return count;
}

void count_all_sections(TabView& view, std::span<const ks_library::playlist::PlaylistEntry> entries,
                        const ks_library::TrackMap& tracks) {
    view.track_numbers.reserve(view.positions.size());
    std::uint32_t count = 0;
    for (std::size_t d = 0; d < view.positions.size(); ++d) {
        if (!is_label(entries[view.positions[d]])) {
            view.track_numbers.push_back(++count);
            continue;
        }
        view.track_numbers.push_back(0);
        if (const std::size_t n = section_count(view, entries, tracks, d)) view.section_counts[d] = n;
    }
}

// The same rows shown as in `last`: the track numbers stay, and only the
// sections holding a changed track are counted again.
void recount_changed_sections(TabView& view, const TabView& last,
                              std::span<const ks_library::playlist::PlaylistEntry> entries,
                              const ks_library::TrackMap& tracks,
                              std::vector<std::int64_t> changed) {
    view.track_numbers = last.track_numbers;
    view.section_counts = last.section_counts;
    std::sort(changed.begin(), changed.end());
    constexpr std::size_t NO_LABEL = static_cast<std::size_t>(-1);
    std::size_t label = NO_LABEL;
    std::size_t recounted = NO_LABEL;
    for (std::size_t d = 0; d < view.positions.size(); ++d) {
        if (view.track_numbers[d] == 0) {
            label = d;
            continue;
        }
        if (label == NO_LABEL || label == recounted) continue;
        const auto* row =
            std::get_if<ks_library::EntryData::LibraryTrack>(&entries[view.positions[d]].data.value);
        if (!row || !std::binary_search(changed.begin(), changed.end(), row->track_id)) continue;
        recounted = label;
        view.section_counts.erase(label);
        if (const std::size_t n = section_count(view, entries, tracks, label))
            view.section_counts[label] = n;
    }
}

}  // namespace

const std::vector<std::size_t>& view_order(PlaylistTab& tab, const ks_library::TrackMap& tracks) {
    if (tab.view) return tab.view->positions;
    auto view = std::make_shared<TabView>();
    const std::span<const ks_library::playlist::PlaylistEntry> entries = tab.playlist.entries;
    auto refresh = refreshable(tab, tracks);
    if (refresh) {
        view->positions = refresh_order(entries, tab.view_spec(), tracks, refresh->last->positions,
                                        refresh->changed);
    } else {
        const SearchIndex* index = nullptr;
        if (!ks_core::trim_white_space(tab.search).empty()) {
            if (!tab.search_index || !tab.search_index->fits(tab.playlist, tracks))
                tab.search_index =
                    std::make_shared<const SearchIndex>(build_search_index(tab.playlist, tracks));
            index = tab.search_index.get();
        }
        view->positions = filter_and_sort(entries, tab.view_spec(), tracks, index);
    }
    view->spec = tab.view_spec();
    view->revision = tracks.revision();
    view->row_ids.reserve(entries.size());
    for (const auto& e : entries) view->row_ids.push_back(e.row_id);
    if (refresh && view->positions == refresh->last->positions)
        recount_changed_sections(*view, *refresh->last, entries, tracks, std::move(refresh->changed));
    else
        count_all_sections(*view, entries, tracks);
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
