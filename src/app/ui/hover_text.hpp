#pragma once
// Hover texts and labels that stay inside their room, in every language.
// A hover text is a tooltip wrapped by the language's line-breaking rules
// (wrap_text.hpp) and kept whole inside the window (platform/gui/tooltip);
// a label longer than its room is cut with "…" and shows its whole text
// as its hover text.

#include <imgui.h>

#include <span>
#include <string>
#include <string_view>

#include "platform/gui/geometry.hpp"
#include "platform/gui/painter.hpp"

namespace kestruneplayer::ui {

// Makes every hover text of the UI layer break its lines by the active
// language's rules (Japanese and Chinese between characters too).
void use_language_line_breaking_in_hover_texts();

// Shows `text` as this frame's hover text (in place of ImGui::SetTooltip).
void show_hover_text(std::string_view text);

// Shows `text` while ImGui's last item is hovered (`flags` as for
// ImGui::IsItemHovered) and no button is held. Returns whether it is hovered.
bool item_hover_text(std::string_view text, ImGuiHoveredFlags flags = 0);

// Shows `text` while the pointer is over `rect`, inside `clip`, in the
// window being drawn, with that window hovered and no button held: for
// painted texts, which take no part in ImGui's items.
void area_hover_text(ks_platform::gui::Rect rect, ks_platform::gui::Rect clip, std::string_view text);

// ImGui's text item showing `text` on one line within `width`: whole when
// it fits, else cut with "…" and the whole text its hover text. Returns
// whether it was cut.
bool fitted_label(std::string_view text, float width);

// ImGui's combo box `id`, `width` wide, whose face shows `face` whole when
// it fits, else cut with "…" and the whole face its hover text (while it is
// closed). True while it is open (then EndCombo closes it, as for
// ImGui::BeginCombo).
bool fitted_combo(const char* id, std::string_view face, float width, ImGuiComboFlags flags = 0);

// The width of ImGui's combo box that shows the widest of `faces` whole in
// the current font, its arrow button included.
float combo_width_for(std::span<const std::string> faces);

}  // namespace kestruneplayer::ui
