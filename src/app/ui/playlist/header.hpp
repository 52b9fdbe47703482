#pragma once
// The playlist table's header row: "#", the sortable Title and column
// cells with the sort marker, an empty cell over the status column; the
// sort cycle a click starts; and the header's right-click menu (the column
// chooser, the width reset, the original order and the key notation).

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "app/tabs/sort.hpp"
#include "app/ui/playlist/columns.hpp"
#include "core/settings/records/midi_target.hpp"
#include "core/settings/records/ui_settings.hpp"
#include "platform/gui/ui.hpp"

namespace kestruneplayer::ui::learn {
class Learning;
}

namespace kestruneplayer::ui::playlist {

using tabs::SortDirection;
using tabs::SortKey;

// The header menu's choices: the three key notations, resetting the
// columns' widths, and going back to the tab's own order.
enum class HeaderMenuAction : std::uint8_t {
    Camelot = 0,
    OpenKey = 1,
    Musical = 2,
    ResetWidths = 3,
    OriginalOrder = 4,
};

// What the header reported this frame (the last cell or item drawn wins).
struct HeaderOutcome {
    std::optional<SortKey> clicked;
    std::optional<PlaylistColumn> toggled;
    std::optional<HeaderMenuAction> menu_action;
};

// The sort key a column's header stands for, and whether its cell's text is
// right-aligned.
SortKey column_sort_key(PlaylistColumn kind);
bool right_aligned(SortKey key);

// " ▲" or " ▼" when the cell's own key is the tab's sorted key; else nothing.
std::string_view sort_marker(SortKey own, SortKey current, SortDirection direction);

struct SortState {
    SortKey key = SortKey::Title;
    SortDirection direction = SortDirection::Unsorted;
    bool operator==(const SortState&) const = default;
};

// A click on the cell of `clicked`: its first direction (Descending for
// rating and intensity, else Ascending) when the tab is unsorted or sorted
// by another key, the other direction after the first, then the tab's own
// order.
SortState next_sort(SortState now, SortKey clicked);

// The choices `outcome` toggles: every occurrence of the column removed, or
// the column appended at the end.
void toggle_column(std::vector<PlaylistColumn>& columns, PlaylistColumn column);

// A sortable header cell in `rect` with the label and the marker.
ks_platform::gui::Response sort_header(ks_platform::gui::Ui& ui, ks_platform::gui::Rect rect,
                                       std::string_view label, SortState current, SortKey own,
                                       bool right);

// The check boxes of the 18 columns, two to a row; the one that changed is
// stored in `toggled`.
void column_toggles(std::span<const PlaylistColumn> chosen, std::optional<PlaylistColumn>& toggled);

// The "Show keys as" row: 8A, 1m and Am, the current one selected.
void key_notation_row(ks_core::settings::KeyNotation current,
                      std::optional<HeaderMenuAction>& action);

// The list's MIDI controls, as its menu offers them for learning.
inline constexpr std::array<ks_core::settings::MidiTargetKind, 4> LIST_TARGETS{
    ks_core::settings::MidiTargetKind::ListScroll, ks_core::settings::MidiTargetKind::ListUp,
    ks_core::settings::MidiTargetKind::ListDown, ks_core::settings::MidiTargetKind::PlaySelected};

// The header menu's content; with `learn`, its "MIDI controls for the
// list" last.
void column_chooser(std::span<const PlaylistColumn> chosen, SortDirection direction,
                    ks_core::settings::KeyNotation notation, HeaderOutcome& outcome,
                    learn::Learning* learn = nullptr);

// Where the header's cells go: the table's columns from left to right.
struct HeaderInput {
    SortState sort;
    std::span<const PlaylistColumn> chosen;  // every chosen kind, fitted or not
    const ColumnLayout* layout = nullptr;
    ks_core::settings::KeyNotation notation{};
    bool hold_menu_open = false;  // the developer switch names "columns"
    learn::Learning* learn = nullptr;  // the list's MIDI learn, when offered
    ks_platform::gui::Rect number;
    ks_platform::gui::Rect title;
    std::span<const ks_platform::gui::Rect> columns;  // one per shown column
    ks_platform::gui::Rect status;
};

// Draws the header row and fills the outcome; gives the rectangles of the
// Title cell and of each shown column's cell, in that order.
std::vector<ks_platform::gui::Rect> header_row(ks_platform::gui::Ui& ui, const HeaderInput& in,
                                               HeaderOutcome& outcome);

}  // namespace kestruneplayer::ui::playlist
