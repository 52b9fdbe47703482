/*
 * Draws a choice parameter's rows with ImGui and appends a click to the caller's list as a
 * position, using device_rules to convert between row and position.
 */
#include "app/ui/devices/choice_menu.hpp"

#include <imgui.h>

#include <string>

#include "app/ui/devices/device_rules.hpp"
#include "app/ui/widget_helpers.hpp"

namespace kestruneplayer::ui::devices {

namespace gui = ks_platform::gui;

void choice_menu(gui::Ui& ui, std::span<const std::string_view> labels, const ks_devices::ParamSpec& spec,
                 float value, std::uint32_t param, std::vector<ParamChange>& changes) {
    const std::optional<std::size_t> current = current_choice(spec, value, labels.size());
    for (std::size_t i = 0; i < labels.size(); ++i) {
        const std::string label(labels[i]);
        const bool selected = current && *current == i;
        // The row index is the id, so two rows with equal labels stay separate items.
        ImGui::PushID(static_cast<int>(i));
        if (ImGui::Selectable(label.c_str(), selected)) {
            changes.push_back({param, choice_position(spec, i)});
            ImGui::CloseCurrentPopup();
        }
        // Describes the Selectable just drawn, so nothing may be drawn between them.
        describe_last_item(ui.ctx(), gui::WidgetKind::Button, label, true, selected);
        ImGui::PopID();
    }
}

}  // namespace kestruneplayer::ui::devices
