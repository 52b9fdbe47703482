#pragma once
// The frame's key presses in the order they came. ImGui's own key state
// only says which keys are down when the frame starts, so a press and its
// release between two frames would be lost; the window queues every press
// here and the next frame reads them all.

#include <span>

namespace ks_platform::gui {

class Context;

// Key numbers are GLFW's (they name the keys of a US layout).
inline constexpr int KEY_ESCAPE = 256;
inline constexpr int KEY_ENTER = 257;
inline constexpr int KEY_KEYPAD_ENTER = 335;

// A press of a key, or its repeat while held.
struct KeyEvent {
    int key = 0;       // the key the keyboard layout gives (letters and signs follow the layout)
    int physical = 0;  // the key at that place on the keyboard
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
};

// Queues a press for the next frame.
void push_key_event(Context& ctx, KeyEvent event);
// This frame's presses, in order.
std::span<const KeyEvent> key_events(const Context& ctx);
// Whether this frame holds a press of `key`.
bool key_pressed(const Context& ctx, int key);

}  // namespace ks_platform::gui
