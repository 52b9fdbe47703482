#pragma once
// Finds where widgets lie by pointing at them: the pointer walks a grid over
// an area, one headless frame a point, and each widget that ImGui reports as
// hovered is noted with the middle of the points that hovered it. Menus and
// windows are then clicked where a person would click, whatever their layout.

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <map>
#include <optional>
#include <string_view>

#include "common/ui_fixture.hpp"

namespace ks_test {

// The topmost active window whose flags include all of `flags`.
inline ImGuiWindow* top_window(ImGuiWindowFlags flags) {
    ImGuiWindow* found = nullptr;
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if (w->Active && (w->Flags & flags) == flags) found = w;
    return found;
}

inline ImRect window_rect(const ImGuiWindow* w) { return {w->Pos, {w->Pos.x + w->Size.x, w->Pos.y + w->Size.y}}; }

// Widget id -> a point inside it, for the widgets hovered on a grid of
// `step` points over `area` (one frame of `draw` per point).
template <typename Draw>
std::map<ImGuiID, ks_platform::gui::Pos2> hover_map(UiFixture& f, Draw&& draw, ImRect area,
                                                    ImVec2 step) {
    std::map<ImGuiID, ImRect> seen;
    const int columns = std::max(1, static_cast<int>(area.GetWidth() / step.x));
    const int rows = std::max(1, static_cast<int>(area.GetHeight() / step.y));
    for (int j = 0; j < rows; ++j) {
        for (int i = 0; i < columns; ++i) {
            const float x = area.Min.x + (static_cast<float>(i) + 0.5f) * area.GetWidth() / static_cast<float>(columns);
            const float y = area.Min.y + (static_cast<float>(j) + 0.5f) * area.GetHeight() / static_cast<float>(rows);
            f.move_to({x, y});
            f.frame(draw);
            const ImGuiID id = ImGui::GetCurrentContext()->HoveredId;
            if (id == 0) continue;
            auto [it, fresh] = seen.try_emplace(id, ImVec2{x, y}, ImVec2{x, y});
            if (!fresh) it->second.Add(ImVec2{x, y});
        }
    }
    std::map<ImGuiID, ks_platform::gui::Pos2> out;
    for (const auto& [id, r] : seen) out[id] = {(r.Min.x + r.Max.x) / 2, (r.Min.y + r.Max.y) / 2};
    return out;
}

// The id of the widget described this frame with `label`.
inline std::optional<ImGuiID> described_id(const ks_platform::gui::Context& ctx,
                                           std::string_view label) {
    for (const auto& w : ctx.described())
        if (w.label == label) return w.id;
    return std::nullopt;
}

// The widget described in the last frame with `label`.
inline std::optional<ks_platform::gui::WidgetInfo> described(const ks_platform::gui::Context& ctx,
                                                            std::string_view label) {
    for (const auto& w : ctx.described())
        if (w.label == label) return w;
    return std::nullopt;
}

// A click on the widget described as `label`, where a frame of `draw`
// without input shows it (a popup opened in the frame before is placed only
// once it has its size). False when no such widget is drawn.
template <typename F>
bool click_described(UiFixture& f, std::string_view label, F&& draw) {
    f.frame(draw);
    const auto w = described(f.ctx(), label);
    if (!w) return false;
    f.click(w->rect.center(), draw);
    return true;
}

}  // namespace ks_test
