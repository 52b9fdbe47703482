#pragma once
// An open playlist tab: a library playlist with its view state, and the
// tab's cached display order.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "app/tabs/sort.hpp"
#include "library/db/track.hpp"

namespace kestruneplayer::tabs {

// The display state of one tab, built once per change and never changed
// after: the rows shown (positions in the playlist, in display order), each
// shown track row's number (1, 2, ...; 0 for a label row) and, for each label
// row shown, how many track rows follow it before the next label row.
struct TabView {
    std::vector<std::size_t> positions;
    std::vector<std::uint32_t> track_numbers;
    std::map<std::size_t, std::size_t>
        section_counts;  // display index of a label row -> track rows
    // What it was built from: the search and sort, the track map's revision and the
    // rows (by row id).
    ViewSpec spec;
    std::uint64_t revision = 0;
    std::vector<std::uint64_t> row_ids;
};

struct PlaylistTab {
    std::optional<std::uint64_t> anchor;  // fixed end of a Shift-click range
    std::optional<std::uint64_t> cursor;  // where keyboard moves start from
    std::unordered_set<std::uint64_t> selected;
    std::optional<std::uint64_t> scroll_to;  // one-shot request to bring a row into view
    ks_library::playlist::Playlist playlist;
    std::string search;
    SortKey sort_key = SortKey::Title;
    SortDirection sort_direction = SortDirection::Unsorted;
    std::optional<std::string> rename;  // the name editor's text while open
    std::shared_ptr<const TabView> view;
    // The view built last, kept when `view` is dropped: when only a few
    // tracks changed since, the next view moves just their rows.
    std::shared_ptr<const TabView> last_view;
    // The rows' search texts, kept while the rows and the track map stay as they were.
    std::shared_ptr<const SearchIndex> search_index;
    bool unsaved = false;  // rows changed since they were handed to the persistence writer
    // The import notes whose tracks went into the rows since they were last
    // handed to the persistence writer (it removes them with the rows).
    std::vector<std::string> import_notes;

    ViewSpec view_spec() const { return {search, sort_key, sort_direction}; }
};

// A tab around `playlist` with a fresh view state.
PlaylistTab new_playlist_tab(ks_library::playlist::Playlist playlist);

// The tab's display order, built (and kept in the tab) when it has none.
const std::vector<std::size_t>& view_order(PlaylistTab& tab, const ks_library::TrackMap& tracks);
// The row ids of the display order.
std::vector<std::uint64_t> visible_row_ids(PlaylistTab& tab, const ks_library::TrackMap& tracks);

// The index of the row with this id in the tab's stored rows.
std::optional<std::size_t> row_index(const PlaylistTab& tab, std::uint64_t row_id);

}  // namespace kestruneplayer::tabs
