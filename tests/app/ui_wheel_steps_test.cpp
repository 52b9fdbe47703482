// Wheel steps of a control under the pointer: units, the remainder kept
// between frames, saturation, and the wheel taken from the area around.

#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "app/ui/wheel_steps.hpp"
#include "common/ui_fixture.hpp"

namespace gui = ks_platform::gui;
using kestruneplayer::ui::wheel_steps;

namespace {

// A 100 × 40 control at the top left of the area.
struct Control {
    std::int32_t operator()(gui::Ui& ui) const {
        const gui::Response r = ui.allocate_exact_size({100, 40}, gui::Sense::click_and_drag());
        return wheel_steps(ui, r);
    }
};

struct Event {
    float delta;
    gui::WheelUnit unit;
};

// Runs one frame per event over the control and returns the steps seen.
std::vector<std::int32_t> steps_of(ks_test::UiFixture& ui, const std::vector<Event>& events) {
    std::vector<std::int32_t> out;
    for (const Event& e : events) {
        ui.wheel(e.delta, e.unit);
        out.push_back(ui.frame(Control{}));
    }
    return out;
}

constexpr auto P = gui::WheelUnit::Point;
constexpr auto L = gui::WheelUnit::Line;

}  // namespace

TEST(WheelSteps, CountsLinesAndPagesWholeAndPointsByForty) {
    struct Case {
        const char* what;
        std::vector<Event> events;
        std::vector<std::int32_t> steps;
    };
    const Case cases[] = {
        {"40 points", {{40, P}}, {1}},
        {"three touchpad events of 15 points", {{15, P}, {15, P}, {15, P}}, {0, 0, 1}},
        // 45 points left 0.125 of a step: 35 more make exactly one.
        {"the remainder counts toward the next step", {{15, P}, {15, P}, {15, P}, {35, P}},
         {0, 0, 1, 1}},
        {"a notch of one line", {{1, L}}, {1}},
        {"a notch of minus two lines", {{-2, L}}, {-2}},
        {"a page", {{1, gui::WheelUnit::Page}}, {1}},
        // Down 50 points leaves −0.25; up 10 brings it to 0, so 39 more stay
        // below a step and two more make it.
        {"down then up", {{-50, P}, {10, P}, {39, P}, {2, P}}, {-1, 0, 0, 1}},
        {"lines and points mixed", {{1, L}, {20, P}, {20, P}}, {1, 0, 1}},
    };
    for (const Case& c : cases) {
        ks_test::UiFixture ui;
        ui.move_to({50, 20});
        ui.frame(Control{});
        EXPECT_EQ(steps_of(ui, c.events), c.steps) << c.what;
    }
}

TEST(WheelSteps, SeveralEventsOfOneFrameAddUp) {
    ks_test::UiFixture ui;
    ui.move_to({50, 20});
    ui.frame(Control{});
    ui.wheel(30, P);
    ui.wheel(30, P);
    ui.wheel(1, L);
    EXPECT_EQ(ui.frame(Control{}), 2);  // 0.75 + 0.75 + 1, 0.5 left
    ui.wheel(20, P);
    EXPECT_EQ(ui.frame(Control{}), 1);
}

TEST(WheelSteps, ANotHoveredControlGetsNothingAndKeepsItsRemainder) {
    ks_test::UiFixture ui;
    ui.move_to({50, 20});
    ui.frame(Control{});
    EXPECT_EQ(steps_of(ui, {{30, P}}), std::vector<std::int32_t>{0});
    ui.move_to({500, 500});
    ui.frame(Control{});
    EXPECT_EQ(steps_of(ui, {{5, L}}), std::vector<std::int32_t>{0});
    // Back over it, the 0.75 left from before still counts.
    ui.move_to({50, 20});
    ui.frame(Control{});
    EXPECT_EQ(steps_of(ui, {{10, P}}), std::vector<std::int32_t>{1});
}

TEST(WheelSteps, HugeMovementsSaturateAndNotANumberGivesNothing) {
    ks_test::UiFixture ui;
    ui.move_to({50, 20});
    ui.frame(Control{});
    EXPECT_EQ(steps_of(ui, {{3e9f, L}}), std::vector<std::int32_t>{
                                             std::numeric_limits<std::int32_t>::max()});
    EXPECT_EQ(steps_of(ui, {{-3e9f, L}}), std::vector<std::int32_t>{
                                              std::numeric_limits<std::int32_t>::min()});
    EXPECT_EQ(steps_of(ui, {{std::nanf(""), L}}), std::vector<std::int32_t>{0});
    EXPECT_EQ(steps_of(ui, {{std::numeric_limits<float>::infinity(), L}}),
              std::vector<std::int32_t>{std::numeric_limits<std::int32_t>::max()});
    // Nothing odd is left behind: the next notch is one step again.
    EXPECT_EQ(steps_of(ui, {{1, L}}), std::vector<std::int32_t>{1});
}

// A scrolling child area with a stepped control at its top left.
struct ScrollArea {
    float* scroll_y;
    std::int32_t* steps;
    void operator()(gui::Ui&) const {
        ImGui::BeginChild("scroller", {300, 200}, false);
        gui::Ui inner;
        *steps += Control{}(inner);
        ImGui::Dummy({10, 2000});
        *scroll_y = ImGui::GetScrollY();
        ImGui::EndChild();
    }
};

TEST(WheelSteps, TheAreaAroundAHoveredControlDoesNotScroll) {
    ks_test::UiFixture ui;
    float scroll = 0.0f;
    std::int32_t steps = 0;
    ScrollArea area{&scroll, &steps};
    ui.move_to({50, 20});
    // The first hovered frame takes the wheel though it has no events.
    ui.frame(area);
    ui.wheel(-1, L);
    ui.frames(2, area);
    ui.wheel(-3, L);
    ui.frames(2, area);
    EXPECT_EQ(steps, -4);
    EXPECT_EQ(scroll, 0.0f);

    ui.move_to({200, 150});
    ui.frame(area);
    ui.wheel(-1, L);
    ui.frames(2, area);
    EXPECT_GT(scroll, 0.0f);
    EXPECT_EQ(steps, -4);
}
