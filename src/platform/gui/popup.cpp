#include "platform/gui/popup.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>

namespace ks_platform::gui {

namespace {

struct Side {
    bool up = false;
    float room = 0.0f;  // between the anchor and the bounds on that side
};

Side side_of(Rect anchor, Vec2 size, Rect bounds, bool above) {
    const float room_below = std::max(bounds.max.y - anchor.max.y, 0.0f);
    const float room_above = std::max(anchor.min.y - bounds.min.y, 0.0f);
    bool up = above;
    if (up && size.y > room_above && room_below > room_above) up = false;
    if (!up && size.y > room_below && room_above > room_below) up = true;
    return {up, up ? room_above : room_below};
}

}  // namespace

Pos2 popup_position(Rect anchor, Vec2 size, Rect bounds, bool above) {
    const Side side = side_of(anchor, size, bounds, above);
    // Taller than its side's room, it is cut to the room (and scrolls).
    const float height = std::min(size.y, side.room);
    float y = side.up ? anchor.min.y - height : anchor.max.y;
    float x = anchor.min.x;
    // Moved back inside: left and up first, so that the top-left corner of
    // a popup larger than the bounds stays in them.
    x = std::max(std::min(x, bounds.max.x - size.x), bounds.min.x);
    y = std::max(std::min(y, bounds.max.y - height), bounds.min.y);
    return {x, y};
}

void place_popup(Id popup, Rect anchor, bool above) {
    char name[20];
    ImFormatString(name, IM_ARRAYSIZE(name), "##Popup_%08x", popup);
    // The size its contents took when it was last drawn (not the size it was
    // cut to): known from the frame that measured it unseen on.
    const ImGuiWindow* w = ImGui::FindWindowByName(name);
    if (w == nullptr || w->DC.CursorStartPos.y == 0.0f) {
        // Not measured yet (its first frame measures it): on the wanted
        // side, ImGui putting it against the anchor once measured.
        if (above)
            ImGui::SetNextWindowPos({anchor.min.x, anchor.min.y}, ImGuiCond_Always, {0.0f, 1.0f});
        else
            ImGui::SetNextWindowPos({anchor.min.x, anchor.max.y}, ImGuiCond_Always, {0.0f, 0.0f});
        return;
    }
    const Vec2 size{std::max(w->DC.CursorMaxPos.x, w->DC.IdealMaxPos.x) - w->DC.CursorStartPos.x +
                        2.0f * w->WindowPadding.x,
                    std::max(w->DC.CursorMaxPos.y, w->DC.IdealMaxPos.y) - w->DC.CursorStartPos.y +
                        2.0f * w->WindowPadding.y};
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    const Rect bounds{{vp->WorkPos.x, vp->WorkPos.y},
                      {vp->WorkPos.x + vp->WorkSize.x, vp->WorkPos.y + vp->WorkSize.y}};
    const Pos2 at = popup_position(anchor, size, bounds, above);
    ImGui::SetNextWindowPos({at.x, at.y}, ImGuiCond_Always);
    // No taller than the room on its side: a longer menu scrolls.
    const float room = side_of(anchor, size, bounds, above).room;
    ImGui::SetNextWindowSizeConstraints({0.0f, 0.0f}, {FLT_MAX, std::max(room, 1.0f)});
}

}  // namespace ks_platform::gui
