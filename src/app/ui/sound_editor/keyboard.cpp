// The strip at the editor's foot: the pitch and mod wheels, the octave
// buttons and the keyboard played with the pointer.

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "app/machines/rack_state.hpp"
#include "app/sounds/editor_geometry.hpp"
#include "app/sounds/keyboard.hpp"
#include "app/ui/sound_editor/sound_editor.hpp"
#include "app/ui/sound_editor/widgets.hpp"
#include "core/text.hpp"

namespace kestruneplayer::ui::sound_editor {

using ks_core::text::translate;

// Draws the strip and plays it in one pass: values and keys are changed directly in the rack, and
// `held_key` is what carries a sounding note from one frame to the next.
void keyboard_strip(Ed& e, gui::Rect S) {
    const gui::Painter p = e.painter();
    p.rect(S, 6.0f, PANEL, {1.0f, EDGE});
    const float x0 = S.min.x, T = S.min.y + 6.0f, B = S.max.y - 6.0f;
    const std::string name = machine_display_name(e.m);
    // The wheels.
    for (int i = 0; i < 2; ++i) {
        const gui::Rect box{{x0 + 6.0f + 30.0f * static_cast<float>(i), T},
                            {x0 + 30.0f + 30.0f * static_cast<float>(i), T + 60.0f}};
        const char* wheel = i == 0 ? "PITCH" : "MOD";
        gui::Response r = e.ui.interact(box, e.ui.make_id(wheel), gui::Sense::click_and_drag());
        e.ui.ctx().describe({r.id, gui::WidgetKind::Slider, name + " " + wheel, true, std::nullopt, std::nullopt, box});
        r.on_hover_text(translate(i == 0 ? "Pitch bend (it springs back)" : "Mod wheel"));
        const bool held = (r.dragged || r.clicked) && r.interact_pointer_pos;
        if (held) {
            // Height over the wheel's foot as 0 to 1, clamped because a drag may leave the box. 15
            // points up gives 0.25, which sets the mod wheel to 0.25 and the bend to -0.5.
            const float u = std::clamp((T + 60.0f - r.interact_pointer_pos->y) / 60.0f, 0.0f, 1.0f);
            if (i == 0)
                sounds::set_pitch_bend(e.rack, e.m, 2.0f * u - 1.0f);
            else
                sounds::set_mod_wheel(e.rack, e.m, u);
        }
        // Without a drag the bend goes back to 0, which also undoes a mere click in the same
        // frame. The mod wheel stays where it was put.
        if (i == 0 && !r.dragged) sounds::set_pitch_bend(e.rack, e.m, 0.0f);
        // Read back from the rack after the changes above, so the bar shows the value in force.
        const float v = i == 0 ? sounds::pitch_bend(e.rack, e.m) : sounds::mod_wheel(e.rack, e.m);
        const float pos = i == 0 ? (v + 1.0f) / 2.0f : v;
        p.rect(box, 4.0f, WELL, {1.0f, EDGE});
        const float y = T + 60.0f - 60.0f * std::clamp(pos, 0.0f, 1.0f);
        p.rect_filled({{box.min.x + 2.0f, y - 3.0f}, {box.max.x - 2.0f, y + 3.0f}}, 2.0f, e.accent);
        p.text({box.center().x, B}, gui::Align2::center_bottom(), wheel, {gui::SEMIBOLD, 7.5f}, GREY);
    }
    // The octave.
    if (fixed_pill(e, gui::Rect::from_min_size({x0 + 70.0f, T}, {24.0f, 20.0f}), "\u2212", false, e.accent,
                   "An octave down")
            .clicked)
        e.st.octave = std::max(e.st.octave - 1, sounds::OCTAVE_LOW);
    if (fixed_pill(e, gui::Rect::from_min_size({x0 + 70.0f, T + 24.0f}, {24.0f, 20.0f}), "+", false, e.accent,
                   "An octave up")
            .clicked)
        e.st.octave = std::min(e.st.octave + 1, sounds::OCTAVE_HIGH);
    p.text({x0 + 82.0f, B}, gui::Align2::center_bottom(), sounds::base_note_name(e.st.octave), {gui::SEMIBOLD, 8.0f},
           GREY);
    // The keys.
    const sounds::KeyboardLayout k = sounds::keyboard_layout(x0, S.max.x, T, B, e.st.octave);
    const gui::Rect area{{k.left, k.top}, {k.right, k.bottom}};
    gui::Response keys = e.ui.interact(area, e.ui.make_id("keys"), gui::Sense::click_and_drag());
    e.ui.ctx().describe({keys.id, gui::WidgetKind::Other, name + " keyboard", true, std::nullopt, std::nullopt, area});
    keys.on_hover_text(translate("Play the sound (lower on a key: harder)"));
    // The key held when the frame began; a key pressed further down lights up in the next one.
    const auto held = e.st.held_key;
    for (std::size_t j = 0; j < k.whites; ++j) {
        const int note = sounds::white_note(k, j);
        const gui::Rect r = sounds::white_rect(k, j);
        p.rect(r, 2.0f, held && *held == note ? e.accent : gui::Colour{216, 216, 216, 255}, {1.0f, EDGE});
        // Marks each C with its octave, counting note 60 as C4.
        if (note % 12 == 0)
            p.text({r.center().x, B - 3.0f}, gui::Align2::center_bottom(), "C" + std::to_string(note / 12 - 1),
                   {gui::SEMIBOLD, 7.5f}, gui::Colour{80, 80, 80, 255});
    }
    // Drawn after the white keys, which they overlap.
    for (const auto& b : sounds::black_keys(k))
        p.rect(b.rect, 2.0f, held && *held == b.note ? e.accent : gui::Colour{26, 26, 26, 255}, {1.0f, EDGE});
    // Playing.
    const bool down = ImGui::IsMouseDown(ImGuiMouseButton_Left);
    // The button counts wherever the pointer is, so letting go outside the strip also ends the
    // note.
    if (!down) {
        if (e.st.held_key) sounds::release_key(e.rack, e.m, *e.st.held_key);
        e.st.held_key.reset();
        return;
    }
    // A note can only start with a press on the keys; a button pressed elsewhere and dragged in
    // plays nothing. Once a key is held the pointer may slide on to others.
    const bool pressed_here = keys.hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left);
    const auto pointer = e.ui.pointer_pos();
    if ((e.st.held_key || pressed_here) && pointer) {
        const auto note = sounds::key_at(k, *pointer);
        // Off the keys the held note sounds on, and staying on the same key does not strike it
        // again.
        if (!note || (e.st.held_key && *e.st.held_key == *note)) return;
        // One key sounds at a time: sliding from 60 to 62 releases 60, presses 62 and then
        // remembers 62 for the release to come.
        if (e.st.held_key) sounds::release_key(e.rack, e.m, *e.st.held_key);
        const auto n = static_cast<std::uint8_t>(*note);
        sounds::press_key(e.rack, e.m, n, sounds::key_velocity(k, pointer->y));
        e.st.held_key = n;
    }
}

}  // namespace kestruneplayer::ui::sound_editor
