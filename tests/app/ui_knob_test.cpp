// The knob driven headless: drag, Shift, wheel and double-click rules per
// style, clamping and the changed mark, the value arc, the free knob's
// identity and drag copy, hover texts and the cell it reserves.

#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/ui/knob.hpp"
#include "common/ui_fixture.hpp"
#include "core/text.hpp"
#include "ui_draw_probe.hpp"

namespace gui = ks_platform::gui;
namespace ui = kestruneplayer::ui;
using ui::KnobStyle;

namespace {

constexpr float PI = std::numbers::pi_v<float>;

// One knob of a style whose value lives in the test. Standard knobs sit at
// the top left of the area (centre (28, 18) at size 32); compact and free
// knobs are centred on (100, 100).
struct KnobDriver {
    // The tests name these fields in braces, and C++ wants designated initialisers in the order of
    // declaration, so reordering the fields breaks those calls.
    KnobStyle style = KnobStyle::Standard;
    float value = 0.5f;
    float min = 0.0f;
    float max = 1.0f;
    float def = 0.25f;
    float size = 32.0f;
    std::string_view label = "Gain";
    std::function<std::string(float)> format{};
    // What the caller does to the value between frames.
    std::function<float(float)> after{};
    gui::Response last{};

    // A standard knob is placed by the layout: 28 is half of the 56-point minimum cell width, and
    // the circle begins 2 points down. Above size 36 the cell grows to size + 20 and 28 is no
    // longer its middle.
    gui::Pos2 centre() const {
        return style == KnobStyle::Standard ? gui::Pos2{28.0f, 2.0f + size / 2.0f}
                                            : gui::Pos2{100.0f, 100.0f};
    }
    // The knob changes the driver's value in place. The centre is handed over for each style,
    // though the standard one sits in its layout cell instead. The value text is fixed and does
    // not follow the value.
    gui::Response operator()(gui::Ui& u) {
        last = ui::knob(u, ui::Knob{.value_text = "0.50",
                                    .value = value,
                                    .label = label,
                                    .caption = "LO",
                                    .format = format,
                                    .centre = {100.0f, 100.0f},
                                    .min = min,
                                    .max = max,
                                    .default_value = def,
                                    .colour = gui::Colour::hex(0xF5A524),
                                    .size = size,
                                    .style = style});
        // Runs after the knob in the same frame, so the next frame hands the knob the altered
        // value, as a caller that rounds would.
        if (after) value = after(value);
        return last;
    }
};

// Presses on the knob, moves the pointer by `dy` in one frame, releases.
float drag_by(KnobDriver& d, float dy, bool shift) {
    // A fresh fixture for each call keeps a held button, Shift or a drag from leaking into the
    // next case.
    ks_test::UiFixture ui;
    auto draw = [&](gui::Ui& u) { return d(u); };
    const gui::Pos2 c = d.centre();
    ui.move_to(c);
    ui.frame(draw);
    ui.shift(shift);
    ui.press();
    ui.frame(draw);
    ui.move_to({c.x, c.y + dy});
    ui.frame(draw);
    ui.release();
    ui.frame(draw);
    return d.value;
}

}  // namespace

// One point is 0.006 of the range, so 10 points up move 0 to 1 by 0.06 and -24 to 12 by 0.06 · 36
// = 2.16. Shift lowers this to 0.001 for standard and compact knobs but to 0.0012 for free ones,
// hence 0.51 against 0.512. Up is negative y, so the sign is turned round.
TEST(Knob, DraggingUpRaisesByAShareOfTheRangePerPoint) {
    struct Case {
        KnobStyle style;
        float min, max;
        float dy;
        bool shift;
        float expected;  // from 0.5, or from the middle of other ranges
    };
    const Case cases[] = {
        {KnobStyle::Standard, 0, 1, -10, false, 0.56f},
        {KnobStyle::Standard, 0, 1, -10, true, 0.51f},
        {KnobStyle::Standard, 0, 1, 10, false, 0.44f},
        {KnobStyle::Compact, 0, 1, -10, false, 0.56f},
        {KnobStyle::Compact, 0, 1, -10, true, 0.51f},
        {KnobStyle::Free, 0, 1, -10, false, 0.56f},
        {KnobStyle::Free, 0, 1, -10, true, 0.512f},
        {KnobStyle::Standard, -24, 12, -10, false, 0.5f + 2.16f},
        {KnobStyle::Free, -24, 12, 10, true, 0.5f - 0.432f},
        // Past the end of the range the value stops there.
        {KnobStyle::Standard, 0, 1, -200, false, 1.0f},
        {KnobStyle::Free, 0, 1, 200, false, 0.0f},
    };
    for (const Case& c : cases) {
        // The starting value is 0.5 for each case, in the range -24 to 12 as well.
        KnobDriver d{.style = c.style, .value = 0.5f, .min = c.min, .max = c.max};
        EXPECT_NEAR(drag_by(d, c.dy, c.shift), c.expected, 1e-4f)
            << static_cast<int>(c.style) << " dy " << c.dy << " shift " << c.shift;
    }
}

// Forty points of smooth scrolling count as one line. Standard and compact knobs step by 0.01 in
// value units. Free knobs step by a hundredth of their range, so 0 to 3 gives 0.03, unless whole
// steps apply. With whole steps 3.4 is first rounded to 3 and then goes to 4 or 2, where adding
// alone would give 4.4 or 2.4.
TEST(Knob, WheelStepsMoveByAHundredthOrAWholeStep) {
    struct Case {
        KnobStyle style;
        float min, max, value;
        float delta;
        gui::WheelUnit unit;
        float expected;
    };
    const Case cases[] = {
        {KnobStyle::Standard, 0, 1, 0.5f, 1, gui::WheelUnit::Line, 0.51f},
        {KnobStyle::Standard, 0, 1, 0.5f, 40, gui::WheelUnit::Point, 0.51f},
        {KnobStyle::Compact, 0, 1, 0.5f, -2, gui::WheelUnit::Line, 0.48f},
        // 0.01 in value units whatever the range.
        {KnobStyle::Standard, -24, 12, 0.0f, 1, gui::WheelUnit::Line, 0.01f},
        // Whole-number ranges of 4 or more step whole numbers from the
        // rounded value.
        {KnobStyle::Free, 0, 16, 3.4f, 1, gui::WheelUnit::Line, 4.0f},
        {KnobStyle::Free, 0, 16, 3.4f, -1, gui::WheelUnit::Line, 2.0f},
        {KnobStyle::Free, 0, 3, 1.0f, 1, gui::WheelUnit::Line, 1.03f},
        {KnobStyle::Free, -1, 1, 0.0f, 1, gui::WheelUnit::Line, 0.02f},
        {KnobStyle::Free, 0, 16, 16.0f, 3, gui::WheelUnit::Line, 16.0f},
    };
    for (const Case& c : cases) {
        ks_test::UiFixture ui;
        KnobDriver d{.style = c.style, .value = c.value, .min = c.min, .max = c.max};
        auto draw = [&](gui::Ui& u) { return d(u); };
        ui.move_to(d.centre());
        ui.frame(draw);
        ui.wheel(c.delta, c.unit);
        ui.frame(draw);
        EXPECT_NEAR(d.value, c.expected, 1e-5f)
            << static_cast<int>(c.style) << " " << c.min << ".." << c.max << " " << c.value;
    }
}

// The default 7.0 lies outside the range and has to arrive as 1.0. The default 0.25 is the one
// that shows a stray drag, since at 1.0 any upward movement would be hidden by the clamp.
TEST(Knob, DoubleClickSetsTheDefaultEvenWhileMoving) {
    for (KnobStyle style : {KnobStyle::Standard, KnobStyle::Compact, KnobStyle::Free}) {
        for (float def : {0.25f, 7.0f}) {
            ks_test::UiFixture ui;
            KnobDriver d{.style = style, .value = 0.9f, .def = def};
            auto draw = [&](gui::Ui& u) { return d(u); };
            const gui::Pos2 c = d.centre();
            // This first full click makes the next press a double click.
            ui.click(c, draw);
            // The second press also moves the pointer up: no drag that frame.
            ui.move_to({c.x, c.y - 5.0f});
            ui.press();
            const gui::Response r = ui.frame(draw);
            EXPECT_TRUE(r.double_clicked);
            // The value starts at 0.9, so both defaults are a real change and must be reported as
            // one.
            EXPECT_TRUE(r.changed);
            EXPECT_FLOAT_EQ(d.value, std::min(def, 1.0f)) << static_cast<int>(style);
            // Moving on before the release does not drag it away again.
            ui.move_to({c.x, c.y - 20.0f});
            // If the drag went on, these 15 further points would lift 0.25 by 0.09 to 0.34.
            ui.frame(draw);
            ui.release();
            ui.frame(draw);
            EXPECT_FLOAT_EQ(d.value, std::min(def, 1.0f)) << static_cast<int>(style);
        }
    }
}

// The mark compares values, not input: a wheel step at the top is clamped back to 1.0 and reports
// nothing, while a step down reports once and is gone in the next frame.
TEST(Knob, TheChangedMarkFollowsTheValue) {
    ks_test::UiFixture ui;
    KnobDriver d{.value = 1.0f};
    auto draw = [&](gui::Ui& u) { return d(u); };
    ui.move_to(d.centre());
    EXPECT_FALSE(ui.frame(draw).changed);
    ui.wheel(1);  // already at the top
    EXPECT_FALSE(ui.frame(draw).changed);
    ui.wheel(-1);
    EXPECT_TRUE(ui.frame(draw).changed);
    EXPECT_FALSE(ui.frame(draw).changed);
    // The accessibility record carries the value before this frame's change.
    ui.wheel(-1);
    ui.frame([&](gui::Ui& u) {
        d(u);
        // A failed ASSERT returns from this lambda only, not from the test. It has to stand before
        // the index below, which needs one record to exist.
        ASSERT_EQ(u.ctx().described().size(), 1u);
        const auto& info = u.ctx().described()[0];
        EXPECT_EQ(info.kind, gui::WidgetKind::Slider);
        EXPECT_EQ(info.label, "Gain");
        // The step in this frame takes the value from 0.99 to 0.98. The record still holds 0.99,
        // while the check after the frame sees the new value.
        EXPECT_NEAR(*info.value, 0.99, 1e-6);
    });
    EXPECT_NEAR(d.value, 0.98f, 1e-6f);
}

// With min equal to max the clamp leaves a single possible value, and the fraction would be 0 / 0.
// It is defined as 0 instead, and no arc is drawn.
TEST(Knob, AnEmptyRangeStaysPut) {
    ks_test::UiFixture ui;
    KnobDriver d{.value = 2.0f, .min = 2.0f, .max = 2.0f, .def = 3.0f};
    auto draw = [&](gui::Ui& u) { return d(u); };
    ui.move_to(d.centre());
    ui.wheel(1);
    ui.frame(draw);
    EXPECT_EQ(d.value, 2.0f);
    EXPECT_EQ(ui::knob_fraction(2.0f, 2.0f, 2.0f), 0.0f);
    EXPECT_FALSE(ui::knob_value_arc(KnobStyle::Standard, 0.0f, false, 2.0f, 2.0f));
}

// Angles run from 3π/4 (135°) over a sweep of 3π/2 (270°). With y pointing down, the start is at
// the lower left and the middle, 3π/2, points straight up. At 0.75 the end is 135 + 202.5 =
// 337.5°. The arc is given as smaller angle first, so a value below the middle ends at the middle
// and does not start there. Where both ends would meet, there is no arc at all.
TEST(Knob, ValueArcPerStyle) {
    const float a = [](float t) { return 3.0f * PI / 4.0f + t * 3.0f * PI / 2.0f; }(0.75f);
    struct Case {
        const char* what;
        KnobStyle style;
        float value, min, max;
        // The free cases leave this false: from -1 to 1 a free knob draws from the middle because
        // of its range, without being told.
        bool bipolar;
        std::optional<std::pair<float, float>> arc;
    };
    const Case cases[] = {
        {"standard at 0", KnobStyle::Standard, 0.0f, 0, 1, false, std::nullopt},
        {"standard at 0.75", KnobStyle::Standard, 0.75f, 0, 1, false,
         std::pair{3 * PI / 4, a}},
        {"compact at 0", KnobStyle::Compact, 0.0f, 0, 1, false, std::nullopt},
        {"compact at 0.75", KnobStyle::Compact, 0.75f, 0, 1, false, std::pair{3 * PI / 4, a}},
        {"bipolar at the middle", KnobStyle::Compact, 0.5f, 0, 1, true, std::nullopt},
        {"bipolar at 0.75", KnobStyle::Compact, 0.75f, 0, 1, true, std::pair{3 * PI / 2, a}},
        {"bipolar at 0.25", KnobStyle::Compact, 0.25f, 0, 1, true,
         std::pair{3 * PI / 4 + 0.25f * 3 * PI / 2, 3 * PI / 2}},
        {"free -1..1 at 0", KnobStyle::Free, 0.0f, -1, 1, false, std::nullopt},
        {"free -1..1 at 0.5", KnobStyle::Free, 0.5f, -1, 1, false, std::pair{3 * PI / 2, a}},
        {"free -1..1 at -1", KnobStyle::Free, -1.0f, -1, 1, false,
         std::pair{3 * PI / 4, 3 * PI / 2}},
        {"free 0..1 at 0", KnobStyle::Free, 0.0f, 0, 1, false, std::nullopt},
        {"free 0..1 at 0.75", KnobStyle::Free, 0.75f, 0, 1, false, std::pair{3 * PI / 4, a}},
    };
    for (const Case& c : cases) {
        const float t = ui::knob_fraction(c.value, c.min, c.max);
        const auto arc = ui::knob_value_arc(c.style, t, c.bipolar, c.min, c.max);
        // This has to pass before the next lines, which read both optionals once the computed one
        // is set.
        ASSERT_EQ(arc.has_value(), c.arc.has_value()) << c.what;
        if (arc) {
            EXPECT_NEAR(arc->first, c.arc->first, 1e-5f) << c.what;
            EXPECT_NEAR(arc->second, c.arc->second, 1e-5f) << c.what;
        }
    }
}

// The place is each coordinate divided by 4 and rounded, so a small shift keeps the identity, and
// with it a running drag. Seed and label count as well: two free knobs with the same label on the
// same grid place would be one and the same.
TEST(Knob, FreeKnobsShareAnIdentityOnTheSameFourPointGridPlace) {
    const gui::Id seed = 1234;
    const gui::Id id = ui::free_knob_id(seed, "Gain", {10.0f, 10.0f});
    EXPECT_EQ(ui::free_knob_id(seed, "Gain", {11.5f, 11.5f}), id);  // 2.5 and 2.875 round to 3
    // 14 / 4 = 3.5 rounds to 4 and 6 / 4 = 1.5 rounds to 2, while the reference place is 3, so
    // both are neighbours on the grid.
    EXPECT_NE(ui::free_knob_id(seed, "Gain", {14.0f, 10.0f}), id);
    EXPECT_NE(ui::free_knob_id(seed, "Gain", {10.0f, 6.0f}), id);
    EXPECT_NE(ui::free_knob_id(seed, "Tone", {10.0f, 10.0f}), id);
    EXPECT_NE(ui::free_knob_id(seed + 1, "Gain", {10.0f, 10.0f}), id);
    // Halves round away from zero; a coordinate that is not a number counts as 0.
    EXPECT_EQ(ui::free_knob_id(seed, "Gain", {-2.0f, 0.0f}), ui::free_knob_id(seed, "Gain", {-4.0f, 0.0f}));
    // 1 / 4 = 0.25 rounds to 0, the same place that NaN is given.
    EXPECT_EQ(ui::free_knob_id(seed, "Gain", {std::nanf(""), 1.0f}),
              ui::free_knob_id(seed, "Gain", {0.0f, 0.0f}));
    // Values this large do not fit an integer, and converting them unchecked is undefined in C++.
    // They are held at the limit, so both give the same place.
    EXPECT_EQ(ui::free_knob_id(seed, "Gain", {1e30f, 0.0f}),
              ui::free_knob_id(seed, "Gain", {3e30f, 0.0f}));  // saturated
}

TEST(Knob, AFreeKnobKeepsItsDragWhenTheLayoutAroundItChanges) {
    ks_test::UiFixture ui;
    KnobDriver d{.style = KnobStyle::Free, .value = 0.5f};
    bool extra = false;
    auto draw = [&](gui::Ui& u) {
        // A widget before it that comes and goes changes the automatic ids.
        if (extra) u.allocate_exact_size({10, 10}, gui::Sense::click_only());
        return d(u);
    };
    ui.move_to(d.centre());
    ui.frame(draw);
    ui.press();
    ui.frame(draw);
    for (int i = 0; i < 5; ++i) {
        // Flipping on each step makes the widget in front appear in one frame and vanish in the
        // next, all within a single drag. A knob with an automatic id would look like a new widget
        // each time and drop the drag.
        extra = !extra;
        ui.move_to({100.0f, 100.0f - 2.0f * static_cast<float>(i + 1)});
        EXPECT_TRUE(ui.frame(draw).dragged);
    }
    ui.release();
    ui.frame(draw);
    // Five steps of 2 points make 10 points, or 0.06. A frame lost on the way would leave the
    // value short of 0.56.
    EXPECT_NEAR(d.value, 0.56f, 1e-5f);
}

// A free knob keeps its own unrounded copy while it is dragged and adds the movement to that.
// Starting from the caller's value, each frame would make 5.096 out of 5, be rounded back to 5,
// and the knob would stick.
TEST(Knob, AFreeKnobFollowsThePointerWhenTheCallerRoundsTheValue) {
    ks_test::UiFixture ui;
    KnobDriver d{.style = KnobStyle::Free, .value = 5.0f, .min = 0.0f, .max = 16.0f};
    d.after = [](float v) { return std::round(v); };
    auto draw = [&](gui::Ui& u) { return d(u); };
    ui.move_to(d.centre());
    ui.frame(draw);
    ui.press();
    ui.frame(draw);
    // One point a frame is 0.096 a frame: each frame alone would round back.
    for (int i = 1; i <= 11; ++i) {
        ui.move_to({100.0f, 100.0f - static_cast<float>(i)});
        ui.frame(draw);
    }
    EXPECT_EQ(d.value, 6.0f);  // 5 + 1.056, rounded
    ui.release();
    ui.frame(draw);
    // The next drag starts from the value again, not from the old copy.
    ui.press();
    ui.frame(draw);
    ui.move_to({100.0f, 100.0f - 11.0f - 6.0f});
    ui.frame(draw);
    EXPECT_EQ(d.value, 7.0f);  // 6 + 0.576, rounded
    ui.release();
    ui.frame(draw);
}

TEST(Knob, StandardCellAndHoverTexts) {
    ks_test::UiFixture ui;
    ui.move_to({28, 30});  // over the standard knobs: a hover text is kept only while hovered
    for (float size : {32.0f, 40.0f}) {
        KnobDriver d{.size = size};
        const gui::Response r = ui.frame([&](gui::Ui& u) { return d(u); });
        // Size 32 gives a cell of 56 by 62, where the minimum width applies, and size 40 gives 60
        // by 70.
        EXPECT_EQ(r.rect, gui::Rect::from_min_size({0, 0}, {std::max(size + 20.0f, 56.0f), size + 30.0f}));
        EXPECT_EQ(r.hover_text, "Drag or scroll · Shift for fine steps · double-click to reset");
    }
    ui.move_to({100, 100});  // over the compact and the free knob
    KnobDriver compact{.style = KnobStyle::Compact, .size = 20.0f};
    gui::Response r = ui.frame([&](gui::Ui& u) { return compact(u); });
    // A compact knob reacts 2 points beyond its circle on each side, so size 20 gives a square of
    // 24. A free knob's square is exactly its size.
    EXPECT_EQ(r.rect, gui::Rect::from_center_size({100, 100}, {24, 24}));
    EXPECT_EQ(r.hover_text, "Gain");
    // A compact knob's hover text is its label alone, so an empty label leaves no text.
    compact.label = "";
    EXPECT_EQ(ui.frame([&](gui::Ui& u) { return compact(u); }).hover_text, "");

    KnobDriver free{.style = KnobStyle::Free, .value = -3.0f, .min = -24.0f, .max = 12.0f};
    free.format = [](float v) { return std::to_string(static_cast<int>(v)) + " dB"; };
    r = ui.frame([&](gui::Ui& u) { return free(u); });
    EXPECT_EQ(r.rect, gui::Rect::from_center_size({100, 100}, {32, 32}));
    EXPECT_EQ(r.hover_text, "Gain: -3 dB");
    // A format that returns nothing is treated like no format at all: the colon goes as well, and
    // just the label stays.
    free.format = [](float) { return std::string(); };
    EXPECT_EQ(ui.frame([&](gui::Ui& u) { return free(u); }).hover_text, "Gain");
    free.format = nullptr;
    EXPECT_EQ(ui.frame([&](gui::Ui& u) { return free(u); }).hover_text, "Gain");
}

TEST(Knob, AFreeKnobShowsItsLabelFromSize28) {
    for (float size : {27.0f, 28.0f, 32.0f}) {
        ks_test::UiFixture ui;
        KnobDriver d{.style = KnobStyle::Free, .size = size};
        ui.frame([&](gui::Ui& u) {
            // The probe notes where the vertex list ends when it is made, so it must be made
            // inside the frame and before the knob is drawn. Made later, it would miss the label.
            ks_test::DrawProbe probe;
            d(u);
            // The label is grey #909090, under the knob's circle.
            const auto label = probe.bounds(gui::Colour::hex(0x909090));
            // Size 27 must draw nothing in this grey. For 28 the label may begin at y = 100 + 14 +
            // 1 = 115 at the earliest, clear of the circle.
            ASSERT_EQ(label.has_value(), size >= 28.0f) << size;
            if (label) {
                EXPECT_GE(label->min.y, 100.0f + size / 2.0f + 1.0f);
            }
        });
    }
}

// A kept value text is made again when its value (bit for bit: -0 and 0,
// a NaN) or its key changes, and only then.
TEST(KnobText, IsMadeAgainWhenTheValueOrTheKeyChanges) {
    struct Step {
        float value;
        std::uint32_t key;
        bool made;
    };
    // NaN differs from itself under ==, so a plain comparison would rebuild the text on each call.
    // Equally, == takes 0 and -0 as the same and would keep the old text, although they print
    // differently.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The last step returns to the very first pair and expects the text to be made again, so one
    // text is kept and not a history of them.
    const Step steps[] = {{0.5f, 0, true},   {0.5f, 0, false}, {0.25f, 0, true}, {0.25f, 1, true},
                          {0.25f, 1, false}, {0.0f, 1, true},  {-0.0f, 1, true}, {nan, 1, true},
                          {nan, 1, false},   {0.5f, 0, true}};
    ui::KnobText text;
    int made = 0;
    for (const Step& s : steps) {
        const int before = made;
        // The maker puts the key into the text, so a stale text after a change of key alone is
        // caught by its content as well as by the count.
        const std::string& got = text.of(s.value, s.key, [&](float v) {
            ++made;
            return std::to_string(v) + "/" + std::to_string(s.key);
        });
        EXPECT_EQ(made - before, s.made ? 1 : 0) << s.value << " " << s.key;
        EXPECT_EQ(got, std::to_string(s.value) + "/" + std::to_string(s.key));
    }
}

// The arcs' points are kept from frame to frame: a knob draws the same
// vertices whatever many other knobs were drawn between, and a new value
// draws its own arc.
TEST(Knob, DrawsTheSameArcsAfterManyOtherKnobs) {
    ks_test::UiFixture ui;
    // Draws one knob in a frame of its own and returns the positions of its vertices. They are
    // copied inside the frame, while the draw list still holds them.
    const auto vertices = [&](KnobStyle style, float value, gui::Pos2 at) {
        std::vector<std::pair<float, float>> out;
        ui.frame([&](gui::Ui& u) {
            ks_test::DrawProbe probe;
            float v = value;
            // The cursor places the standard knob, the centre field the other two. Setting both
            // lets one helper serve each style, though `at` is then the cell's corner for a
            // standard knob.
            ImGui::SetCursorScreenPos({at.x, at.y});
            ui::knob(u, ui::Knob{.value_text = "0.50",
                                 .value = v,
                                 .label = "Gain",
                                 .centre = at,
                                 .colour = gui::Colour::hex(0xF5A524),
                                 .style = style});
            for (int i = probe.first; i < probe.list->VtxBuffer.Size; ++i)
                out.emplace_back(probe.list->VtxBuffer[i].pos.x, probe.list->VtxBuffer[i].pos.y);
        });
        return out;
    };
    for (const KnobStyle style : {KnobStyle::Standard, KnobStyle::Compact, KnobStyle::Free}) {
        const auto first = vertices(style, 0.3f, {120.0f, 140.0f});
        const auto other = vertices(style, 0.8f, {120.0f, 140.0f});
        // Guards the checks below: if the value had no effect on the drawing, they would pass
        // without showing anything.
        EXPECT_NE(first, other);
        // The others are laid out 20 to a row, 30 points apart, with the values 0, 1/7 up to 6/7.
        // None of these equals 0.3 or 0.8, so the arcs compared afterwards are not among those
        // drawn here.
        for (int i = 0; i < 300; ++i)
            vertices(style, static_cast<float>(i % 7) / 7.0f,
                     {40.0f + static_cast<float>(i % 20) * 30.0f,
                      60.0f + static_cast<float>(i / 20) * 30.0f});
        // The positions are compared exactly, without a tolerance. Points that are kept and points
        // that are worked out again must therefore agree to the last bit.
        EXPECT_EQ(vertices(style, 0.3f, {120.0f, 140.0f}), first);
        EXPECT_EQ(vertices(style, 0.8f, {120.0f, 140.0f}), other);
    }
}
