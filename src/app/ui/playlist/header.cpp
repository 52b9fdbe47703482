/*
 * Draws the sortable header cells and the right-click menu, and holds the rules for what a click
 * does to the sort and to the chosen columns. header_row passes its cells through header_cell,
 * stores a left click in HeaderOutcome and opens the popup on a right click; column_chooser then
 * fills the popup and reports into the same outcome. The drawing leaves the sort and the chosen
 * columns as they are: next_sort and toggle_column work out the new values from what was reported.
 * Cell and menu ids derive from the id of the Ui passed in, so that id must stay the same between
 * frames.
 */
#include "app/ui/playlist/header.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <string>

#include "app/tabs/columns.hpp"
#include "app/ui/learn/learnable.hpp"
#include "app/ui/theme/colours.hpp"
#include "app/ui/theme/palette.hpp"
#include "app/ui/widget_helpers.hpp"
#include "core/settings/records/value_labels.hpp"
#include "core/text.hpp"
#include "platform/gui/painter.hpp"

namespace kestruneplayer::ui::playlist {

namespace gui = ks_platform::gui;
using ks_core::settings::KeyNotation;

namespace {

// i18n: "Sort (click again to reverse, a third time for the original order) · right-click: columns and the list's options"
constexpr std::string_view TOOLTIP =
    "Sort (click again to reverse, a third time for the original order) · right-click: columns "
    "and the list's options";

constexpr float HOVER_REACH = 5.0f;
constexpr float CHOOSER_SPACING_X = 18.0f;
constexpr float CHOOSER_SPACING_Y = 2.0f;

std::string tr(std::string_view english) {
    return std::string(ks_core::text::translate(english));
}

// The end pointer is passed along because a string_view need not end in a null character.
void dim_label(std::string_view text) {
    ImGui::PushStyleColor(ImGuiCol_Text, gui::to_imgui_colour(theme::active_palette().text_dim));
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleColor();
}

// Unsorted would also give Ascending; next_sort passes a key's first direction.
SortDirection opposite(SortDirection d) {
    return d == SortDirection::Ascending ? SortDirection::Descending : SortDirection::Ascending;
}

// Opening the popup, asking whether it is open and beginning it must all use this same id, or the
// menu would not appear.
gui::Id menu_id(gui::Ui& ui) {
    return gui::id_with(ui.id(), "playlist-header-menu");
}

}  // namespace

SortKey column_sort_key(PlaylistColumn kind) {
    return tabs::column_def(kind).field;
}

// A key that no column stands for counts as left-aligned.
bool right_aligned(SortKey key) {
    const tabs::ColumnDef* column = tabs::column_of_field(key);
    return column != nullptr && column->right;
}

// The results point to string literals, so they stay valid after the call. The leading space keeps
// the arrow off the label, and an unsorted tab gets no marker even on the matching key.
std::string_view sort_marker(SortKey own, SortKey current, SortDirection direction) {
    if (own != current) return {};
    if (direction == SortDirection::Ascending) return " \u25B2";
    if (direction == SortDirection::Descending) return " \u25BC";
    return {};
}

// For a key whose first direction is Descending, clicks give Descending, Ascending, Unsorted and
// then Descending again. The third step keeps the key, so Unsorted has to be tested apart from it:
// without that test the fourth click would fall through to the last line and the tab would stay
// unsorted.
SortState next_sort(SortState now, SortKey clicked) {
    const SortDirection first = tabs::first_direction(clicked);
    if (now.direction == SortDirection::Unsorted || now.key != clicked) return {clicked, first};
    if (now.direction == first) return {clicked, opposite(first)};
    return {clicked, SortDirection::Unsorted};
}

// Switching a column off and on again moves it to the end: A, B, C becomes A, C and then A, C, B.
void toggle_column(std::vector<PlaylistColumn>& columns, PlaylistColumn column) {
    if (std::find(columns.begin(), columns.end(), column) != columns.end())
        std::erase(columns, column);
    else
        columns.push_back(column);
}

namespace {

// The ids of the header's sort cells derive from this one.
gui::Id cells_id(const gui::Ui& ui) {
    return gui::id_with(ui.id(), "playlist-header");
}

gui::Response header_cell(gui::Ui& ui, gui::Id cells, gui::Rect rect, std::string_view label,
                          SortState current, SortKey own, bool right,
                          const theme::Palette& palette) {
    const std::string_view marker = sort_marker(own, current.key, current.direction);
    std::string text;
    text.reserve(label.size() + marker.size());
    text.append(label).append(marker);
    const gui::FontId font{gui::PROPORTIONAL, ImGui::GetFontSize()};
    const gui::Vec2 size = gui::Painter::text_size(font, text);
    // A cell too small for its text grows to the right and downwards: from 100 to 140 with a text
    // 52 wide, it ends at 152. Right-aligned text then ends at the new edge. The rectangle is a
    // copy, so the caller's stays as it was.
    rect.max.x = std::max(rect.max.x, rect.min.x + size.x);
    rect.max.y = std::max(rect.max.y, rect.min.y + size.y);
    // The id comes from the sort key and not from the position, so a cell keeps it when columns
    // move. Two cells with the same key under one parent would share an id.
    const gui::Id id = gui::id_with(cells, static_cast<std::int64_t>(own));
    gui::Response r = ui.interact(rect, id, gui::Sense::click_only());
    const gui::Painter painter = ui.painter();
    if (r.hovered) {
        // The fill is wider than the area given to interact: a cell from 100 to 160 is painted
        // from 95 to 165.
        const gui::Rect fill{{rect.min.x - HOVER_REACH, rect.min.y},
                             {rect.max.x + HOVER_REACH, rect.max.y}};
        painter.rect_filled(fill, 3.0f, theme::hover_fill(palette));
    }
    const gui::Colour colour = r.hovered ? palette.text : palette.text_dim;
    if (right)
        painter.text({rect.max.x, rect.center().y}, gui::Align2::right_center(), text, font,
                     colour);
    else
        painter.text({rect.min.x, rect.center().y}, gui::Align2::left_center(), text, font, colour);
    // The text is moved away here, so this must stay after the painting. The description includes
    // the sort marker.
    ui.ctx().describe({id, gui::WidgetKind::Button, std::move(text), true, {}, {}});
    // Only a hovered cell shows its tooltip.
    if (r.hovered) r.on_hover_text(ks_core::text::translate(TOOLTIP));
    return r;
}

}  // namespace

// Shares its ids with the cells of header_row, so the same key should not be drawn through both in
// one Ui.
gui::Response sort_header(gui::Ui& ui, gui::Rect rect, std::string_view label, SortState current,
                          SortKey own, bool right) {
    return header_cell(ui, cells_id(ui), rect, label, current, own, right,
                       theme::active_palette());
}

void column_toggles(std::span<const PlaylistColumn> chosen,
                    std::optional<PlaylistColumn>& toggled) {
    // Even indices form the left column. Their widest label is measured first, so that the right
    // column can start at one x in every row.
    float first_width = 0.0f;
    for (std::size_t k = 0; k < COLUMN_KINDS; k += 2) {
        const std::string_view label = ks_core::settings::label(static_cast<PlaylistColumn>(k));
        first_width =
            std::max(first_width, ImGui::CalcTextSize(label.data(), label.data() + label.size()).x);
    }
    const float box = ImGui::GetFrameHeight() + ImGui::GetStyle().ItemInnerSpacing.x;
    ImGui::PushID("column-chooser");
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {CHOOSER_SPACING_X, CHOOSER_SPACING_Y});
    const float left = ImGui::GetCursorPosX();
    for (std::size_t k = 0; k < COLUMN_KINDS; ++k) {
        const auto kind = static_cast<PlaylistColumn>(k);
        // SameLine with an offset counts from the window's left and adds no spacing, so the gap is
        // added by hand. With a box part of 28 and a widest label of 90, the right column starts
        // at left + 136.
        if (k % 2 == 1) ImGui::SameLine(left + box + first_width + CHOOSER_SPACING_X);
        // ImGui flips this local copy; `chosen` stays unchanged, and the click is passed on
        // through `toggled`.
        bool on = std::find(chosen.begin(), chosen.end(), kind) != chosen.end();
        const std::string label(ks_core::settings::label(kind));
        // The index keeps the boxes' ids apart even if two labels are translated alike.
        ImGui::PushID(static_cast<int>(k));
        if (ImGui::Checkbox(label.c_str(), &on)) toggled = kind;
        describe_last_item(gui::Context::current(), gui::WidgetKind::Checkbox, label, true, on);
        ImGui::PopID();
    }
    ImGui::PopStyleVar();
    ImGui::PopID();
}

// The position in NAMES is compared with the notation's value and also cast to HeaderMenuAction,
// so the order here must match both enums: a click on "1m", at index 1, gives OpenKey.
void key_notation_row(KeyNotation current, std::optional<HeaderMenuAction>& action) {
    dim_label(tr("Show keys as"));
    static constexpr std::array<std::string_view, 3> NAMES{"8A", "1m", "Am"};
    for (std::size_t i = 0; i < NAMES.size(); ++i) {
        ImGui::SameLine();
        const std::string name(NAMES[i]);
        const float width = ImGui::CalcTextSize(name.c_str()).x;
        // Without a width the item would stretch across the rest of the row. The flag keeps the
        // menu open after a choice, which a Selectable in a popup would otherwise close.
        if (ImGui::Selectable(name.c_str(), static_cast<std::size_t>(current) == i,
                              ImGuiSelectableFlags_DontClosePopups, {width, 0.0f}))
            action = static_cast<HeaderMenuAction>(i);
        describe_last_item(gui::Context::current(), gui::WidgetKind::Button, name, true,
                           static_cast<std::size_t>(current) == i);
    }
}

// The buttons and the notation row share one menu_action, which is set on a click and not cleared
// here, so the caller must start each frame with an empty outcome.
void column_chooser(std::span<const PlaylistColumn> chosen, SortDirection direction,
                    KeyNotation notation, HeaderOutcome& outcome, learn::Learning* learn) {
    dim_label(tr("Columns"));
    column_toggles(chosen, outcome.toggled);
    const std::string reset = tr("Reset the columns' widths");
    if (ImGui::Button(reset.c_str())) {
        outcome.menu_action = HeaderMenuAction::ResetWidths;
        // An ImGui button does not close its popup by itself. The check boxes above leave the menu
        // open, so several columns can be changed in a row.
        ImGui::CloseCurrentPopup();
    }
    describe_last_item(gui::Context::current(), gui::WidgetKind::Button, reset);
    // Offered just while a sort is active, since an unsorted tab already has its own order.
    if (direction != SortDirection::Unsorted) {
        const std::string original = tr("Original order");
        if (ImGui::Button(original.c_str())) {
            outcome.menu_action = HeaderMenuAction::OriginalOrder;
            ImGui::CloseCurrentPopup();
        }
        describe_last_item(gui::Context::current(), gui::WidgetKind::Button, original);
    }
    key_notation_row(notation, outcome.menu_action);
    if (!learn) return;
    dim_label(tr("MIDI controls for the list"));
    for (const auto kind : LIST_TARGETS) learn->menu_item(ks_core::settings::MidiTarget::of(kind));
}

// The result holds the Title rectangle and then one for each index that both the layout and
// in.columns have; without a layout it is Title alone. The rectangles are those passed in, not the
// ones widened to fit the text.
std::vector<gui::Rect> header_row(gui::Ui& ui, const HeaderInput& in, HeaderOutcome& outcome) {
    std::vector<gui::Rect> rects;
    const auto palette = theme::active_palette();
    const gui::FontId font{gui::PROPORTIONAL, ImGui::GetFontSize()};
    ui.painter().text({in.number.min.x, in.number.center().y}, gui::Align2::left_center(), "#",
                      font, palette.text_dim);

    const gui::Id menu = menu_id(ui);
    const gui::Id cells = cells_id(ui);
    bool open_menu = false;
    rects.reserve(in.columns.size() + 1);
    auto cell = [&](gui::Rect rect, std::string_view label, SortKey key) {
        const gui::Response r =
            header_cell(ui, cells, rect, label, in.sort, key, right_aligned(key), palette);
        if (r.clicked) outcome.clicked = key;
        if (r.secondary_clicked) open_menu = true;
        rects.push_back(rect);
    };
    cell(in.title, ks_core::text::translate("Title"), SortKey::Title);
    if (in.layout != nullptr)
        for (std::size_t i = 0; i < in.layout->columns.size() && i < in.columns.size(); ++i) {
            // The kind comes from the layout and the place from in.columns at the same index, so
            // both must list the columns in the same order.
            const PlaylistColumn kind = in.layout->columns[i].kind;
            cell(in.columns[i], ks_core::settings::label(kind), column_sort_key(kind));
        }

    if (open_menu) {
        // ImGui places a popup opened this way at the mouse, so the menu appears where the header
        // was right-clicked.
        ImGui::OpenPopupEx(menu);
    } else if (in.hold_menu_open && !ImGui::IsPopupOpen(menu, ImGuiPopupFlags_None)) {
        // Not tied to a click, so the menu is placed below the Title cell, centred by the pivot of
        // 0.5: for a cell from 40 to 240 its middle lies at 140. The position goes to the next
        // window begun, so no other may begin before BeginPopupEx.
        ImGui::SetNextWindowPos({in.title.center().x, in.title.max.y}, ImGuiCond_Always,
                                {0.5f, 0.0f});
        ImGui::OpenPopupEx(menu);
    }
    if (ImGui::BeginPopupEx(menu, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar |
                                      ImGuiWindowFlags_NoSavedSettings)) {
        column_chooser(in.chosen, in.sort.direction, in.notation, outcome, in.learn);
        ImGui::EndPopup();
    }
    return rects;
}

}  // namespace kestruneplayer::ui::playlist
