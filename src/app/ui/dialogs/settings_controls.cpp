#include "app/ui/dialogs/settings_controls.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <string>

#include "app/ui/theme/palette.hpp"
#include "platform/gui/context.hpp"
#include "platform/gui/painter.hpp"
#include "platform/gui/ui.hpp"

namespace kestruneplayer::ui::dialogs {

namespace gui = ks_platform::gui;

namespace {

constexpr float SWITCH_WIDTH = 38.0f;
constexpr float SWITCH_HEIGHT = 20.0f;
constexpr float KNOB_RADIUS = 7.0f;
// How long the knob takes to cross.
constexpr float SWITCH_ANIMATION = 0.1f;

constexpr float CARD_PAD_X = 14.0f;
constexpr float CARD_PAD_Y = 12.0f;
constexpr float CARD_ROUNDING = 8.0f;

ImU32 colour(gui::Colour c) {
    return gui::to_imgui_colour(c);
}

}  // namespace

void hint(std::string_view text) {
    const std::string owned(text);
    gui::FontScope font({gui::PROPORTIONAL, 12.5f});
    ImGui::PushStyleColor(ImGuiCol_Text, colour(theme::active_palette().text_dim));
    // Wraps where the enclosing card (or the window) ends.
    ImGui::TextWrapped("%s", owned.c_str());
    ImGui::PopStyleColor();
    gui::Context::current().describe({ImGui::GetItemID(), gui::WidgetKind::Label, owned, true, {}, {}});
}

gui::Colour toggle_knob_colour(gui::Colour accent) {
    const long luma = 299L * accent.r + 587L * accent.g + 114L * accent.b;
    return luma < 141000 ? gui::Colour::rgb(255, 255, 255) : gui::Colour::rgb(0x11, 0x11, 0x11);
}

bool toggle(bool& value, std::string_view label) {
    const std::string owned(label);
    ImGui::PushID(owned.c_str());
    const ImGuiID id = ImGui::GetID("##switch");
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 max{min.x + SWITCH_WIDTH, min.y + SWITCH_HEIGHT};
    const bool was = value;
    const bool clicked = ImGui::InvisibleButton("##switch", {SWITCH_WIDTH, SWITCH_HEIGHT});
    gui::Context::current().describe({id, gui::WidgetKind::Checkbox, owned, true, was,
                                      {},
                                      gui::Rect{{min.x, min.y}, {max.x, max.y}}});
    if (clicked) value = !value;

    // The knob glides towards the value; the track's colour changes at once.
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID anim_id = ImGui::GetID("##glide");
    float t = storage->GetFloat(anim_id, value ? 1.0f : 0.0f);
    const float step = ImGui::GetIO().DeltaTime / SWITCH_ANIMATION;
    t = value ? std::min(1.0f, t + step) : std::max(0.0f, t - step);
    storage->SetFloat(anim_id, t);

    const theme::Palette pal = theme::active_palette();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(min, max, colour(value ? pal.accent : pal.panel_hi), 10.0f);
    draw->AddRect(min, max, colour(value ? pal.accent : pal.line), 10.0f, 0, 1.0f);
    const float x = (1.0f - t) * (min.x + 10.0f) + t * (max.x - 10.0f);
    draw->AddCircleFilled({x, (min.y + max.y) * 0.5f}, KNOB_RADIUS,
                          colour(value ? toggle_knob_colour(pal.accent) : pal.text_dim));
    if (!owned.empty() && owned.rfind("##", 0) != 0) {
        ImGui::SameLine();
        ImGui::AlignTextToFramePadding();
        ImGui::TextWrapped("%s", owned.c_str());
    }
    ImGui::PopID();
    return clicked;
}

void group_card(std::string_view heading, const std::function<void()>& content) {
    const theme::Palette pal = theme::active_palette();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 start = ImGui::GetCursorScreenPos();
    const float width = std::max(ImGui::GetContentRegionAvail().x, 2.0f * CARD_PAD_X + 1.0f);
    const float inner_right = start.x + width - CARD_PAD_X;
    draw->ChannelsSplit(2);
    draw->ChannelsSetCurrent(1);
    ImGui::SetCursorScreenPos({start.x + CARD_PAD_X, start.y + CARD_PAD_Y});
    ImGui::BeginGroup();
    ImGui::PushTextWrapPos(inner_right - ImGui::GetWindowPos().x + ImGui::GetScrollX());
    if (!heading.empty()) {
        gui::FontScope font({gui::SEMIBOLD, 13.5f});
        const std::string owned(heading);
        ImGui::TextUnformatted(owned.c_str());
        gui::Context::current().describe(
            {ImGui::GetItemID(), gui::WidgetKind::Label, owned, true, {}, {}});
        ImGui::Dummy({0.0f, std::max(0.0f, 6.0f - ImGui::GetStyle().ItemSpacing.y)});
    }
    content();
    ImGui::PopTextWrapPos();
    ImGui::EndGroup();
    const float bottom = ImGui::GetItemRectMax().y + CARD_PAD_Y;
    draw->ChannelsSetCurrent(0);
    const ImVec2 end{start.x + width, bottom};
    draw->AddRectFilled(start, end, colour(pal.bg), CARD_ROUNDING);
    draw->AddRect(start, end, colour(pal.line), CARD_ROUNDING, 0, 1.0f);
    draw->ChannelsMerge();
    ImGui::SetCursorScreenPos(start);
    ImGui::Dummy({width, bottom - start.y});
}

}  // namespace kestruneplayer::ui::dialogs
