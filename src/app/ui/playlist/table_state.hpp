#pragma once
// What the playlist panel keeps on the application between frames: the
// table's inline edit in progress and the developer switch that holds the
// header's menu open; the tab bar's active tab as last drawn and the tab
// that dragged rows have been held over since when; the counts of the
// tabs' rows as last taken, with what they were taken from.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_set>
#include <vector>

#include "app/tabs/tab.hpp"
#include "app/ui/playlist/cell_editor.hpp"

namespace kestruneplayer::ui::playlist {

// Dragged rows over a tab other than their own: the tab, and when they came.
struct SpringHold {
    std::size_t tab = 0;
    std::chrono::steady_clock::time_point since{};
    bool operator==(const SpringHold&) const = default;
};

// The counts the toolbar's summary is made of.
struct SummaryCounts {
    std::uint64_t tracks = 0;          // track rows
    std::uint64_t seconds = 0;         // their durations, summed and rounded
    std::uint64_t picked = 0;          // selected track rows
    std::uint64_t picked_seconds = 0;  // their durations
    bool operator==(const SummaryCounts&) const = default;
};

// What a tab's rows were when a count of them was taken: the tab's
// playlist, the playlists' revision of rows (moved on by every change of a
// tab's rows), how many rows there were and where they were kept.
struct RowsStamp {
    std::int64_t playlist_id = 0;
    std::uint64_t rows_revision = 0;
    std::size_t rows = 0;
    const void* entries = nullptr;
    bool operator==(const RowsStamp&) const = default;
};

// The stamp of `tab`'s rows as they are now, `rows_revision` being the
// playlists' revision of rows.
inline RowsStamp rows_stamp(const tabs::PlaylistTab& tab, std::uint64_t rows_revision) {
    return {tab.playlist.id, rows_revision, tab.playlist.entries.size(),
            tab.playlist.entries.data()};
}

// The summary's counts of a tab, taken with these rows, this revision of
// the track map and this selection.
struct KeptSummary {
    RowsStamp rows;
    std::uint64_t tracks_revision = 0;
    std::unordered_set<std::uint64_t> selected;
    SummaryCounts counts;
};

struct TableState {
    std::optional<CellEditor> cell_editor;
    // Set at start when KS_DEV_OPEN names "columns"; never cleared.
    bool open_column_menu = false;
    // The active tab when the tab bar was last drawn.
    std::optional<std::size_t> seen_tab;
    // The newly active tab is brought into view once more in the next frame:
    // tabs added in the same frame widen the strip only once they are drawn.
    bool reveal_again = false;
    std::optional<SpringHold> spring;
    std::optional<KeptSummary> summary;
    // The tabs' numbers of track rows, one per tab in the tabs' order, and
    // the rows each was counted in.
    std::vector<std::size_t> track_rows;
    std::vector<RowsStamp> track_rows_of;
};

}  // namespace kestruneplayer::ui::playlist
