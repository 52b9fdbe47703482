#pragma once
// The playlist table's optional columns: which of the chosen ones are shown
// and how wide (the plan of one frame), and the resize handles between the
// header cells that turn drags into stored widths.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "app/tabs/columns.hpp"
#include "core/settings/records/ui_settings.hpp"
#include "platform/gui/geometry.hpp"

namespace ks_platform::gui {
class Ui;
class Memory;
}  // namespace ks_platform::gui

namespace kestruneplayer::ui::playlist {

using ks_core::settings::PlaylistColumn;
inline constexpr std::size_t COLUMN_KINDS = tabs::COLUMN_KINDS;

// The fixed parts of the table the plan leaves room for.
inline constexpr float NUMBER_WIDTH = 44.0f;
inline constexpr float STATUS_WIDTH = 26.0f;
inline constexpr float TITLE_MIN_WIDTH = 160.0f;
inline constexpr float COLUMN_GAP = 14.0f;

// A kind's narrowest width, its width without a stored one, and its place in
// the order in which columns give way when space runs out (1 first).
struct ColumnSpec {
    float floor = 0.0f;
    float default_width = 0.0f;
    int hide_rank = 0;
};
const ColumnSpec& column_spec(PlaylistColumn kind);

struct PlannedColumn {
    PlaylistColumn kind{};
    float min_width = 0.0f;
    float width = 0.0f;
    bool operator==(const PlannedColumn&) const = default;
};

// The plan of one frame: the shown kinds in display order with their widths.
struct ColumnLayout {
    std::vector<PlannedColumn> columns;
    std::vector<PlaylistColumn> kinds() const;
};

// The width of a text on one line in the body text style.
using MeasureText = std::function<float(std::string_view)>;

// The kinds that occur in `columns`, each once, in kind order.
std::vector<PlaylistColumn> chosen_columns(std::span<const PlaylistColumn> columns);

// The larger of the kind's floor and its title with the sort marker " ▼".
float column_min_width(PlaylistColumn kind, const MeasureText& measure);

// The plan for `available` points: columns leave in hide-rank order until
// the rest fit at their minimums, then stored (or default) widths, at least
// the minimum, all shrunk by the same share of their slack when they do not
// fit.
ColumnLayout plan_columns(float available, std::span<const PlaylistColumn> columns,
                          const std::map<PlaylistColumn, float>& widths,
                          const MeasureText& measure);

// The plan for the area's available width, measured with its font.
ColumnLayout plan_columns(ks_platform::gui::Ui& ui, std::span<const PlaylistColumn> columns,
                          const std::map<PlaylistColumn, float>& widths);

// One handle's drag, from the moment it began.
struct ColumnDrag {
    struct Column {
        float width = 0.0f;
        PlaylistColumn kind{};
        float min_width = 0.0f;
        bool operator==(const Column&) const = default;
    };
    std::vector<Column> columns;
    std::size_t boundary = 0;  // handle i sits on the left edge of shown column i
    float start_x = 0.0f;
    float title_spare = 0.0f;  // what the Title column could give up at the start
    bool operator==(const ColumnDrag&) const = default;
};

// The widths of the drag's columns with the pointer at `x`, always from the
// widths at the start (so a drag back restores them), unrounded.
std::vector<float> dragged_widths(const ColumnDrag& drag, float x);

// A width as stored after a drag: whole points, halves away from zero.
float stored_width(float width);

// Kept in the toolkit's temporary memory under the handle's id.
void store_drag(ks_platform::gui::Memory& memory, std::uint32_t id, const ColumnDrag& drag);
std::optional<ColumnDrag> load_drag(const ks_platform::gui::Memory& memory, std::uint32_t id);

// What the handles changed this frame.
struct HandlesOutcome {
    bool settings_changed = false;
};

// The resize handles on the left edge of every shown column, given the
// header's rectangles (Title first, then one per shown column: nothing is
// drawn for any other count). Drags write whole-number widths of every
// column shown into `widths`; a double click removes the entries of the
// column right and left of the handle.
HandlesOutcome column_handles(ks_platform::gui::Ui& ui, const ColumnLayout& layout,
                              std::span<const ks_platform::gui::Rect> header_rects,
                              std::map<PlaylistColumn, float>& widths);

}  // namespace kestruneplayer::ui::playlist
