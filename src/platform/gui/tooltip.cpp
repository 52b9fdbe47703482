#include "platform/gui/tooltip.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>

namespace ks_platform::gui {

namespace {

// Below and right of the pointer's tip: clear of the arrow it draws.
constexpr float BESIDE_X = 16.0f;
constexpr float BELOW_Y = 22.0f;
// Above the pointer's tip.
constexpr float ABOVE_Y = 8.0f;

std::atomic<TooltipLineBreaker> g_breaker{nullptr};

// The last tooltip's lines and their size, with all they were made from: a
// hover text stays the same for as long as the pointer rests, and breaking
// it into lines each frame again was most of what showing it cost.
struct LaidOut {
    const ImGuiContext* context = nullptr;
    const ImFont* font = nullptr;
    float font_size = 0.0f;
    int glyphs = 0;  // glyphs loaded later change the advances
    float wrap = 0.0f;
    TooltipLineBreaker breaker = nullptr;
    std::string text;
    std::string lines;
    ImVec2 measured;

    bool holds(std::string_view t, float w, TooltipLineBreaker b) const {
        const ImFont* f = ImGui::GetFont();
        return context == ImGui::GetCurrentContext() && font == f && font_size == ImGui::GetFontSize() &&
               glyphs == f->Glyphs.Size && wrap == w && breaker == b && text == t;
    }
};

thread_local LaidOut g_last;

}  // namespace

float tooltip_wrap_width(float viewport_width, float padding) {
    const float room = viewport_width - 2.0f * TOOLTIP_MARGIN - 2.0f * padding;
    return std::max(std::min(TOOLTIP_WIDTH, std::floor(room)), 1.0f);
}

Pos2 tooltip_position(Pos2 pointer, Vec2 size, Rect viewport) {
    float x = pointer.x + BESIDE_X;
    float y = pointer.y + BELOW_Y;
    if (x + size.x > viewport.max.x - TOOLTIP_MARGIN) x = viewport.max.x - TOOLTIP_MARGIN - size.x;
    if (y + size.y > viewport.max.y - TOOLTIP_MARGIN) y = pointer.y - ABOVE_Y - size.y;
    x = std::max(x, viewport.min.x + TOOLTIP_MARGIN);
    y = std::max(y, viewport.min.y + TOOLTIP_MARGIN);
    return {std::floor(x), std::floor(y)};
}

void set_tooltip_line_breaker(TooltipLineBreaker breaker) {
    g_breaker.store(breaker, std::memory_order_release);
}

void show_tooltip(std::string_view text) {
    if (text.empty()) return;
    const ImGuiStyle& style = ImGui::GetStyle();
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    const float wrap = tooltip_wrap_width(vp->Size.x, style.WindowPadding.x);
    const TooltipLineBreaker breaker = g_breaker.load(std::memory_order_acquire);
    LaidOut& last = g_last;
    if (!last.holds(text, wrap, breaker)) {
        // The lines as drawn: broken by the application's rules, or by
        // ImGui's own wrapping at spaces while the text is drawn.
        last.lines = breaker != nullptr ? breaker(text, wrap) : std::string(text);
        last.measured =
            breaker != nullptr
                ? ImGui::CalcTextSize(last.lines.data(), last.lines.data() + last.lines.size())
                : ImGui::CalcTextSize(last.lines.data(), last.lines.data() + last.lines.size(), false, wrap);
        last.context = ImGui::GetCurrentContext();
        last.font = ImGui::GetFont();
        last.font_size = ImGui::GetFontSize();
        last.glyphs = last.font->Glyphs.Size;
        last.wrap = wrap;
        last.breaker = breaker;
        last.text.assign(text);
    }
    const std::string& lines = last.lines;
    const ImVec2 measured = last.measured;
    const Vec2 size{std::ceil(measured.x) + 2.0f * style.WindowPadding.x,
                    std::ceil(measured.y) + 2.0f * style.WindowPadding.y};
    ImVec2 mouse = ImGui::GetIO().MousePos;
    // Reached by the keyboard: beside the item instead of the pointer.
    if (!ImGui::IsMousePosValid(&mouse)) mouse = {ImGui::GetItemRectMin().x, ImGui::GetItemRectMax().y - BELOW_Y};
    const Pos2 at = tooltip_position({mouse.x, mouse.y}, size,
                                     {{vp->Pos.x, vp->Pos.y}, {vp->Pos.x + vp->Size.x, vp->Pos.y + vp->Size.y}});
    // Placed and sized here, so that its first frame already lies inside
    // (ImGui would place it by the size its last text had).
    ImGui::SetNextWindowPos({at.x, at.y});
    ImGui::SetNextWindowSize({size.x, size.y});
    ImGui::BeginTooltipEx(ImGuiTooltipFlags_OverridePreviousTooltip, ImGuiWindowFlags_NoScrollbar);
    if (breaker == nullptr) ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + wrap);
    ImGui::TextUnformatted(lines.data(), lines.data() + lines.size());
    if (breaker == nullptr) ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

}  // namespace ks_platform::gui
