#include "app/ui/frame/panels.hpp"

#include <imgui.h>

#include <algorithm>
#include <string>

#include "platform/gui/painter.hpp"

namespace kestruneplayer::ui::frame {

namespace gui = ks_platform::gui;

gui::Rect PanelArea::take_bottom(float height) {
    height = std::clamp(height, 0.0f, rect_.height());
    const gui::Rect out{{rect_.min.x, rect_.max.y - height}, rect_.max};
    rect_.max.y -= height;
    return out;
}

gui::Rect PanelArea::take_top(float height) {
    height = std::clamp(height, 0.0f, rect_.height());
    const gui::Rect out{rect_.min, {rect_.max.x, rect_.min.y + height}};
    rect_.min.y += height;
    return out;
}

gui::Rect PanelArea::take_right(float width) {
    width = std::clamp(width, 0.0f, rect_.width());
    const gui::Rect out{{rect_.max.x - width, rect_.min.y}, rect_.max};
    rect_.max.x -= width;
    return out;
}

gui::Rect PanelArea::take_all() {
    const gui::Rect out = rect_;
    rect_.min = rect_.max;
    return out;
}

void begin_panel(std::string_view id, gui::Rect rect, const PanelFrame& frame) {
    ImGui::SetNextWindowPos({rect.min.x, rect.min.y});
    ImGui::SetNextWindowSize({std::max(rect.width(), 1.0f), std::max(rect.height(), 1.0f)});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0.0f, 0.0f});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, gui::to_imgui_colour(frame.fill));
    const std::string name(id);
    ImGui::Begin(name.c_str(), nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                     ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoScrollWithMouse);
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(3);
    if (frame.stroke) {
        const gui::Painter p(ImGui::GetWindowDrawList(), rect);
        p.rect_stroke(rect, 0.0f, *frame.stroke, gui::StrokeKind::Inside);
    }
    // The inner area: a child without its own background.
    const gui::Rect inner{{rect.min.x + frame.margin.left, rect.min.y + frame.margin.top},
                          {rect.max.x - frame.margin.right, rect.max.y - frame.margin.bottom}};
    ImGui::SetCursorScreenPos({inner.min.x, inner.min.y});
    ImGui::PushStyleColor(ImGuiCol_ChildBg, 0u);
    ImGui::BeginChild("inner", {std::max(inner.width(), 1.0f), std::max(inner.height(), 1.0f)},
                      false, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    ImGui::PopStyleColor();
}

void end_panel() {
    ImGui::EndChild();
    ImGui::End();
}

}  // namespace kestruneplayer::ui::frame
