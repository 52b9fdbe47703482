#pragma once
// The playlist table's body: one row per entry of the tab's display order,
// drawn only while in view. A track row shows its number (or ▶ while
// playing), its title, the chosen columns' cells and its status mark; a
// label row its heading with the number of tracks under it. What the user
// does on a row (click, double click, Alt+click, dragging and dropping rows)
// becomes row actions and edits, applied by the table after drawing.

#include <functional>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "app/playback/playlists.hpp"
#include "app/playback/row_actions.hpp"
#include "app/tabs/tab.hpp"
#include "app/ui/theme/palette.hpp"
#include "app/ui/playlist/cell_editor.hpp"
#include "core/settings/records/ui_settings.hpp"
#include "library/db/track.hpp"
#include "platform/gui/ui.hpp"

namespace kestruneplayer::ui::playlist {

inline constexpr float ROW_HEIGHT = 26.0f;
// How long the pointer rests on a cell that Alt+click edits before its hover
// text says so, in seconds.
inline constexpr double EDIT_HINT_DELAY = 0.6;

// What a dragged row carries.
struct RowDragPayload {
    std::int64_t playlist_id = 0;
    std::uint64_t row_id = 0;
    bool operator==(const RowDragPayload&) const = default;
};

// The row being dragged, if any (also in the frame of its release).
std::optional<RowDragPayload> dragged_rows();
// Whether the dragged row is let go in this frame.
bool dragged_rows_released();
// The library track a dragged row shows, if it shows one (a label row, or
// a row gone, does not).
std::optional<std::int64_t> dragged_track(const playback::Playlists& playlists, const RowDragPayload& drag);

// A drawn row: its index in the tab's entries and its rectangle.
struct RowPosition {
    std::size_t entry = 0;
    ks_platform::gui::Rect rect;
};

// The x ranges of the table's columns (number, Title, chosen columns,
// status), the same for the header and the rows.
struct TableColumns {
    float number_min = 0, number_max = 0;
    float title_min = 0, title_max = 0;
    std::vector<std::pair<float, float>> columns;
    float status_min = 0, status_max = 0;
};

// The columns across [left, left + width] for chosen columns of `widths`:
// number 44, the Title column the rest (at least 160), each column its
// width, status 26, 14 points apart.
TableColumns table_columns(float left, float width, std::span<const float> widths);

// Where a dragged row goes when dropped on a row: before it in its upper
// half, after it in the lower half.
bool in_upper_half(float y, ks_platform::gui::Rect row);

// The mark in a track row's status column, with its hover text: tags being
// read, a file that cannot be decoded, found or read ("unreadable: {why}"),
// tags waiting for the player to let go of the file, the file's tags
// differing from the analysis, a failed write; none for a row without news.
struct StatusMark {
    std::string_view mark;
    ks_platform::gui::Colour colour;
    std::string tooltip;
};
std::optional<StatusMark> status_mark(const ks_library::Track* track,
                                      const theme::Palette& p,
                                      const std::set<std::int64_t>* tags_waiting);

// Between a label row's label and its count of tracks.
inline constexpr float LABEL_COUNT_GAP = 8.0f;
// What a label row shows of its label in a title cell `width` wide beside
// its count (drawn at `count_size` in the proportional font): the label
// whole when both fit, else cut with "…" so that the count still shows.
struct LabelRowText {
    std::string label;
};
LabelRowText label_row_text(const ks_platform::gui::Context& ctx, std::string_view label,
                            std::string_view count, ks_platform::gui::FontId font,
                            float count_size, float width);

struct RowInputs {
    const tabs::TabView* view = nullptr;
    std::span<const ks_library::playlist::PlaylistEntry> entries;
    const std::unordered_set<std::uint64_t>* selected = nullptr;
    const tabs::PlaylistTab* tab = nullptr;  // for the row menu
    std::int64_t playlist_id = 0;
    bool natural_order = true;
    std::span<const ks_core::settings::PlaylistColumn> columns;
    const ks_library::TrackMap* tracks = nullptr;
    std::optional<std::uint64_t> playing;
    float cell_spacing = 8.0f;
    std::optional<CellEditor>* editor = nullptr;
    std::optional<CellEditOutcome>* outcome = nullptr;
    std::vector<playback::RowAction>* actions = nullptr;
    std::vector<RowPosition>* positions = nullptr;
    std::span<const ks_platform::gui::Rect> header_rects;
    std::size_t deck_count = 0;
    std::span<const std::string> shared;  // the station's shared files
    std::function<bool(std::int64_t)> has_stems;  // a track with a complete stem set
    std::function<bool(std::int64_t)> stems_badge;  // a track the stems index names
    bool rows_copied = false;
    const playback::TempoRanges* tempo_ranges = nullptr;
    ks_core::settings::KeyNotation notation{};
    TableColumns geometry;
    // Tracks whose tag writes wait for the player to let go of their files.
    const std::set<std::int64_t>* tags_waiting = nullptr;
    // The palette of the frame (the active one when not given).
    const theme::Palette* palette = nullptr;
};

// One row at display position `position` in `band` (the row's 26 points at
// its top).
void draw_row(ks_platform::gui::Ui& ui, const RowInputs& in, std::size_t position,
              ks_platform::gui::Rect band);

}  // namespace kestruneplayer::ui::playlist
