#include "app/ui/field_helpers.hpp"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "app/ui/theme/colours.hpp"
#include "core/text.hpp"
#include "platform/gui/context.hpp"
#include "platform/gui/key_events.hpp"
#include "platform/gui/ui.hpp"

namespace kestruneplayer {

ks_platform::gui::Colour stem_colour(std::string_view name) {
    using C = ks_platform::gui::Colour;
    if (name == "bass") return C::rgb(78, 161, 255);
    if (name == "drums") return C::rgb(245, 165, 36);
    if (name == "other") return C::rgb(60, 207, 142);
    if (name == "piano") return C::rgb(255, 209, 102);
    if (name == "vocals") return C::rgb(236, 95, 158);
    if (name == "guitar") return C::rgb(179, 136, 255);
    return C::rgb(139, 211, 221);
}

}  // namespace kestruneplayer

namespace kestruneplayer::ui {

namespace gui = ks_platform::gui;

namespace {

constexpr gui::Colour LED_OFF = gui::Colour::rgb(19, 19, 19);
constexpr float LED_LIT_LEVEL = 0.01f;
constexpr float LED_GLOW = 0.18f;
constexpr std::array<ks_core::TimeSig, 8> COMMON_SIGNATURES{{
    {2, 4}, {3, 4}, {4, 4}, {5, 4}, {6, 8}, {7, 8}, {9, 8}, {12, 8}}};
constexpr std::array<std::uint8_t, 4> NOTE_VALUES{2, 4, 8, 16};

std::uint8_t channel(float v) {
    return static_cast<std::uint8_t>(std::clamp(v + 0.5f, 0.0f, 255.0f));
}

// Keeps the edited string's size in step with what is typed.
int grow_text(ImGuiInputTextCallbackData* data) {
    if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
        auto* text = static_cast<std::string*>(data->UserData);
        text->resize(static_cast<std::size_t>(data->BufTextLen));
        data->Buf = text->data();
    }
    return 0;
}

std::string translated(std::string_view english) {
    return std::string(ks_core::text::translate(english));
}

void tooltip(std::string_view english) {
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", translated(english).c_str());
}

}  // namespace

gui::Colour led_colour(gui::Colour c, float d) {
    return {channel(c.r * d), channel(c.g * d), channel(c.b * d), channel(255.0f * d)};
}

void led(const gui::Painter& painter, gui::Pos2 centre, float r, gui::Colour colour, float level) {
    painter.circle_filled(centre, r, LED_OFF);
    if (!(level > LED_LIT_LEVEL)) return;
    const float d = std::min(level, 1.0f);
    painter.circle_filled(centre, r - 0.8f, led_colour(colour, d));
    painter.circle_filled(centre, r + 2.5f, led_colour(colour, d * LED_GLOW));
}

EditResult edit_field(EditState& state) {
    if (state.request_focus) ImGui::SetKeyboardFocusHere();
    ImGui::SetNextItemWidth(-FLT_MIN);
    ImGui::InputText("##edit", state.text.data(), state.text.capacity() + 1,
                     ImGuiInputTextFlags_CallbackResize, grow_text, &state.text);
    const bool focused = ImGui::IsItemActive();
    const bool had = state.had_focus;
    state.had_focus = focused;
    if (state.request_focus) {
        state.request_focus = false;
        return EditResult::Editing;
    }
    if (gui::key_pressed(gui::Context::current(), gui::KEY_ESCAPE)) return EditResult::Cancel;
    if (had && !focused) return EditResult::Commit;
    return EditResult::Editing;
}

void nested_caption(std::string_view text, gui::Colour colour) {
    ImGui::BeginGroup();
    {
        gui::FontScope font({gui::PROPORTIONAL, 12.0f});
        colour_label(text, colour);
    }
    ImGui::EndGroup();
}

void colour_label(std::string_view text, gui::Colour colour) {
    ImGui::PushStyleColor(ImGuiCol_Text, gui::to_imgui_colour(colour));
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleColor();
}

TimeSigChoice time_signature_combo(std::optional<ks_core::TimeSig> current,
                                   ks_core::TimeSig fallback) {
    TimeSigChoice choice;
    colour_label(translated("Time signature"), theme::text_dim());
    const std::string label = ks_core::text::tr("Default ({sig})", {{"sig", fallback.text()}});
    if (ImGui::Selectable(label.c_str(), !current)) choice.kind = TimeSigChoice::Kind::UseDefault;
    tooltip("The one Settings → Playback gives tracks without their own");
    if (const auto picked = time_signature_picker(current ? current : fallback)) {
        choice.kind = TimeSigChoice::Kind::Set;
        choice.sig = *picked;
    }
    return choice;
}

std::optional<ks_core::TimeSig> time_signature_picker(std::optional<ks_core::TimeSig> current) {
    const ks_core::TimeSig sig = current.value_or(ks_core::TimeSig{});
    std::optional<ks_core::TimeSig> chosen;
    ImGui::PushID("time-sig");
    for (std::size_t i = 0; i < COMMON_SIGNATURES.size(); ++i) {
        const ks_core::TimeSig s = COMMON_SIGNATURES[i];
        if (i > 0) ImGui::SameLine();
        const std::string text = s.text();
        const float width = ImGui::CalcTextSize(text.c_str()).x;
        if (ImGui::Selectable(text.c_str(), s == sig, 0, {width, 0.0f})) chosen = s;
    }
    ImGui::TextUnformatted(translated("Beats a bar").c_str());
    ImGui::SameLine();
    int beats = sig.beats;
    ImGui::SetNextItemWidth(48.0f);
    if (ImGui::DragInt("##beats", &beats, 0.05f, 1, 16, "%d", ImGuiSliderFlags_AlwaysClamp) &&
        beats != sig.beats)
        chosen = ks_core::TimeSig{static_cast<std::uint8_t>(std::clamp(beats, 1, 16)), sig.unit};
    ImGui::SameLine();
    ImGui::TextUnformatted("/");
    for (const std::uint8_t unit : NOTE_VALUES) {
        ImGui::SameLine();
        const std::string text = std::to_string(unit);
        const float width = ImGui::CalcTextSize(text.c_str()).x;
        if (ImGui::Selectable(text.c_str(), unit == sig.unit, 0, {width, 0.0f}))
            chosen = ks_core::TimeSig{sig.beats, unit};
        tooltip("The note value under it (told to plugins; a beat lasts as long whatever it is)");
    }
    ImGui::PopID();
    return chosen;
}

}  // namespace kestruneplayer::ui
