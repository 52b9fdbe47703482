// Beat jumps with and without a running loop, the player's tempo, the sync
// switch and the headphone cue.

#include "app/player/jumps.hpp"

#include <gtest/gtest.h>

#include "player_rig.hpp"

namespace {

using namespace kestruneplayer::playback;
using kestruneplayer::LoopSpan;
using ks_test::changing_map;
using ks_test::expect_sent;
using ks_test::PlayerRig;

// Each test sets up a rig by hand, takes a player context from it, calls one player function and
// checks two results: the commands collected for the engine, and the state and settings the
// function wrote itself. Nothing plays, so what an engine would report, such as the position, the
// loaded track and the running loop, is assigned by the test. The context works on the rig's own
// data, so changes made after taking it still count.
TEST(PlayerJumps, AJumpIsJumpBeatsAlongTheGridOrTheTempoOrHalfSeconds) {
    struct Case {
        const char* what;
        int grid;  // 0 none, 1 fixed (0, 0.5), 2 changing map
        bool analysed;
        std::optional<double> bpm;
        std::uint32_t jump_beats;
        double position;
        bool engine_has_track;
        int direction;
        double seek;
    };
    // Four beats of 0.5 s make 2.0 s, and only the sign of the direction matters, so -3 is still
    // one jump back. On the map 1.0 s is beat 2 and beat 6 lies at 2.8 s, hence 1.8. With another
    // track in the engine the position 2.8 is ignored: from 0 the four beats take 2.0 s, where
    // from 2.8 they would take 1.6.
    const Case cases[] = {
        {"fixed grid forwards", 1, true, {}, 4, 10.0, true, 1, 2.0},
        {"fixed grid backwards, one jump whatever the size", 1, true, {}, 4, 10.0, true, -3, -2.0},
        {"map across the tempo change", 2, true, {}, 4, 1.0, true, 1, 1.8},
        {"map backwards across the change", 2, true, {}, 4, 2.8, true, -1, -1.8},
        {"map from 0 while the engine has another track", 2, true, {}, 4, 2.8, false, 1, 2.0},
        {"analysed, no grid, 120 BPM", 0, true, 120.0, 4, 3.0, true, 1, 2.0},
        {"analysed without tempo", 0, true, {}, 4, 3.0, true, 1, 2.0},
        {"unanalysed: half a second a beat", 0, false, {}, 8, 3.0, true, 1, 4.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PlayerRig rig;
        if (c.grid == 1) rig.fixed_grid(0.0, 0.5);
        if (c.grid == 2) rig.tempo_map(changing_map());
        // Gives the track an analysis but no grid, so the tempo, if there is one, sets the beat
        // length: 4 * 60 / 120 = 2.0 s.
        if (c.grid == 0 && c.analysed)
            rig.edit([&](ks_library::Track& t) {
                t.analysis.emplace();
                t.analysis->bpm = c.bpm;
            });
        rig.settings.ui.jump_beats = c.jump_beats;
        rig.state.position = c.position;
        if (!c.engine_has_track) rig.state.engine_track = 99;
        auto p = rig.ctx();
        beat_jump(p, c.direction);
        expect_sent(rig.take_sent(), {{"SeekBy", {c.seek}}});
    }
    PlayerRig rig;
    auto p = rig.ctx();
    // Neither a direction of zero nor a missing current track may send anything, not even a seek
    // by 0.
    beat_jump(p, 0);
    rig.state.current_track.reset();
    beat_jump(p, 1);
    EXPECT_TRUE(rig.sent.empty());
}

TEST(PlayerJumps, ARunningLoopJumpsWithItsStartUnlessItWouldLeaveTheTrack) {
    struct Case {
        const char* what;
        LoopSpan loop;
        int direction;
        bool engine_has_track;
        std::optional<double> track_length;
        std::optional<LoopSpan> moved;
    };
    // The jump is 2.0 s, four beats of 0.5 s. A loop that would not fit is refused whole, not
    // shortened: 0.5 - 2.0 is below zero, and 177 to 179 would end at 181 in a track of 180.
    // Ending exactly at 180 is allowed. The last two cases cannot use the engine's length, so the
    // track's own applies, or no limit.
    const Case cases[] = {
        {"forwards", {10.0, 12.0}, 1, true, {}, LoopSpan{12.0, 14.0}},
        {"backwards past the start", {0.5, 2.5}, -1, true, {}, std::nullopt},
        {"past the end the engine reports", {177.0, 179.0}, 1, true, {}, std::nullopt},
        {"up to the end", {176.0, 178.0}, 1, true, {}, LoopSpan{178.0, 180.0}},
        {"the track's length while the engine has another",
         {58.0, 59.0},
         1,
         false,
         60.0,
         std::nullopt},
        {"no length known: unbounded", {500.0, 502.0}, 1, false, {}, LoopSpan{502.0, 504.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PlayerRig rig;
        rig.fixed_grid(0.0, 0.5);
        rig.edit([&](ks_library::Track& t) { t.meta.duration_secs = c.track_length; });
        if (!c.engine_has_track) rig.state.engine_track = 99;
        rig.state.running_loop = c.loop;
        rig.state.position = 100.0;  // the loop's start is the reference
        auto p = rig.ctx();
        beat_jump(p, c.direction);
        if (c.moved) {
            // The command carries the distance, not the new start, while the remembered loop holds
            // the new position; the two have to agree.
            expect_sent(rig.take_sent(), {{"MoveLoop", {c.moved->start - c.loop.start}}});
            EXPECT_EQ(rig.state.remembered_loop, c.moved);
        } else {
            // A refused jump must not turn into a plain seek, which would take the playhead out of
            // the loop.
            EXPECT_TRUE(rig.take_sent().empty());
            EXPECT_FALSE(rig.state.remembered_loop);
        }
    }
    // On the map the loop moves by the beats after its own start.
    PlayerRig rig;
    rig.tempo_map(changing_map());
    rig.state.running_loop = LoopSpan{1.0, 2.0};
    auto p = rig.ctx();
    beat_jump(p, 1);
    expect_sent(rig.take_sent(), {{"MoveLoop", {1.8}}});
    // The start moves by beats but the loop keeps its length in seconds: still 1.0 s, although
    // beats are shorter there.
    EXPECT_EQ(rig.state.remembered_loop, (LoopSpan{2.8, 3.8}));
}

TEST(PlayerJumps, TheTrackBpmIsTheTempoAtThePlayhead) {
    PlayerRig rig;
    EXPECT_FALSE(track_bpm(rig.ctx()));  // not analysed
    rig.edit([](ks_library::Track& t) {
        t.analysis.emplace();
        t.analysis->bpm = 125.0;
    });
    // The analysed tempo alone is not enough; the value has to come from a grid.
    EXPECT_FALSE(track_bpm(rig.ctx()));  // analysed without grid
    rig.fixed_grid(0.0, 0.48);
    // 60 / 0.48 = 125.
    EXPECT_DOUBLE_EQ(*track_bpm(rig.ctx()), 125.0);
    rig.tempo_map(changing_map());
    rig.state.position = 1.2;
    EXPECT_DOUBLE_EQ(*track_bpm(rig.ctx()), 120.0);
    rig.state.position = 3.0;
    // Past the change at 2.0 s a beat lasts 0.4 s, and 60 / 0.4 = 150.
    EXPECT_NEAR(*track_bpm(rig.ctx()), 150.0, 1e-9);
    rig.state.engine_track = 99;  // the engine's playhead is not on this track
    // The position of 3.0 s belongs to the other track, so the tempo is read at the start of the
    // map.
    EXPECT_DOUBLE_EQ(*track_bpm(rig.ctx()), 120.0);
}

TEST(PlayerJumps, SyncOnGivesTheClockThePlayersAudibleTempoWithinItsRange) {
    struct Case {
        double period;
        double rate;
        float clock;
    };
    // The clock gets the grid's tempo times the playback rate: 124 * 1.05 = 130.2. The other two
    // show the limits: 160 * 2 = 320 is held to 300, and 60 * 0.5 = 30 is raised to 40.
    for (const Case& c : {Case{60.0 / 124.0, 1.05, 130.2f}, Case{60.0 / 160.0, 2.0, 300.0f},
                          Case{60.0 / 60.0, 0.5, 40.0f}}) {
        SCOPED_TRACE(c.rate);
        PlayerRig rig;
        rig.fixed_grid(0.0, c.period);
        rig.state.rate = c.rate;
        rig.state.playing = true;
        // Stands for a correction left from earlier; switching sync on has to clear it.
        rig.state.sync_phase_correction = 0.3;
        auto p = rig.ctx();
        EXPECT_TRUE(toggle_sync(p));
        EXPECT_TRUE(rig.settings.playback.sync);
        EXPECT_TRUE(rig.settings_changed);
        EXPECT_FLOAT_EQ(rig.settings.rack.bpm, c.clock);
        EXPECT_TRUE(rig.settings.rack.internal);
        EXPECT_TRUE(rig.rack_running);
        EXPECT_EQ(rig.state.sync_phase_correction, 0.0);
        // A clock that has just taken the player's tempo needs no alignment, unlike one that
        // already ran on its own, as the next test shows.
        EXPECT_FALSE(rig.state.sync_align_request);
    }
    // Without a tempo the clock keeps its own but runs on its own anyway,
    // only while the player plays.
    PlayerRig plain;
    plain.settings.rack.bpm = 97.0f;
    auto p = plain.ctx();
    toggle_sync(p);
    EXPECT_EQ(plain.settings.rack.bpm, 97.0f);
    EXPECT_TRUE(plain.settings.rack.internal);
    // The rig is not playing here, so the clock is switched to internal without being started.
    EXPECT_FALSE(plain.rack_running);
}

TEST(PlayerJumps, SyncOnAClockOfItsOwnAsksToAlignAndSyncOffKeepsTheSpeed) {
    // Either switch, internal or external, counts as a clock of its own. It then keeps its 111 BPM
    // although the track's grid gives 120, and the player is asked to align to it.
    for (const bool external : {false, true}) {
        PlayerRig rig;
        rig.fixed_grid(0.0, 0.5);
        rig.settings.rack.internal = !external;
        rig.settings.rack.external = external;
        rig.settings.rack.bpm = 111.0f;
        auto p = rig.ctx();
        toggle_sync(p);
        EXPECT_TRUE(rig.state.sync_align_request);
        EXPECT_EQ(rig.settings.rack.bpm, 111.0f);
        EXPECT_FALSE(rig.rack_running);
    }
    struct Case {
        double rate;
        float range;
        float tempo;
    };
    // Leaving sync turns the current rate into a tempo percentage held to the range: 1.05 gives 5,
    // 1.12 gives 12 and is cut to 8, and 0.5 gives -50 and is cut to -10.
    for (const Case& c :
         {Case{1.12, 8.0f, 8.0f}, Case{1.05, 8.0f, 5.0f}, Case{0.5, 10.0f, -10.0f}}) {
        PlayerRig rig;
        rig.settings.playback.sync = true;
        rig.settings.playback.tempo_range = c.range;
        rig.state.rate = c.rate;
        auto p = rig.ctx();
        EXPECT_FALSE(toggle_sync(p));
        EXPECT_TRUE(rig.settings_changed);
        // The rate passes through floating point on its way to a percentage, so an exact
        // comparison could fail.
        EXPECT_NEAR(rig.settings.playback.tempo, c.tempo, 1e-5) << c.rate;
    }
}

TEST(PlayerJumps, TheHeadphoneCueUsesTheNormalisationGain) {
    struct Case {
        const char* what;
        bool normalize;
        std::optional<float> loudness;
        std::optional<float> true_peak;
        double gain;
    };
    // The wanted gain is target minus loudness, -14 + 20 = 6 dB. A peak of -10 leaves room for it,
    // but a peak of -2 allows only 1, which keeps the raised peak at -1. An unanalysed track gets
    // a fixed -5, and with normalisation off the gain is 0 whatever was measured.
    const Case cases[] = {
        {"analysed, held to its peak", true, -20.0f, -2.0f, 1.0},
        {"analysed, its loudness", true, -20.0f, -10.0f, 6.0},
        {"unanalysed", true, std::nullopt, std::nullopt, -5.0},
        {"normalisation off", false, -20.0f, -2.0f, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PlayerRig rig;
        // Without a monitor output the cue is refused before any gain is worked out.
        rig.settings.audio.monitor_pair = 2;
        rig.settings.playback.normalize = c.normalize;
        rig.settings.playback.target_lufs = -14.0f;
        if (c.loudness)
            rig.edit([&](ks_library::Track& t) {
                t.analysis.emplace();
                t.analysis->loudness = c.loudness;
                t.analysis->true_peak = c.true_peak;
            });
        auto p = rig.ctx();
        cue_on_headphones(p, PlayerRig::TRACK);
        // The order counts: the preview is given its file and gain first and told to play after
        // that.
        expect_sent(rig.take_sent(),
                    {{"Preview", {c.gain, 0.0}, "/music/track.flac"}, {"PreviewPlay", {}}});
        EXPECT_EQ(rig.state.previewed, PlayerRig::TRACK);
    }
}

TEST(PlayerJumps, TheHeadphoneCueNeedsAMonitorOutputAndAKnownTrack) {
    PlayerRig rig;
    auto p = rig.ctx();
    cue_on_headphones(p, PlayerRig::TRACK);
    EXPECT_TRUE(rig.sent.empty());
    // Stops the test here if there is no notice, since the next lines read the first one.
    ASSERT_EQ(rig.notices.size(), 1u);
    EXPECT_TRUE(rig.notices[0].error);
    EXPECT_EQ(rig.notices[0].text,
              "To cue tracks on headphones, choose a monitor output: Settings → Audio → Outputs "
              "(a sound interface with 4 outputs or more).");
    // With an output chosen, the unknown track is the only reason left to refuse. Nothing is sent
    // and no track is marked as previewed.
    rig.settings.audio.monitor_pair = 2;
    cue_on_headphones(p, 12345);
    EXPECT_TRUE(rig.sent.empty());
    EXPECT_FALSE(rig.state.previewed);
}

}  // namespace
