#pragma once
// place_popup for a popup that is open: a closed popup's BeginPopup drops
// the placing it was given, so placing it only while open draws the same
// and spares the lookup of its window each frame it stays shut.

#include <imgui.h>
#include <imgui_internal.h>

#include "platform/gui/popup.hpp"

namespace kestruneplayer::ui {

// gui::place_popup of the popup `str_id` (named as for ImGui::BeginPopup,
// in the current ID scope) while it is open at the current popup level.
inline void place_open_popup(const char* str_id, ks_platform::gui::Rect anchor, bool above) {
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    // No popup open at this level: none to place.
    if (g.OpenPopupStack.Size <= g.BeginPopupStack.Size) return;
    const ImGuiID id = ImGui::GetID(str_id);
    if (ImGui::IsPopupOpen(id, ImGuiPopupFlags_None)) ks_platform::gui::place_popup(id, anchor, above);
}

}  // namespace kestruneplayer::ui
