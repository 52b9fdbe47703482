/*
 * Draws the small Dear ImGui fields that edit one number, channel, device or kind through a
 * reference and return whether it changed. The numeric fields other than the channel go through
 * drag, which works on an int, and the result is narrowed back only on a change. Several ids are
 * fixed, such as "##number" and "##channel", so a caller showing more than one of a kind must push
 * its own id around each.
 */
#include "app/ui/midi_editor/widgets.hpp"

#include <imgui.h>

#include <algorithm>

#include <fmt/format.h>

#include "app/ui/dialogs/settings_controls.hpp"
#include "app/ui/hover_text.hpp"
#include "app/ui/midi_editor/labels.hpp"
#include "app/ui/theme/palette.hpp"
#include "platform/gui/context.hpp"
#include "platform/gui/painter.hpp"
#include "platform/gui/ui.hpp"

namespace kestruneplayer::ui::midi_editor {

namespace gui = ks_platform::gui;

namespace {

// Continues the line of the item just drawn, so it has to be called right after the field it
// belongs to.
void caption(const std::string& text) {
    ImGui::SameLine(0.0f, 4.0f);
    gui::FontScope font({gui::PROPORTIONAL, 11.5f});
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(gui::to_imgui_colour(theme::active_palette().text_dim)),
                       "%s", text.c_str());
}

// The change is found by comparing the value before and after, not from DragInt's result, so it
// also counts a correction made by the clamp.
bool drag(const char* id, int& value, int lo, int hi, float width) {
    ImGui::SetNextItemWidth(width);
    const int before = value;
    ImGui::DragInt(id, &value, 0.2f, lo, hi, "%d", ImGuiSliderFlags_AlwaysClamp);
    value = std::clamp(value, lo, hi);
    dialogs::describe_last(gui::WidgetKind::Slider, id);
    return value != before;
}

}  // namespace

bool number_field(std::uint16_t& number, int max, bool note_name) {
    int v = std::min<int>(number, max);
    // The second test catches a stored value out of range: 200 with a max of 127 makes v 127, drag
    // sees no change, yet 127 is stored and reported. The drag stands first so that it is drawn in
    // every case.
    const bool changed = drag("##number", v, 0, max, 44.0f) || v != number;
    if (changed) number = static_cast<std::uint16_t>(v);
    // The parameter hides the function of the same name, hence the qualified call. It reads v, so
    // the caption follows a drag within the same frame.
    if (note_name) caption(midi_editor::note_name(static_cast<unsigned>(v)));
    return changed;
}

bool number_field(std::uint8_t& number, int max, bool note_name) {
    // Widened to share the code above. The cast back keeps the value only while max is at most
    // 255.
    std::uint16_t wide = number;
    const bool changed = number_field(wide, max, note_name);
    if (changed) number = static_cast<std::uint8_t>(wide);
    return changed;
}

bool cc14_field(std::uint16_t& msb) {
    int v = std::min<int>(msb, 31);
    const bool changed = drag("##cc14", v, 0, 31, 36.0f) || v != msb;
    if (changed) msb = static_cast<std::uint16_t>(v);
    // MIDI pairs controllers 0 to 31 with 32 to 63 for the low seven bits, so 7 shows "/39".
    caption(fmt::format("/{}", v + 32));
    return changed;
}

bool nrpn_field(std::uint16_t& number) {
    // An NRPN number has 14 bits, so it ends at 16383, shown as 0x3FFF.
    int v = std::min<int>(number, 16383);
    const bool changed = drag("##nrpn", v, 0, 16383, 56.0f) || v != number;
    if (changed) number = static_cast<std::uint16_t>(v);
    caption(fmt::format("0x{:04X}", v));
    return changed;
}

bool channel_field(std::uint8_t& channel, float width) {
    // Unlike the number fields, an out-of-range channel is only shown corrected: a stored 20 reads
    // 16 and stays 20 until the user drags it, because the test below compares with the shown
    // value.
    int shown = std::min<int>(channel, 15) + 1;
    const int before = shown;
    // In ImGui a tiny negative width stretches the field to the right edge.
    ImGui::SetNextItemWidth(width < 0.0f ? -FLT_MIN : width);
    ImGui::DragInt("##channel", &shown, 0.1f, 1, 16, "%d", ImGuiSliderFlags_AlwaysClamp);
    dialogs::describe_last(gui::WidgetKind::Slider, "channel");
    if (ImGui::IsItemHovered()) show_hover_text(dialogs::tx("MIDI channel"));
    if (shown == before) return false;
    channel = static_cast<std::uint8_t>(std::clamp(shown, 1, 16) - 1);
    return true;
}

bool device_combo(int row, std::string& port, const std::vector<std::string>& names) {
    ImGui::PushID(row);
    ImGui::SetNextItemWidth(std::min(ImGui::GetContentRegionAvail().x, 220.0f));
    bool changed = false;
    if (ImGui::BeginCombo("##device", port.c_str())) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            ImGui::PushID(static_cast<int>(i));
            if (ImGui::Selectable(names[i].c_str(), names[i] == port)) {
                // Must come before the assignment, which would make the two equal. Picking the
                // current device again reports no change.
                changed = port != names[i];
                port = names[i];
            }
            dialogs::describe_last(gui::WidgetKind::Button, names[i], true, names[i] == port);
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    dialogs::describe_last(gui::WidgetKind::Button, "device " + port);
    ImGui::PopID();
    return changed;
}

std::string pad_control_kind_label(std::uint8_t kind) {
    static const char* const LABELS[] = {"Pad", "Fader", "Knob", "Wheel"};
    // A number above 3 reads as "Wheel" instead of running past the array.
    return dialogs::tx(LABELS[std::min<std::uint8_t>(kind, 3)]);
}

bool control_kind_menu(std::uint8_t& kind) {
    bool changed = false;
    for (std::uint8_t k = 0; k < 4; ++k)
        if (dialogs::choice(pad_control_kind_label(k), k == kind, "kind" + std::to_string(k)) && k != kind) {
            kind = k;
            changed = true;
        }
    return changed;
}

bool note_or_cc_cell(bool cc, std::uint8_t& number) {
    ImGui::AlignTextToFramePadding();
    // The translated string is a temporary that lives until the end of this statement, long enough
    // for the call.
    ImGui::TextUnformatted(cc ? "CC" : dialogs::tx("Note").c_str());
    ImGui::SameLine();
    return number_field(number, 127, !cc);
}

}  // namespace kestruneplayer::ui::midi_editor
