#include "app/ui/devices/device_editor.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <string>

#include "app/ui/knob.hpp"
#include "app/ui/widget_helpers.hpp"
#include "core/text.hpp"

namespace kestruneplayer::ui::devices {

namespace gui = ks_platform::gui;
using gui::Colour;
using gui::Pos2;
using gui::Rect;

namespace {

constexpr float CELL_WIDTH = 60.0f;
constexpr float CELL_HEIGHT = 66.0f;
constexpr float CAPTION_HEIGHT = 18.0f;
constexpr Colour CAPTION = Colour::rgb(144, 144, 144);
constexpr Colour FIELD = Colour::rgb(39, 39, 39);
constexpr Colour FIELD_EDGE = Colour::rgb(65, 65, 65);
constexpr Colour TEXT = Colour::rgb(224, 224, 224);
constexpr Colour ON = Colour::rgb(61, 220, 132);

// A choice or on/off parameter in its cell: a field with its text.
gui::Response field(gui::Ui& ui, Rect cell, std::string_view name, std::string_view text, bool lit,
                    gui::Id id) {
    const Rect box{{cell.min.x + 2.0f, cell.min.y + 14.0f}, {cell.max.x - 2.0f, cell.min.y + 38.0f}};
    gui::Response r = ui.interact(box, id, gui::Sense::click_only());
    const gui::Painter p = ui.painter();
    p.rect(box, 4.0f, r.hovered ? Colour::rgb(62, 62, 62) : FIELD, {1.0f, lit ? ON : FIELD_EDGE});
    ui::paint_elided_text(p, {box.min.x + 4.0f, box.min.y + 5.0f}, text, {gui::SEMIBOLD, 10.5f},
                          lit ? ON : TEXT, box.width() - 8.0f);
    ui::paint_elided_text(p, {cell.min.x + 2.0f, cell.min.y + 42.0f}, name, {gui::PROPORTIONAL, 10.0f},
                          CAPTION, cell.width() - 4.0f);
    ui.ctx().describe({id, gui::WidgetKind::Button, std::string(name), true, {}, {}, box});
    return r;
}

}  // namespace

void show_device_editor(gui::Ui& ui, ks_devices::DeviceKind kind, const ks_devices::DeviceParams& params,
                        float width, ks_core::settings::LanePart chain, std::uint8_t slot,
                        DeviceEditorOut& out) {
    const auto specs = ks_devices::param_specs(kind);
    const int per_row = std::max(1, static_cast<int>(width / CELL_WIDTH));
    const Pos2 origin = ui.cursor();
    float y = origin.y;
    std::string_view group;
    int column = 0;
    ImGui::PushID("device-editor");
    for (std::size_t i = 0; i < specs.size(); ++i) {
        const ks_devices::ParamSpec& spec = specs[i];
        if (i == 0 || spec.group != group) {
            if (i != 0) y += CELL_HEIGHT;
            group = spec.group;
            column = 0;
            ui.painter().text({origin.x, y + 3.0f}, gui::Align2::left_top(),
                              ks_core::text::translate(group), {gui::SEMIBOLD, 10.5f}, CAPTION);
            y += CAPTION_HEIGHT;
        } else if (column == per_row) {
            column = 0;
            y += CELL_HEIGHT;
        }
        const Rect cell = Rect::from_min_size({origin.x + static_cast<float>(column) * CELL_WIDTH, y},
                                              {CELL_WIDTH, CELL_HEIGHT});
        ++column;
        const float position = params.value(i);
        const auto number = static_cast<std::uint32_t>(i);
        const std::string name(ks_core::text::translate(spec.name));
        const gui::Id id = gui::id_with(ui.make_id("param"), static_cast<std::int64_t>(i));
        ks_core::settings::MidiTarget target =
            ks_core::settings::MidiTarget::param(chain, slot, static_cast<std::uint16_t>(i));
        if (spec.kind == ks_devices::ParamKind::Toggle) {
            const bool on = position >= 0.5f;
            gui::Response r = field(ui, cell, name, spec.format_value(position), on, id);
            if (r.clicked) out.changes.emplace_back(number, on ? 0.0f : 1.0f);
            out.learnable.emplace_back(std::move(r), target);
            continue;
        }
        if (spec.kind == ks_devices::ParamKind::Choice) {
            gui::Response r = field(ui, cell, name, spec.format_value(position), false, id);
            const gui::Id menu = gui::id_with(id, "choices");
            if (r.clicked) ImGui::OpenPopupEx(menu);
            ImGui::SetNextWindowPos({r.rect.min.x, r.rect.max.y});
            if (ImGui::BeginPopupEx(menu, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar |
                                              ImGuiWindowFlags_NoSavedSettings)) {
                const std::size_t current = ks_devices::choice_index(spec.denormalize(position));
                for (std::size_t k = 0; k < spec.choices.size(); ++k) {
                    const std::string label(ks_core::text::translate(spec.choices[k]));
                    ImGui::PushID(static_cast<int>(k));
                    if (ImGui::Selectable(label.c_str(), k == current)) {
                        out.changes.emplace_back(number, spec.normalize(static_cast<float>(k)));
                        ImGui::CloseCurrentPopup();
                    }
                    ImGui::PopID();
                }
                ImGui::EndPopup();
            }
            out.learnable.emplace_back(std::move(r), target);
            continue;
        }
        float v = position;
        ui::Knob knob{.value_text = spec.format_value(position),
                      .value = v,
                      .label = name,
                      .centre = {cell.center().x, cell.min.y + 18.0f},
                      .min = 0.0f,
                      .max = 1.0f,
                      .default_value = spec.normalize(spec.default_value),
                      .colour = Colour::rgb(0, 204, 255),
                      .size = 28.0f,
                      .style = ui::KnobStyle::Compact};
        ImGui::PushID(static_cast<int>(i));
        gui::Response r = ui::knob(ui, knob);
        ImGui::PopID();
        ui::paint_elided_text(ui.painter(), {cell.min.x + 2.0f, cell.min.y + 36.0f}, name,
                              {gui::PROPORTIONAL, 10.0f}, CAPTION, cell.width() - 4.0f);
        ui::paint_elided_text(ui.painter(), {cell.min.x + 2.0f, cell.min.y + 49.0f},
                              spec.format_value(v), {gui::PROPORTIONAL, 10.0f}, TEXT, cell.width() - 4.0f);
        if (r.changed && v != position) out.changes.emplace_back(number, v);
        out.learnable.emplace_back(std::move(r), target);
    }
    ImGui::PopID();
    const float bottom = specs.empty() ? origin.y : y + CELL_HEIGHT;
    ui.advance_cursor_after_rect({origin, {origin.x + width, bottom}});
}

}  // namespace kestruneplayer::ui::devices
