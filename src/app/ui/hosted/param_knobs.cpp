/*
 * Draws a row of plugin parameter knobs with an add button, and the menus that go with them.
 * Values are read from the plugin on each draw and written straight back when a knob turns, so
 * nothing is cached here. Adding and removing knobs is only requested, through optionals the
 * caller owns: param_knobs passes its `add` on to param_menu, and knob_menu fills `remove`.
 */
#include "app/ui/hosted/param_knobs.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <string>

#include "app/ui/hover_text.hpp"
#include "app/ui/knob.hpp"
#include "app/ui/theme/palette.hpp"
#include "app/ui/widget_helpers.hpp"
#include "core/text.hpp"
#include "platform/gui/popup.hpp"

namespace kestruneplayer::hosted {

namespace gui = ks_platform::gui;
using gui::Pos2;
using gui::Rect;

void param_knobs(gui::Ui& ui, std::span<const ks_core::settings::DjKnob> knobs, Rect row,
                 dj::UnitEffect& plugin, gui::Colour colour, KnobRowOut& out) {
    const ui::theme::Palette pal = ui::theme::active_palette();
    // A row of 60 gives cells of 54; a row under 36 still gives 30.
    const float height = std::max(row.height() - 6.0f, 30.0f);
    gui::Row line(ui, gui::Row::Direction::LeftToRight, height, 0.0f);
    for (const ks_core::settings::DjKnob& knob : knobs) {
        const Rect cell = line.place({KNOB_CELL_WIDTH, height});
        float value = plugin.param_value(knob.id);
        const std::string text = plugin.param_text(knob.id);
        const std::string hover = knob.name + " \u00b7 " + text;
        // Scopes the knob's ImGui IDs by parameter number, since names may repeat.
        ImGui::PushID(static_cast<int>(knob.id));
        const float before = value;
        // The knob edits the local `value` in place, and `before` keeps the old one for the
        // comparison below. The default handed over is the current value, not one asked of the
        // plugin.
        ui::Knob k{.value = value,
                   .label = hover,
                   .centre = {cell.center().x, cell.min.y + 13.0f},
                   .min = 0.0f,
                   .max = 1.0f,
                   .default_value = before,
                   .colour = colour,
                   .size = 22.0f,
                   .style = ui::KnobStyle::Compact};
        gui::Response r = ui::knob(ui, k);
        ImGui::PopID();
        // Both tests are needed to keep from sending the plugin a value it already reported.
        if (r.changed && value != before) plugin.set_param(knob.id, value);
        ui::paint_elided_text(ui.painter(), {cell.min.x, cell.min.y + 27.0f}, knob.name,
                              {gui::SEMIBOLD, 10.0f}, pal.text_dim, KNOB_CELL_WIDTH);
        // Appends without clearing, and moves the response away, so `r` can't be used after this.
        out.responses.emplace_back(std::move(r), knob.id);
    }
    const Rect plus = line.place({22.0f, 22.0f});
    ImGui::SetCursorScreenPos({plus.min.x, plus.min.y});
    // ImGui shows only the part before "##"; the rest just makes the ID distinct.
    const bool pressed = ImGui::Button("+##add-knob", {22.0f, 22.0f});
    ui::describe_last_item(ui.ctx(), gui::WidgetKind::Button, "+");
    // One ID serves opening, placing and drawing the popup, so all three must use this same value.
    const gui::Id menu = ui.make_id("knob-param-menu");
    if (ImGui::IsItemHovered())
        ui::show_hover_text(std::string(ks_core::text::translate(
                                    "Add a knob from the plugin's parameter list")));
    if (pressed) ImGui::OpenPopupEx(menu);
    // Below the button when it fits, else above it: the units stand at the
    // bottom of the DJ view, and a long parameter list run past the window's
    // edge would hide its last entries.
    gui::place_popup(menu, plus, false);
    if (ImGui::BeginPopupEx(menu, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar |
                                      ImGuiWindowFlags_NoSavedSettings)) {
        param_menu(plugin, knobs, out.add);
        // The list sits in a child window, where a Selectable doesn't close the popup by itself.
        // `add` must come in empty each frame, or the menu would close as soon as it opened.
        if (out.add) ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }
}

void param_menu(dj::UnitEffect& plugin, std::span<const ks_core::settings::DjKnob> knobs,
                std::optional<std::uint32_t>& add) {
    const auto params = plugin.params();
    const float rows = static_cast<float>(params.size()) * ImGui::GetTextLineHeightWithSpacing();
    // The list grows with its rows, then scrolls: at 17 points a row, 5 parameters give 93 and 40
    // stop at 320. An empty list keeps 8.
    ImGui::BeginChild("knob-params", {240.0f, std::clamp(rows + 8.0f, 8.0f, 320.0f)}, false);
    for (const auto& [number, name] : params) {
        const bool has = std::any_of(knobs.begin(), knobs.end(),
                                     [n = number](const auto& k) { return k.id == n; });
        ImGui::PushID(static_cast<int>(number));
        // A parameter that already has a knob is only shown as selected; clicking it still sets
        // `add`, so the receiver has to deal with duplicates.
        if (ImGui::Selectable(name.c_str(), has)) add = number;
        ui::describe_last_item(gui::Context::current(), gui::WidgetKind::Button, name, true, has);
        ImGui::PopID();
    }
    ImGui::EndChild();
}

}  // namespace kestruneplayer::hosted

namespace kestruneplayer::ui::dj {

// Meant to be called inside the open popup. `remove` and `choice` are written only on a click and
// otherwise keep their values, so the caller must initialise them.
void knob_menu(std::optional<std::uint32_t>& remove, std::uint32_t id, learn::LearnChoice& choice,
               bool mapped) {
    const std::string label(ks_core::text::translate("Remove knob"));
    if (ImGui::Selectable(label.c_str())) {
        remove = id;
        ImGui::CloseCurrentPopup();
    }
    describe_last_item(ks_platform::gui::Context::current(), ks_platform::gui::WidgetKind::Button, label);
    const learn::LearnChoice learned = learn::learn_menu_items(mapped);
    // None is not copied, so a frame without a click can't wipe an earlier choice.
    if (learned != learn::LearnChoice::None) choice = learned;
}

}  // namespace kestruneplayer::ui::dj
