// How a drawn frame reaches the window, on a fake clock: parts only while
// the window is quiet after input, for small changes, where the driver can
// copy parts, and the whole picture again at least once a second of parts.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/window/present_rule.hpp"

namespace win = ks_platform::window;
using win::Delivery;

namespace {

TEST(PresentRuleTest, EachConditionDecidesOnItsOwn) {
    struct Case {
        std::string name;
        std::optional<double> input;  // when input last came
        double now;
        bool whole_frame;
        double changed;
        bool possible;
        Delivery expected;
    };
    const std::vector<Case> cases = {
        {"no input yet, a small change", std::nullopt, 10.0, false, 0.2, true, Delivery::parts},
        {"just after input", 9.9, 10.0, false, 0.2, true, Delivery::whole},
        {"0.49 s after input", 9.51, 10.0, false, 0.2, true, Delivery::whole},
        {"0.5 s after input", 9.5, 10.0, false, 0.2, true, Delivery::parts},
        {"a frame drawn whole", std::nullopt, 10.0, true, 0.2, true, Delivery::whole},
        {"half the window changed", std::nullopt, 10.0, false, 0.5, true, Delivery::parts},
        {"more than half changed", std::nullopt, 10.0, false, 0.51, true, Delivery::whole},
        {"the driver copies no parts", std::nullopt, 10.0, false, 0.2, false, Delivery::whole},
    };
    for (const Case& c : cases) {
        win::PresentRule rule;
        if (c.input) rule.input_at(*c.input);
        EXPECT_EQ(rule.choose(c.now, c.whole_frame, c.changed, c.possible), c.expected) << c.name;
    }
}

TEST(PresentRuleTest, TheWholePictureGoesAgainWithinASecondOfParts) {
    win::PresentRule rule;
    EXPECT_EQ(rule.whole_due(), std::nullopt);
    ASSERT_EQ(rule.choose(5.0, false, 0.1, true), Delivery::parts);
    EXPECT_EQ(rule.whole_due(), 6.0);
    // Parts go on at 25 frames a second; the one a second after the first
    // goes whole, and parts start again after it.
    for (double t = 5.04; t < 5.995; t += 0.04) EXPECT_EQ(rule.choose(t, false, 0.1, true), Delivery::parts) << t;
    EXPECT_EQ(rule.whole_due(), 6.0);
    EXPECT_EQ(rule.choose(6.0, false, 0.1, true), Delivery::whole);
    EXPECT_EQ(rule.whole_due(), std::nullopt);
    EXPECT_EQ(rule.choose(6.04, false, 0.1, true), Delivery::parts);
    EXPECT_EQ(rule.whole_due(), 7.04);
}

TEST(PresentRuleTest, InputSendsTheNextFramesWholeAndEndsTheParts) {
    win::PresentRule rule;
    ASSERT_EQ(rule.choose(1.0, false, 0.1, true), Delivery::parts);
    rule.input_at(1.2);
    EXPECT_EQ(rule.choose(1.2, false, 0.01, true), Delivery::whole);
    EXPECT_EQ(rule.whole_due(), std::nullopt);  // the whole picture just went
    EXPECT_EQ(rule.choose(1.6, false, 0.01, true), Delivery::whole);
    EXPECT_EQ(rule.choose(1.7, false, 0.01, true), Delivery::parts);
}

}  // namespace

namespace {

using ks_platform::gui::PixelRect;

long long pixels(const std::vector<PixelRect>& areas) {
    long long n = 0;
    for (const PixelRect& a : areas) n += a.area();
    return n;
}

TEST(JoinedForShowTest, AreasGoAsOneWhereTheirUnionCostsLessThanTheRequestsItSaves) {
    struct Case {
        std::string name;
        std::vector<PixelRect> areas;
        long long show_cost;
        std::vector<PixelRect> expected;
    };
    const std::vector<Case> cases = {
        {"none", {}, 100, {}},
        {"one alone", {{0, 0, 10, 10}}, 100, {{0, 0, 10, 10}}},
        {"empty areas dropped", {{5, 5, 5, 9}, {0, 0, 10, 10}}, 100, {{0, 0, 10, 10}}},
        // The union adds 40 pixels, less than a request.
        {"near ones joined", {{0, 0, 10, 10}, {0, 14, 10, 24}}, 100, {{0, 0, 10, 24}}},
        // 40 more pixels cost as much as the request: kept apart.
        {"a union costing as much kept apart", {{0, 0, 10, 10}, {0, 14, 10, 24}}, 40,
         {{0, 0, 10, 10}, {0, 14, 10, 24}}},
        {"far ones apart", {{0, 0, 10, 10}, {500, 500, 510, 510}}, 100,
         {{0, 0, 10, 10}, {500, 500, 510, 510}}},
        // Two strips with a third in the gap between them: the union of the
        // outer two takes in the middle one, which then goes once.
        {"a union takes in what it meets",
         {{0, 0, 100, 2}, {0, 8, 100, 10}, {40, 4, 60, 6}},
         500,
         {{0, 0, 100, 10}}},
        // The waveform rows, the tick row under them and the meters beside
        // them, as a playing frame has them, with a request worth 128 Ki
        // pixels: all go as one.
        {"a playing frame's areas",
         {{1159, 31, 1303, 47}, {10, 131, 1304, 175}, {10, 229, 1304, 238}, {62, 71, 1164, 78},
          {10, 244, 1304, 285}, {1374, 49, 1404, 254}},
         128 * 1024,
         {{10, 31, 1404, 285}}},
    };
    std::vector<PixelRect> reused{{1, 2, 3, 4}, {5, 6, 7, 8}};  // what a frame before left
    for (const Case& c : cases) {
        const auto joined = win::joined_for_show(c.areas, c.show_cost);
        EXPECT_EQ(joined, c.expected) << c.name;
        win::joined_for_show(c.areas, reused, c.show_cost);
        EXPECT_EQ(reused, c.expected) << c.name;
    }
}

TEST(JoinedForShowTest, TheJoinedAreasHoldEveryAreaAndCostNoMore) {
    const std::vector<PixelRect> areas = {{0, 0, 300, 20},   {0, 40, 300, 60},  {320, 0, 340, 200},
                                          {0, 400, 50, 450}, {900, 10, 990, 30}, {100, 100, 140, 130}};
    for (const long long cost : {0LL, 1000LL, 8000LL, 64000LL, 1000000LL}) {
        const auto joined = win::joined_for_show(areas, cost);
        for (const PixelRect& a : areas) {
            bool held = false;
            for (const PixelRect& j : joined) held = held || a.clipped(j) == a;
            EXPECT_TRUE(held) << cost;
        }
        const auto total = [&](const std::vector<PixelRect>& r) {
            return pixels(r) + cost * static_cast<long long>(r.size());
        };
        EXPECT_LE(total(joined), total(areas)) << cost;
    }
    EXPECT_EQ(win::joined_for_show(areas, 0).size(), areas.size());
    EXPECT_EQ(win::joined_for_show(areas, 1000000).size(), 1u);
}

TEST(JoinCopiesTest, PiecesOfOnePictureAtOneOffsetThatMakeARectangleGoAsOneCopy) {
    int a = 0;
    int b = 0;
    const void* strip = &a;
    const void* other = &b;
    struct Case {
        std::string name;
        std::vector<win::PictureCopy> copies;
        std::vector<win::PictureCopy> expected;
    };
    const std::vector<Case> cases = {
        {"side by side",
         {{strip, {10, 0, 50, 8}, 3, 0}, {strip, {50, 0, 90, 8}, 3, 0}},
         {{strip, {10, 0, 90, 8}, 3, 0}}},
        {"one above the other",
         {{strip, {10, 0, 50, 8}, 0, 2}, {strip, {10, 8, 50, 12}, 0, 2}},
         {{strip, {10, 0, 50, 12}, 0, 2}}},
        {"a row of four in any order",
         {{strip, {30, 0, 40, 4}, 0, 0},
          {strip, {0, 0, 10, 4}, 0, 0},
          {strip, {20, 0, 30, 4}, 0, 0},
          {strip, {10, 0, 20, 4}, 0, 0}},
         {{strip, {0, 0, 40, 4}, 0, 0}}},
        {"other pictures kept apart",
         {{strip, {10, 0, 50, 8}, 0, 0}, {other, {50, 0, 90, 8}, 0, 0}},
         {{strip, {10, 0, 50, 8}, 0, 0}, {other, {50, 0, 90, 8}, 0, 0}}},
        {"other offsets kept apart",
         {{strip, {10, 0, 50, 8}, 1, 0}, {strip, {50, 0, 90, 8}, 2, 0}},
         {{strip, {10, 0, 50, 8}, 1, 0}, {strip, {50, 0, 90, 8}, 2, 0}}},
        {"no rectangle together",
         {{strip, {10, 0, 50, 8}, 0, 0}, {strip, {50, 0, 90, 6}, 0, 0}},
         {{strip, {10, 0, 50, 8}, 0, 0}, {strip, {50, 0, 90, 6}, 0, 0}}},
        {"a gap between",
         {{strip, {10, 0, 50, 8}, 0, 0}, {strip, {51, 0, 90, 8}, 0, 0}},
         {{strip, {10, 0, 50, 8}, 0, 0}, {strip, {51, 0, 90, 8}, 0, 0}}},
        {"empty ones dropped", {{strip, {10, 0, 10, 8}, 0, 0}}, {}},
    };
    for (const Case& c : cases) {
        auto copies = c.copies;
        win::join_copies(copies);
        EXPECT_EQ(copies, c.expected) << c.name;
    }
}

// Pixels drawn again whole after the copies (a piece that starts at an
// opaque quad) may take a copy spread over them first: pieces of one
// picture at one offset around such pixels go as one copy, but never over
// pixels left as they were or copied from elsewhere.
TEST(JoinCopiesTest, CopiesSpreadOverPixelsDrawnAgainAfterThem) {
    int a = 0;
    int b = 0;
    const void* strip = &a;
    const void* other = &b;
    struct Case {
        std::string name;
        std::vector<win::PictureCopy> copies;
        std::vector<ks_platform::gui::PixelRect> drawn_over;
        std::vector<win::PictureCopy> expected;
    };
    const std::vector<Case> cases = {
        {"a rounded corner beside a row",
         {{strip, {10, 5, 90, 9}, 500, -68}, {strip, {14, 9, 90, 12}, 500, -68}},
         {{10, 9, 14, 12}},
         {{strip, {10, 5, 90, 12}, 500, -68}}},
        {"a bar across the middle",
         {{strip, {10, 0, 40, 8}, 0, 0}, {strip, {44, 0, 90, 8}, 0, 0}},
         {{40, 0, 44, 8}},
         {{strip, {10, 0, 90, 8}, 0, 0}}},
        {"three around two bars",
         {{strip, {0, 0, 10, 8}, 0, 0}, {strip, {12, 0, 20, 8}, 0, 0}, {strip, {22, 0, 30, 8}, 0, 0}},
         {{10, 0, 12, 8}, {20, 0, 22, 8}},
         {{strip, {0, 0, 30, 8}, 0, 0}}},
        {"a gap partly left as it was",
         {{strip, {10, 0, 40, 8}, 0, 0}, {strip, {44, 0, 90, 8}, 0, 0}},
         {{40, 0, 44, 6}},
         {{strip, {10, 0, 40, 8}, 0, 0}, {strip, {44, 0, 90, 8}, 0, 0}}},
        {"a gap copied from another picture",
         {{strip, {10, 0, 40, 8}, 0, 0}, {other, {40, 0, 44, 8}, 0, 0}, {strip, {44, 0, 90, 8}, 0, 0}},
         {},
         {{strip, {10, 0, 40, 8}, 0, 0}, {other, {40, 0, 44, 8}, 0, 0}, {strip, {44, 0, 90, 8}, 0, 0}}},
        {"a gap copied at another offset",
         {{strip, {10, 0, 40, 8}, 0, 0}, {strip, {40, 0, 44, 8}, 1, 0}, {strip, {44, 0, 90, 8}, 0, 0}},
         {},
         {{strip, {10, 0, 40, 8}, 0, 0}, {strip, {40, 0, 44, 8}, 1, 0}, {strip, {44, 0, 90, 8}, 0, 0}}},
        {"pixels drawn over elsewhere change nothing",
         {{strip, {10, 0, 50, 8}, 0, 0}, {strip, {50, 0, 90, 6}, 0, 0}},
         {{0, 20, 100, 30}},
         {{strip, {10, 0, 50, 8}, 0, 0}, {strip, {50, 0, 90, 6}, 0, 0}}},
    };
    for (const Case& c : cases) {
        auto copies = c.copies;
        win::join_copies(copies, c.drawn_over);
        EXPECT_EQ(copies, c.expected) << c.name;
    }
}

}  // namespace

// Only the frame's own timer, after a full frame that allowed it and not a
// quarter of a second old, brings a live frame; anything else a full one.
TEST(LiveFrameTest, OnlyTheTimerAloneAfterARecentFullFrameThatAllowedItIsLive) {
    const win::LiveFrameCheck due{.allowed = true, .timer_due = true, .since_full = 0.1};
    struct Case {
        const char* what;
        win::LiveFrameCheck check;
        bool live;
    };
    const auto with = [&](auto change) {
        win::LiveFrameCheck c = due;
        change(c);
        return c;
    };
    const std::vector<Case> cases{
        {"the timer alone", due, true},
        {"not allowed", with([](auto& c) { c.allowed = false; }), false},
        {"input", with([](auto& c) { c.input = true; }), false},
        {"a worker's wake-up", with([](auto& c) { c.woken = true; }), false},
        {"not the timer", with([](auto& c) { c.timer_due = false; }), false},
        {"a screenshot", with([](auto& c) { c.screenshot = true; }), false},
        {"a new size", with([](auto& c) { c.resized = true; }), false},
        {"a full frame just now", with([](auto& c) { c.since_full = 0.0; }), true},
        {"a full frame 0.24 s ago", with([](auto& c) { c.since_full = 0.24; }), true},
        {"a full frame 0.25 s ago", with([](auto& c) { c.since_full = 0.25; }), false},
        {"a clock gone back", with([](auto& c) { c.since_full = -1.0; }), false},
    };
    for (const Case& c : cases) EXPECT_EQ(win::live_frame_due(c.check), c.live) << c.what;
}
