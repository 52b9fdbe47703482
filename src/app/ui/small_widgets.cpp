#include "app/ui/small_widgets.hpp"

#include <imgui.h>

#include <string>

#include "app/ui/theme/colours.hpp"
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

// One choice; true when it was picked and changed the value.
bool choice(std::string_view english, float value, float& position) {
    const std::string label(ks_core::text::translate(english));  // ImGui wants it terminated
    if (!ImGui::Selectable(label.c_str(), position == value)) return false;
    if (position == value) return false;
    position = value;
    return true;
}

}  // namespace

bool line_position_choice(ks_platform::gui::Ui& ui, float& position) {
    (void)ui;  // ImGui's own items, in the caller's drop-down
    const std::string hint(ks_core::text::translate("The lyrics scroll to the line being sung"));
    ImGui::TextDisabled("%s", hint.c_str());
    bool changed = choice("Near the top", 0.25f, position);
    changed |= choice("In the middle", 0.5f, position);
    return changed;
}

}  // namespace kestruneplayer::ui::lyrics
