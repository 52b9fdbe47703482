/*
 * Draws the rows a time signature is picked from and returns the pick in the same frame. The combo
 * wraps the editor, the editor runs the preset row and then the custom row, and both rows write
 * into one shared choice, so the later write stands. The caller has to apply the result and pass
 * the new signature in on the next frame.
 */
#include "app/ui/time_signature.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <string>

#include "app/ui/field_helpers.hpp"
#include "app/ui/hover_text.hpp"
#include "app/ui/theme/colours.hpp"
#include "core/text.hpp"
#include "platform/gui/context.hpp"

namespace kestruneplayer::ui {

namespace gui = ks_platform::gui;
using ks_core::TimeSig;

namespace {

constexpr std::array<TimeSig, 8> PRESETS{{
    {2, 4}, {3, 4}, {4, 4}, {5, 4}, {6, 8}, {7, 8}, {9, 8}, {12, 8}}};
constexpr std::array<std::uint8_t, 4> NOTE_VALUES{2, 4, 8, 16};
constexpr float BEATS_FIELD_WIDTH = 48.0f;
constexpr float BEATS_SPEED = 0.05f;

std::string translated(std::string_view english) {
    return std::string(ks_core::text::translate(english));
}

// A selectable as wide as its text, described for the frame's record.
bool choice_button(const std::string& text, bool selected) {
    // With width 0 a Selectable would fill the rest of the row and leave no room for the next one.
    const float width = ImGui::CalcTextSize(text.c_str()).x;
    const bool clicked = ImGui::Selectable(text.c_str(), selected, 0, {width, 0.0f});
    // GetItemID means the item drawn last, so this has to follow the Selectable directly.
    gui::Context::current().describe(
        {ImGui::GetItemID(), gui::WidgetKind::Button, text, true, selected, {}});
    return clicked;
}

}  // namespace

void time_signature_presets(std::optional<TimeSig> current, TimeSigChoice& choice) {
    // Right edge in screen coordinates, to compare with the cursor after each SameLine.
    const float right = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
    for (std::size_t i = 0; i < PRESETS.size(); ++i) {
        const TimeSig preset = PRESETS[i];
        const std::string text = preset.text();
        if (i > 0) {
            // Left to right, onto the next line when the row runs out of width.
            const float width = ImGui::CalcTextSize(text.c_str()).x;
            ImGui::SameLine();
            // After SameLine the cursor stands where the button would start, and NewLine undoes
            // that. With the edge at 300, a 24 wide text at 280 would reach 304 and wraps; the
            // half point absorbs rounding.
            if (ImGui::GetCursorScreenPos().x + width > right + 0.5f) ImGui::NewLine();
        }
        if (choice_button(text, current && *current == preset)) choice = {true, preset};
    }
}

void time_signature_custom(TimeSig& editable, TimeSigChoice& choice,
                           std::optional<TimeSig> current) {
    const std::string caption = translated("Beats a bar");
    ImGui::TextUnformatted(caption.c_str());
    ImGui::SameLine();
    // DragInt edits an int, so the beats pass through a copy and return to the narrow field after
    // the clamp.
    int beats = editable.beats;
    ImGui::SetNextItemWidth(BEATS_FIELD_WIDTH);
    // At this speed 20 points of dragging make one beat; AlwaysClamp holds typed numbers to the
    // range too.
    const bool dragged = ImGui::DragInt("##beats", &beats, BEATS_SPEED, 1, 16, "%d",
                                        ImGuiSliderFlags_AlwaysClamp);
    gui::Context::current().describe({ImGui::GetItemID(), gui::WidgetKind::Slider, caption, true,
                                      {}, static_cast<double>(beats)});
    if (dragged && beats != editable.beats) {
        // Updated before the note values are drawn, so that a choice made there carries the new
        // beats.
        editable.beats = static_cast<std::uint8_t>(std::clamp(beats, 1, 16));
        choice = {true, editable};
    }
    ImGui::SameLine();
    ImGui::TextUnformatted("/");
    for (const std::uint8_t unit : NOTE_VALUES) {
        ImGui::SameLine();
        // Without a signature `editable` is only a starting value, so none of its note values
        // shows as selected.
        if (choice_button(std::to_string(unit), current && editable.unit == unit))
            choice = {true, TimeSig{editable.beats, unit}};
        if (ImGui::IsItemHovered())
            show_hover_text(translated("The note value under it (told to plugins; a beat "
                                               "lasts as long whatever it is)")
                                        );
    }
}

TimeSigChoice time_signature_editor(std::optional<TimeSig> current) {
    TimeSigChoice choice;
    TimeSig editable = current.value_or(TimeSig{4, 4});
    ImGui::PushID("time-sig");
    ImGui::BeginGroup();
    time_signature_presets(current, choice);
    ImGui::EndGroup();
    ImGui::BeginGroup();
    time_signature_custom(editable, choice, current);
    ImGui::EndGroup();
    ImGui::PopID();
    return choice;
}

TimeSigComboChoice time_signature_combo(std::optional<TimeSig> own, TimeSig fallback) {
    TimeSigComboChoice out;
    colour_label(translated("Time signature"), theme::text_dim());
    const std::string label = ks_core::text::tr("Default ({sig})", {{"sig", fallback.text()}});
    if (ImGui::Selectable(label.c_str(), !own)) out.kind = TimeSigComboChoice::Kind::UseDefault;
    gui::Context::current().describe(
        {ImGui::GetItemID(), gui::WidgetKind::Button, label, true, !own, {}});
    if (ImGui::IsItemHovered())
        show_hover_text(translated("The one Settings → Playback gives tracks without their own"));
    // Without an own signature the editor shows the fallback: with 3/4 as fallback, both the
    // default entry and 3/4 look selected, and clicking 3/4 makes it the track's own.
    if (const TimeSigChoice edited = time_signature_editor(own.value_or(fallback)); edited.changed)
        out = {TimeSigComboChoice::Kind::Set, edited.sig};
    return out;
}

}  // namespace kestruneplayer::ui
