#include "platform/gui/input_queue.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <vector>

namespace ks_platform::gui {

namespace {

// GLFW's numbers of the modifier keys.
constexpr int LEFT_SHIFT = 340;
constexpr int LEFT_CONTROL = 341;
constexpr int LEFT_ALT = 342;
constexpr int LEFT_SUPER = 343;
constexpr int RIGHT_SHIFT = 344;
constexpr int RIGHT_CONTROL = 345;
constexpr int RIGHT_ALT = 346;
constexpr int RIGHT_SUPER = 347;

constexpr int KEYS = static_cast<int>(sizeof(ImGuiIO::KeysDown) / sizeof(bool));

bool modifier(int key) {
    return key >= LEFT_SHIFT && key <= RIGHT_SUPER;
}

}  // namespace

void InputQueue::move(Pos2 p) {
    events_.push_back({.kind = Kind::Move, .at = p});
}

void InputQueue::leave() {
    events_.push_back({.kind = Kind::Move, .at = {-FLT_MAX, -FLT_MAX}});
}

void InputQueue::button(int button, bool down) {
    if (button < 0 || button >= BUTTONS) return;
    events_.push_back({.kind = Kind::Button, .code = button, .down = down});
}

void InputQueue::key(int key, bool down, KeyEvent event) {
    if (key < 0 || key >= KEYS) return;
    events_.push_back({.kind = Kind::Key, .code = key, .down = down, .press = event});
}

void InputQueue::character(char32_t c) {
    events_.push_back({.kind = Kind::Char, .code = static_cast<int>(c)});
}

void InputQueue::wheel(WheelEvent event) {
    events_.push_back({.kind = Kind::Wheel, .wheel = event});
}

bool InputQueue::focus_coming() {
    const ImGuiContext* g = ImGui::GetCurrentContext();
    return g != nullptr && g->NavMoveSubmitted && (g->NavMoveFlags & ImGuiNavMoveFlags_FocusApi) != 0;
}

void InputQueue::deliver(Context& ctx) {
    ImGuiIO& io = ImGui::GetIO();
    // A field asked for the keyboard in the last frame (a name editor that
    // opens, a search that Ctrl+F focuses): it takes it in this frame, and
    // what is typed in the frame a field becomes active is lost. Keys and
    // characters wait for the next one, a frame at most, so that a field
    // that keeps asking cannot hold the keyboard.
    const bool keys_wait = focus_coming() && !waited_for_focus_;
    waited_for_focus_ = keys_wait;
    unsigned buttons_changed = 0;  // a bit per button
    std::vector<int> keys_changed;
    bool moved = false;
    bool wheeled = false;
    bool typed = false;
    // A key went down that types nothing (Enter, Backspace, a shortcut):
    // text typed after it is for what the key leads to.
    bool command = false;
    // A key other than a modifier went down: the modifiers stay as they
    // are for it, whose release the person's fingers may have beaten.
    bool pressed = false;
    while (!events_.empty()) {
        const Event e = events_.front();
        const bool keyed = !keys_changed.empty();
        bool take = true;
        switch (e.kind) {
            case Kind::Move:
                // A press is seen where it happened, a release where the
                // pointer let go, and keys act where the pointer was.
                take = buttons_changed == 0 && !wheeled && !keyed && !typed;
                if (take) {
                    pointer_ = e.at;
                    moved = true;
                }
                break;
            case Kind::Button: {
                const unsigned bit = 1u << e.code;
                // Moves with a button held are a drag: the widget dragged
                // sees where they went before it sees the release.
                const bool held = std::ranges::find(buttons_, true) != buttons_.end();
                take = (buttons_changed & bit) == 0 && !wheeled && !keyed && !typed &&
                       !(moved && held);
                if (take) {
                    if (buttons_[e.code] != e.down) buttons_changed |= bit;
                    buttons_[e.code] = e.down;
                }
                break;
            }
            case Kind::Key:
                take = !keys_wait && buttons_changed == 0 &&
                       std::ranges::find(keys_changed, e.code) == keys_changed.end() &&
                       !(pressed && modifier(e.code));
                if (take) {
                    io.KeysDown[e.code] = e.down;
                    keys_changed.push_back(e.code);
                    if (e.down && !modifier(e.code)) pressed = true;
                    if (e.down) {
                        push_key_event(ctx, e.press);
                        // A key that types its character is followed by it.
                        const bool types = events_.size() > 1 && events_[1].kind == Kind::Char &&
                                           !e.press.ctrl && !e.press.alt;
                        command = command || (!modifier(e.code) && !types);
                    }
                }
                break;
            case Kind::Char:
                take = !keys_wait && buttons_changed == 0 && !command;
                if (take) {
                    io.AddInputCharacter(static_cast<unsigned>(e.code));
                    typed = true;
                }
                break;
            case Kind::Wheel:
                take = buttons_changed == 0 && !keyed && !typed;
                if (take) {
                    ctx.push_wheel(e.wheel);
                    wheeled = true;
                }
                break;
        }
        if (!take) break;
        events_.pop_front();
    }
    for (int b = 0; b < BUTTONS; ++b) io.MouseDown[b] = buttons_[b];
    if (pointer_) io.MousePos = {pointer_->x, pointer_->y};
    io.KeyCtrl = io.KeysDown[LEFT_CONTROL] || io.KeysDown[RIGHT_CONTROL];
    io.KeyShift = io.KeysDown[LEFT_SHIFT] || io.KeysDown[RIGHT_SHIFT];
    io.KeyAlt = io.KeysDown[LEFT_ALT] || io.KeysDown[RIGHT_ALT];
    io.KeySuper = io.KeysDown[LEFT_SUPER] || io.KeysDown[RIGHT_SUPER];
}

}  // namespace ks_platform::gui
