/*
 * Opens a scrolling ImGui child and hands out the runs of rows in view. The caller loops on
 * step(), draws rows first() up to but not including end() at row_rect(), and destroys the list
 * before drawing on in the parent window.
 */
#include "platform/gui/row_list.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <climits>
#include <string>

namespace ks_platform::gui {

RowList::RowList(std::string_view id, Vec2 size, std::size_t count, float pitch,
                 std::optional<std::size_t> reveal)
    : pitch_(pitch), count_(count) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    outer_ = Rect::from_min_size({at.x, at.y}, size);
    const std::string name(id);
    open_ = ImGui::BeginChild(name.c_str(), {size.x, size.y}, false, ImGuiWindowFlags_None);
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    origin_ = {origin.x, origin.y};
    inner_width_ = std::max(w->WorkRect.Max.x - origin.x, 0.0f);
    if (!open_ || count_ == 0) return;
    // ImGui applies the new scroll at the child's next begin, so this frame still draws at the old
    // one. With pitch 20, height 100 and scroll 0, row 7 spans 140 to 160 and the scroll becomes
    // 60.
    if (reveal) {
        const float top = static_cast<float>(std::min(*reveal, count_ - 1)) * pitch_;
        const float height = w->InnerRect.GetHeight();
        if (top < w->Scroll.y)
            ImGui::SetScrollY(top);
        else if (top + pitch_ > w->Scroll.y + height)
            ImGui::SetScrollY(top + pitch_ - height);
    }
    auto* clipper = new ImGuiListClipper();
    clipper->Begin(static_cast<int>(std::min<std::size_t>(count_, INT_MAX)), pitch_);
    clipper_ = clipper;
}

RowList::~RowList() {
    // Still set when the caller left the step() loop early.
    if (clipper_ != nullptr) {
        auto* clipper = static_cast<ImGuiListClipper*>(clipper_);
        clipper->End();
        delete clipper;
    }
    // ImGui wants EndChild even when BeginChild returned false.
    ImGui::EndChild();
}

bool RowList::step() {
    if (clipper_ == nullptr) return false;
    auto* clipper = static_cast<ImGuiListClipper*>(clipper_);
    if (!clipper->Step()) {
        // Cleared here so that the destructor does not end it twice and later calls give false.
        clipper->End();
        delete clipper;
        clipper_ = nullptr;
        return false;
    }
    first_ = static_cast<std::size_t>(clipper->DisplayStart);
    end_ = static_cast<std::size_t>(clipper->DisplayEnd);
    return true;
}

Rect RowList::row_rect(std::size_t i) const {
    // origin_ was taken inside the child, so it already carries the scroll.
    return Rect::from_min_size({origin_.x, origin_.y + static_cast<float>(i) * pitch_},
                               {inner_width_, pitch_});
}

}  // namespace ks_platform::gui
