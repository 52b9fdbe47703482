#include "app/ui/playlist/search_field.hpp"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <string>
#include <utility>

#include "app/app/app.hpp"
#include "app/ui/hover_text.hpp"
#include "app/ui/widget_helpers.hpp"
#include "core/text.hpp"

namespace kestruneplayer::ui::playlist {

namespace gui = ks_platform::gui;
using ks_core::text::tr;

namespace {

// A button as wide as its text and ImGui's frame padding, at the row's next
// place; true when clicked.
bool text_button(gui::Row& row, const std::string& label, std::string_view id,
                 std::string_view hover_text) {
    const ImVec2 pad = ImGui::GetStyle().FramePadding;
    const ImVec2 text = ImGui::CalcTextSize(label.c_str());
    const gui::Vec2 size{text.x + 2.0f * pad.x, ImGui::GetFrameHeight()};
    row.place(size);
    const std::string imgui_label = label + "##" + std::string(id);
    const bool clicked = ImGui::Button(imgui_label.c_str(), {size.x, size.y});
    describe_last_item(gui::Context::current(), gui::WidgetKind::Button, label);
    if (!hover_text.empty() && ImGui::IsItemHovered()) {
        const std::string tip(hover_text);
        show_hover_text(tip);
    }
    return clicked;
}

}  // namespace

void show_search_field(App& app, gui::Ui& ui, gui::Rect area) {
    const bool focus = std::exchange(app.master.focus_search, false);
    if (!app.playlists) return;
    tabs::PlaylistTab* tab = app.playlists->active();
    if (tab == nullptr) return;

    bool changed = false;
    gui::Row row(ui, gui::Row::Direction::RightToLeft, area);
    if (!tab->search.empty() && text_button(row, "×", "search-clear", tr("Clear the search"))) {
        tab->search.clear();
        changed = true;
    }
    row.place({SEARCH_FIELD_WIDTH, ImGui::GetFrameHeight()});
    if (focus) ImGui::SetKeyboardFocusHere();
    ImGui::SetNextItemWidth(SEARCH_FIELD_WIDTH);
    const std::string hint = tr("Search this tab  (Ctrl+F)");
    // One field per tab: ImGui writes an active field's own copy of the text
    // into whatever string it is given, so a field shared by the tabs would
    // carry one tab's search into the next tab made or opened while typing.
    ImGui::PushID(std::to_string(tab->playlist.id).c_str());
    if (ImGui::InputTextWithHint("##playlist-search", hint.c_str(), &tab->search)) changed = true;
    ImGui::PopID();
    describe_last_item(ui.ctx(), gui::WidgetKind::TextEdit, "playlist-search");
    if (tab->sort_direction != tabs::SortDirection::Unsorted &&
        text_button(row, tr("Original order"), "original-order", "")) {
        tab->sort_direction = tabs::SortDirection::Unsorted;
        changed = true;
    }
    if (changed) tab->view.reset();
}

}  // namespace kestruneplayer::ui::playlist
