#pragma once
// Which rows of a playlist a tab shows and in which order: the search filter
// and the column sort. One pure function, filter_and_sort, serves the tab's
// view (with its search) and the play order (without it).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "library/db/track.hpp"

namespace kestruneplayer::tabs {

// The field a tab is sorted by: the title, or the field of one of the
// columns (app/tabs/columns.hpp); Track::field_value reads it.
using SortKey = ks_library::TrackField;
inline constexpr std::size_t SORT_KEY_COUNT = 19;

// Unsorted: the playlist's own row order.
enum class SortDirection : std::uint8_t { Descending = 0, Ascending = 1, Unsorted = 2 };

// The direction the first click on a column gives: Descending for Rating and
// Intensity, Ascending for every other key.
SortDirection first_direction(SortKey key);

// The value a row is sorted by: Missing (monostate), a Number or a Text
// (trimmed and lower-cased).
using SortValue = ks_library::FieldValue;

// The track's value under `key`: texts trimmed, Missing when empty, else
// lower-cased; numbers Missing when the track lacks them.
SortValue sort_value(const ks_library::Track& track, SortKey key);

// The order of two present values: numbers in IEEE total order, texts by
// their UTF-8 bytes (a prefix first); a text before a number. Missing is
// never passed here: it goes last in both directions.
bool sort_less(const SortValue& a, const SortValue& b);

// What a tab asks of its view.
struct ViewSpec {
    std::string search;  // as typed
    SortKey sort_key = SortKey::Title;
    SortDirection sort_direction = SortDirection::Unsorted;
    bool operator==(const ViewSpec&) const = default;
};

// The search texts of a playlist's rows, lower-cased, one after the other,
// made for one state of the track map and of the rows: searching them again
// (the user typing) touches no track.
struct SearchIndex {
    static constexpr std::size_t NO_TEXT = static_cast<std::size_t>(-1);
    std::uint64_t revision = 0;     // of the track map
    std::size_t rows = 0;           // of the playlist
    std::uint64_t next_row_id = 0;  // of the playlist
    std::string texts;              // one after the other, in row order
    std::vector<std::size_t>
        starts;  // per row: where its text starts, NO_TEXT for labels and tracks not loaded
    std::vector<std::size_t> ends;  // per row: where its text ends
    // Per row: its loaded track (the map's records stay in place until the
    // map changes, which makes the index stale anyway).
    std::vector<const ks_library::Track*> tracks;

    bool fits(const ks_library::playlist::Playlist& playlist,
              const ks_library::TrackMap& tracks) const {
        return revision == tracks.revision() && rows == playlist.entries.size() &&
               next_row_id == playlist.next_row_id;
    }
};

SearchIndex build_search_index(const ks_library::playlist::Playlist& playlist,
                               const ks_library::TrackMap& tracks);

// The positions of the rows to show, in display order. Unsorted with a blank
// search: every row. Otherwise the track rows whose track is loaded and whose
// search text holds the trimmed, lower-cased search (every track row when
// the search is blank), sorted stably when a direction is set: rows without
// a value last in both directions, equal values in playlist order. An index
// made for these rows and tracks, when given, stands in for the tracks' texts.
std::vector<std::size_t> filter_and_sort(
    std::span<const ks_library::playlist::PlaylistEntry> entries, const ViewSpec& spec,
    const ks_library::TrackMap& tracks, const SearchIndex* index = nullptr);

// The display order after the tracks `changed` changed, from `before`, the
// order filter_and_sort gave for the same rows and spec: the rows holding
// those tracks are taken out and put back where the filter and the sort
// place them now (the same order filter_and_sort gives, in time that grows
// with the rows shown, not with the tracks read).
std::vector<std::size_t> refresh_order(
    std::span<const ks_library::playlist::PlaylistEntry> entries, const ViewSpec& spec,
    const ks_library::TrackMap& tracks, std::span<const std::size_t> before,
    std::span<const std::int64_t> changed);

// The twelve texts a search looks in (title tag, artist, album, genre, album
// artist, composer, remixer, label, grouping, comment, the intensity level's
// name, the file name), joined by U+0001 and lower-cased.
std::string search_text(const ks_library::Track& track);

}  // namespace kestruneplayer::tabs
