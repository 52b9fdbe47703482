// Beat arithmetic on a fixed grid and on a tempo map whose tempo changes:
// beat shifts, the beat lines of a stretch, edge shifts and loop labels.

#include "app/player/track_grid.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "player_rig.hpp"

namespace {

using kestruneplayer::BeatLine;
using kestruneplayer::TrackGrid;
using ks_test::changing_map;

// Runs the beat functions on two kinds of grid, a fixed one given by its first beat and period,
// and a map with beats of 0.5 s up to beat 4 at 2.0 s and 0.4 s after it. Expected values are
// worked out by hand from those lengths. Lines are reduced here to beat number and bar mark so
// that they compare exactly, while their times are checked apart as floating point.
std::vector<std::pair<std::int64_t, bool>> beats_of(const std::vector<BeatLine>& lines) {
    std::vector<std::pair<std::int64_t, bool>> out;
    for (const auto& l : lines) out.emplace_back(l.beat, l.downbeat);
    return out;
}

TEST(PlayerGrid, BeatShiftsWalkTheGridNotMultiplesOfOnePeriod) {
    const TrackGrid fixed = TrackGrid::fixed({0.25, 0.5});
    const TrackGrid map = TrackGrid::map(changing_map());
    struct Case {
        const TrackGrid* grid;
        double t;
        double beats;
        double shift;
    };
    // On the map 1.0 s is beat 2, and four beats on is beat 6 at 2.0 + 2 * 0.4 = 2.8 s, a shift of
    // 1.8. Parts of a beat work the same way: 1.75 s is beat 3.5, and beat 4.5 lies at 2.2 s.
    // Before the first beat the opening tempo carries on, so two beats back from 0 is -1.0.
    const Case cases[] = {
        {&fixed, 1.0, 4.0, 2.0}, {&fixed, 1.0, -3.0, -1.5}, {&fixed, 0.1, 0.5, 0.25},
        {&map, 1.0, 4.0, 1.8},   {&map, 2.8, -4.0, -1.8},   {&map, 1.75, 1.0, 0.45},
        {&map, 8.4, 2.0, 0.8},   {&map, 0.0, -2.0, -1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.t << " by " << c.beats);
        EXPECT_NEAR(kestruneplayer::beat_shift_seconds(*c.grid, c.t, c.beats), c.shift, 1e-12);
    }
}

TEST(PlayerGrid, BeatLinesKeepWholeBeatsInsideTheTrackAndMarkBars) {
    const TrackGrid fixed = TrackGrid::fixed({0.25, 0.5});
    auto lines = kestruneplayer::beat_lines_between(fixed, 0.0, 2.0, 10.0, 4);
    using B = std::vector<std::pair<std::int64_t, bool>>;
    // The range is widened to whole beats: beat 4 lies at 2.25 s, past the asked end of 2.0, and
    // still counts. The beat before it all, at -0.25 s, is dropped because it is outside the
    // track.
    EXPECT_EQ(beats_of(lines), (B{{0, true}, {1, false}, {2, false}, {3, false}, {4, true}}));
    ASSERT_EQ(lines.size(), 5u);
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_DOUBLE_EQ(lines[i].time, 0.25 + 0.5 * i);
    // Now the track itself ends at 2.0 s, so the beat at 2.25 s goes.
    EXPECT_EQ(kestruneplayer::beat_lines_between(fixed, 0.0, 2.0, 2.0, 4).size(), 4u);

    // Beats below zero of a grid that starts late are marked the same way;
    // 0 beats a bar counts as 1.
    const TrackGrid late = TrackGrid::fixed({3.0, 1.0});
    EXPECT_EQ(beats_of(kestruneplayer::beat_lines_between(late, 0.0, 1.5, 10.0, 3)),
              (B{{-3, true}, {-2, false}, {-1, false}}));
    EXPECT_EQ(beats_of(kestruneplayer::beat_lines_between(late, 0.0, 1.5, 10.0, 0)),
              (B{{-3, true}, {-2, true}, {-1, true}}));

    // On the map the lines follow the tempo change.
    const TrackGrid map = TrackGrid::map(changing_map());
    lines = kestruneplayer::beat_lines_between(map, 1.6, 3.0, 100.0, 4);
    // Beat 3 at 1.5 s and beat 7 at 3.2 s enclose the asked 1.6 to 3.0 s.
    EXPECT_EQ(beats_of(lines), (B{{3, false}, {4, true}, {5, false}, {6, false}, {7, false}}));
    EXPECT_DOUBLE_EQ(lines[1].time, 2.0);
    EXPECT_DOUBLE_EQ(lines[2].time, 2.4);

    // Empty ranges, ranges far outside the track and NaN give few or no lines.
    EXPECT_TRUE(kestruneplayer::beat_lines_between(fixed, 3.0, 1.0, 10.0, 4).empty());
    EXPECT_TRUE(kestruneplayer::beat_lines_between(fixed, 20.0, 1e12, 10.0, 4).empty());
    // The huge range is cut to the track before beats are counted: 0.25 to 9.75 s in steps of 0.5
    // makes 20 lines.
    EXPECT_EQ(kestruneplayer::beat_lines_between(fixed, -1e12, 1e12, 10.0, 4).size(), 20u);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_LE(kestruneplayer::beat_lines_between(map, nan, nan, 10.0, 4).size(), 1u);
}

TEST(PlayerGrid, EdgeShiftsGoByBeatsOnlyWithSnappingAndAGrid) {
    const TrackGrid map = TrackGrid::map(changing_map());
    EXPECT_NEAR(kestruneplayer::shift_by_beats(&map, true, 2.0, 2.0, false), 2.8, 1e-12);
    // Without snapping the count is in milliseconds, or in steps of 10 ms when the last argument
    // is true: -3 gives 1.97. The null grid below falls back to milliseconds even with snapping
    // on.
    EXPECT_NEAR(kestruneplayer::shift_by_beats(&map, false, 2.0, 2.0, false), 2.002, 1e-12);
    EXPECT_NEAR(kestruneplayer::shift_by_beats(&map, false, 2.0, -3.0, true), 1.97, 1e-12);
    EXPECT_NEAR(kestruneplayer::shift_by_beats(nullptr, true, 2.0, 1.0, false), 2.001, 1e-12);
}

TEST(PlayerGrid, BeatsLabelsUseFractionsForTheSmallSizes) {
    struct Case {
        double beats;
        const char* text;
    };
    // Only an eighth, a quarter and a half become fractions; 0.0625 and 0.375 stay decimal, and
    // whole numbers carry no decimal point.
    for (const Case& c : {Case{0.125, "1/8"}, Case{0.25, "1/4"}, Case{0.5, "1/2"}, Case{1.0, "1"},
                          Case{2.5, "2.5"}, Case{4.0, "4"}, Case{1.5, "1.5"}, Case{32.0, "32"},
                          Case{0.0625, "0.0625"}, Case{0.375, "0.375"}})
        EXPECT_EQ(kestruneplayer::ui::beats_label(c.beats), c.text) << c.beats;
}

}  // namespace
