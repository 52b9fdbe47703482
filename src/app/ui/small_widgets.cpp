/*
 * Draws the small pieces shared between panels with ImGui, each frame anew and without state of
 * its own. The caption measures its capitals first, takes exactly that much room from the layout
 * and paints into it. The two lyrics choices share one float owned by the caller, which is both
 * what lights a choice and what a pick writes.
 */
#include "app/ui/small_widgets.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <string>

#include "app/ui/theme/colours.hpp"
#include "app/ui/widget_helpers.hpp"
#include "core/text.hpp"
#include "core/text_case.hpp"
#include "platform/gui/painter.hpp"

namespace kestruneplayer::ui {

namespace gui = ks_platform::gui;

void dim_caption(gui::Ui& ui, std::string_view text) {
    const std::string caption = ks_core::upper_case(text);
    const gui::FontId font{gui::SEMIBOLD, 10.5f};
    const gui::Response r =
        ui.allocate_exact_size(gui::Painter::text_size(font, caption), gui::Sense::hover());
    ui.painter().text(r.rect.min, gui::Align2::left_top(), caption, font, theme::text_dim());
}

}  // namespace kestruneplayer::ui

namespace kestruneplayer::ui::lyrics {

namespace {

// One choice, as wide as its text; true when it was picked and changed the
// value.
bool position_choice(gui::Ui& ui, std::string_view english, float value, float& position) {
    const std::string label(ks_core::text::translate(english));  // ImGui wants it terminated
    // Exact equality is enough for 0.25 and 0.5, which a float holds exactly; with another value
    // neither choice is lit.
    const bool selected = position == value;
    const bool picked = ImGui::Selectable(label.c_str(), selected, 0, ImGui::CalcTextSize(label.c_str()));
    describe_last_item(ui.ctx(), gui::WidgetKind::Button, label, (ImGui::GetItemFlags() & ImGuiItemFlags_Disabled) == 0,
                       selected);
    if (!picked || selected) return false;
    position = value;
    return true;
}

}  // namespace

bool line_position_choice(ks_platform::gui::Ui& ui, float& position) {
    bool changed = position_choice(ui, "Near the top", 0.25f, position);
    ImGui::SameLine();
    // `|=` evaluates its right side even after a change, so the second choice is drawn in every
    // frame.
    changed |= position_choice(ui, "In the middle", 0.5f, position);
    return changed;
}

}  // namespace kestruneplayer::ui::lyrics
