// The piano roll view's rules: key names, subdivisions and when they show,
// following the playhead, the layout of its drawing area, and the timing it
// falls back on without a track.

#include <gtest/gtest.h>

#include "app/piano_roll/roll_model.hpp"
#include "app/ui/piano_roll/piano_roll.hpp"

namespace {

using namespace kestruneplayer::ui::piano_roll;
namespace roll = kestruneplayer::piano_roll;

TEST(PianoRollView, KeysAreNamedWithTheirOctave) {
    EXPECT_EQ(key_name(60), "C4");
    EXPECT_EQ(key_name(0), "C-1");
    EXPECT_EQ(key_name(61), "C#4");
    EXPECT_EQ(key_name(127), "G9");
    EXPECT_TRUE(black_key(61));
    EXPECT_FALSE(black_key(64));
}

TEST(PianoRollView, SubdivisionsShowOnlyWhileEightPointsWide) {
    struct Case {
        double snap;
        int n;
        bool shown;  // at 120 points a second, 0.5 s beats
    };
    const std::vector<Case> cases = {
        {0.25, 4, true},        // 15 points each
        {0.0, 4, true},         // off: 4
        {1.0 / 3.0, 3, true},   // 1/4 T
        {0.125, 8, false},      // 7.5 points: hidden
        {4.0, 1, false},        // 1 bar: none
    };
    for (const Case& c : cases) {
        EXPECT_EQ(subdivisions(c.snap), c.n) << c.snap;
        EXPECT_EQ(subdivisions_shown(c.snap, 0.5, 120.0f), c.shown) << c.snap;
    }
    EXPECT_TRUE(subdivisions_shown(0.125, 0.5, 200.0f));
}

TEST(PianoRollView, FollowingPutsThePlayheadAtATenthOfTheView) {
    roll::RollState r;  // 120 points a second
    const float width = 1200.0f;  // 10 s visible
    r.view_start = 0.0;
    follow(r, 8.5, width);  // within 90 %: stays
    EXPECT_DOUBLE_EQ(r.view_start, 0.0);
    follow(r, 9.5, width);  // past 90 %
    EXPECT_DOUBLE_EQ(r.view_start, 8.5);
    follow(r, 3.0, width);  // left of the view
    EXPECT_DOUBLE_EQ(r.view_start, 2.0);
    follow(r, 0.5, width);  // earlier than a tenth: the start
    EXPECT_DOUBLE_EQ(r.view_start, 0.0);
}

TEST(PianoRollView, FollowingMovesWhilePlayingAndOnceAfterASeekWhilePaused) {
    roll::RollState r;
    struct Step {
        bool playing;
        double playhead;
        bool follows;
    };
    const Step steps[] = {
        {false, 30.0, false},  // first frame, paused: the view stays where it is
        {false, 30.0, false},  // paused, nothing moved
        {false, 0.0, true},    // a seek to 0:00 while paused
        {false, 0.0, false},   // and only once
        {true, 0.1, true},     // playing
    };
    for (const Step& s : steps) EXPECT_EQ(follows_now(r, s.playing, s.playhead), s.follows) << s.playhead;
    r.follow_playhead = false;
    EXPECT_FALSE(follows_now(r, false, 5.0));
    EXPECT_FALSE(follows_now(r, true, 5.1));
}

TEST(PianoRollView, TheAreaIsKeysRulerGridAndVelocityLane) {
    const auto L = roll_layout({{10.0f, 20.0f}, {810.0f, 520.0f}});
    EXPECT_FLOAT_EQ(L.grid.min.x, 56.0f);
    EXPECT_FLOAT_EQ(L.ruler.max.y, 40.0f);
    EXPECT_FLOAT_EQ(L.grid.min.y, 40.0f);
    EXPECT_FLOAT_EQ(L.grid.max.y, 456.0f);
    EXPECT_FLOAT_EQ(L.lane.min.y, 460.0f);
    EXPECT_FLOAT_EQ(L.lane.height() - 4.0f, 56.0f);
}

TEST(PianoRollView, WithoutATrackTheBeatsAreHalfSecondsFromZero) {
    const roll::BeatSource none = roll::GridBeats{};
    EXPECT_DOUBLE_EQ(roll::time_of_beat(none, 3.0), 1.5);
    EXPECT_DOUBLE_EQ(roll::beat_length_at(none, 7.0), 0.5);
    EXPECT_DOUBLE_EQ(roll::snap_time(none, 0.2, 0.25), 0.25);
}

}  // namespace
