// The window's input queue, driven headless: what a slow frame's poll reads
// in one go (a press, the moves after it and its release; a click on a
// field, Ctrl+A, typed text and Enter; a key pressed twice) reaches ImGui
// over as many frames as its order needs, and widgets see what a person
// did: a drag from where the press was to where the pointer let go, the
// typed text replacing the field's, every key press.

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/ui_fixture.hpp"
#include "platform/gui/input_queue.hpp"
#include "platform/gui/key_events.hpp"
#include "platform/gui/ui.hpp"

namespace gui = ks_platform::gui;
using gui::Pos2;
using gui::Rect;
using gui::Response;
using gui::Sense;

namespace {

// GLFW's numbers of the keys the tests type (the window's keys).
constexpr int KEY_A = 65;
constexpr int KEY_B = 66;
constexpr int KEY_C = 67;
constexpr int KEY_BACKSPACE = 259;
constexpr int KEY_LEFT_CONTROL = 341;

// A text field a click of Queued::click_text_field lands in.
void text_field(char* text, std::size_t size) {
    ImGui::SetCursorScreenPos({20.0f, 20.0f});
    ImGui::SetNextItemWidth(300.0f);
    ImGui::InputText("##text", text, size);
}

struct Queued {
    ks_test::UiFixture ui;
    gui::InputQueue queue;

    Queued() {
        // ImGui finds the keys it acts on by the window's numbers.
        ImGuiIO& io = ImGui::GetIO();
        io.KeyMap[ImGuiKey_A] = KEY_A;
        io.KeyMap[ImGuiKey_Enter] = gui::KEY_ENTER;
        io.KeyMap[ImGuiKey_Backspace] = KEY_BACKSPACE;
    }

    // Frames until the queue is empty and one more: how many.
    template <typename F>
    int run(F&& draw) {
        int frames = 0;
        do {
            queue.deliver(ui.ctx());
            ui.frame(draw);
            ++frames;
        } while (!queue.empty() && frames < 100);
        ui.frame(draw);
        return frames;
    }

    // A click on the field `text_field` draws, after its text.
    void click_text_field() {
        queue.move({100.0f, 28.0f});
        queue.button(0, true);
        queue.button(0, false);
    }

    // A key's press and release, with its character when it types one.
    void tap(int key, std::optional<char32_t> c = std::nullopt, bool ctrl = false) {
        queue.key(key, true, {.key = key, .physical = key, .ctrl = ctrl});
        if (c) queue.character(*c);
        queue.key(key, false, {.key = key, .physical = key, .ctrl = ctrl});
    }
};

}  // namespace

TEST(InputQueue, APressTheMovesAfterItAndItsReleaseReadInOneGoMakeADragFromWhereThePressWas) {
    Queued q;
    q.queue.move({300.0f, 300.0f});
    q.run([](gui::Ui&) {});
    // The whole drag arrives before the next frame.
    q.queue.move({120.0f, 120.0f});
    q.queue.button(0, true);
    q.queue.move({120.0f, 150.0f});
    q.queue.move({125.0f, 180.0f});
    q.queue.button(0, false);
    q.queue.move({400.0f, 400.0f});

    std::optional<Pos2> started_at;
    std::optional<Pos2> dragged_to;
    bool stopped = false;
    const int frames = q.run([&](gui::Ui& ui) {
        ui.allocate_exact_size({100.0f, 100.0f}, Sense::hover());
        const Response r = ui.interact(Rect::from_min_size({100.0f, 100.0f}, {40.0f, 40.0f}),
                                       ui.make_id("point"), Sense::click_and_drag());
        if (r.drag_started) started_at = r.interact_pointer_pos;
        if (r.dragged && !r.drag_started) dragged_to = r.interact_pointer_pos;
        stopped = stopped || r.drag_stopped;
    });
    ASSERT_TRUE(started_at) << "the press was not seen on the area";
    EXPECT_EQ(started_at->x, 120.0f);
    EXPECT_EQ(started_at->y, 120.0f);
    ASSERT_TRUE(dragged_to) << "no frame saw the pointer carried with the button held";
    EXPECT_EQ(dragged_to->x, 125.0f);
    EXPECT_EQ(dragged_to->y, 180.0f);
    EXPECT_TRUE(stopped);
    EXPECT_LE(frames, 4) << "no more frames than the order needs";
    EXPECT_EQ(ImGui::GetIO().MousePos.x, 400.0f);
}

TEST(InputQueue, AClickOnAFieldCtrlATypedTextAndEnterReadInOneGoReplaceTheFieldsText) {
    Queued q;
    char text[64] = "old name.nml";
    bool entered = false;
    const auto field = [&](gui::Ui&) {
        ImGui::SetCursorScreenPos({20.0f, 20.0f});
        ImGui::SetNextItemWidth(300.0f);
        if (ImGui::InputText("##name", text, sizeof text, ImGuiInputTextFlags_EnterReturnsTrue))
            entered = true;
    };
    q.queue.move({200.0f, 10.0f});
    q.run(field);

    // The click, Ctrl+A, "abc" and Enter, as xdotool sends them, before the
    // next frame.
    q.queue.move({100.0f, 28.0f});
    q.queue.button(0, true);
    q.queue.button(0, false);
    q.queue.key(KEY_LEFT_CONTROL, true, {.key = KEY_LEFT_CONTROL, .physical = KEY_LEFT_CONTROL});
    q.tap(KEY_A, std::nullopt, true);
    q.queue.key(KEY_LEFT_CONTROL, false, {.key = KEY_LEFT_CONTROL, .physical = KEY_LEFT_CONTROL});
    q.tap(KEY_A, U'a');
    q.tap(KEY_B, U'b');
    q.tap(KEY_C, U'c');
    q.tap(gui::KEY_ENTER);
    q.run(field);
    EXPECT_EQ(std::string_view(text), "abc");
    EXPECT_TRUE(entered) << "Enter did not reach the field";
}

// A name editor that opens for typing asks for the keyboard as it is first
// drawn and takes it a frame later; Ctrl+A and a new name typed before then
// all reach it (the first letter was lost in the frame the field took it).
TEST(InputQueue, TextTypedWhileAFieldTakesTheKeyboardReachesTheField) {
    constexpr int KEY_LEFT_SHIFT = 340;
    Queued q;
    std::string text = "Road trip";
    bool shown = false;
    const auto editor = [&](gui::Ui&) {
        if (!shown) return;
        ImGui::SetCursorScreenPos({20.0f, 20.0f});
        const ImGuiID id = ImGui::GetID("##name");
        const ImGuiContext& g = *GImGui;
        if (g.ActiveId != id && g.ActiveIdPreviousFrame != id) ImGui::SetKeyboardFocusHere();
        ImGui::SetNextItemWidth(300.0f);
        ImGui::InputText("##name", &text);
    };
    q.run(editor);
    shown = true;
    q.queue.key(KEY_LEFT_CONTROL, true, {.key = KEY_LEFT_CONTROL, .physical = KEY_LEFT_CONTROL});
    q.tap(KEY_A, std::nullopt, true);
    q.queue.key(KEY_LEFT_CONTROL, false, {.key = KEY_LEFT_CONTROL, .physical = KEY_LEFT_CONTROL});
    for (const char c : std::string_view("Night drive")) {
        const bool upper = c >= 'A' && c <= 'Z';
        const int key = c == ' ' ? 32 : (upper ? c : c - 32);
        if (upper) q.queue.key(KEY_LEFT_SHIFT, true, {.key = KEY_LEFT_SHIFT, .physical = KEY_LEFT_SHIFT});
        q.queue.key(key, true, {.key = key, .physical = key, .shift = upper});
        q.queue.character(static_cast<char32_t>(c));
        q.queue.key(key, false, {.key = key, .physical = key, .shift = upper});
        if (upper) q.queue.key(KEY_LEFT_SHIFT, false, {.key = KEY_LEFT_SHIFT, .physical = KEY_LEFT_SHIFT});
    }
    q.run(editor);
    EXPECT_EQ(text, "Night drive");
}

// A widget that asks for the keyboard every frame and never takes it (no
// field follows the request) holds the keys a frame at a time at most.
TEST(InputQueue, AWidgetThatKeepsAskingForTheKeyboardDoesNotHoldTheKeys) {
    Queued q;
    int presses = 0;
    const auto asking = [&](gui::Ui&) {
        ImGui::SetKeyboardFocusHere();
        for (const gui::KeyEvent& e : gui::key_events(q.ui.ctx())) presses += e.key == KEY_B;
    };
    q.run(asking);
    for (int i = 0; i < 3; ++i) q.tap(KEY_B, U'b');
    const int frames = q.run(asking);
    EXPECT_EQ(presses, 3);
    // Without the asking the same keys take half as many frames.
    Queued plain;
    plain.run([](gui::Ui&) {});
    for (int i = 0; i < 3; ++i) plain.tap(KEY_B, U'b');
    EXPECT_LE(frames, 2 * plain.run([](gui::Ui&) {}) + 1);
}

TEST(InputQueue, AKeyPressedTwiceInOneGoActsTwiceAndReachesTheLayerTwice) {
    Queued q;
    char text[64] = "abcd";
    q.click_text_field();
    q.tap(KEY_BACKSPACE);
    q.tap(KEY_BACKSPACE);
    int presses = 0;
    q.run([&](gui::Ui&) {
        text_field(text, sizeof text);
        for (const gui::KeyEvent& e : gui::key_events(q.ui.ctx())) presses += e.key == KEY_BACKSPACE;
    });
    // The click put the cursor after the text.
    EXPECT_EQ(std::string_view(text), "ab");
    EXPECT_EQ(presses, 2);
}

// Ctrl went down in one poll; the next reads Backspace's press, then Ctrl's
// release (the fingers let go of Ctrl first), then Backspace's: the press
// still acts with Ctrl, taking a word.
TEST(InputQueue, AModifierLetGoRightAfterAKeysPressStillHoldsForThatPress) {
    Queued q;
    char text[64] = "ab cd";
    q.click_text_field();
    const auto field = [&](gui::Ui&) { text_field(text, sizeof text); };
    q.run(field);
    q.queue.key(KEY_LEFT_CONTROL, true, {.key = KEY_LEFT_CONTROL, .physical = KEY_LEFT_CONTROL});
    q.run(field);
    q.queue.key(KEY_BACKSPACE, true, {.key = KEY_BACKSPACE, .physical = KEY_BACKSPACE, .ctrl = true});
    q.queue.key(KEY_LEFT_CONTROL, false,
                {.key = KEY_LEFT_CONTROL, .physical = KEY_LEFT_CONTROL, .ctrl = true});
    q.queue.key(KEY_BACKSPACE, false, {.key = KEY_BACKSPACE, .physical = KEY_BACKSPACE});
    q.run(field);
    EXPECT_EQ(std::string_view(text), "ab ");
    EXPECT_FALSE(ImGui::GetIO().KeyCtrl);
}

TEST(InputQueue, AQuickDoubleClickReadInOneGoIsADoubleClick) {
    Queued q;
    q.queue.move({50.0f, 50.0f});
    for (int i = 0; i < 2; ++i) {
        q.queue.button(0, true);
        q.queue.button(0, false);
    }
    int clicks = 0;
    bool double_clicked = false;
    q.run([&](gui::Ui&) {
        clicks += ImGui::GetIO().MouseClicked[0];
        double_clicked = double_clicked || ImGui::GetIO().MouseDoubleClicked[0];
    });
    EXPECT_EQ(clicks, 2);
    EXPECT_TRUE(double_clicked);
}

TEST(InputQueue, APointerThatLeftTheWindowHoversNothing) {
    Queued q;
    bool hovered = false;
    const auto box = [&](gui::Ui& ui) {
        hovered = ui.interact(Rect::from_min_size({100.0f, 100.0f}, {40.0f, 40.0f}),
                              ui.make_id("box"), Sense::click_only())
                      .hovered;
    };
    q.queue.move({120.0f, 120.0f});
    q.run(box);
    EXPECT_TRUE(hovered);
    q.queue.leave();
    q.run(box);
    EXPECT_FALSE(hovered);
}

// A slow frame's poll that ends with the pointer gone from the window (a
// quick click, then the pointer off to another window) still holds the
// click: the press and the release are seen where they happened, and only
// then does the pointer leave. A press whose release came outside is no
// click.
TEST(InputQueue, AClickReadInOneGoWithThePointerLeavingAfterItClicksWhereItWasPressed) {
    enum class Step { Press, Release, Leave };
    const struct {
        const char* what;
        std::vector<Step> steps;
        int clicks;
    } cases[] = {
        {"click, then out", {Step::Press, Step::Release, Step::Leave}, 1},
        {"press, out, release", {Step::Press, Step::Leave, Step::Release}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Queued q;
        int clicks = 0;
        bool hovered = false;
        const auto box = [&](gui::Ui& ui) {
            const Response r = ui.interact(Rect::from_min_size({100.0f, 100.0f}, {40.0f, 40.0f}),
                                           ui.make_id("box"), Sense::click_only());
            clicks += r.clicked;
            hovered = r.hovered;
        };
        q.queue.move({300.0f, 300.0f});
        q.run(box);
        q.queue.move({120.0f, 120.0f});
        for (const Step s : c.steps) {
            if (s == Step::Leave)
                q.queue.leave();
            else
                q.queue.button(0, s == Step::Press);
        }
        q.run(box);
        EXPECT_EQ(clicks, c.clicks);
        EXPECT_FALSE(hovered) << "the pointer is out of the window";
    }
}
