/*
 * Draws a searchable list of plugin cards, each of which can be clicked or dragged elsewhere, and
 * the line of counts and a link that goes with it. `plugin_list` filters the rows, splits the
 * matches by kind and places the cards in a scrolling child sized from the previous frame's
 * content. A card that starts a drag puts its row into a static shared by the whole process. Drop
 * areas then ask `plugin_row_hovering` and `plugin_row_dropped` each frame with their own
 * rectangle, and both trust that static only while ImGui still carries this list's payload.
 */
#include "app/ui/chain/plugin_list.hpp"
#include "app/ui/wrap_text.hpp"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/app/app.hpp"
#include "app/fx/plugin_matches.hpp"
#include "app/i18n/i18n.hpp"
#include "app/ui/theme/colours.hpp"
#include "app/ui/theme/palette.hpp"
#include "app/ui/widget_helpers.hpp"
#include "core/path_text.hpp"
#include "core/text.hpp"
#include "core/text_case.hpp"

namespace kestruneplayer::ui::chain {

namespace gui = ks_platform::gui;
using gui::Colour;
using gui::Pos2;
using gui::Rect;

namespace {

// ImGui tells drags apart by this tag, so it must differ from other payload types in the program
// and stay within ImGui's limit of 32 characters.
constexpr char PAYLOAD_TYPE[] = "ks-plugin-row";
constexpr float ROW_HEIGHT = 40.0f;
// Horizontal space between two cards on one line; it plays no part in the distance between lines.
constexpr float ROW_GAP = 6.0f;
constexpr float HEADING_HEIGHT = 18.0f;
constexpr float GROUP_GAP = 4.0f;

// The row being dragged: the payload ImGui carries is only a mark, the row
// itself (with its texts) stays here while the drag lasts.
std::optional<fx::PluginRow>& drag_slot() {
    // One slot is enough because ImGui runs a single drag at a time. Being shared, it lets a drag
    // begun in one list be taken by an area drawn somewhere else.
    static std::optional<fx::PluginRow> row;
    return row;
}

bool payload_is_ours() {
    const ImGuiPayload* payload = ImGui::GetDragDropPayload();
    return payload != nullptr && payload->IsDataType(PAYLOAD_TYPE);
}

std::string_view kind_text(fx::RowKind kind) {
    switch (kind) {
        case fx::RowKind::Instrument:
            return "Instrument";
        case fx::RowKind::Effect:
            return "Effect";
        case fx::RowKind::NotScanned:
            return "Not scanned yet: scan in Settings \u2192 Plugins to know what it is";
    }
    // Reached only by a value outside the three kinds. The switch has no default, so a compiler
    // can warn when a kind is added and not handled here.
    return "";
}

std::string_view group_heading(fx::RowKind kind) {
    switch (kind) {
        case fx::RowKind::Instrument:
            return "Instruments";
        case fx::RowKind::Effect:
            return "Effects";
        case fx::RowKind::NotScanned:
            return "Not scanned yet";
    }
    return "";
}

// One row's card; true when it was clicked.
bool plugin_row(gui::Ui& ui, const fx::PluginRow& row, Pos2 at, float width, gui::Id id) {
    const theme::Palette pal = theme::active_palette();
    const Rect r{at, {at.x + width, at.y + ROW_HEIGHT}};
    // One response senses both clicks and drags, so the same card can report a click below and
    // also be the start of a drag.
    gui::Response resp = ui.interact(r, id, gui::Sense::click_and_drag());
    const gui::Painter p = ui.painter();
    if (resp.hovered) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        p.rect(r, 6.0f, theme::hover_fill(pal), {1.0f, pal.text_dim});
    } else {
        p.rect(r, 6.0f, pal.panel, {1.0f, pal.line});
    }
    const Colour stripe = row.kind == fx::RowKind::Instrument ? pal.accent
                          : row.kind == fx::RowKind::Effect   ? pal.playhead
                                                              : theme::muted_text(pal);
    p.rect_filled({{r.min.x, r.min.y + 6.0f}, {r.min.x + 3.0f, r.max.y - 6.0f}}, 2.0f, stripe);
    // The 60 points are the left inset of 10, the badge of 40, its right margin of 6 and a gap of
    // 4. In a card 300 wide the text gets 240 and ends at 250, and the badge starts at 254.
    const float text_width = std::max(width - 60.0f, 10.0f);
    paint_elided_text(p, {r.min.x + 10.0f, r.min.y + 5.0f}, row.name, {gui::SEMIBOLD, 13.0f}, pal.text,
                      text_width);
    paint_elided_text(p, {r.min.x + 10.0f, r.min.y + 22.0f}, row.vendor, {gui::PROPORTIONAL, 11.0f},
                      pal.text_dim, text_width);
    const Rect badge{{r.max.x - 6.0f - 40.0f, r.center().y - 8.0f}, {r.max.x - 6.0f, r.center().y + 8.0f}};
    p.rect_stroke(badge, 4.0f, {1.0f, pal.line});
    p.text(badge.center(), gui::Align2::center_center(), format_badge(row.format), {gui::MONOSPACE, 10.0f},
           pal.text_dim);
    resp.on_hover_text(std::string(ks_core::text::translate(kind_text(row.kind))) + "\n" +
                       ks_core::path_text(row.path));
    ui.ctx().describe({id, gui::WidgetKind::Button, row.name, true, {}, {}, r});
    // A drag begins once the pointer has moved past the drag threshold (a
    // press and release in place is a click).
    if (resp.dragged && ImGui::IsMouseDragPastThreshold(ImGuiMouseButton_Left) &&
        ImGui::BeginDragDropSource(ImGuiDragDropFlags_SourceExtern |
                                   ImGuiDragDropFlags_SourceNoPreviewTooltip)) {
        // Stored only when the payload is not yet ours, that is on the drag's first frame. Later
        // frames keep the row that began the drag.
        if (!payload_is_ours()) drag_slot() = row;
        // ImGui copies a payload as raw bytes, so a single char is handed over to keep the drag
        // alive. Nothing here reads its value; the type tag is what counts.
        const char mark = 1;
        ImGui::SetDragDropPayload(PAYLOAD_TYPE, &mark, 1);
        ImGui::EndDragDropSource();
    }
    return resp.clicked;
}

}  // namespace

// Gives indices into `rows`, not copies, so they hold only for the same unchanged span.
// `plugin_list` also builds the card ids from them.
std::vector<std::size_t> matching_rows(std::span<const fx::PluginRow> rows, std::string_view search) {
    const std::string query = ks_core::lower_case(search);
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (fx::plugin_matches_entry(rows[i].name, rows[i].vendor, query)) out.push_back(i);
    return out;
}

// `plugin_list` draws just the kinds named here, so a kind left out of either order would match
// the search and still not appear.
std::array<fx::RowKind, 3> group_order(bool effects_first) {
    if (effects_first) return {fx::RowKind::Effect, fx::RowKind::NotScanned, fx::RowKind::Instrument};
    return {fx::RowKind::Instrument, fx::RowKind::NotScanned, fx::RowKind::Effect};
}

int rows_per_line(float width) { return width >= 440.0f ? 2 : 1; }

float row_width(float width, int per_line) {
    return std::floor((width - ROW_GAP * static_cast<float>(per_line - 1)) / static_cast<float>(per_line));
}

std::string_view format_badge(ks_plugins::PluginFormat format) { return fx::format_label(format); }

std::optional<fx::PluginRow> plugin_list(gui::Ui& ui, std::span<const fx::PluginRow> rows,
                                         std::string& search, bool effects_first, float max_height) {
    const theme::Palette pal = theme::active_palette();
    {
        const std::string hint(ks_core::text::translate("Search plugins"));
        // A tiny negative width makes ImGui stretch the field to the right edge of the region.
        ImGui::SetNextItemWidth(-FLT_MIN);
        ImGui::InputTextWithHint("##plugin-search", hint.c_str(), &search);
        describe_last_item(ui.ctx(), gui::WidgetKind::TextEdit, hint);
        ImGui::Dummy({0.0f, 4.0f});
    }
    // Runs after the text field has been edited, so a typed letter narrows the list in the same
    // frame.
    const std::vector<std::size_t> matching = matching_rows(rows, search);
    std::optional<fx::PluginRow> clicked;
    // The scrolling part is as tall as what it held last frame, at most
    // `max_height`.
    gui::Memory& memory = ui.ctx().memory();
    const gui::Id content_key = ui.make_id("plugin-list-content");
    // On the first frame nothing is remembered, so the list starts at its full allowed height and
    // settles on the next one.
    const float last = memory.get_float(content_key).value_or(max_height);
    // The lower bound of 1 matters because ImGui reads a child height of 0 as "take the remaining
    // space". `std::clamp` in turn needs `max_height` to be at least 1.
    ImGui::BeginChild("plugin-list", {0.0f, std::clamp(last, 1.0f, max_height)}, false);
    gui::Ui inner(ui.ctx());
    const float top = inner.cursor().y;
    if (matching.empty()) {
        // i18n: "No plugins in the plugin folders: add a folder in Settings → Plugins." "Nothing matches the search."
        const std::string_view text =
            rows.empty() ? "No plugins in the plugin folders: add a folder in Settings \u2192 Plugins."
                         : "Nothing matches the search.";
        ImGui::PushTextWrapPos(0.0f);
        ImGui::PushStyleColor(ImGuiCol_Text, gui::to_imgui_colour(pal.text_dim));
        kestruneplayer::ui::text_unformatted(ks_core::text::translate(text));
        ImGui::PopStyleColor();
        ImGui::PopTextWrapPos();
        describe_last_item(ui.ctx(), gui::WidgetKind::Label, ks_core::text::translate(text));
        ImGui::Dummy({0.0f, 10.0f});
    } else {
        const float width = inner.available_size().x;
        const int per_line = rows_per_line(width);
        const float w = row_width(width, per_line);
        // Each kind is picked out of the matches in turn, so the rows of a group keep their order
        // from `rows`, and a group without matches gets no heading.
        for (fx::RowKind kind : group_order(effects_first)) {
            std::vector<std::size_t> group;
            for (std::size_t i : matching)
                if (rows[i].kind == kind) group.push_back(i);
            if (group.empty()) continue;
            const Pos2 at = inner.cursor();
            inner.painter().text({at.x, at.y + 2.0f}, gui::Align2::left_top(),
                                 ks_core::text::translate(group_heading(kind)), {gui::SEMIBOLD, 10.5f},
                                 theme::muted_text(pal));
            // Painted text takes no room in the layout, so the heading's height has to be reserved
            // by hand.
            inner.advance_cursor_after_rect({at, {at.x + width, at.y + HEADING_HEIGHT}});
            // Steps a whole line at a time. With five rows and two per line, `k` is 0, 2 and 4,
            // and the last line stops after one card because 4 + 1 is not below 5.
            for (std::size_t k = 0; k < group.size(); k += static_cast<std::size_t>(per_line)) {
                const Pos2 line = inner.cursor();
                for (int j = 0; j < per_line && k + static_cast<std::size_t>(j) < group.size(); ++j) {
                    const std::size_t i = group[k + static_cast<std::size_t>(j)];
                    const Pos2 place{line.x + static_cast<float>(j) * (w + ROW_GAP), line.y};
                    // The id comes from the index in `rows`, not from the place on screen, so a
                    // card keeps it while the search narrows the list, and two plugins of the same
                    // name stay apart.
                    const gui::Id id = gui::id_with(inner.make_id("plugin-row"),
                                                    static_cast<std::int64_t>(i));
                    // The row is copied into the result, so the caller may keep it after the span
                    // is gone.
                    if (plugin_row(inner, rows[i], place, w, id)) clicked = rows[i];
                }
                inner.advance_cursor_after_rect({line, {line.x + width, line.y + ROW_HEIGHT}});
            }
            ImGui::Dummy({0.0f, GROUP_GAP});
        }
    }
    // Both ends are measured in the same frame under the same scroll offset, so the difference is
    // the content's height wherever the list is scrolled.
    const float content = inner.cursor().y - top;
    ImGui::EndChild();
    memory.set_float(content_key, content);
    // The child already drawn still has the old height. If a search shrinks the content from 300
    // to 120, this frame shows 300 and the requested one 120.
    if (content != last) ui.ctx().request_repaint_after(0.0);
    // The drag's row is forgotten once no drag of ours runs.
    if (!payload_is_ours() && !ImGui::IsMouseDown(ImGuiMouseButton_Left)) drag_slot().reset();
    return clicked;
}

std::string& browser_search() {
    static std::string text;
    return text;
}

std::optional<fx::PluginRow> dragged_plugin_row() {
    if (!payload_is_ours()) return std::nullopt;
    return drag_slot();
}

bool plugin_row_hovering(Rect area) {
    // A plain comparison of pointer and rectangle: the area needs no ImGui item or drop target of
    // its own.
    if (!payload_is_ours() || !drag_slot()) return false;
    const ImVec2 m = ImGui::GetIO().MousePos;
    return area.contains({m.x, m.y});
}

std::optional<fx::PluginRow> plugin_row_dropped(Rect area) {
    if (!payload_is_ours() || !drag_slot()) return std::nullopt;
    const ImVec2 m = ImGui::GetIO().MousePos;
    if (!ImGui::IsMouseReleased(ImGuiMouseButton_Left) || !area.contains({m.x, m.y})) return std::nullopt;
    // Taking the row out and ending ImGui's drag make the drop count once: a second area asking in
    // the same frame gets nothing, even if it overlaps this one.
    auto row = std::exchange(drag_slot(), std::nullopt);
    ImGui::ClearDragDrop();
    return row;
}

bool plugin_folder_footer(gui::Ui& ui, std::size_t files, std::size_t not_scanned) {
    const theme::Palette pal = theme::active_palette();
    const Colour muted = theme::muted_text(pal);
    gui::FontScope font({gui::PROPORTIONAL, 11.5f});
    // Left to right, an item that does not fit the line's rest starting the
    // next line.
    bool first = true;
    // Call this before drawing an item, with the item's width. `SameLine` goes behind the previous
    // item so that the remaining width can be measured, and `NewLine` undoes it when the item is
    // wider than that rest.
    const auto place = [&](float width) {
        if (!first) {
            ImGui::SameLine();
            if (width > ImGui::GetContentRegionAvail().x) ImGui::NewLine();
        }
        first = false;
    };
    const auto label = [&](const std::string& text) {
        place(ImGui::CalcTextSize(text.c_str()).x);
        ImGui::PushStyleColor(ImGuiCol_Text, gui::to_imgui_colour(muted));
        ImGui::TextUnformatted(text.c_str());
        ImGui::PopStyleColor();
        describe_last_item(ui.ctx(), gui::WidgetKind::Label, text);
    };
    label(i18n::translate_plural(files, "{n} plugin file in the plugin folders.",
                                 "{n} plugin files in the plugin folders."));
    if (not_scanned > 0) label(ks_core::text::tr("{n} not scanned yet.", {{"n", std::to_string(not_scanned)}}));

    // The link: in the link colour, underlined under the pointer.
    const std::string link(ks_core::text::translate("Plugin folders and scanning\u2026"));
    const ImVec2 size = ImGui::CalcTextSize(link.c_str());
    place(size.x);
    // Taken before the button, which moves the cursor on; the text and its underline are then
    // painted over the button's area.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const bool clicked = ImGui::InvisibleButton("plugin-folders-link", size);
    const bool hovered = ImGui::IsItemHovered();
    const ImU32 colour = gui::to_imgui_colour(ui.ctx().visuals().link);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddText(at, colour, link.c_str());
    if (hovered) {
        draw->AddLine({at.x, at.y + size.y - 1.0f}, {at.x + size.x, at.y + size.y - 1.0f}, colour, 1.0f);
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    }
    describe_last_item(ui.ctx(), gui::WidgetKind::Button, link);
    return clicked;
}

bool show_plugin_folder_footer(App& app, gui::Ui& ui) {
    std::size_t files = 0;
    std::size_t not_scanned = 0;
    // Without a catalog, or before it has listed its files, the file count stays 0 and the footer
    // is still drawn.
    if (app.fx.catalog) {
        if (const auto& listed = app.fx.catalog->files()) files = listed->size();
        not_scanned = app.fx.catalog->not_scanned();
    }
    return plugin_folder_footer(ui, files, not_scanned);
}

}  // namespace kestruneplayer::ui::chain
