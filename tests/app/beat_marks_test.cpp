/*
 * Checks which beats of a numbered range beat_marks turns into marks, at what time, and which of
 * them start a bar. The beats come from a steady BeatGrid or from a TempoMap with uneven spacing,
 * and the other arguments mean the same for both: first and last beat number, the track's length
 * in seconds and the beats per bar. A beat whose time falls outside the track gets no mark, so a
 * result can be shorter than the range asked for.
 */
#include "app/player/beat_marks.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using kestruneplayer::beat_marks;
using kestruneplayer::BeatMark;
using ks_core::analysis::BeatGrid;
using ks_core::analysis::TempoMap;

std::vector<std::int64_t> downbeats(const std::vector<BeatMark>& marks) {
    std::vector<std::int64_t> out;
    for (const BeatMark& m : marks)
        if (m.downbeat) out.push_back(m.beat);
    return out;
}

TEST(BeatMarks, SteadyGrid) {
    const BeatGrid grid{.anchor = 10.0, .period = 0.5};
    // A range whose first beat lies after its last holds nothing.
    EXPECT_TRUE(beat_marks(grid, 3, 1, 100.0, 4).empty());

    // Both ends of the range count, so -5 to 4 gives ten marks. A beat's time is anchor + number *
    // period: 10 - 5 * 0.5 = 7.5 and 10 + 4 * 0.5 = 12. Bars are counted from beat 0 in both
    // directions, which makes -4 a downbeat too.
    const auto marks = beat_marks(grid, -5, 4, 100.0, 4);
    ASSERT_EQ(marks.size(), 10u);
    EXPECT_EQ(marks.front(), (BeatMark{7.5, false, -5}));
    EXPECT_EQ(marks.back(), (BeatMark{12.0, true, 4}));
    EXPECT_EQ(downbeats(marks), (std::vector<std::int64_t>{-4, 0, 4}));
}

TEST(BeatMarks, TimesOutsideTheTrackAreLeftOut) {
    const BeatGrid grid{.anchor = 1.0, .period = 1.0};
    const auto marks = beat_marks(grid, -3, 5, 4.0, 4);
    std::vector<std::int64_t> beats;
    for (const BeatMark& m : marks) beats.push_back(m.beat);
    // Times -2 .. 6: only 0 to 4 seconds remain, both ends included.
    EXPECT_EQ(beats, (std::vector<std::int64_t>{-1, 0, 1, 2, 3}));

    // A NaN anchor makes every time NaN, and each comparison with NaN is false; such beats must be
    // dropped, not slip through the range check.
    const BeatGrid broken{.anchor = std::numeric_limits<double>::quiet_NaN(), .period = 1.0};
    EXPECT_TRUE(beat_marks(broken, 0, 3, 10.0, 4).empty());
}

TEST(BeatMarks, BeatsPerBarZeroOrOneMakesEveryBeatADownbeat) {
    const BeatGrid grid{.anchor = 0.0, .period = 1.0};
    // A remainder by 0 is undefined in C++, so a bar of 0 beats has to be handled apart; it gives
    // the same marks as a bar of 1.
    for (std::uint32_t bar : {0u, 1u}) {
        const auto marks = beat_marks(grid, 0, 3, 10.0, bar);
        EXPECT_EQ(downbeats(marks).size(), 4u) << bar;
    }
    EXPECT_EQ(downbeats(beat_marks(grid, 0, 7, 10.0, 3)), (std::vector<std::int64_t>{0, 3, 6}));
}

TEST(BeatMarks, TempoMapGivesTheTimeOfEachBeatNumber) {
    // Beats 2 to 7; the last beat is a whole second after the one before.
    const auto map = TempoMap::create({1.0, 1.5, 2.0, 2.5, 3.0, 4.0}, 2);
    ASSERT_TRUE(map);
    const auto marks = beat_marks(*map, 2, 7, 10.0, 4);
    ASSERT_EQ(marks.size(), 6u);
    EXPECT_DOUBLE_EQ(marks[0].time, 1.0);
    EXPECT_DOUBLE_EQ(marks[4].time, 3.0);
    EXPECT_DOUBLE_EQ(marks[5].time, 4.0);
    // The beat's number decides the downbeat, not its place in the list: the map starts at beat 2,
    // so the third mark, beat 4, is the only one.
    EXPECT_EQ(downbeats(marks), (std::vector<std::int64_t>{4}));

    // Before the map its first spacing goes on: beat 0 falls at 0 s, beat -1
    // before the start of the track.
    const auto before = beat_marks(*map, -1, 1, 10.0, 4);
    // Beat 0 is two spacings of 0.5 s before beat 2 at 1.0 s; beat -1 would fall at -0.5 s and is
    // left out.
    ASSERT_EQ(before.size(), 2u);
    EXPECT_EQ(before[0].beat, 0);
    EXPECT_TRUE(before[0].downbeat);
    EXPECT_NEAR(before[0].time, 0.0, 1e-9);
}

TEST(BeatMarks, TheLastBeatNumberEndsTheWalk) {
    const BeatGrid grid{.anchor = 0.0, .period = 1.0};
    constexpr auto MAX = std::numeric_limits<std::int64_t>::max();
    // Counting one past the last beat would overflow the signed number, so the walk has to stop on
    // it. The infinite length keeps the time limit from dropping either beat.
    const auto marks = beat_marks(grid, MAX - 1, MAX, std::numeric_limits<double>::infinity(), 4);
    EXPECT_EQ(marks.size(), 2u);
}

}  // namespace
