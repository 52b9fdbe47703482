// The player view's layout and operating rules as plain functions: the
// transport band, the places of the columns, the lanes and their scroll,
// the overview's columns and seek, the tempo column, the meter scale, the
// zoom, the ruler and the loop's label.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "app/ui/player/view_layout.hpp"

namespace {

namespace layout = kestruneplayer::ui::player_layout;
using layout::LaneKind;
using layout::Levels;
using ks_platform::gui::Rect;

ks_core::settings::Blocks blocks(bool waveform, bool loops, bool filter, bool effects) {
    ks_core::settings::Blocks b;
    b.waveform = waveform;
    b.loops = loops;
    b.filter = filter;
    b.effects = effects;
    return b;
}

TEST(PlayerViewLayout, TheTransportBandTakesASecondRowOnlyForTheLoopStrip) {
    struct Case {
        bool loops, filter, effects;
        float width;
        float height;
    };
    const Case cases[] = {
        {true, true, true, 1390.0f, 64.0f},   // exactly the width of one row
        {true, true, true, 1389.0f, 134.0f},  // a point too narrow
        {true, false, false, 830.0f, 64.0f},
        {true, false, false, 700.0f, 134.0f},
        {false, true, true, 700.0f, 64.0f},   // without the strip one row always
        {false, false, false, 100.0f, 64.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        EXPECT_EQ(layout::transport_height(blocks(true, c.loops, c.filter, c.effects), c.width),
                  c.height);
    }
}

TEST(PlayerViewLayout, TheRegionSplitsIntoColumnsAboveTheLanesAndTheTransport) {
    const Rect region{{10.0f, 10.0f}, {1210.0f, 510.0f}};
    const auto l = layout::view_layout(region, blocks(true, true, true, true), 26.0f);
    // 1200 wide: the transport takes two rows.
    EXPECT_EQ(l.transport, (Rect{{10.0f, 376.0f}, {1210.0f, 510.0f}}));
    ASSERT_TRUE(l.lanes);
    EXPECT_EQ(*l.lanes, (Rect{{10.0f, 344.0f}, {1210.0f, 370.0f}}));
    EXPECT_EQ(l.upper_bottom, 338.0f);
    EXPECT_EQ(l.now_playing, (Rect{{10.0f, 10.0f}, {1084.0f, 62.0f}}));
    EXPECT_EQ(*l.waveform, (Rect{{10.0f, 68.0f}, {1084.0f, 292.0f}}));
    EXPECT_EQ(*l.overview, (Rect{{10.0f, 298.0f}, {1084.0f, 338.0f}}));
    EXPECT_EQ(*l.tempo_column, (Rect{{1090.0f, 10.0f}, {1140.0f, 338.0f}}));
    EXPECT_EQ(*l.meter_column, (Rect{{1146.0f, 10.0f}, {1210.0f, 338.0f}}));

    // Without the waveform block only the now-playing panel is above.
    const auto compact = layout::view_layout(region, blocks(false, false, false, false), 0.0f);
    EXPECT_EQ(compact.now_playing, (Rect{{10.0f, 10.0f}, {1210.0f, 62.0f}}));
    EXPECT_FALSE(compact.waveform);
    EXPECT_FALSE(compact.lanes);
    EXPECT_EQ(compact.upper_bottom, 510.0f - 64.0f - 6.0f);
}

TEST(PlayerViewLayout, LanesStackWithGapsUpTo240AndScrollOnlyAsFarAsTheirContent) {
    const std::vector<LaneKind> one_part{LaneKind::Part};
    EXPECT_EQ(layout::lanes_area_height(one_part), 26.0f);
    EXPECT_EQ(layout::lanes_area_height({}), 0.0f);
    const std::vector<LaneKind> mixed{LaneKind::Stem, LaneKind::Part, LaneKind::Part};
    EXPECT_EQ(layout::lanes_content_height(mixed), 34.0f + 2.0f + 26.0f + 2.0f + 26.0f);
    EXPECT_EQ(layout::lane_top(mixed, 2, 100.0f, 10.0f), 100.0f - 10.0f + 36.0f + 28.0f);

    const std::vector<LaneKind> twelve(12, LaneKind::Stem);
    const float content = layout::lanes_content_height(twelve);
    const float area = layout::lanes_area_height(twelve);
    EXPECT_EQ(content, 430.0f);
    EXPECT_EQ(area, 240.0f);
    // Scrolling down (a negative wheel) stops at 190.
    float offset = 0.0f;
    for (int i = 0; i < 10; ++i) offset = layout::scroll_lanes(offset, -50.0f, true, content, area);
    EXPECT_EQ(offset, 190.0f);
    EXPECT_EQ(layout::scroll_lanes(offset, 1000.0f, true, content, area), 0.0f);
    // Not hovered, or all content showing: the wheel does nothing.
    EXPECT_EQ(layout::scroll_lanes(40.0f, -50.0f, false, content, area), 40.0f);
    EXPECT_EQ(layout::scroll_lanes(0.0f, -50.0f, true, 200.0f, 240.0f), 0.0f);

    const Rect lanes{{0.0f, 100.0f}, {800.0f, 340.0f}};
    const auto bar = layout::lanes_scrollbar(lanes, content, 190.0f);
    ASSERT_TRUE(bar);
    const float length = 240.0f * 240.0f / 430.0f;
    EXPECT_FLOAT_EQ(bar->height(), length);
    EXPECT_FLOAT_EQ(bar->max.y, 340.0f);  // at the end of its travel
    EXPECT_EQ(bar->width(), 3.0f);
    EXPECT_FALSE(layout::lanes_scrollbar(lanes, 200.0f, 0.0f));
}

TEST(PlayerViewLayout, OverviewColumnsTakeTheMaximaOfTheWaveformColumnsTheyCover) {
    // Ten waveform columns a second over 2 s.
    std::vector<Levels> wave;
    for (std::uint8_t i = 0; i < 20; ++i)
        wave.push_back({i, static_cast<std::uint8_t>(100 - i), static_cast<std::uint8_t>(i % 3)});
    const auto cols = layout::overview_columns(wave, 10.0, 2.0, 4);
    ASSERT_EQ(cols.size(), 4u);
    EXPECT_EQ(cols[0], (Levels{4, 100, 2}));   // columns 0..4
    EXPECT_EQ(cols[3], (Levels{19, 85, 2}));   // columns 15..19
    // More overview columns than data: each still takes one column.
    const auto fine = layout::overview_columns(wave, 10.0, 2.0, 40);
    EXPECT_EQ(fine[1], (Levels{0, 100, 0}));
    EXPECT_EQ(fine[2], (Levels{1, 99, 1}));
    // A track longer than its waveform: the columns past the data are empty.
    const auto longer = layout::overview_columns(wave, 10.0, 4.0, 4);
    EXPECT_EQ(longer[2], (Levels{0, 0, 0}));
    EXPECT_EQ(longer[3], (Levels{0, 0, 0}));
    EXPECT_EQ(layout::overview_count(0.2f), 1u);
    EXPECT_EQ(layout::overview_count(800.4f), 800u);

    EXPECT_EQ(layout::column_maxima(wave, 10.0, 0.25, 0.45), (Levels{4, 98, 2}));
    EXPECT_EQ(layout::column_maxima(wave, 10.0, -3.0, 0.01), (Levels{0, 100, 0}));
    EXPECT_FALSE(layout::column_maxima(wave, 10.0, 2.0, 2.1));
}

TEST(PlayerViewLayout, AnOverviewSeekStaysWithinTheTrack) {
    EXPECT_DOUBLE_EQ(layout::overview_seek_target(150.0f, 100.0f, 200.0f, 300.0), 75.0);
    EXPECT_DOUBLE_EQ(layout::overview_seek_target(900.0f, 100.0f, 200.0f, 300.0), 300.0);
    EXPECT_DOUBLE_EQ(layout::overview_seek_target(-50.0f, 100.0f, 200.0f, 300.0), 0.0);
}

TEST(PlayerViewLayout, TheTempoColumnStepsItsRangeAndRoundsTheFadersTempo) {
    EXPECT_EQ(layout::next_tempo_range(8.0f), 16.0f);
    EXPECT_EQ(layout::next_tempo_range(16.0f), 50.0f);
    EXPECT_EQ(layout::next_tempo_range(50.0f), 8.0f);
    EXPECT_EQ(layout::next_tempo_range(12.0f), 16.0f);

    EXPECT_FLOAT_EQ(layout::tempo_from_fader(0.5f, 16.0f), 8.0f);
    EXPECT_FLOAT_EQ(layout::tempo_from_fader(0.0004f, 8.0f), 0.0f);
    EXPECT_FLOAT_EQ(layout::tempo_from_fader(-0.333f, 8.0f), -2.66f);
    EXPECT_FLOAT_EQ(layout::tempo_from_fader(1.5f, 8.0f), 8.0f);

    EXPECT_FLOAT_EQ(layout::fader_from_rate(1.04, 8.0f), 0.5f);
    EXPECT_FLOAT_EQ(layout::fader_from_rate(1.5, 8.0f), 1.0f);
    EXPECT_EQ(layout::tempo_text(1.015), "+1.5%");
    EXPECT_EQ(layout::tempo_text(0.97), "-3.0%");
    EXPECT_EQ(layout::range_text(8.0f), "±8%");
}

TEST(PlayerViewLayout, MeterLevelsMapFromMinus48AtTheBottomTo0AtTheTop) {
    EXPECT_FLOAT_EQ(layout::meter_y(-48.0f, 18.0f, 330.0f), 330.0f);
    EXPECT_FLOAT_EQ(layout::meter_y(-60.0f, 18.0f, 330.0f), 330.0f);
    EXPECT_FLOAT_EQ(layout::meter_y(0.0f, 18.0f, 330.0f), 18.0f);
    EXPECT_FLOAT_EQ(layout::meter_y(-24.0f, 18.0f, 330.0f), 174.0f);
    EXPECT_FLOAT_EQ(layout::meter_y(3.0f, 18.0f, 330.0f), 18.0f);

    EXPECT_EQ(layout::meter_readout(-50.0f, -50.0f), "\u2212\u221e");
    EXPECT_EQ(layout::meter_readout(-48.0f, -60.0f), "\u2212\u221e");
    EXPECT_EQ(layout::meter_readout(-0.04f, -12.0f), "\u22120.0");
    EXPECT_EQ(layout::meter_readout(-20.0f, -3.26f), "\u22123.3");
    EXPECT_EQ(layout::meter_readout(0.54f, -3.0f), "+0.5");
}

TEST(PlayerViewLayout, TheWheelZoomsWithinItsLimitsAndTheRulerFollowsTheZoom) {
    EXPECT_DOUBLE_EQ(layout::zoom_after_wheel(12.0, 100.0), 9.6);
    EXPECT_DOUBLE_EQ(layout::zoom_after_wheel(12.0, -100.0), 14.4);
    EXPECT_DOUBLE_EQ(layout::zoom_after_wheel(2.5, 1000.0), 2.0);
    EXPECT_DOUBLE_EQ(layout::zoom_after_wheel(60.0, -1000.0), 64.0);

    EXPECT_EQ(layout::ruler_step(20.0), 5);
    EXPECT_EQ(layout::ruler_step(20.5), 10);
    EXPECT_EQ(layout::ruler_label(59), "0:59");
    EXPECT_EQ(layout::ruler_label(65), "1:05");
    EXPECT_EQ(layout::ruler_label(3599), "59:59");
    EXPECT_EQ(layout::ruler_label(3600), "1:00:00");
    EXPECT_EQ(layout::ruler_label(3725), "1:02:05");
    // Labels kept from frame to frame: seconds that share a keeping place
    // (5 and 37, 0 and 3616) and ones asked for again keep their own texts.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(layout::ruler_label(5), "0:05");
        EXPECT_EQ(layout::ruler_label(37), "0:37");
        EXPECT_EQ(layout::ruler_label(0), "0:00");
        EXPECT_EQ(layout::ruler_label(3616), "1:00:16");
    }
    EXPECT_EQ(layout::zoom_text(12.0), "12 s");
    EXPECT_EQ(layout::zoom_text(12.4), "12 s");
    EXPECT_EQ(layout::zoom_text(20.0), "20 s");
    EXPECT_EQ(layout::zoom_text(12.0), "12 s");
}

TEST(PlayerViewLayout, TheLoopLabelSaysBeatsMillisecondsOrSeconds) {
    using In = layout::LoopLabelInput;
    struct Case {
        In in;
        const char* text;
    };
    const Case cases[] = {
        // A 500 ms time loop shows its size even on a grid.
        {{10.0, 10.5, true, 500.0, 1.0, 0.5}, "500 ms"},
        // No grid: seconds.
        {{10.0, 12.0, false, 0.0, std::nullopt, 0.0}, "2.000 s"},
        // Half a beat takes the plural (count 0), one beat the singular.
        {{10.0, 10.25, false, 0.0, 0.5, 0.5}, "1/2 beats · 0.250 s"},
        {{10.0, 10.5, false, 0.0, 1.0, 0.5}, "1 beat · 0.500 s"},
        {{10.0, 12.0, false, 0.0, 4.0, 0.5}, "4 beats · 2.000 s"},
        // Off the beats by more than 2 ms: seconds.
        {{10.0, 10.51, false, 0.0, 1.02, 0.5}, "0.510 s"},
        // A time loop whose length moved away from its size: beats again.
        {{10.0, 11.0, true, 500.0, 2.0, 0.5}, "2 beats · 1.000 s"},
    };
    for (const Case& c : cases) EXPECT_EQ(layout::loop_label(c.in), c.text);
}

}  // namespace
