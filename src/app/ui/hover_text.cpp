/*
 * Puts up hover texts through the gui layer's tooltip, for ImGui items and for painted areas, and
 * fits labels and combo faces to a width. The fitting functions elide the text first, then offer
 * the whole of it on hover only if something was cut. Showing a text goes through show_hover_text
 * in each case.
 */
#include "app/ui/hover_text.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "app/ui/widget_helpers.hpp"
#include "app/ui/wrap_text.hpp"
#include "platform/gui/tooltip.hpp"

namespace kestruneplayer::ui {

namespace gui = ks_platform::gui;

void use_language_line_breaking_in_hover_texts() {
    gui::set_tooltip_line_breaker(&wrapped_for_width);
}

void show_hover_text(std::string_view text) {
    gui::show_tooltip(text);
}

bool item_hover_text(std::string_view text, ImGuiHoveredFlags flags) {
    if (!ImGui::IsItemHovered(flags)) return false;
    // Only the left button silences the text, and the result stays true while it is held.
    if (!ImGui::IsMouseDown(ImGuiMouseButton_Left)) show_hover_text(text);
    return true;
}

void area_hover_text(gui::Rect rect, gui::Rect clip, std::string_view text) {
    // Checked first because the calls below need a current context and window.
    if (text.empty() || ImGui::GetCurrentContext() == nullptr || ImGui::GetCurrentWindowRead() == nullptr) return;
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    if (!ImGui::IsMousePosValid(&mouse)) return;
    const gui::Pos2 at{mouse.x, mouse.y};
    // The clip test keeps a part that is scrolled out of view from answering the pointer.
    if (!rect.contains(at) || !clip.contains(at)) return;
    if (!ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows) || ImGui::IsAnyMouseDown()) return;
    show_hover_text(text);
}

bool fitted_label(std::string_view text, float width) {
    const std::string shown = elide_for_imgui(text, width);
    ImGui::TextUnformatted(shown.data(), shown.data() + shown.size());
    const bool cut = shown != text;
    if (cut) item_hover_text(text);
    return cut;
}

bool fitted_combo(const char* id, std::string_view face, float width, ImGuiComboFlags flags) {
    const ImGuiStyle& style = ImGui::GetStyle();
    // The arrow button is a square of the frame's height: a width of 160 with frame height 20 and
    // padding 4 leaves 132 for the text.
    const float room = width - ImGui::GetFrameHeight() - 2.0f * style.FramePadding.x;
    const std::string shown = elide_for_imgui(face, room);
    ImGui::SetNextItemWidth(width);
    const bool open = ImGui::BeginCombo(id, shown.c_str(), flags);
    // While the combo is open, ImGui's last item is no longer its face, so hovering is tested only
    // when closed.
    if (!open && shown != face) item_hover_text(face);
    return open;
}

float combo_width_for(std::span<const std::string> faces) {
    float widest = 0.0f;
    for (const std::string& face : faces)
        widest = std::max(widest, ImGui::CalcTextSize(face.data(), face.data() + face.size()).x);
    const ImGuiStyle& style = ImGui::GetStyle();
    // Rounded up so a fraction can't cut the widest face. Text 100.3 wide with padding 4, spacing
    // 4 and frame height 20 gives 133, of which fitted_combo leaves 105. No faces gives just the
    // frame's own parts.
    return std::ceil(widest + 2.0f * style.FramePadding.x + style.ItemInnerSpacing.x + ImGui::GetFrameHeight());
}

}  // namespace kestruneplayer::ui
