// The player's loops on a fixed grid, on a tempo map whose tempo changes and
// without a grid: what each operation sends to the engine and what the
// player remembers, frame after frame.

#include "app/player/loops.hpp"

#include <gtest/gtest.h>

#include "player_rig.hpp"

namespace {

using namespace kestruneplayer::playback;
using kestruneplayer::LoopKind;
using kestruneplayer::LoopSpan;
using ks_test::changing_map;
using ks_test::expect_sent;
using ks_test::PlayerRig;
using ks_test::Sent;

// The tests compare the whole notice, so this text has to match the player's wording character for
// character.
const char* BEAT_GRID_NEEDED =
    "Beat loops need the beat grid: the track is still being analyzed or has no steady beat.";

// The command carries seconds while loop_size holds milliseconds, so 1.0 and 1000.0 are the same
// length. take_sent() empties only the record of commands; what was sent still takes effect in the
// next frame().
TEST(PlayerLoops, ToggleWithoutAGridStartsOneSecondLeavesItAndRestoresItWithASeek) {
    PlayerRig rig;
    auto p = rig.ctx();
    rig.state.position = 5.0;
    toggle_loop(p);
    expect_sent(rig.take_sent(), {{"LoopFromPlayhead", {1.0}}});
    EXPECT_EQ(rig.state.loop_kind, LoopKind::Millis);
    EXPECT_EQ(rig.state.loop_size, 1000.0);
    EXPECT_FALSE(rig.state.remembered_loop);  // the engine picks the start
    // This frame turns the length into a span, 5.0 to 5.0 + 1.0, and the upkeep copies it into
    // remembered_loop. Without it the later toggles would have no span to go back to.
    rig.frame();
    EXPECT_EQ(rig.state.remembered_loop, (LoopSpan{5.0, 6.0}));

    toggle_loop(p);
    expect_sent(rig.take_sent(), {{"ExitLoop", {}}});
    // Leaving clears running_loop but not remembered_loop, and that difference is what lets the
    // next toggle restore 5.0 to 6.0.
    rig.frame();
    // Inside the loop it only comes back; outside, play also goes back in.
    rig.state.position = 5.5;
    toggle_loop(p);
    expect_sent(rig.take_sent(), {{"SetLoop", {5.0, 6.0}}});
    rig.frame();
    // This toggle only leaves the loop again. Its command is dropped by the take_sent() below, so
    // the last check sees just the return from outside the loop.
    toggle_loop(p);
    rig.frame();
    rig.state.position = 9.0;
    rig.take_sent();
    toggle_loop(p);
    expect_sent(rig.take_sent(), {{"SetLoop", {5.0, 6.0}}, {"Seek", {5.0}}});
    EXPECT_EQ(rig.state.loop_kind, LoopKind::Millis);
}

TEST(PlayerLoops, AfterATrackChangeToggleStartsANewLoop) {
    PlayerRig rig;
    auto p = rig.ctx();
    // A new rig's loop memory belongs to track 7, so these three values count as that track's.
    rig.state.remembered_loop = LoopSpan{1.0, 2.0};
    rig.state.loop_in = 0.5;
    rig.state.loop_kind = LoopKind::Free;
    ks_library::Track other;
    other.id = 8;
    rig.tracks.insert(other);
    rig.state.current_track = 8;
    // Nothing is pending, so this frame runs only the upkeep. It finds track 8 current while the
    // memory is for track 7 and drops all three values; a kept span would make the toggle send 1.0
    // to 2.0 on the wrong track.
    rig.frame();
    EXPECT_FALSE(rig.state.remembered_loop);
    EXPECT_FALSE(rig.state.loop_in);
    EXPECT_FALSE(rig.state.loop_kind);
    toggle_loop(p);
    expect_sent(rig.take_sent(), {{"LoopFromPlayhead", {1.0}}});
}

TEST(PlayerLoops, ToggleOnAGridLoopsOneBarOfTheTracksOwnOrTheDefaultSignature) {
    struct Case {
        const char* what;
        std::optional<ks_core::TimeSig> own;
        ks_core::TimeSig fallback;
        double end;
    };
    const Case cases[] = {
        {"default 4/4", {}, {4, 4}, 3.0},
        {"own 3/4", ks_core::TimeSig{3, 4}, {4, 4}, 2.5},
        {"default 7/8", {}, {7, 8}, 4.5},
        {"numerator 0 counts as 1", ks_core::TimeSig{0, 4}, {4, 4}, 1.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PlayerRig rig;
        rig.fixed_grid(0.0, 0.5);
        rig.edit([&](ks_library::Track& t) { t.time_sig = c.own; });
        rig.settings.playback.time_sig = c.fallback;
        rig.state.position = 1.1;  // the nearest beat is at 1.0
        auto p = rig.ctx();
        toggle_loop(p);
        expect_sent(rig.take_sent(), {{"SetLoop", {1.0, c.end}}});
        EXPECT_EQ(rig.state.loop_kind, LoopKind::Beats);
        // No frame has run yet: on a grid both edges are known before the command goes out, so the
        // span is remembered at once.
        EXPECT_EQ(rig.state.remembered_loop, (LoopSpan{1.0, c.end}));
    }
}

// A beat loop on both kinds of grid: its start, its end n beats later along
// the grid (through the tempo change on the map), the same size leaving it,
// another size keeping its start.
TEST(PlayerLoops, BeatLoopsFollowTheGrid) {
    struct Case {
        const char* what;
        bool map;
        double position;
        double start;
        double end4;  // 4 beats from start
        double end8;  // 8 beats from start
    };
    // On the map beat 2 is at 1.0, beat 6 at 2.8, beat 10 at 4.4 and beat 14 at 6.0. Four beats
    // from 1.0 are therefore two of 0.5 s and two of 0.4 s, 1.8 s in all, not 2.0. On the fixed
    // grid 0.3 is 0.6 of a beat, which rounds to beat 1 at 0.5.
    const Case cases[] = {
        {"fixed grid", false, 1.1, 1.0, 3.0, 5.0},
        {"fixed grid, the playhead rounds up", false, 0.3, 0.5, 2.5, 4.5},
        {"tempo map, across the change", true, 0.9, 1.0, 2.8, 4.4},
        {"tempo map, after the change", true, 2.7, 2.8, 4.4, 6.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PlayerRig rig;
        if (c.map)
            rig.tempo_map(changing_map());
        else
            rig.fixed_grid(0.0, 0.5);
        auto p = rig.ctx();
        rig.state.position = c.position;
        beat_loop(p, 4.0);
        expect_sent(rig.take_sent(), {{"SetLoop", {c.start, c.end4}}});
        EXPECT_EQ(rig.state.loop_kind, LoopKind::Beats);
        EXPECT_EQ(rig.state.loop_size, 4.0);
        // The frame makes the sent loop the running one; the next call can keep the start of a
        // loop only once it runs.
        rig.frame();
        EXPECT_TRUE(is_beat_loop(p, 4.0, c.start, c.end4));
        beat_loop(p, 8.0);
        expect_sent(rig.take_sent(), {{"SetLoop", {c.start, c.end8}}});
        rig.frame();
        beat_loop(p, 8.0);
        expect_sent(rig.take_sent(), {{"ExitLoop", {}}});
    }
}

// A loop can't start at -0.2, so the start moves one period on to 0.3 instead of being raised to
// 0, which would put it off the grid. Four beats then end at 0.3 + 4 * 0.5 = 2.3.
TEST(PlayerLoops, BeatLoopFromAPlayheadBeforeTheFirstBeatStartsOnTheNextOne) {
    PlayerRig rig;
    rig.fixed_grid(0.3, 0.5);
    rig.state.position = 0.05;  // nearest beat -0.2 s
    auto p = rig.ctx();
    beat_loop(p, 4.0);
    expect_sent(rig.take_sent(), {{"SetLoop", {0.3, 2.3}}});
}

TEST(PlayerLoops, BeatLoopOverATimeLoopKeepsItsStartAndWithoutAGridOnlyTellsWhy) {
    PlayerRig rig;
    rig.fixed_grid(0.0, 0.5);
    // The start 1.3 lies between the beats at 1.0 and 1.5. It must stay there: the new end is 1.3
    // + 2 * 0.5 = 2.3, counted from the start and not snapped to a beat.
    rig.state.running_loop = LoopSpan{1.3, 1.8};
    rig.state.loop_kind = LoopKind::Millis;
    rig.state.loop_size = 500.0;
    auto p = rig.ctx();
    beat_loop(p, 2.0);
    expect_sent(rig.take_sent(), {{"SetLoop", {1.3, 2.3}}});
    EXPECT_EQ(rig.state.loop_kind, LoopKind::Beats);

    PlayerRig plain;
    auto q = plain.ctx();
    beat_loop(q, 4.0);
    EXPECT_TRUE(plain.sent.empty());
    ASSERT_EQ(plain.notices.size(), 1u);
    EXPECT_EQ(plain.notices[0], (PlayerNotice{BEAT_GRID_NEEDED, false}));
    EXPECT_FALSE(is_beat_loop(q, 4.0, 0.0, 2.0));

    // With nothing loaded it says so, not that the grid is missing.
    PlayerRig empty;
    // Only the current track is taken away; a missing track has to be noticed before a missing
    // grid, or the user would get the wrong reason.
    empty.state.current_track.reset();
    auto e = empty.ctx();
    beat_loop(e, 4.0);
    EXPECT_TRUE(empty.sent.empty());
    EXPECT_EQ(empty.notices, (std::vector<PlayerNotice>{{"No track loaded", false}}));
}

// Leaving depends on the loop's kind as well as its size: the kind must still be Millis. The
// playhead stays at 10.0 throughout, because frame() moves it only for commands that seek or
// shift.
TEST(PlayerLoops, TimeLoopLeavesOnlyAnUnchangedLoopOfItsSize) {
    PlayerRig rig;
    rig.state.position = 10.0;
    auto p = rig.ctx();
    time_loop(p, 500.0);
    expect_sent(rig.take_sent(), {{"LoopFromPlayhead", {0.5}}});
    rig.frame();
    time_loop(p, 500.0);
    expect_sent(rig.take_sent(), {{"ExitLoop", {}}});
    rig.frame();
    time_loop(p, 500.0);
    rig.frame();
    // Drops the record of the third call, so the nudge's command is checked alone. The loop from
    // 10.0 to 10.5 is already running.
    rig.take_sent();
    // An edge nudge makes it a free loop: the same size now sets a new loop
    // from the old start.
    nudge_loop_edge(p, true, 1.0);
    expect_sent(rig.take_sent(), {{"SetLoop", {10.0, 10.501}}});
    EXPECT_EQ(rig.state.loop_kind, LoopKind::Free);
    rig.frame();
    // The loop is now 501 ms long and Free, so 500 does not match it and does not leave. The end
    // goes back to 10.0 + 0.5, and the kind is Millis again.
    time_loop(p, 500.0);
    expect_sent(rig.take_sent(), {{"SetLoop", {10.0, 10.5}}});
    EXPECT_EQ(rig.state.loop_kind, LoopKind::Millis);
    // Too short, or without a track: nothing.
    rig.frame();
    time_loop(p, 5.0);
    EXPECT_TRUE(rig.take_sent().empty());
    rig.state.current_track.reset();
    time_loop(p, 250.0);
    EXPECT_TRUE(rig.take_sent().empty());
}

TEST(PlayerLoops, HalvingABeatLoopStopsBelowTenMilliseconds) {
    PlayerRig rig;
    // A beat lasts about 0.343 s, so 0.125 beats are about 0.043 s, 0.0625 about 0.021 s and
    // 0.03125 about 0.0107 s, just above the 10 ms limit. One more halving falls below it.
    const double beat = 60.0 / 175.0;
    rig.fixed_grid(0.0, beat);
    auto p = rig.ctx();
    rig.state.position = 4.0 * beat;
    beat_loop(p, 0.125);
    rig.frame();
    const double start = 4.0 * beat;
    for (const double size : {0.0625, 0.03125}) {
        rig.take_sent();
        resize_loop(p, 0.5);
        expect_sent(rig.take_sent(), {{"SetLoop", {start, start + size * beat}}});
        EXPECT_EQ(rig.state.loop_size, size);
        rig.frame();
    }
    resize_loop(p, 0.5);  // about 0.005 s
    // A refused resize must leave the size alone too; otherwise loop_size would say 0.015625 while
    // 0.03125 beats are still looping.
    EXPECT_TRUE(rig.take_sent().empty());
    EXPECT_EQ(rig.state.loop_size, 0.03125);
}

TEST(PlayerLoops, ResizeKeepsTheLoopsUnit) {
    struct Case {
        const char* what;
        bool map;
        LoopSpan loop;
        std::optional<LoopKind> kind;
        double size;
        double factor;
        double end;
        LoopKind kind_after;
        double size_after;
    };
    // Beat loops change their count of beats and look up the new end on the map: 8 beats from 1.0
    // end at 4.4, where doubling the 1.8 s would give 4.6. Halved, 2 beats end at 2.0 and not at
    // 1.9. The other kinds scale their seconds, and only Millis keeps a size along with them.
    const Case cases[] = {
        {"beats on a tempo map double along the map",
         true,
         {1.0, 2.8},
         LoopKind::Beats,
         4.0,
         2.0,
         4.4,
         LoopKind::Beats,
         8.0},
        {"beats on a tempo map halve along the map",
         true,
         {1.0, 2.8},
         LoopKind::Beats,
         4.0,
         0.5,
         2.0,
         LoopKind::Beats,
         2.0},
        {"milliseconds scale the length",
         false,
         {2.0, 2.25},
         LoopKind::Millis,
         250.0,
         2.0,
         2.5,
         LoopKind::Millis,
         500.0},
        {"a free loop scales and stays free",
         false,
         {2.0, 3.0},
         LoopKind::Free,
         0.0,
         0.5,
         2.5,
         LoopKind::Free,
         0.0},
        {"a loop of no kind becomes free",
         false,
         {2.0, 3.0},
         std::nullopt,
         0.0,
         2.0,
         4.0,
         LoopKind::Free,
         0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PlayerRig rig;
        if (c.map) rig.tempo_map(changing_map());
        rig.state.running_loop = c.loop;
        rig.state.loop_kind = c.kind;
        rig.state.loop_size = c.size;
        auto p = rig.ctx();
        resize_loop(p, c.factor);
        expect_sent(rig.take_sent(), {{"SetLoop", {c.loop.start, c.end}}});
        EXPECT_EQ(rig.state.loop_kind, c.kind_after);
        EXPECT_DOUBLE_EQ(rig.state.loop_size, c.size_after);
        // The resized span is remembered before any frame, so leaving and toggling later brings
        // back the new length.
        EXPECT_EQ(rig.state.remembered_loop, (LoopSpan{c.loop.start, c.end}));
    }
}

TEST(PlayerLoops, EdgeNudgesMoveByBeatsWhenSnappingElseByMilliseconds) {
    struct Case {
        const char* what;
        bool snap;
        bool map;
        bool end_edge;
        double step;
        std::optional<LoopSpan> sent;
    };
    const LoopSpan loop{1.0, 2.8};
    // The start 1.0 is beat 2 and the end 2.8 is beat 6. Six beats on, the start would be beat 8
    // at 3.6, past the end, so nothing is sent. Three beats back it would lie before beat 0 and is
    // raised to 0. Without snapping or without a grid the step is milliseconds: -5 gives 2.795 and
    // 20 gives 1.02.
    const Case cases[] = {
        {"end one beat later along the map", true, true, true, 1.0, LoopSpan{1.0, 3.2}},
        {"start one beat earlier along the map", true, true, false, -1.0, LoopSpan{0.5, 2.8}},
        {"start past the end is refused", true, true, false, 6.0, std::nullopt},
        {"start raised to 0", true, true, false, -3.0, LoopSpan{0.0, 2.8}},
        {"snapping off: milliseconds", false, true, true, -5.0, LoopSpan{1.0, 2.795}},
        {"no grid: milliseconds", true, false, false, 20.0, LoopSpan{1.02, 2.8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PlayerRig rig;
        if (c.map) rig.tempo_map(changing_map());
        rig.settings.ui.snap = c.snap;
        rig.state.running_loop = loop;
        rig.state.loop_kind = LoopKind::Beats;
        auto p = rig.ctx();
        nudge_loop_edge(p, c.end_edge, c.step);
        // An empty `sent` marks a refused nudge, which must also leave the kind as Beats; an
        // accepted one makes the loop Free because its size no longer describes it.
        if (c.sent) {
            expect_sent(rig.take_sent(), {{"SetLoop", {c.sent->start, c.sent->end}}});
            EXPECT_EQ(rig.state.loop_kind, LoopKind::Free);
        } else {
            EXPECT_TRUE(rig.take_sent().empty());
            EXPECT_EQ(rig.state.loop_kind, LoopKind::Beats);
        }
    }
}

TEST(PlayerLoops, ShiftMovesByLoopLengthsButNeverBeforeTheStart) {
    PlayerRig rig;
    rig.state.running_loop = LoopSpan{0.5, 1.5};
    rig.state.loop_kind = LoopKind::Beats;
    rig.state.loop_size = 2.0;
    auto p = rig.ctx();
    // One length back would start the loop at 0.5 - 1.0 = -0.5. The shift is refused whole, since
    // raising only the start to 0 would shorten the loop.
    shift_loop(p, -1.0);
    EXPECT_TRUE(rig.take_sent().empty());
    shift_loop(p, 1.0);
    // The command carries the distance, one loop length of 1.0 s, and not the new start. Kind and
    // length stay as they were.
    expect_sent(rig.take_sent(), {{"MoveLoop", {1.0}}});
    EXPECT_EQ(rig.state.remembered_loop, (LoopSpan{1.5, 2.5}));
    EXPECT_EQ(rig.state.loop_kind, LoopKind::Beats);
    // A remembered loop is not enough: shifting, resizing and nudging need a running one and
    // otherwise send nothing.
    rig.state.running_loop.reset();
    shift_loop(p, 1.0);
    resize_loop(p, 2.0);
    nudge_loop_edge(p, true, 1.0);
    EXPECT_TRUE(rig.take_sent().empty());
}

TEST(PlayerLoops, LoopInAndOutSnapToTheBeatAndUseTheInPointUp) {
    PlayerRig rig;
    rig.tempo_map(changing_map());
    auto p = rig.ctx();
    // Snapping is on in the default settings, so 1.13 becomes 1.0 and 2.9 becomes 2.8, the nearest
    // beats on the map.
    rig.state.position = 1.13;
    loop_in(p);
    EXPECT_EQ(rig.state.loop_in, 1.0);
    rig.state.position = 2.9;
    loop_out(p);
    expect_sent(rig.take_sent(), {{"SetLoop", {1.0, 2.8}}});
    EXPECT_FALSE(rig.state.loop_in);
    EXPECT_EQ(rig.state.loop_kind, LoopKind::Free);
    EXPECT_EQ(rig.state.remembered_loop, (LoopSpan{1.0, 2.8}));
    rig.frame();
    // Without an in point the running loop's start serves.
    rig.state.position = 3.3;
    loop_out(p);
    expect_sent(rig.take_sent(), {{"SetLoop", {1.0, 3.2}}});
    rig.frame();
    // An end before the in point is refused, and the in point is used up.
    rig.settings.ui.snap = false;
    rig.state.position = 1.5;
    loop_in(p);
    // The end is 5 ms after the in point, too short for a loop. The running loop's start at 1.0 is
    // not used in its place, and no notice is given.
    rig.state.position = 1.505;
    loop_out(p);
    EXPECT_TRUE(rig.take_sent().empty());
    EXPECT_FALSE(rig.state.loop_in);
    EXPECT_TRUE(rig.notices.empty());

    PlayerRig bare;
    auto q = bare.ctx();
    loop_out(q);
    EXPECT_TRUE(bare.sent.empty());
    ASSERT_EQ(bare.notices.size(), 1u);
    EXPECT_EQ(bare.notices[0].text, "Set the loop start first (IN).");
    // Without a track there is nothing to set an in point on, so loop_in stays empty.
    bare.state.current_track.reset();
    loop_in(q);
    EXPECT_FALSE(bare.state.loop_in);
}

TEST(PlayerLoops, SnapToBeatNeedsSnappingAndAGridAndNeverGoesBelowZero) {
    struct Case {
        const char* what;
        bool snap;
        int grid;  // 0 none, 1 fixed (0.3, 0.5), 2 changing map
        double t;
        double snapped;
    };
    // On the fixed grid 1.17 is 1.74 beats after the anchor, so it goes to beat 2 at 0.3 + 2 * 0.5
    // = 1.3. At 0.0 the nearest beat is -0.2, and the result is raised to 0; unlike a beat loop's
    // start it does not move on to 0.3. The floor holds with snapping off as well.
    const Case cases[] = {
        {"off", false, 1, 1.17, 1.17},
        {"off, below zero", false, 1, -0.3, 0.0},
        {"no grid", true, 0, 1.17, 1.17},
        {"fixed grid", true, 1, 1.17, 1.3},
        {"fixed grid, nearest beat before zero", true, 1, 0.0, 0.0},
        {"map before the change", true, 2, 1.26, 1.5},
        {"map after the change", true, 2, 2.55, 2.4},
        {"half a beat rounds up", true, 1, 0.55, 0.8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PlayerRig rig;
        if (c.grid == 1) rig.fixed_grid(0.3, 0.5);
        if (c.grid == 2) rig.tempo_map(changing_map());
        rig.settings.ui.snap = c.snap;
        EXPECT_NEAR(snap_to_beat(rig.ctx(), c.t), c.snapped, 1e-12);
    }
}

TEST(PlayerLoops, TheGridIsTheFixedOneElseTheMapHeldForThisTrack) {
    PlayerRig rig;
    rig.tempo_map(changing_map());
    EXPECT_FALSE(rig.ctx().grid()->is_fixed());
    // The id stored with the map must be the current track's; otherwise one track's beats would be
    // used on another.
    rig.state.tempo_map->track_id = 99;  // held for another track
    EXPECT_FALSE(rig.ctx().grid());
    rig.fixed_grid(0.0, 0.5);
    EXPECT_TRUE(rig.ctx().grid()->is_fixed());
    rig.edit([](ks_library::Track& t) { t.analysis.reset(); });  // not analysed
    // The map is held for the right track again, yet without an analysis it gives no grid.
    rig.state.tempo_map->track_id = PlayerRig::TRACK;
    EXPECT_FALSE(rig.ctx().grid());
}

}  // namespace
