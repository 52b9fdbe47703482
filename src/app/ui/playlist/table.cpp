/*
 * Draws the active tab's rows under a header and gathers what the user did in local outcomes,
 * which are applied only once everything is drawn. The order matters: the tab's view is built
 * first, the geometry follows from its number of rows, and header, row list, resize handles and
 * drop area then share that geometry. While drawing, RowInputs points into the tab, the settings
 * and local arrays, so nothing may add, remove or reorder rows before the end of show_table. The
 * inline editor is taken out of the kept state at the start and put back only if the edit goes on.
 */
#include "app/app/stems_ports.hpp"
#include "app/ui/playlist/table.hpp"
#include "app/ui/views.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "app/app/app.hpp"
#include "app/playback/row_actions.hpp"
#include "app/ui/playlist/columns.hpp"
#include "app/ui/learn/learnable.hpp"
#include "app/ui/playlist/header.hpp"
#include "app/ui/playlist/rows.hpp"
#include "app/ui/theme/palette.hpp"
#include "core/white_space.hpp"
#include "platform/gui/painter.hpp"
#include "platform/gui/row_list.hpp"

namespace kestruneplayer::ui::playlist {

namespace gui = ks_platform::gui;
using playback::RowAction;

namespace {

constexpr float REST_MIN_HEIGHT = 4.0f;

gui::Rect band(float min_x, float max_x, float top, float height) {
    return {{min_x, top}, {max_x, top + height}};
}

// The area below the last row: dragged rows dropped there go to the end.
void rest_of_list(gui::Ui& ui, std::size_t active, std::int64_t playlist_id, bool natural,
                  std::vector<RowAction>& actions) {
    const gui::Rect rest = ui.available_rect();
    // A list that fills the panel leaves no useful strip below it; then there is no drop area at
    // all. Written as a negation, the test also leaves on a height that is not a number.
    if (!(rest.height() > REST_MIN_HEIGHT)) return;
    const gui::Id id =
        gui::id_with(gui::id_with(ui.id(), "playlist-rest"), static_cast<std::int64_t>(active));
    const gui::Response r = ui.interact(rest, id, gui::Sense::hover());
    const auto payload = dragged_rows();
    if (!payload || !r.contains_pointer()) return;
    const bool same = payload->playlist_id == playlist_id;
    // Rows of another playlist can always be dropped here. The tab's own rows can move to the end
    // only in natural order, since in a sorted or searched view the last shown row need not be the
    // last stored one; no line is drawn then and a release does nothing.
    if (!same || natural) {
        const float y = rest.min.y + 1.0f;
        ui.painter().line_segment({rest.min.x, y}, {rest.max.x, y},
                                  {2.0f, theme::active_palette().accent});
    }
    if (!dragged_rows_released()) return;
    // The missing target row means the end of the list, in both actions. Shift is passed along
    // only with rows from another playlist.
    if (!same)
        actions.push_back(
            RowAction::DropRows{std::nullopt, payload->playlist_id, payload->row_id, ui.shift()});
    else if (natural)
        actions.push_back(RowAction::MoveRows{payload->row_id, std::nullopt});
}

}  // namespace

void show_table(App& app, gui::Ui& ui) {
    if (!app.playlists) return;
    auto& playlists = *app.playlists;
    auto& settings = app.settings.ui;
    const std::size_t active = playlists.active_tab;
    std::vector<RowAction> actions;
    HeaderOutcome header;
    std::optional<CellEditOutcome> edit_outcome;
    // Taking the editor out means that an early return below ends the edit. It goes back near the
    // end, unless the edit finished in this frame.
    std::optional<CellEditor> editor = std::exchange(views(app).playlist_table.cell_editor, std::nullopt);

    const ColumnLayout layout = plan_columns(ui, settings.columns, settings.column_widths);
    tabs::PlaylistTab* tab = playlists.tab(active);
    if (tab == nullptr) return;

    std::optional<std::uint64_t> playing;
    if (playlists.current && playlists.current->playlist_id == tab->playlist.id)
        playing = playlists.current->row_id;
    // Display order equals stored order only without a sort and without a search. A search of
    // nothing but white space counts as none.
    const bool natural = tab->sort_direction == SortDirection::Unsorted &&
                         ks_core::trim_white_space(tab->search).empty();
    // Has to run before tab->view is read: a sort change only resets the view, and this call
    // provides it again.
    tabs::view_order(*tab, app.track_map);
    // A share of its own keeps the view alive to the end of the function, even after the sort
    // click or the menu has reset the tab's pointer.
    const std::shared_ptr<const tabs::TabView> view = tab->view;
    std::optional<std::size_t> scroll_target;
    // The request is used up even when its row is not in the view, for example hidden by the
    // search; the list then does not scroll. The target is a display position: with positions {4,
    // 0, 2} the row of entry 0 gives 1.
    if (const auto wanted = std::exchange(tab->scroll_to, std::nullopt)) {
        for (std::size_t d = 0; d < view->positions.size(); ++d)
            if (tab->playlist.entries[view->positions[d]].row_id == *wanted) {
                scroll_target = d;
                break;
            }
    }

    // Geometry: the header's 22 points, then the rows, as tall as they need
    // up to the height left.
    const gui::Rect area = ui.available_rect();
    const float pitch = ROW_HEIGHT + ui.spacing().y;
    const float content = static_cast<float>(view->positions.size()) * pitch;
    // With a pitch of 30 and 222 points of height, 10 rows need 300 but get 200 and scroll; 5 rows
    // get their 150, and the 50 left over become the drop area below. The outer max keeps a panel
    // lower than the header from giving a negative height.
    const float body_height = std::max(std::min(area.height() - HEADER_HEIGHT, content), 0.0f);
    const bool scrolls = content > body_height;
    // The scroll bar's width is taken off before the columns are placed, so the header cells and
    // the row cells share the same edges.
    const float inner = area.width() - (scrolls ? ImGui::GetStyle().ScrollbarSize : 0.0f);
    // The plan holds each kind at most once.
    const std::size_t planned = std::min(layout.columns.size(), COLUMN_KINDS);
    // Fixed arrays that the spans in the header and row inputs point into; they must outlive all
    // the drawing below.
    std::array<float, COLUMN_KINDS> widths{};
    std::array<PlaylistColumn, COLUMN_KINDS> shown{};
    for (std::size_t i = 0; i < planned; ++i) {
        widths[i] = layout.columns[i].width;
        shown[i] = layout.columns[i].kind;
    }
    const TableColumns geometry =
        table_columns(area.min.x, inner, std::span<const float>(widths.data(), planned));

    const std::vector<PlaylistColumn> chosen = chosen_columns(settings.columns);
    std::array<gui::Rect, COLUMN_KINDS> column_cells{};
    const std::size_t cells = std::min(geometry.columns.size(), COLUMN_KINDS);
    for (std::size_t i = 0; i < cells; ++i)
        column_cells[i] = band(geometry.columns[i].first, geometry.columns[i].second, area.min.y,
                               HEADER_HEIGHT);
    HeaderInput hin;
    hin.sort = {tab->sort_key, tab->sort_direction};
    hin.chosen = chosen;
    hin.layout = &layout;
    hin.notation = settings.key_notation;
    hin.hold_menu_open = views(app).playlist_table.open_column_menu;
    learn::Learning learning = learn::learning_of(app);
    hin.learn = &learning;
    hin.number = band(geometry.number_min, geometry.number_max, area.min.y, HEADER_HEIGHT);
    hin.title = band(geometry.title_min, geometry.title_max, area.min.y, HEADER_HEIGHT);
    hin.columns = std::span<const gui::Rect>(column_cells.data(), cells);
    hin.status = band(geometry.status_min, geometry.status_max, area.min.y, HEADER_HEIGHT);
    const std::vector<gui::Rect> header_rects = header_row(ui, hin, header);
    learn::apply_choice(app, learning);
    ui.advance_cursor_after_rect(band(area.min.x, area.max.x, area.min.y, HEADER_HEIGHT));
    // Puts the rows directly against the header's bottom edge, wherever the step before left the
    // cursor.
    ImGui::SetCursorScreenPos({area.min.x, area.min.y + HEADER_HEIGHT});

    std::vector<RowPosition> positions;
    RowInputs in;
    in.view = view.get();
    in.entries = tab->playlist.entries;
    in.selected = &tab->selected;
    in.tab = tab;
    in.playlist_id = tab->playlist.id;
    in.natural_order = natural;
    in.columns = std::span<const PlaylistColumn>(shown.data(), planned);
    in.tracks = &app.track_map;
    in.playing = playing;
    in.cell_spacing = ui.spacing().x;
    in.editor = &editor;
    in.outcome = &edit_outcome;
    in.actions = &actions;
    in.positions = &positions;
    in.header_rects = header_rects;
    in.rows_copied = !playlists.copied_rows.empty();
    // In DJ mode a track row offers the decks in use.
    in.deck_count = app.settings.dj.on ? std::clamp<std::size_t>(app.settings.dj.decks, 1, 4) : 0;
    in.shared = app.settings.radio.shared;
    in.has_stems = [&app](std::int64_t track) { return app::has_indexed_stems(app, track); };
    in.stems_badge = [&app](std::int64_t track) { return app::stems_indexed(app, track); };
    in.tempo_ranges = &app.tempo_ranges;
    in.tags_waiting = &app.tag_writer.waiting();
    in.notation = settings.key_notation;
    in.geometry = geometry;
    const theme::Palette palette = theme::active_palette();
    in.palette = &palette;
    positions.reserve(64);
    {
        gui::RowList list("playlist-rows", {area.width(), body_height}, view->positions.size(),
                          pitch, scroll_target);
        // Only the display positions from first to end are drawn in a step, so the work follows
        // the rows in view and not the playlist's length.
        while (list.step())
            for (std::size_t d = list.first(); d < list.end(); ++d) {
                const gui::Rect row = list.row_rect(d);
                draw_row(list.ui(), in, d, row);
                // draw_row may leave the cursor anywhere inside the row. Going back to its corner
                // and advancing by its whole rectangle keeps the rows evenly spaced.
                ImGui::SetCursorScreenPos({row.min.x, row.min.y});
                list.ui().advance_cursor_after_rect(row);
            }
    }

    // New widths go straight into the settings, but this frame's layout is already planned, so
    // they show from the next frame on.
    if (column_handles(ui, layout, header_rects, settings.column_widths).settings_changed)
        app.settings_changed = true;
    rest_of_list(ui, active, tab->playlist.id, natural, actions);

    // Replaced as a whole, so it matches the rows as they were laid out in this frame: entry
    // index, top and bottom.
    views(app).frame_state.drop_rows.clear();
    for (const auto& p : positions)
        views(app).frame_state.drop_rows.push_back({p.entry, p.rect.min.y, p.rect.max.y});

    // Acting after drawing, in order.
    if (header.clicked) {
        const SortState next = next_sort({tab->sort_key, tab->sort_direction}, *header.clicked);
        tab->sort_key = next.key;
        tab->sort_direction = next.direction;
        // Without this the old order would stay on screen; the next frame's view_order builds the
        // new one.
        tab->view.reset();
    }
    // Three cases: no outcome keeps the editor for the next frame, an outcome with text writes the
    // field, and an outcome without text just lets the editor go. The row is named by its id, so
    // the sort change above cannot misdirect the edit.
    if (!edit_outcome) {
        views(app).playlist_table.cell_editor = std::move(editor);
    } else if (edit_outcome->text) {
        playback::apply_field_edit(playlists, active, edit_outcome->row_id, edit_outcome->field,
                                   *edit_outcome->text);
    }
    if (header.menu_action) {
        switch (*header.menu_action) {
            case HeaderMenuAction::Camelot:
            case HeaderMenuAction::OpenKey:
            case HeaderMenuAction::Musical:
                // The cast is right only while these three menu actions have the same numeric
                // values as the notations of the same names. Reordering either enum would silently
                // choose another notation.
                settings.key_notation =
                    static_cast<ks_core::settings::KeyNotation>(*header.menu_action);
                app.settings_changed = true;
                break;
            case HeaderMenuAction::ResetWidths:
                settings.column_widths.clear();
                app.settings_changed = true;
                break;
            case HeaderMenuAction::OriginalOrder:
                // Clears the sort but leaves the search text, so a searched tab goes on showing
                // only its matches.
                if (auto* t = playlists.tab(active)) {
                    t->sort_direction = SortDirection::Unsorted;
                    t->view.reset();
                }
                break;
        }
    }
    if (header.toggled) {
        toggle_column(settings.columns, *header.toggled);
        app.settings_changed = true;
    }
    // Comes last because moving and dropping rows changes the entries that the pointers and spans
    // above refer to.
    playback::apply_row_actions(playlists, active, actions);
}

}  // namespace kestruneplayer::ui::playlist
