// The fader driven headless: geometry per kind, the fader law and its dB
// scale and meter, drag, Shift, wheel, click and double-click rules per
// kind, hover texts and the layout space it takes.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "app/ui/fader.hpp"
#include "common/ui_fixture.hpp"

namespace gui = ks_platform::gui;
namespace ui = kestruneplayer::ui;
using gui::Rect;
using K = ui::FaderKind;

namespace {

const gui::Colour BLUE = gui::Colour::hex(0x55A4FF);

// Plays the caller's part by owning the value between frames. What ui::fader changes through its
// value field lands in this struct, where the tests read it. The tests fill it by position (kind,
// rect, value, max, reset), so swapping two of the float fields would still compile but feed the
// numbers to the wrong setting.
struct Driver {
    ui::FaderKind kind;
    Rect rect;
    float value = 0.0f;
    float max = 1.0f;
    float reset = 0.0f;
    std::string_view name = "Level";
    // Left empty, the fader takes its own layout space. Once set, it works under the given
    // identity and leaves the layout cursor alone.
    std::optional<gui::Id> id{};

    gui::Response operator()(gui::Ui& u) {
        return ui::fader(u, ui::Fader{.rect = rect,
                                      .name = name,
                                      .id = id,
                                      .value = value,
                                      .max = max,
                                      .reset = reset,
                                      .kind = kind});
    }
};

}  // namespace

// The position is 0.8 times the cube root of the linear gain, so -60 dB (gain 0.001, cube root
// 0.1) lands at 0.08. The bottom is a cut and not part of the curve: at -90 dB the formula alone
// would still give about 0.025, yet exactly 0 is expected there and below, down to minus infinity.
TEST(Fader, FaderLaw) {
    EXPECT_EQ(ui::fader_position(-90.0f), 0.0f);
    EXPECT_EQ(ui::fader_position(-200.0f), 0.0f);
    EXPECT_EQ(ui::fader_position(-INFINITY), 0.0f);
    EXPECT_FLOAT_EQ(ui::fader_position(0.0f), 0.8f);
    EXPECT_FLOAT_EQ(ui::fader_position(-60.0f), 0.08f);
    // The curve reaches 1.0 where the cube root is 1.25, a gain of about 1.953. At +6 dB it would
    // give about 1.007, so the result has to be clamped.
    EXPECT_EQ(ui::fader_position(6.0f), 1.0f);  // the top is about +5.8 dB
    EXPECT_NEAR(ui::fader_position(5.8f), 0.99944f, 1e-4f);
    // In linear gain, 0.8 · g^(1/3).
    for (float gain : {0.01f, 0.25f, 0.5f, 1.0f, 1.5f}) {
        const float db = 20.0f * std::log10(gain);
        EXPECT_NEAR(ui::fader_position(db), 0.8f * std::cbrt(gain), 1e-5f) << gain;
    }
}

// The cap takes its length out of the run, so a 240-point channel keeps 240 - 30 = 210 points of
// travel. A channel's area begins 20 points in from the left and ends 2 before the right edge, or
// 14 before it with a meter. Travel does not drop below 1: a percent slider 8 wide with a cap of
// 12 would otherwise get -4, and later divisions by travel would break.
TEST(Fader, GeometryPerKind) {
    struct Case {
        const char* what;
        ui::FaderKind kind;
        Rect rect;
        float cap, travel;
        Rect area;
    };
    // Starting at x = 10 and not at 0 shows up an area computed without the rectangle's own
    // offset.
    const Rect tall = Rect::from_min_size({10, 0}, {60, 240});
    const Rect wide = Rect::from_min_size({10, 0}, {112, 20});
    const Case cases[] = {
        {"channel 240 tall", K::Channel{}, tall, 30, 210, {{30, 0}, {68, 240}}},
        {"channel 60 tall", K::Channel{}, Rect::from_min_size({10, 0}, {60, 60}), 20, 40,
         {{30, 0}, {68, 60}}},
        {"channel 30 tall", K::Channel{}, Rect::from_min_size({10, 0}, {60, 30}), 12, 18,
         {{30, 0}, {68, 30}}},
        {"channel with meter", K::ChannelMeter{}, tall, 30, 210, {{30, 0}, {56, 240}}},
        {"deck", K::Deck{}, Rect::from_min_size({10, 0}, {30, 114}), 14, 100,
         Rect::from_min_size({10, 0}, {30, 114})},
        {"percent", K::Percent{BLUE}, wide, 12, 100, wide},
        {"percent narrower than its cap", K::Percent{BLUE}, Rect::from_min_size({10, 0}, {8, 20}),
         12, 1, Rect::from_min_size({10, 0}, {8, 20})},
        {"tempo", K::Tempo{BLUE}, Rect::from_min_size({10, 0}, {30, 212}), 10, 100,
         Rect::from_min_size({10, 0}, {30, 212})},
        {"crossfader", K::Crossfader{}, Rect::from_min_size({10, 0}, {212, 30}), 12, 200,
         Rect::from_min_size({10, 0}, {212, 30})},
        {"bar", K::Bar{BLUE}, wide, 0, 112, wide},
        {"empty bar", K::Bar{BLUE}, Rect::from_min_size({10, 0}, {0, 20}), 0, 1,
         Rect::from_min_size({10, 0}, {0, 20})},
    };
    for (const Case& c : cases) {
        const ui::FaderGeometry g = ui::fader_geometry(c.kind, c.rect);
        EXPECT_FLOAT_EQ(g.cap, c.cap) << c.what;
        EXPECT_FLOAT_EQ(g.travel, c.travel) << c.what;
        EXPECT_EQ(g.area, c.area) << c.what;
    }
    // A 240-point channel fader at 0.8 has its cap's centre 57 points down.
    const ui::FaderGeometry g = ui::fader_geometry(K::Channel{}, tall);
    // The cap's centre starts half a cap down, at 15, and the missing 0.2 of 210 points adds 42.
    // Positions grow upwards while y grows downwards, hence the 1 - position.
    EXPECT_FLOAT_EQ(g.track_top + (1.0f - 0.8f) * g.travel, 57.0f);
}

// A label is kept when it stands far enough from the last label kept, not from the last tick, and
// far enough from the end of the travel. Dropping one label can therefore make room for the next.
TEST(Fader, ScaleLabelsKeepTheirDistance) {
    auto labels = [](float height) {
        const ui::FaderGeometry g =
            ui::fader_geometry(K::Channel{}, Rect::from_min_size({0, 0}, {60, height}));
        std::vector<int> out;
        // Marks without a label are still returned as ticks, so the labelled ones have to be
        // filtered out here.
        for (const ui::ScaleMark& m : ui::channel_scale(g.track_top, g.travel))
            if (m.labelled) out.push_back(m.db);
        return out;
    };
    // With 210 points of travel the tightest pair, -36 and -48, is still about 15.6 points apart,
    // so no listed label is dropped.
    EXPECT_EQ(labels(240), (std::vector<int>{6, 0, -6, -12, -24, -36, -48}));
    // 60 tall: every tick, but only +6 and -6 keep 13 points from the last
    // label and 12 from the bottom.
    EXPECT_EQ(labels(60), (std::vector<int>{6, -6}));
    // Here -12 falls too close to -6 and is dropped, which leaves -24 measured from -6 and far
    // enough away to stay.
    EXPECT_EQ(labels(120), (std::vector<int>{6, 0, -6, -24}));

    // The marks run from the top down, +6, 0, -6, -12, so index 3 is -12 dB. Its y is 10 + (1 -
    // 0.504766) · 100, about 59.52.
    const auto marks = ui::channel_scale(10.0f, 100.0f);
    EXPECT_FLOAT_EQ(marks[0].y, 10.0f);   // +6 dB is past the top: clamped there
    EXPECT_FLOAT_EQ(marks[1].y, 30.0f);   // 0 dB at 0.8
    EXPECT_NEAR(marks[3].y, 10.0f + 49.523407f, 1e-3f);  // −12 dB
}

// Each zone is a pair of y values, upper edge first. The zones meet at the heights of -12 dB and
// -3 dB and follow the same law as the fader, so the meter lines up with the scale beside it. The
// level handed in is linear gain, not dB.
TEST(Fader, MeterZones) {
    const float top = 15.0f;
    const float travel = 210.0f;
    const float bottom = top + travel;
    // The factors are 1 minus the fader position at -12 dB (0.504766) and at -3 dB (0.713001).
    // With this top and travel they give about 119.0 and 75.3.
    const float y12 = top + 0.49523407f * travel;
    const float y3 = top + 0.2869993f * travel;
    // Full scale reaches 0 dB (position 0.8) with all three zones.
    ui::MeterZones z = ui::meter_zones(1.0f, top, travel);
    // The zones are optional and are dereferenced below, so a missing one has to end the test
    // here.
    ASSERT_TRUE(z.ok && z.warn && z.danger);
    EXPECT_NEAR(z.ok->first, y12, 1e-3f);
    EXPECT_FLOAT_EQ(z.ok->second, bottom);
    EXPECT_NEAR(z.warn->first, y3, 1e-3f);
    EXPECT_NEAR(z.warn->second, y12, 1e-3f);
    EXPECT_NEAR(z.danger->first, top + 0.2f * travel, 1e-3f);
    EXPECT_NEAR(z.danger->second, y3, 1e-3f);
    // Silence draws nothing; −20 dB only the green zone; above the top the
    // red zone reaches the top.
    z = ui::meter_zones(0.0f, top, travel);
    EXPECT_FALSE(z.ok || z.warn || z.danger);
    // A gain of 0.1 is -20 dB, below the -12 dB border, so the first zone ends at the level
    // itself, about y = 147, and the other two stay empty.
    z = ui::meter_zones(0.1f, top, travel);
    ASSERT_TRUE(z.ok);
    EXPECT_NEAR(z.ok->first, top + (1.0f - ui::fader_position(-20.0f)) * travel, 1e-3f);
    EXPECT_FALSE(z.warn || z.danger);
    // A gain of 10 is +20 dB, beyond the top of the law. The position is clamped to 1, so the bar
    // stops at the top of the track and does not run out of it.
    z = ui::meter_zones(10.0f, top, travel);
    ASSERT_TRUE(z.danger);
    EXPECT_FLOAT_EQ(z.danger->first, top);
    // Below −90 dB nothing; on a short meter, nothing under half a point.
    z = ui::meter_zones(std::pow(10.0f, -95.0f / 20.0f), top, travel);
    EXPECT_FALSE(z.ok);
    // At -70 dB the position is about 0.0545, which on 10 points of travel is a bar just over the
    // half-point limit.
    EXPECT_TRUE(ui::meter_zones(std::pow(10.0f, -70.0f / 20.0f), top, 10.0f).ok);  // 0.55 points
    EXPECT_FALSE(ui::meter_zones(std::pow(10.0f, -75.0f / 20.0f), top, 10.0f).ok);  // 0.40 points
}

// A drag adds the movement along the fader's own axis, divided by the travel and scaled to the
// range. For the channel 21 of 210 points is 0.1, and Shift cuts that to a fifth, 0.02. Tempo and
// crossfader are cut to a tenth. The crossfader covers -1 to 1 in its 200 points, so 100 points
// with Shift give 1.0 / 10 = 0.1. Tempo grows downwards, with 100 points from its middle to either
// end.
TEST(Fader, DraggingPerKind) {
    struct Case {
        const char* what;
        ui::FaderKind kind;
        Rect rect;
        float start;
        gui::Vec2 move;
        bool shift;
        float expected;
    };
    const Rect channel = Rect::from_min_size({0, 0}, {60, 240});  // travel 210
    const Rect deck = Rect::from_min_size({0, 0}, {30, 114});     // travel 100
    const Rect tempo = Rect::from_min_size({0, 0}, {30, 212});    // travel 100
    const Rect xfade = Rect::from_min_size({0, 0}, {212, 30});    // travel 200
    const Rect bar = Rect::from_min_size({0, 0}, {100, 20});      // travel 100
    const Rect percent = Rect::from_min_size({0, 0}, {112, 20});  // travel 100
    const Case cases[] = {
        {"channel up", K::Channel{}, channel, 0.5f, {0, -21}, false, 0.6f},
        {"channel up with Shift", K::Channel{}, channel, 0.5f, {0, -21}, true, 0.52f},
        {"channel down past the bottom", K::ChannelMeter{}, channel, 0.5f, {0, 300}, false, 0.0f},
        {"channel sideways", K::Channel{}, channel, 0.5f, {15, 0}, false, 0.5f},
        {"deck up", K::Deck{}, deck, 0.5f, {0, -10}, false, 0.6f},
        {"deck ignores Shift", K::Deck{}, deck, 0.5f, {0, -10}, true, 0.6f},
        {"tempo down by its travel", K::Tempo{BLUE}, tempo, 0.0f, {0, 100}, false, 1.0f},
        {"tempo down with Shift", K::Tempo{BLUE}, tempo, 0.0f, {0, 100}, true, 0.1f},
        {"tempo up past the top", K::Tempo{BLUE}, tempo, 0.0f, {0, -150}, false, -1.0f},
        {"crossfader right by its travel", K::Crossfader{}, xfade, -1.0f, {200, 0}, false, 1.0f},
        {"crossfader with Shift", K::Crossfader{}, xfade, -1.0f, {100, 0}, true, -0.9f},
        {"bar right", K::Bar{BLUE}, bar, 0.0f, {50, 0}, false, 0.5f},
        {"bar with Shift", K::Bar{BLUE}, bar, 0.0f, {50, 0}, true, 0.1f},
        // A percentage slider follows the pointer's x: pressed at the centre
        // (0.5), then moved 30 points right.
        {"percent", K::Percent{BLUE}, percent, 0.0f, {30, 0}, false, 0.8f},
        {"percent past the end", K::Percent{BLUE}, percent, 0.0f, {300, 0}, true, 1.0f},
    };
    for (const Case& c : cases) {
        ks_test::UiFixture ui;
        Driver d{c.kind, c.rect, c.start};
        auto draw = [&](gui::Ui& u) { return d(u); };
        const ui::FaderGeometry g = ui::fader_geometry(c.kind, c.rect);
        // The middle of the area is used because a channel's rectangle also holds the scale, and a
        // press there would miss the part that can be dragged.
        const gui::Pos2 at = g.area.center();
        ui.move_to(at);
        // One frame with the pointer resting on the fader comes before the press, so that hover is
        // settled and the press frame itself carries no movement.
        ui.frame(draw);
        ui.shift(c.shift);
        ui.press();
        ui.frame(draw);
        ui.move_to(at + c.move);
        // The response is taken from the frame that moves, since that is where the drag shows. The
        // value is checked after the release, so a release that altered it would be noticed too.
        const gui::Response r = ui.frame(draw);
        EXPECT_TRUE(r.dragged) << c.what;
        ui.release();
        ui.frame(draw);
        EXPECT_NEAR(d.value, c.expected, 1e-5f) << c.what;
    }
}

// The window may read the pointer's way onto the handle and the press in one
// go: a press (and its release) on the handle changes nothing, whichever
// way the pointer came, for every kind that moves by dragging.
TEST(Fader, APressOnTheHandleChangesNothingWhereverThePointerCameFrom) {
    // If the way to the handle counted as dragging, the first case would move the tempo by 300
    // points on a travel of 100 and end at 1.0 in place of 0. The case from 3 points above starts
    // inside the fader, the far ones outside it.
    struct Case {
        const char* what;
        ui::FaderKind kind;
        Rect rect;
        float start;
        gui::Vec2 from;  // where the pointer was, from the handle
    };
    const Rect tempo = Rect::from_min_size({0, 0}, {30, 212});
    const Case cases[] = {
        {"tempo, from far above", K::Tempo{BLUE}, tempo, 0.0f, {0, -300}},
        {"tempo, from 3 points above", K::Tempo{BLUE}, tempo, 0.0f, {0, -3}},
        {"tempo, from below", K::Tempo{BLUE}, tempo, 0.25f, {5, 200}},
        {"channel, from above", K::Channel{}, Rect::from_min_size({0, 0}, {60, 240}), 0.5f, {0, -200}},
        {"crossfader, from the left", K::Crossfader{}, Rect::from_min_size({0, 0}, {212, 30}), 0.0f,
         {-150, 0}},
    };
    for (const Case& c : cases) {
        ks_test::UiFixture ui;
        Driver d{c.kind, c.rect, c.start};
        auto draw = [&](gui::Ui& u) { return d(u); };
        const ui::FaderGeometry g = ui::fader_geometry(c.kind, c.rect);
        // The tempo handle moves with its value: track_top is taken as the height of value 0 and
        // the travel is added downwards, so 0.25 puts it 25 points lower. The other cases start in
        // the middle of their range, where the handle is at the area's centre.
        const gui::Pos2 handle = c.kind.is<K::Tempo>()
                                     ? gui::Pos2{g.area.center().x, g.track_top + c.start * g.travel}
                                     : g.area.center();
        ui.pause(draw);
        ui.move_to(handle + c.from);
        ui.frame(draw);
        // No frame is drawn between the move and the press, so both reach the fader together.
        ui.move_to(handle);
        ui.press();
        ui.frame(draw);
        ui.release();
        ui.frame(draw);
        EXPECT_FLOAT_EQ(d.value, c.start) << c.what;
    }
}

// The player's tempo fader shows the rate the engine reports, which follows
// the fader a frame or two late: the drag still follows the hand from
// where it grabbed, step after step.
TEST(Fader, ADragFollowsTheHandWhenTheCallerFollowsLate) {
    // A fader that added each frame's movement to the value it is handed would lose steps here.
    // With the caller two frames behind, eight steps of 0.04 would end at 0.12 and not at 0.32.
    // The drag therefore has to keep its own starting point.
    ks_test::UiFixture ui;
    const Rect rect = Rect::from_min_size({0, 0}, {30, 212});  // travel 100
    float reported = 0.0f;        // what the caller shows
    std::vector<float> sent{0.0f};  // what the fader set, frame by frame
    auto draw = [&](gui::Ui& u) {
        // The fader writes to a copy, so its result reaches the caller only through the delayed
        // list below.
        float value = reported;
        const gui::Response r = ui::fader(u, ui::Fader{.rect = rect,
                                                       .name = "Tempo",
                                                       .id = u.make_id("tempo"),
                                                       .value = value,
                                                       .kind = K::Tempo{BLUE}});
        // A frame without a change repeats the last value sent. Pushing the copy would send the
        // stale reported value back as if the user had set it.
        sent.push_back(r.changed ? value : sent.back());
        // Two frames late.
        reported = sent.size() > 2 ? sent[sent.size() - 3] : 0.0f;
        return r;
    };
    const gui::Pos2 handle{15.0f, 106.0f};
    ui.pause(draw);
    ui.move_to(handle);
    ui.frame(draw);
    ui.press();
    ui.frame(draw);
    for (int step = 1; step <= 8; ++step) {
        ui.move_to(handle + gui::Vec2{0.0f, 4.0f * static_cast<float>(step)});
        ui.frame(draw);
    }
    EXPECT_NEAR(sent.back(), 0.32f, 1e-5f) << "32 points down of a travel of 100";
    // The offset is from the point of the grab, not from the last step: the pointer jumps 42
    // points up, and the value ends 10 points above its start, at -0.1.
    ui.move_to(handle + gui::Vec2{0.0f, -10.0f});
    ui.frame(draw);
    EXPECT_NEAR(sent.back(), -0.1f, 1e-5f) << "and back up past where it grabbed";
    ui.release();
    // These frames let the delayed value catch up with the last one sent, and show that no late
    // value is written after the release.
    ui.frame(draw);
    ui.frame(draw);
    ui.frame(draw);
    EXPECT_NEAR(reported, -0.1f, 1e-5f);
}

// One wheel line is a hundredth of the range for channel, deck and crossfader, whose range of 2
// makes it 0.02. The bar steps by 0.02 and the tempo by 0.0125. Wheel up lowers the tempo, which
// matches its drag, where up is negative too.
TEST(Fader, WheelStepPerKind) {
    struct Case {
        const char* what;
        ui::FaderKind kind;
        Rect rect;
        float start;
        float expected;
    };
    const Case cases[] = {
        {"channel", K::Channel{}, Rect::from_min_size({0, 0}, {60, 240}), 0.5f, 0.51f},
        {"deck", K::Deck{}, Rect::from_min_size({0, 0}, {30, 114}), 0.5f, 0.51f},
        {"tempo", K::Tempo{BLUE}, Rect::from_min_size({0, 0}, {30, 212}), 0.0f, -0.0125f},
        {"crossfader", K::Crossfader{}, Rect::from_min_size({0, 0}, {212, 30}), 0.0f, 0.02f},
        {"bar", K::Bar{BLUE}, Rect::from_min_size({0, 0}, {100, 20}), 0.5f, 0.52f},
        {"percent ignores the wheel", K::Percent{BLUE}, Rect::from_min_size({0, 0}, {112, 20}),
         0.5f, 0.5f},
    };
    for (const Case& c : cases) {
        ks_test::UiFixture ui;
        Driver d{c.kind, c.rect, c.start};
        auto draw = [&](gui::Ui& u) { return d(u); };
        ui.move_to(ui::fader_geometry(c.kind, c.rect).area.center());
        ui.frame(draw);
        ui.wheel(1.0f);
        const gui::Response r = ui.frame(draw);
        EXPECT_NEAR(d.value, c.expected, 1e-6f) << c.what;
        // Both numbers are literals from the table, so comparing them exactly is sound: they are
        // equal just in the percent case, which must report no change.
        EXPECT_EQ(r.changed, c.expected != c.start) << c.what;
    }
}

// The half cap at the start of the track is taken off first: the percent slider gives (31 - 6) /
// 100 = 0.25. Presses inside that margin are clamped, so y = 1 on the deck, which computes to
// 1.06, gives 1.0. The other kinds must keep 0.3 and still report the click.
TEST(Fader, ClicksMoveDeckAndPercentOnly) {
    struct Case {
        const char* what;
        ui::FaderKind kind;
        Rect rect;
        gui::Pos2 at;
        float expected;
    };
    const Case cases[] = {
        // Deck: 1 − (y − 7) / 100 under the pointer.
        {"deck middle", K::Deck{}, Rect::from_min_size({0, 0}, {30, 114}), {15, 57}, 0.5f},
        {"deck top edge", K::Deck{}, Rect::from_min_size({0, 0}, {30, 114}), {15, 1}, 1.0f},
        {"deck bottom", K::Deck{}, Rect::from_min_size({0, 0}, {30, 114}), {15, 110}, 0.0f},
        {"percent", K::Percent{BLUE}, Rect::from_min_size({0, 0}, {112, 20}), {31, 10}, 0.25f},
        {"channel", K::Channel{}, Rect::from_min_size({0, 0}, {60, 240}), {40, 20}, 0.3f},
        {"tempo", K::Tempo{BLUE}, Rect::from_min_size({0, 0}, {30, 212}), {15, 10}, 0.3f},
        {"crossfader", K::Crossfader{}, Rect::from_min_size({0, 0}, {212, 30}), {10, 15}, 0.3f},
        {"bar", K::Bar{BLUE}, Rect::from_min_size({0, 0}, {100, 20}), {90, 10}, 0.3f},
    };
    for (const Case& c : cases) {
        ks_test::UiFixture ui;
        Driver d{c.kind, c.rect, 0.3f};
        auto draw = [&](gui::Ui& u) { return d(u); };
        const gui::Response r = ui.click(c.at, draw);
        EXPECT_TRUE(r.clicked) << c.what;
        EXPECT_NEAR(d.value, c.expected, 1e-6f) << c.what;
    }
}

// The reset is limited to the range of the kind: 1.0 becomes 0.9 under a max of 0.9, and -3
// becomes -1 on the crossfader.
TEST(Fader, DoubleClickSetsTheResetClampedIntoTheRange) {
    struct Case {
        ui::FaderKind kind;
        Rect rect;
        float max, reset, expected;
    };
    const Case cases[] = {
        {K::Channel{}, Rect::from_min_size({0, 0}, {60, 240}), 1.0f, 0.8f, 0.8f},
        {K::Channel{}, Rect::from_min_size({0, 0}, {60, 240}), 0.9f, 1.0f, 0.9f},
        {K::Deck{}, Rect::from_min_size({0, 0}, {30, 114}), 1.0f, 0.8f, 0.8f},
        {K::Percent{BLUE}, Rect::from_min_size({0, 0}, {112, 20}), 1.0f, 1.0f, 1.0f},
        {K::Tempo{BLUE}, Rect::from_min_size({0, 0}, {30, 212}), 1.0f, 0.0f, 0.0f},
        {K::Crossfader{}, Rect::from_min_size({0, 0}, {212, 30}), 1.0f, -3.0f, -1.0f},
        {K::Bar{BLUE}, Rect::from_min_size({0, 0}, {100, 20}), 1.0f, 0.5f, 0.5f},
    };
    for (const Case& c : cases) {
        ks_test::UiFixture ui;
        Driver d{c.kind, c.rect, 0.3f, c.max, c.reset};
        auto draw = [&](gui::Ui& u) { return d(u); };
        // Slightly off the centre, so that on deck and percent the first click sets a value of its
        // own (0.47 on the deck) that the reset then has to replace.
        const gui::Pos2 at = c.rect.center() + gui::Vec2{3.0f, 3.0f};
        ui.click(at, draw);
        ui.press();
        // The double click is reported on the second press, before the button comes up.
        const gui::Response r = ui.frame(draw);
        ui.release();
        // The value is checked after this release, because a release that counted as a plain click
        // would move deck and percent back under the pointer.
        ui.frame(draw);
        EXPECT_TRUE(r.double_clicked) << c.kind.tag();
        EXPECT_FLOAT_EQ(d.value, c.expected) << c.kind.tag();
    }
}

TEST(Fader, HoverTexts) {
    ks_test::UiFixture ui;
    ui.move_to({15, 10});  // over both faders: a hover text is kept only while hovered
    Driver percent{K::Percent{BLUE}, Rect::from_min_size({0, 0}, {112, 20}), 0.734f};
    EXPECT_EQ(ui.frame([&](gui::Ui& u) { return percent(u); }).hover_text,
              "Level: 73% — drag, double-click for full");
    percent.value = 1.0f;
    EXPECT_EQ(ui.frame([&](gui::Ui& u) { return percent(u); }).hover_text,
              "Level: 100% — drag, double-click for full");
    // The tempo kind shows its name as it stands, without a value or a hint added.
    Driver tempo{K::Tempo{BLUE}, Rect::from_min_size({0, 0}, {30, 212}), 0.0f};
    tempo.name = "Drag to bend";
    EXPECT_EQ(ui.frame([&](gui::Ui& u) { return tempo(u); }).hover_text, "Drag to bend");
}

TEST(Fader, LayoutSpaceOnlyWithoutAnIdentity) {
    ks_test::UiFixture ui;
    const Rect rect = Rect::from_min_size({0, 0}, {60, 240});
    Driver own{K::ChannelMeter{0.5f, 0.5f}, rect, 0.5f};
    ui.frame([&](gui::Ui& u) {
        const gui::Response r = own(u);
        // From 60 points of width 20 go on the left and 14 on the right, so the response covers
        // just the strip that can be dragged.
        EXPECT_EQ(r.rect, Rect({20, 0}, {46, 240}));  // less the scale and the meter
        EXPECT_GE(u.cursor().y, 240.0f);
    });
    Driver given{K::ChannelMeter{0.5f, 0.5f}, rect, 0.5f};
    ui.frame([&](gui::Ui& u) {
        // The identity is made inside a frame because it comes from the Ui, and it is kept in the
        // driver for the frames that follow.
        given.id = u.make_id("strip 1");
        const gui::Response r = given(u);
        EXPECT_EQ(r.id, *given.id);
        EXPECT_EQ(r.rect, Rect({20, 0}, {46, 240}));
        EXPECT_EQ(u.cursor().y, 0.0f);
    });
    // It still works under its identity.
    ui.move_to({33, 100});
    ui.frame([&](gui::Ui& u) { given(u); });
    ui.wheel(1.0f);
    ui.frame([&](gui::Ui& u) { given(u); });
    EXPECT_NEAR(given.value, 0.51f, 1e-6f);
}

// None of these widths exceeds the cap of 12, so the plain travel would be zero or negative. At
// width 12 the click would compute 0 / 0, and the NaN would stay in the caller's value.
TEST(Fader, ANarrowPercentSliderStaysANumber) {
    for (float width : {0.0f, 4.0f, 12.0f}) {
        ks_test::UiFixture ui;
        Driver d{K::Percent{BLUE}, Rect::from_min_size({10, 10}, {width, 20}), 0.5f};
        auto draw = [&](gui::Ui& u) { return d(u); };
        ui.click({10.0f + width / 2.0f, 20.0f}, draw);
        EXPECT_TRUE(std::isfinite(d.value)) << width;
        EXPECT_GE(d.value, 0.0f);
        EXPECT_LE(d.value, 1.0f);
        // The hover text is built from the value, so a NaN would also show up as text. This
        // further frame looks for that after the click has been handled.
        const gui::Response r = ui.frame(draw);
        EXPECT_EQ(r.hover_text.find("nan"), std::string::npos) << r.hover_text;
    }
}
