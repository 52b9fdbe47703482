#pragma once
// The pointer, buttons, keys, characters and wheel as the desktop reported
// them, in order, handed to ImGui a frame's worth at a time. ImGui only
// reads states when a frame starts: when a frame is slow, a press, the
// moves after it and its release, or a click on a field and the keys typed
// into it, arrive together, and read at once ImGui would see the release
// without the press, the press where the pointer went afterwards, or the
// text typed before the field had the keyboard. Each frame takes events up
// to the first one that the frame's earlier events must be answered
// before: the next change of a button or a key already changed, a move or
// a key after a press or release, a release after moves with the button
// held, a click after typing, a character after a key that types nothing.
// The rest wait for the next frame, which the window draws at once.
//
//   queue.move({x, y}); queue.button(0, true); ...   // between frames
//   queue.deliver(ctx);                              // before begin_frame

#include <array>
#include <cstdint>
#include <deque>
#include <optional>

#include "platform/gui/context.hpp"
#include "platform/gui/geometry.hpp"
#include "platform/gui/key_events.hpp"

namespace ks_platform::gui {

class InputQueue {
  public:
    static constexpr int BUTTONS = 5;

    // The pointer went to `p` (in ImGui's coordinates), or left the window.
    void move(Pos2 p);
    void leave();
    void button(int button, bool down);
    // A key went down (or repeats while held: `down` again) or up. `key`
    // indexes ImGui's table of keys held down (GLFW's key numbers); a
    // press or repeat also reaches the layer's key events as `event`.
    void key(int key, bool down, KeyEvent event);
    void character(char32_t c);
    void wheel(WheelEvent event);

    bool empty() const { return events_.empty(); }

    // Writes this frame's share of the events into ImGuiIO (pointer,
    // buttons, keys held, modifiers, characters) and the layer's key and
    // wheel queues; the rest wait. The pointer is given to ImGui where this
    // share of the events left it (out of the window after a `leave`), and
    // left as it is when no event has said where it is. Whether the pointer
    // is in the window is told by the events in their order, never by the
    // window's state once the whole poll is read: a click followed by the
    // pointer leaving, read in one go, is seen where it was made.
    void deliver(Context& ctx);

  private:
    enum class Kind : std::uint8_t { Move, Button, Key, Char, Wheel };
    struct Event {
        Kind kind = Kind::Move;
        Pos2 at{};
        int code = 0;  // the button, the key or the character
        bool down = false;
        KeyEvent press{};
        WheelEvent wheel{};
    };

    // A widget asked for the keyboard in the last frame.
    static bool focus_coming();

    std::deque<Event> events_;
    bool waited_for_focus_ = false;
    std::optional<Pos2> pointer_;
    std::array<bool, BUTTONS> buttons_{};
};

}  // namespace ks_platform::gui
