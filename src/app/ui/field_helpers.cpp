/*
 * Draws small ImGui controls that keep no state of their own. The edit field's text and focus live
 * in the caller's EditState, which has to persist between frames because a commit is found by
 * comparing this frame's focus with the last one's. The value labels share one font constant, so a
 * label is measured and drawn in the same face, and the text drawing ends in colour_label.
 */
#include "app/ui/field_helpers.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "app/ui/theme/colours.hpp"
#include "core/text.hpp"
#include "core/text_case.hpp"
#include "platform/gui/context.hpp"
#include "platform/gui/key_events.hpp"
#include "platform/gui/ui.hpp"

namespace kestruneplayer {

ks_platform::gui::Colour stem_colour(std::string_view name) {
    using C = ks_platform::gui::Colour;
    if (ks_core::equal_ascii_case(name, "bass")) return C::rgb(78, 161, 255);
    if (ks_core::equal_ascii_case(name, "drums")) return C::rgb(245, 165, 36);
    if (ks_core::equal_ascii_case(name, "other")) return C::rgb(60, 207, 142);
    if (ks_core::equal_ascii_case(name, "piano")) return C::rgb(255, 209, 102);
    if (ks_core::equal_ascii_case(name, "vocals")) return C::rgb(236, 95, 158);
    if (ks_core::equal_ascii_case(name, "guitar")) return C::rgb(179, 136, 255);
    return C::rgb(139, 211, 221);
}

}  // namespace kestruneplayer

namespace kestruneplayer::ui {

namespace gui = ks_platform::gui;

namespace {

constexpr gui::Colour LED_OFF = gui::Colour::rgb(19, 19, 19);
constexpr float LED_LIT_LEVEL = 0.01f;
constexpr float LED_GLOW = 0.18f;

// Adding 0.5 makes the truncating cast round to nearest: 14.04 gives 14 and 127.5 gives 128. The
// clamp comes before the cast because converting an out-of-range float to an integer is undefined.
std::uint8_t channel(float v) {
    return static_cast<std::uint8_t>(std::clamp(v + 0.5f, 0.0f, 255.0f));
}

// Keeps the edited string's size in step with what is typed.
int grow_text(ImGuiInputTextCallbackData* data) {
    if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
        auto* text = static_cast<std::string*>(data->UserData);
        text->resize(static_cast<std::size_t>(data->BufTextLen));
        // The resize may have moved the characters, so ImGui needs the new address to go on
        // writing.
        data->Buf = text->data();
    }
    return 0;
}

}  // namespace

gui::Colour led_colour(gui::Colour c, float d) {
    return {channel(c.r * d), channel(c.g * d), channel(c.b * d), channel(255.0f * d)};
}

void led(const gui::Painter& painter, gui::Pos2 centre, float r, gui::Colour colour, float level) {
    painter.circle_filled(centre, r, LED_OFF);
    // Written as a negation so that a NaN level also leaves the LED dark.
    if (!(level > LED_LIT_LEVEL)) return;
    const float d = std::min(level, 1.0f);
    painter.circle_filled(centre, r - 0.8f, led_colour(colour, d));
    painter.circle_filled(centre, r + 2.5f, led_colour(colour, d * LED_GLOW));
}

EditResult edit_field(EditState& state) {
    // ImGui takes 0 as its default width, so the tiniest negative value stands for "up to the
    // right edge".
    return edit_field(state, -FLT_MIN);
}

EditResult edit_field(EditState& state, float width) {
    // Applies to the next widget, so it must precede InputText.
    if (state.request_focus) ImGui::SetKeyboardFocusHere();
    ImGui::SetNextItemWidth(width);
    ImGui::InputText("##edit", state.text.data(), state.text.capacity() + 1,
                     ImGuiInputTextFlags_CallbackResize, grow_text, &state.text);
    const bool focused = ImGui::IsItemActive();
    const bool had = state.had_focus;
    state.had_focus = focused;
    // The requested focus is not active yet in this frame, so the request is cleared and the
    // checks below wait for the next call.
    if (state.request_focus) {
        state.request_focus = false;
        return EditResult::Editing;
    }
    // Tested before the loss of focus, because Escape also deactivates the field and would
    // otherwise count as a commit.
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

namespace {
constexpr gui::FontId VALUE_FONT{gui::MONOSPACE, 12.0f};
}  // namespace

void mono_value_label(gui::Ui&, std::string_view text, gui::Colour colour) {
    const gui::FontScope mono(VALUE_FONT);
    colour_label(text, colour);
}

void right_value_label(gui::Ui& ui, gui::Rect row, std::string_view text, gui::Colour colour) {
    gui::Vec2 size;
    {
        // The row needs the size before the label is drawn, so the text is measured in the font
        // that mono_value_label uses.
        const gui::FontScope mono(VALUE_FONT);
        const ImVec2 s = ImGui::CalcTextSize(text.data(), text.data() + text.size());
        size = {s.x, s.y};
    }
    gui::Row layout(ui, gui::Row::Direction::RightToLeft, row, 0.0f);
    layout.place(size);
    mono_value_label(ui, text, colour);
}

}  // namespace kestruneplayer::ui
