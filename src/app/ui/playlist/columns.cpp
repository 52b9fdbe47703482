/*
 * Plans the optional columns of the playlist table for each frame and lets the user resize them.
 * plan_columns drops columns until the rest fit at their minimum widths, then applies stored or
 * default widths and shrinks them if needed. column_handles works on that plan: a drag is saved in
 * the toolkit's memory when it starts, and each later frame computes all widths afresh from that
 * snapshot. The results go into the width map, which the next plan reads, so the map is the link
 * between dragging and layout.
 */
#include "app/ui/playlist/columns.hpp"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <optional>
#include <string>

#include "app/ui/double_click.hpp"
#include "app/ui/playlist/measure_key.hpp"
#include "app/ui/theme/palette.hpp"
#include "core/settings/records/value_labels.hpp"
#include "platform/gui/context.hpp"
#include "platform/gui/painter.hpp"
#include "platform/gui/ui.hpp"

namespace kestruneplayer::ui::playlist {

namespace gui = ks_platform::gui;

namespace {

// Rows are indexed by the numeric value of PlaylistColumn, so their order must follow the enum.
// The hide ranks must use 1 to 18 once each, because hide_order turns every rank into an array
// slot.
constexpr std::array<ColumnSpec, COLUMN_KINDS> SPECS{{
    {50, 190, 17},  // artist
    {50, 160, 6},   // album artist
    {50, 160, 12},  // album
    {50, 110, 7},   // genre
    {40, 46, 9},    // year
    {40, 56, 8},    // track number
    {50, 130, 5},   // composer
    {50, 130, 4},   // remixer
    {50, 130, 3},   // label
    {50, 130, 2},   // grouping
    {50, 180, 1},   // comment
    {72, 80, 14},   // rating
    {80, 104, 13},  // intensity
    {54, 70, 16},   // bpm
    {40, 52, 15},   // key
    {40, 58, 18},   // time
    {40, 60, 10},   // bitrate
    {40, 56, 11},   // format
}};

// The kinds from the first to hide to the last.
std::array<PlaylistColumn, COLUMN_KINDS> hide_order() {
    // Inverts the ranks: comment has rank 1 and lands in slot 0, time has rank 18 and lands in
    // slot 17. A repeated rank would leave another slot at kind 0, artist.
    std::array<PlaylistColumn, COLUMN_KINDS> order{};
    for (std::size_t k = 0; k < COLUMN_KINDS; ++k)
        order[static_cast<std::size_t>(SPECS[k].hide_rank - 1)] = static_cast<PlaylistColumn>(k);
    return order;
}

// The width the fixed parts and the gaps take with n optional columns.
float fixed_width(std::size_t n) {
    // With the number, status and title columns there are n + 3 columns and so n + 2 gaps. For n =
    // 2 that is 4 * 14 + 44 + 26 + 160 = 286.
    return COLUMN_GAP * static_cast<float>(n + 2) + NUMBER_WIDTH + STATUS_WIDTH + TITLE_MIN_WIDTH;
}

// The grab strip is 8 wide and centred in the 14 wide gap, which leaves 3 free on each side.
constexpr float HANDLE_HALF_WIDTH = 4.0f;

}  // namespace

const ColumnSpec& column_spec(PlaylistColumn kind) {
    // There is no range check, so the kind must be below COLUMN_KINDS. chosen_columns drops other
    // values before the planner gets here.
    return SPECS[static_cast<std::size_t>(kind)];
}

std::vector<PlaylistColumn> ColumnLayout::kinds() const {
    std::vector<PlaylistColumn> out;
    out.reserve(columns.size());
    for (const auto& c : columns) out.push_back(c.kind);
    return out;
}

std::vector<PlaylistColumn> chosen_columns(std::span<const PlaylistColumn> columns) {
    // One flag per kind removes duplicates and sorts in a single pass, so the order in which the
    // settings list the columns has no effect on display.
    std::array<bool, COLUMN_KINDS> chosen{};
    for (const PlaylistColumn c : columns)
        if (static_cast<std::size_t>(c) < COLUMN_KINDS) chosen[static_cast<std::size_t>(c)] = true;
    std::vector<PlaylistColumn> out;
    for (std::size_t k = 0; k < COLUMN_KINDS; ++k)
        if (chosen[k]) out.push_back(static_cast<PlaylistColumn>(k));
    return out;
}

float column_min_width(PlaylistColumn kind, const MeasureText& measure) {
    // The marker is measured even for a column that is not sorted, so sorting by it later does not
    // change its minimum.
    const std::string title = std::string(ks_core::settings::label(kind)) + " \u25BC";
    return std::max(column_spec(kind).floor, measure(title));
}

ColumnLayout plan_columns(float available, std::span<const PlaylistColumn> columns,
                          const std::map<PlaylistColumn, float>& widths,
                          const MeasureText& measure) {
    std::vector<PlaylistColumn> kinds = chosen_columns(columns);
    std::array<float, COLUMN_KINDS> minimum{};
    for (const PlaylistColumn k : kinds)
        minimum[static_cast<std::size_t>(k)] = column_min_width(k, measure);

    // The fit is tested before each removal, so no more columns go than necessary. Erasing a kind
    // that was not chosen does nothing and the loop moves on. If even one column is too much, the
    // list ends up empty.
    for (const PlaylistColumn hide : hide_order()) {
        float sum = 0.0f;
        for (const PlaylistColumn k : kinds) sum += minimum[static_cast<std::size_t>(k)];
        if (available >= fixed_width(kinds.size()) + sum) break;
        std::erase(kinds, hide);
    }

    ColumnLayout layout;
    for (const PlaylistColumn k : kinds) {
        const float min_width = minimum[static_cast<std::size_t>(k)];
        const auto stored = widths.find(k);
        const float width = stored != widths.end() ? stored->second : column_spec(k).default_width;
        // A stored width below the minimum is raised here, which also keeps the slack computed
        // below from going negative.
        layout.columns.push_back({k, min_width, std::max(width, min_width)});
    }

    const float room = available - fixed_width(layout.columns.size());
    float total = 0.0f;
    float slack = 0.0f;
    for (const auto& c : layout.columns) {
        total += c.width;
        slack += c.width - c.min_width;
    }
    if (total > room && slack > 0.0f) {
        // Each column loses the same fraction of what it has above its minimum. With room 200,
        // widths 150 and 100 and minimums of 50, the excess is 50 and the slack 150, so f is 1/3
        // and the widths become about 116.7 and 83.3. The cap at 1 keeps columns from going below
        // their minimums, and the slack test avoids dividing by zero.
        const float f = std::min((total - room) / slack, 1.0f);
        for (auto& c : layout.columns) c.width -= (c.width - c.min_width) * f;
    }
    return layout;
}

ColumnLayout plan_columns(gui::Ui& ui, std::span<const PlaylistColumn> columns,
                          const std::map<PlaylistColumn, float>& widths) {
    // The plan changes only with its inputs and the fonts (the titles'
    // widths): the last plans are kept with them, one for each table drawn
    // (the DJ view's and the player view's playlists).
    struct Kept {
        float available = 0.0f;
        std::vector<PlaylistColumn> columns;
        std::map<PlaylistColumn, float> widths;
        MeasureKey key;
        ColumnLayout layout;
    };
    // Two slots are filled in turn. With more than two differing plans per frame, they would keep
    // evicting one another and each would be computed again.
    thread_local std::array<std::optional<Kept>, 2> kept;
    thread_local std::size_t next = 0;
    const float available = ui.available_size().x;
    const MeasureKey key = measure_key();
    // Every input of the plan has to be compared here. A new input left out of this test would
    // bring back stale layouts.
    for (const auto& k : kept)
        if (k && k->available == available && k->key == key &&
            std::ranges::equal(k->columns, columns) && k->widths == widths)
            return k->layout;
    const MeasureText measure = [](std::string_view text) {
        return ImGui::CalcTextSize(text.data(), text.data() + text.size()).x;
    };
    ColumnLayout layout = plan_columns(available, columns, widths, measure);
    kept[next] = Kept{available, {columns.begin(), columns.end()}, widths, key, layout};
    next = (next + 1) % kept.size();
    return layout;
}

std::vector<float> dragged_widths(const ColumnDrag& drag, float x) {
    std::vector<float> w;
    w.reserve(drag.columns.size());
    for (const auto& c : drag.columns) w.push_back(c.width);
    const std::size_t n = w.size();
    const std::size_t i = drag.boundary;
    const float d = x - drag.start_x;
    float r = std::abs(d);
    // Takes what column j can spare above its minimum, up to the remaining distance r. What is
    // left in r afterwards is the part of the drag that nobody could supply.
    auto give = [&](std::size_t j) {
        const float t = std::min(std::max(w[j] - drag.columns[j].min_width, 0.0f), r);
        w[j] -= t;
        r -= t;
    };
    // To the right, the columns from the boundary on give way, nearest first, and the left
    // neighbour gains the sum. With widths 100, 80, 120, minimums of 50, boundary 1 and d = 50,
    // the result is 150, 50, 100. At boundary 0 the neighbour is Title, which is not in the list,
    // so only the shrinking is recorded.
    if (d > 0.0f) {
        for (std::size_t j = i; j < n; ++j) give(j);
        if (i > 0 && i - 1 < n) w[i - 1] += d - r;
    } else if (d < 0.0f) {
        for (std::size_t j = std::min(i, n); j-- > 0;) give(j);
        // To the left, the columns before the boundary give first and Title covers the rest from
        // its spare width. In the same example with d = -70 and a spare of 10, column 0 gives 50
        // and Title 10, so the widths become 50, 140, 120.
        if (i < n) w[i] += (std::abs(d) - r) + std::min(r, drag.title_spare);
    }
    return w;
}

float stored_width(float width) {
    return std::round(width);
}

// The drag's values, one float each, under ids derived from the handle's.
void store_drag(gui::Memory& memory, std::uint32_t id, const ColumnDrag& drag) {
    memory.set_float(gui::id_with(id, "count"), static_cast<float>(drag.columns.size()));
    memory.set_float(gui::id_with(id, "boundary"), static_cast<float>(drag.boundary));
    memory.set_float(gui::id_with(id, "start-x"), drag.start_x);
    memory.set_float(gui::id_with(id, "title-spare"), drag.title_spare);
    // Each column takes three consecutive ids, so column 2 uses 6, 7 and 8. load_drag must read
    // them in this same layout.
    for (std::size_t j = 0; j < drag.columns.size(); ++j) {
        const auto n = static_cast<std::int64_t>(j * 3);
        memory.set_float(gui::id_with(id, n), drag.columns[j].width);
        memory.set_float(gui::id_with(id, n + 1), static_cast<float>(drag.columns[j].kind));
        memory.set_float(gui::id_with(id, n + 2), drag.columns[j].min_width);
    }
}

std::optional<ColumnDrag> load_drag(const gui::Memory& memory, std::uint32_t id) {
    const auto count = memory.get_float(gui::id_with(id, "count"));
    const auto boundary = memory.get_float(gui::id_with(id, "boundary"));
    const auto start_x = memory.get_float(gui::id_with(id, "start-x"));
    const auto spare = memory.get_float(gui::id_with(id, "title-spare"));
    if (!count || !boundary || !start_x || !spare) return std::nullopt;
    ColumnDrag drag;
    drag.boundary = static_cast<std::size_t>(*boundary);
    drag.start_x = *start_x;
    drag.title_spare = *spare;
    for (std::size_t j = 0; j < static_cast<std::size_t>(*count); ++j) {
        const auto n = static_cast<std::int64_t>(j * 3);
        const auto width = memory.get_float(gui::id_with(id, n));
        const auto kind = memory.get_float(gui::id_with(id, n + 1));
        const auto min_width = memory.get_float(gui::id_with(id, n + 2));
        // One missing value or an unknown kind rejects the whole drag, since a partial column list
        // would shift the widths.
        if (!width || !kind || !min_width || *kind < 0.0f ||
            *kind >= static_cast<float>(COLUMN_KINDS))
            return std::nullopt;
        drag.columns.push_back({*width, static_cast<PlaylistColumn>(*kind), *min_width});
    }
    return drag;
}

HandlesOutcome column_handles(gui::Ui& ui, const ColumnLayout& layout,
                              std::span<const gui::Rect> header_rects,
                              std::map<PlaylistColumn, float>& widths) {
    HandlesOutcome outcome;
    if (header_rects.size() != layout.columns.size() + 1) return outcome;
    const auto palette = theme::active_palette();
    const gui::Rect clip = ui.clip_rect();
    const gui::Id seed = ui.make_id("column-handles");
    for (std::size_t i = 0; i < layout.columns.size(); ++i) {
        const gui::Rect cell = header_rects[i + 1];
        const float x = cell.min.x - COLUMN_GAP / 2.0f;
        const gui::Rect area = gui::Rect::from_min_max({x - HANDLE_HALF_WIDTH, cell.min.y},
                                                       {x + HANDLE_HALF_WIDTH, cell.max.y})
                                   .intersect(clip);
        // The id follows the column's kind rather than its position, so a handle stays the same
        // one when other columns appear or vanish.
        const gui::Id id = gui::id_with(seed, static_cast<std::int64_t>(layout.columns[i].kind));
        gui::Response r = ui.interact(area, id, gui::Sense::click_and_drag());
        gui::Memory& memory = ui.ctx().memory();
        const bool double_click = in_double_click(ui, r);

        if (r.double_clicked) {
            // Without an entry, the next plan falls back to the default width. Handle 0 has Title
            // on its left, which has no entry to remove.
            widths.erase(layout.columns[i].kind);
            if (i > 0) widths.erase(layout.columns[i - 1].kind);
            outcome.settings_changed = true;
        } else if (!double_click) {
            if (r.drag_started && r.interact_pointer_pos) {
                ColumnDrag drag;
                for (const auto& c : layout.columns)
                    drag.columns.push_back({c.width, c.kind, c.min_width});
                drag.boundary = i;
                drag.start_x = r.interact_pointer_pos->x;
                drag.title_spare = std::max(header_rects[0].width() - TITLE_MIN_WIDTH, 0.0f);
                store_drag(memory, id, drag);
                // Pins every shown column at its planned width, so that columns without an entry,
                // or shrunk to fit, start the drag as they look now.
                for (const auto& c : layout.columns) widths[c.kind] = stored_width(c.width);
            }
            if (r.dragged && r.interact_pointer_pos) {
                if (const auto drag = load_drag(memory, id)) {
                    const auto w = dragged_widths(*drag, r.interact_pointer_pos->x);
                    for (std::size_t j = 0; j < w.size(); ++j)
                        widths[drag->columns[j].kind] = stored_width(w[j]);
                }
            }
        }
        // The widths change live during the drag, but the settings are reported as changed only
        // once it ends.
        if (r.drag_stopped) outcome.settings_changed = true;

        const bool active = r.dragged;
        if (r.hovered || active) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
        const gui::Colour colour =
            active ? palette.accent : (r.hovered ? palette.text_dim : palette.line);
        ui.painter().line_segment({x, cell.min.y + 3.0f}, {x, cell.max.y - 3.0f}, {1.0f, colour});
    }
    return outcome;
}

}  // namespace kestruneplayer::ui::playlist
