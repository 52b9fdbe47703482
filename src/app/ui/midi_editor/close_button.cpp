/*
 * Draws the × under an ImGui id that isn't shown, then describes and hover-tests it straight away,
 * since both calls refer to the last item drawn.
 */
#include "app/ui/midi_editor/close_button.hpp"

#include <imgui.h>

#include <string>

#include "app/ui/hover_text.hpp"
#include "app/ui/widget_helpers.hpp"
#include "core/text.hpp"
#include "platform/gui/context.hpp"

namespace kestruneplayer::ui::midi_editor {

void close_button(ks_platform::gui::Ui& ui, bool& clicked) {
    const std::string hover(ks_core::text::translate("Close"));
    clicked = ImGui::SmallButton("\u00D7##midi-editor-close");
    describe_last_item(ui.ctx(), ks_platform::gui::WidgetKind::Button, hover);
    if (ImGui::IsItemHovered()) show_hover_text(hover);
}

}  // namespace kestruneplayer::ui::midi_editor
