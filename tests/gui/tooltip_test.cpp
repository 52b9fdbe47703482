// Tooltips stay whole inside the window: where one goes beside the pointer
// near each edge and corner, how wide its lines may run in a narrow window,
// and a long hover text shown near the right and bottom edges in headless
// frames, wrapped onto more lines and inside the window from its first
// frame on, a later hover text of the same frame replacing an earlier one.

#include "platform/gui/tooltip.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <string>
#include <string_view>

#include "common/ui_fixture.hpp"
#include "platform/gui/ui.hpp"

namespace {

namespace gui = ks_platform::gui;

constexpr gui::Rect SCREEN{{0.0f, 0.0f}, {800.0f, 600.0f}};

// The tooltip window drawn in the last frame, if any.
const ImGuiWindow* shown_tooltip() {
    const ImGuiWindow* found = nullptr;
    for (const ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if (w->Active && !w->Hidden && (w->Flags & ImGuiWindowFlags_Tooltip) != 0) found = w;
    return found;
}

constexpr std::string_view LONG_TEXT =
    "Chaque deck joue à -14 LUFS ; désactivé, les morceaux jouent tels quels, et ceci continue "
    "assez longtemps pour ne tenir sur aucune ligne d'une petite fenêtre";

}  // namespace

TEST(Tooltip, GoesBesideThePointerAndMovesInsideTheEdges) {
    struct Case {
        const char* name;
        gui::Pos2 pointer;
        gui::Vec2 size;
        gui::Pos2 want;
    };
    const Case cases[] = {
        {"room everywhere", {100, 100}, {200, 40}, {116, 122}},
        {"near the right edge: moved left", {700, 100}, {200, 40}, {596, 122}},
        {"near the bottom: above the pointer", {100, 580}, {200, 40}, {116, 532}},
        {"the bottom-right corner", {790, 590}, {200, 40}, {596, 542}},
        {"taller than the room above: at the top", {100, 30}, {200, 590}, {116, 4}},
        {"wider than the window: its left edge inside", {300, 100}, {900, 40}, {4, 122}},
        {"a window not at the origin", {1010, 20}, {100, 30}, {996, 42}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const gui::Rect screen = c.pointer.x > 900 ? gui::Rect{{900, 0}, {1100, 400}} : SCREEN;
        const gui::Pos2 at = gui::tooltip_position(c.pointer, c.size, screen);
        EXPECT_EQ(at, c.want);
        if (c.size.x <= screen.width() - 8 && c.size.y <= screen.height() - 8) {
            EXPECT_GE(at.x, screen.min.x);
            EXPECT_GE(at.y, screen.min.y);
            EXPECT_LE(at.x + c.size.x, screen.max.x);
            EXPECT_LE(at.y + c.size.y, screen.max.y);
        }
    }
}

TEST(Tooltip, LinesWrapAtTheWidestOrWhatTheWindowHolds) {
    EXPECT_EQ(gui::tooltip_wrap_width(1440, 8), gui::TOOLTIP_WIDTH);
    // 300 less the margins (4 each side) and the padding (8 each side).
    EXPECT_EQ(gui::tooltip_wrap_width(300, 8), 276.0f);
    EXPECT_EQ(gui::tooltip_wrap_width(10, 8), 1.0f);
}

// A long text hovered near the right edge and then near the bottom of a
// narrow window: wrapped onto more lines no wider than the window holds,
// the whole tooltip inside the window on every frame it shows.
TEST(Tooltip, ALongHoverTextWrapsAndStaysInsideTheWindow) {
    ks_test::UiFixture ui({360.0f, 300.0f});
    const float line = ImGui::GetTextLineHeight();
    const auto draw = [&](gui::Ui& u) {
        const gui::Rect area = u.available_rect();
        u.interact(area, u.make_id("area"), gui::Sense::hover()).on_hover_text(LONG_TEXT);
    };
    for (const gui::Pos2 pointer : {gui::Pos2{350, 40}, gui::Pos2{340, 290}, gui::Pos2{5, 5}}) {
        SCOPED_TRACE(pointer.x);
        ui.move_to(pointer);
        bool seen = false;
        for (int frame = 0; frame < 3; ++frame) {
            ui.frame(draw);
            const ImGuiWindow* tip = shown_tooltip();
            if (tip == nullptr) continue;
            seen = true;
            const ImRect r = tip->Rect();
            EXPECT_GE(r.Min.x, 0.0f) << "frame " << frame;
            EXPECT_GE(r.Min.y, 0.0f) << "frame " << frame;
            EXPECT_LE(r.Max.x, 360.0f) << "frame " << frame;
            EXPECT_LE(r.Max.y, 300.0f) << "frame " << frame;
            // Wrapped: several lines, none past the window.
            EXPECT_GT(tip->ContentSize.y, 2.5f * line);
            EXPECT_LE(tip->ContentSize.x, gui::tooltip_wrap_width(360.0f, tip->WindowPadding.x));
        }
        EXPECT_TRUE(seen);
        ui.leave();
        ui.frames(2, draw);
    }
}

// A short text keeps one line; shown twice in a frame, the later text is
// the one shown.
TEST(Tooltip, AShortTextKeepsOneLineAndALaterOneReplacesIt) {
    ks_test::UiFixture ui({800.0f, 600.0f});
    ui.move_to({100, 100});
    const auto draw = [&](gui::Ui&) {
        gui::show_tooltip("A much longer first text that is replaced");
        gui::show_tooltip("Short");
    };
    ui.frames(3, draw);
    const ImGuiWindow* tip = shown_tooltip();
    ASSERT_NE(tip, nullptr);
    EXPECT_FLOAT_EQ(tip->ContentSize.y, ImGui::GetFontSize());
    EXPECT_NEAR(tip->ContentSize.x, ImGui::CalcTextSize("Short").x, 1.0f);
    EXPECT_EQ(tip->Pos.x, 116.0f);
    EXPECT_EQ(tip->Pos.y, 122.0f);
}

namespace {

int g_breaks = 0;

// Breaks at every space, counting its calls.
std::string counting_breaker(std::string_view text, float) {
    ++g_breaks;
    std::string out(text);
    for (char& c : out)
        if (c == ' ') c = '\n';
    return out;
}

struct BreakerScope {
    BreakerScope() {
        g_breaks = 0;
        gui::set_tooltip_line_breaker(&counting_breaker);
    }
    ~BreakerScope() { gui::set_tooltip_line_breaker(nullptr); }
};

}  // namespace

// A hover text shown frame after frame is broken into lines once; another
// text, another width or another font size breaks it again, and what is
// shown is always the lines of the text in front.
TEST(Tooltip, TheSameTextIsBrokenIntoLinesOnceAndAgainWhenAnythingChanges) {
    const BreakerScope scope;
    ks_test::UiFixture ui({800.0f, 600.0f});
    ui.move_to({100, 100});
    std::string text = "one two three";
    float size = 13.0f;
    const auto draw = [&](gui::Ui&) {
        const gui::FontScope font(gui::FontId{gui::PROPORTIONAL, size});
        gui::show_tooltip(text);
    };
    const float line = ImGui::GetTextLineHeight();
    ui.frames(4, draw);
    EXPECT_EQ(g_breaks, 1);
    const ImGuiWindow* tip = shown_tooltip();
    ASSERT_NE(tip, nullptr);
    EXPECT_NEAR(tip->ContentSize.y, 3.0f * line, 1.0f);

    text = "one two";
    ui.frames(3, draw);
    EXPECT_EQ(g_breaks, 2);
    tip = shown_tooltip();
    ASSERT_NE(tip, nullptr);
    EXPECT_NEAR(tip->ContentSize.y, 2.0f * line, 1.0f);
    const float two_lines = tip->ContentSize.y;

    size = 26.0f;
    ui.frames(3, draw);
    EXPECT_EQ(g_breaks, 3);
    tip = shown_tooltip();
    ASSERT_NE(tip, nullptr);
    EXPECT_GT(tip->ContentSize.y, 1.5f * two_lines);
}
