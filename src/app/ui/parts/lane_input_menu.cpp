/*
 * Draws a menu for choosing a MIDI source and channel with ImGui, built afresh from the current
 * setting on each call. Nothing is stored here: a click puts a whole new MidiInput into the
 * caller's result, taking the half that was not clicked from the current one. Without a click the
 * result stays as it came in.
 */
#include "app/ui/parts/lane_input_menu.hpp"

#include <imgui.h>

#include <algorithm>

#include "app/ui/widget_helpers.hpp"
#include "core/text.hpp"
#include "platform/gui/context.hpp"

namespace kestruneplayer::ui::parts {

using ks_core::settings::MidiInputSourceKind;
using ks_core::text::translate;

// The entry for a missing port carries current.source unchanged and gets the "not connected" note
// in its label alone. It therefore still compares equal to the current source and is shown as
// selected.
std::vector<SourceEntry> source_entries(const MidiInput& current, std::span<const std::string> ports) {
    std::vector<SourceEntry> out{{{MidiInputSourceKind::None, {}}, std::string(translate("None"))},
                                 {{MidiInputSourceKind::Sequencer, {}}, "KESTRUNESEQUENCER"},
                                 {{MidiInputSourceKind::Any, {}}, std::string(translate("Every input"))}};
    for (const std::string& port : ports) out.push_back({{MidiInputSourceKind::Port, port}, port});
    // The lane's own port stays in view while it is not connected.
    if (current.source.kind == MidiInputSourceKind::Port &&
        std::find(ports.begin(), ports.end(), current.source.port) == ports.end())
        out.push_back({current.source, current.source.port + " (" + std::string(translate("not connected")) + ")"});
    return out;
}

void input_source_item(const MidiInput& current, std::optional<MidiInput>& result, const MidiInputSource& source,
                       const std::string& label) {
    // A port's name is the device's own: it is shown as it stands, "##" and all.
    ImGui::PushID(static_cast<int>(source.kind));
    // The kind and the port name together form the id, so a port named like one of the fixed
    // entries does not clash with it. Both pushes need their pop below.
    ImGui::PushID(source.port.data(), source.port.data() + source.port.size());
    if (verbatim_selectable(ks_platform::gui::Context::current(), label, 0, current.source == source))
        result = MidiInput{source, current.channel};
    ImGui::PopID();
    ImGui::PopID();
}

void channel_grid(const MidiInput& current, std::optional<MidiInput>& result) {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {2.0f, 2.0f});
    const std::string all(translate("All"));
    // The wider of the translated "All" and "16" sets one width for the whole grid, so the columns
    // line up in any language.
    const float cell = std::max(ImGui::CalcTextSize(all.c_str()).x, ImGui::CalcTextSize("16").x) + 8.0f;
    for (int ch = 0; ch <= 16; ++ch) {
        const std::string label = ch == 0 ? all : std::to_string(ch);
        // Leaving out SameLine starts a new row, here at 8 and 16. Channel 0 stands for all
        // channels.
        if (ch != 0 && ch != 8 && ch != 16) ImGui::SameLine();
        if (ImGui::Selectable(label.c_str(), current.channel == ch, 0, {cell, 0.0f}))
            result = MidiInput{current.source, static_cast<std::uint8_t>(ch)};
        // The described name uses the number, "channel-0" for All, and so does not change with the
        // language.
        describe_last_item(ks_platform::gui::Context::current(), ks_platform::gui::WidgetKind::Button,
                           "channel-" + std::to_string(ch), true, current.channel == ch);
    }
    ImGui::PopStyleVar();
}

void lane_input_menu(const MidiInput& current, std::span<const std::string> ports, int grid_id,
                     std::optional<MidiInput>& result) {
    ImGui::TextDisabled("%s", std::string(translate("MIDI input")).c_str());
    for (const SourceEntry& entry : source_entries(current, ports))
        input_source_item(current, result, entry.source, entry.label);
    ImGui::Separator();
    ImGui::TextDisabled("%s", std::string(translate("Channel")).c_str());
    ImGui::PushID(grid_id);
    channel_grid(current, result);
    ImGui::PopID();
}

}  // namespace kestruneplayer::ui::parts
