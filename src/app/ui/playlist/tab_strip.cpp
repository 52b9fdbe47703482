/*
 * Lays out the tabs and the "+" button in one row, reading a TabStripInput and writing what the
 * user asked for into TabBarRequests, so that no tab is closed, moved or added while the loop
 * still walks over them. show_tab_strip draws a tab through rename_field when it holds a rename
 * text and through tab_button otherwise; tab_button also opens the popup that tab_context_menu
 * fills. The numbers on the tabs come from the caller's vector, which keep_track_rows maintains,
 * with track_rows as the fallback. Hit tests and painting share the same rectangles, whose width
 * comes from tab_width.
 */
#include "app/ui/playlist/tab_strip.hpp"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <string>

#include "app/ui/learn/learnable.hpp"
#include "app/ui/theme/colours.hpp"
#include "app/ui/theme/palette.hpp"
#include "core/text.hpp"
#include "platform/gui/key_events.hpp"
#include "platform/gui/painter.hpp"

namespace kestruneplayer::ui::playlist {

namespace gui = ks_platform::gui;

namespace {

constexpr gui::FontId NAME_FONT{gui::SEMIBOLD, 13.0f};
constexpr gui::FontId COUNT_FONT{gui::MONOSPACE, 11.0f};
constexpr gui::FontId CLOSE_FONT{gui::PROPORTIONAL, 14.0f};
constexpr gui::FontId PLUS_FONT{gui::SEMIBOLD, 15.0f};
constexpr float CLOSE_SIZE = 16.0f;
// Measured to the centre of the close button: with CLOSE_SIZE 16 the button covers the span from
// 21 to 5 points left of the tab's right edge, which fits inside CLOSE_ROOM and leaves 5 points
// between it and the count.
constexpr float CLOSE_FROM_RIGHT = 13.0f;
constexpr float NAME_LEFT = 12.0f;
constexpr float COUNT_GAP = 8.0f;
constexpr float CLOSE_ROOM = 26.0f;

std::string translated(std::string_view english) {
    return std::string(ks_core::text::translate(english));
}

// Where ImGui put the last item.
gui::Rect item_rect() {
    const ImVec2 a = ImGui::GetItemRectMin();
    const ImVec2 b = ImGui::GetItemRectMax();
    return {{a.x, a.y}, {b.x, b.y}};
}

// The rectangle with only its top corners rounded.
void fill_top_rounded(const gui::Painter& painter, gui::Rect r, float rounding, gui::Colour fill) {
    painter.draw_list()->AddRectFilled({r.min.x, r.min.y}, {r.max.x, r.max.y},
                                       gui::to_imgui_colour(fill), rounding,
                                       ImDrawFlags_RoundCornersTop);
}

// The pointer is over `r` where the area shows it.
bool pointer_over(const gui::Ui& ui, gui::Rect r) {
    // A plain test of geometry that does not ask which widget owns the pointer. It therefore also
    // holds over the close button and while another widget is being dragged, which the drop target
    // needs. The clip test leaves out tabs scrolled out of the strip, whose rectangles still
    // exist.
    const auto at = ui.pointer_pos();
    return at && r.contains(*at) && ui.clip_rect().contains(*at);
}

bool escape_pressed() {
    // Either source is enough: the context's key events or ImGui's own key state. The false turns
    // key repeat off, so a held Escape counts once there.
    return gui::key_pressed(gui::Context::current(), gui::KEY_ESCAPE) ||
           ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
}

// The name editor of a tab being renamed. It takes the keyboard when shown;
// when it lets the keyboard go the rename ends, cancelled by Escape.
void rename_field(gui::Row& row, tabs::PlaylistTab& tab, std::size_t index,
                  TabBarRequests& requests) {
    ImGui::PushID("rename");
    // Computed under the same id stack as the InputText below, so both give the same id; the focus
    // test and the description depend on that.
    const ImGuiID id = ImGui::GetID("##name");
    const ImGuiContext& g = *GImGui;
    // The previous frame's id is tested too. In the frame where a click elsewhere takes the
    // keyboard away, the field would otherwise grab it back and the rename could not end.
    if (g.ActiveId != id && g.ActiveIdPreviousFrame != id) ImGui::SetKeyboardFocusHere();
    row.place({RENAME_WIDTH, ImGui::GetFrameHeight()});
    ImGui::SetNextItemWidth(RENAME_WIDTH);
    // Edits the rename text in place; the playlist's name is untouched until the commit request is
    // carried out. The caller has checked that the text exists.
    ImGui::InputText("##name", &*tab.rename);
    gui::Context::current().describe(
        {id, gui::WidgetKind::TextEdit, *tab.rename, true, {}, {}, item_rect()});
    const bool escape = escape_pressed();
    // Escape also deactivates an ImGui text field, so it has to be asked first: a cancelled rename
    // would otherwise be recorded as a commit. Enter or a click elsewhere ends in the commit
    // branch.
    if (ImGui::IsItemDeactivated() || escape) {
        if (escape)
            requests.cancel_rename = index;
        else
            requests.commit_rename = index;
    }
    ImGui::PopID();
}

// One tab drawn as a tab: its rectangle, close button, paint, drop target
// and what its clicks ask for.
void tab_button(gui::Ui& ui, gui::Row& row, const TabStripInput& in, std::size_t index,
                TabBarRequests& requests) {
    const tabs::PlaylistTab& tab = in.tabs[index];
    const theme::Palette p = theme::active_palette();
    const bool active = index == in.active;
    const std::string& name = tab.playlist.name;
    // The caller's counts may be shorter than the tabs, or empty; a tab beyond their end is
    // counted here, at the price of a walk over its entries in every frame.
    const std::string count =
        std::to_string(index < in.track_rows.size() ? in.track_rows[index] : track_rows(tab.playlist));
    const float name_w = gui::Painter::text_size(NAME_FONT, name).x;
    const float count_w = gui::Painter::text_size(COUNT_FONT, count).x;

    const gui::Rect rect = row.place({tab_width(name_w, count_w), TAB_HEIGHT});
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // ImGui takes the size of a window's content from CursorMaxPos. Raising it to the tab's far
    // corner makes the strip's scroll range reach this tab.
    window->DC.CursorMaxPos.x = std::max(window->DC.CursorMaxPos.x, rect.max.x);
    window->DC.CursorMaxPos.y = std::max(window->DC.CursorMaxPos.y, rect.max.y);
    const gui::Id tab_id = gui::id_with(ui.id(), tab.playlist.id);
    const gui::Rect close_rect = gui::Rect::from_center_size(
        {rect.max.x - CLOSE_FROM_RIGHT, rect.center().y}, {CLOSE_SIZE, CLOSE_SIZE});
    // The close button lies on the tab and takes the pointer first, so a
    // click on it is the close button's alone.
    gui::Response close =
        ui.interact(close_rect, gui::id_with(tab_id, "close"), gui::Sense::click_only());
    if (close.hovered) close.on_hover_text(ks_core::text::translate("Close tab (Ctrl+W)"));
    const gui::Response r = ui.interact(rect, tab_id, gui::Sense::click_only());
    gui::Context& ctx = ui.ctx();
    ctx.describe({tab_id, gui::WidgetKind::Label, name, true, active, {}, rect});
    ctx.describe({close.id, gui::WidgetKind::Button, "\u00D7", true, {}, {}, close_rect});

    const gui::Painter painter = ui.painter();
    // Used for the fill and the drop target in place of r.hovered, so the tab stays lit while the
    // pointer is on its close button.
    const bool over = pointer_over(ui, rect);
    const gui::Colour fill = active ? p.panel_hi : over ? theme::hover_fill(p) : p.panel;
    fill_top_rounded(painter, rect, 4.0f, fill);
    if (active)
        painter.line_segment({rect.min.x, rect.max.y - 1.0f}, {rect.max.x, rect.max.y - 1.0f},
                             {2.0f, p.accent});
    painter.text({rect.min.x + NAME_LEFT, rect.center().y}, gui::Align2::left_center(), name,
                 NAME_FONT, active ? p.text : p.text_dim);
    painter.text({rect.min.x + NAME_LEFT + COUNT_GAP + name_w, rect.center().y},
                 gui::Align2::left_center(), count, COUNT_FONT, p.text_dim);
    if (close.hovered) painter.rect_filled(close_rect, 3.0f, theme::hover_fill(p));
    painter.text(close_rect.center(), gui::Align2::center_center(), "\u00D7", CLOSE_FONT,
                 close.hovered ? p.text : p.text_dim);

    // Done only in a frame that reports a change of the active tab. Scrolling on every frame would
    // pull the strip back whenever the user scrolls away from that tab.
    if (active && in.active_changed)
        ImGui::ScrollToRect(window, {{rect.min.x, rect.min.y}, {rect.max.x, rect.max.y}});

    // Rows of another playlist dragged over the tab.
    if (in.dragged && in.dragged->playlist_id != tab.playlist.id && over) {
        painter.rect_stroke(rect, 4.0f, {2.0f, p.accent});
        // Set in every frame the rows stay over the tab, while row_drop is set only in the frame
        // they are let go. Rows over their own tab set neither.
        requests.spring_target = index;
        if (dragged_rows_released()) requests.row_drop = TabRowDrop{index, *in.dragged};
    }

    requests.learn_rects.emplace_back(index, rect);
    if (close.clicked) requests.close = index;
    if (r.clicked) requests.activate = index;
    if (r.double_clicked) requests.start_rename = index;

    const gui::Id menu = gui::id_with(tab_id, "menu");
    // The popup is opened and begun with the same id, taken from this tab's id, so just the tab
    // that was clicked shows the menu. BeginPopupEx runs in every frame, but EndPopup may follow
    // only when it returned true.
    if (r.secondary_clicked) ImGui::OpenPopupEx(menu);
    if (ImGui::BeginPopupEx(menu, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar |
                                      ImGuiWindowFlags_NoSavedSettings)) {
        tab_context_menu(requests, index, in.learning);
        ImGui::EndPopup();
    }
}

// "+": a new tab, or a new tab for rows dropped on it.
void new_tab_button(gui::Ui& ui, gui::Row& row, const TabStripInput& in, TabBarRequests& requests) {
    const theme::Palette p = theme::active_palette();
    const gui::Vec2 text = gui::Painter::text_size(PLUS_FONT, "+");
    const gui::Vec2 size{std::max(TAB_HEIGHT, text.x + 2.0f * ImGui::GetStyle().FramePadding.x),
                         std::max(TAB_HEIGHT, text.y)};
    gui::Response r = row.allocate(size, gui::Sense::click_only());
    if (r.hovered)
        r.on_hover_text(
            ks_core::text::translate("New tab (Ctrl+T); drop rows here for a new tab with them"));
    ui.ctx().describe({r.id, gui::WidgetKind::Button, "+", true, {}, {}, r.rect});
    const gui::Painter painter = ui.painter();
    // Hover is part of the test, so pressing the mouse and then leaving the button drops the
    // pressed look.
    const bool held = r.hovered && ImGui::IsMouseDown(ImGuiMouseButton_Left);
    painter.rect_filled(r.rect, 4.0f,
                        held        ? p.panel
                        : r.hovered ? theme::hover_fill(p)
                                    : p.panel_hi);
    painter.text(r.rect.center(), gui::Align2::center_center(), "+", PLUS_FONT, p.text);
    if (in.dragged && pointer_over(ui, r.rect)) {
        painter.rect_stroke(r.rect, 4.0f, {2.0f, p.accent});
        // An empty tab index stands for "a tab yet to be made". Unlike on a tab, rows of any
        // playlist are taken here, as there is no own tab to leave out.
        if (dragged_rows_released()) requests.row_drop = TabRowDrop{std::nullopt, *in.dragged};
    }
    if (r.clicked) requests.new_tab_clicked = true;
    // Moves the response away, so it must stay the last use of r.
    requests.new_tab_button = std::move(r);
}

}  // namespace

// Walks all entries, so its cost grows with the playlist; keep_track_rows exists to avoid this in
// every frame. Two tracks, a label and another track give 3.
std::size_t track_rows(const ks_library::playlist::Playlist& playlist) {
    std::size_t n = 0;
    for (const auto& e : playlist.entries)
        n += std::holds_alternative<ks_library::EntryData::LibraryTrack>(e.data.value) ? 1 : 0;
    return n;
}

// Works by position, not by playlist. When two tabs swap places, each position finds the other
// playlist's stamp and is counted again; closing the first of three tabs makes the remaining two
// be counted again. The two vectors belong together and must be passed as a pair on every call.
void keep_track_rows(std::span<const tabs::PlaylistTab> tabs, std::uint64_t rows_revision,
                     std::vector<std::size_t>& counts, std::vector<RowsStamp>& stamps) {
    counts.resize(tabs.size());
    // An added slot starts with a default stamp, which describes no rows. Should a tab without
    // rows happen to match it, the zero that was added to the counts with it is already right.
    stamps.resize(tabs.size());
    for (std::size_t i = 0; i < tabs.size(); ++i) {
        const RowsStamp now = rows_stamp(tabs[i], rows_revision);
        if (stamps[i] == now) continue;
        counts[i] = track_rows(tabs[i].playlist);
        stamps[i] = now;
    }
}

float tab_width(float name_width, float count_width) {
    // Must agree with where tab_button paints. A name 80 wide and a count 20 wide give 80 + 12 + 8
    // + 20 + 26 = 146: the count runs from 100 to 120 and the close button from 125 to 141.
    return name_width + NAME_LEFT + COUNT_GAP + count_width + CLOSE_ROOM;
}

void show_tab_strip(gui::Ui& ui, const TabStripInput& in, TabBarRequests& requests) {
    gui::Row row(ui, gui::Row::Direction::LeftToRight, TAB_HEIGHT);
    for (std::size_t i = 0; i < in.tabs.size(); ++i) {
        // Separates the ids of items that have the same label in each tab, such as the rename
        // field's "##name".
        ImGui::PushID(static_cast<int>(i));
        if (in.tabs[i].rename)
            rename_field(row, in.tabs[i], i, requests);
        else
            tab_button(ui, row, in, i, requests);
        ImGui::PopID();
    }
    new_tab_button(ui, row, in, requests);
}

void tab_context_menu(TabBarRequests& requests, std::size_t tab, learn::Learning* learning) {
    gui::Context& ctx = gui::Context::current();
    // Draws one entry and describes it under its translated label. The label is held in a string
    // because MenuItem needs a terminated text, and the description has to follow at once, while
    // the entry is still ImGui's last item.
    const auto item = [&](std::string_view english) {
        const std::string label = translated(english);
        const bool clicked = ImGui::MenuItem(label.c_str());
        ctx.describe(
            {ImGui::GetItemID(), gui::WidgetKind::Button, label, true, {}, {}, item_rect()});
        return clicked;
    };
    if (item("Rename")) requests.start_rename = tab;
    // The step is recorded for the first and the last tab too; whether there is room to move is
    // not decided here.
    if (item("Move left")) requests.move_request = TabMove{tab, -1};
    if (item("Move right")) requests.move_request = TabMove{tab, +1};
    if (item("Close")) requests.close = tab;
    ImGui::Separator();
    if (item("Export with the music\u2026")) requests.export_tab = TabExport{tab, true};
    if (item("Export for Traktor (.nml)\u2026")) requests.export_tab = TabExport{tab, false};
    // The bound keeps the cast to eight bits exact: index 255 still fits, while 256 would wrap to
    // 0 and teach the first tab's target.
    if (learning && tab < LEARNABLE_TABS)
        learning->menu_items(ks_core::settings::MidiTarget::of(ks_core::settings::MidiTargetKind::Tab,
                                                               static_cast<std::uint8_t>(tab)));
}

}  // namespace kestruneplayer::ui::playlist
