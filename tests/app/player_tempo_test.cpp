// The player's rate as the frame's tempo step works it out: the tempo
// setting and the nudge buttons; with sync, the rack clock's tempo folded by
// octaves, the phase held with a gentle correction or one seek, and a nudge
// that moves the phase the sync then keeps; and what the step sends (the
// key lock when it changes, the rate when it moves).

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include "app/player/tempo_sync.hpp"
#include "player_rig.hpp"

namespace {

namespace playback = kestruneplayer::playback;
using kestruneplayer::TrackGrid;
using playback::RackClock;
using playback::SyncPhase;
using playback::TempoInputs;
using ks_test::PlayerRig;
using ks_test::Sent;

TrackGrid grid_at(double bpm, double anchor = 0.0) {
    return TrackGrid::fixed({anchor, 60.0 / bpm});
}

TEST(PlayerTempo, WithoutSyncTheRateFollowsTheTempoAndTheNudge) {
    struct Case {
        float tempo;
        int nudge;
        double rate;
    };
    for (const Case c : {Case{0.0f, 0, 1.0}, Case{8.0f, 0, 1.08}, Case{-16.0f, 0, 0.84},
                         Case{8.0f, 1, 1.04 * 1.08}, Case{8.0f, -1, 0.96 * 1.08},
                         Case{0.0f, 2, 1.04}}) {
        SCOPED_TRACE(c.tempo);
        SyncPhase phase;
        const auto d = playback::player_rate({.tempo = c.tempo, .nudge = c.nudge}, phase);
        EXPECT_NEAR(d.rate, c.rate, 1e-12);
        EXPECT_FALSE(d.seek);
    }
}

TEST(PlayerTempo, SyncMatchesTheRackTempoFoldedByOctaves) {
    struct Case {
        double track_bpm;
        float rack_bpm;
        double rate;
        double multiplier;
    };
    for (const Case c : {Case{90.0, 128.0f, 128.0 / 90.0, 1.0}, Case{90.0, 200.0f, 100.0 / 90.0, 2.0},
                         Case{180.0, 120.0f, 240.0 / 180.0, 0.5},
                         Case{120.0, 120.0f, 1.0, 1.0}}) {
        SCOPED_TRACE(c.track_bpm * 1000 + c.rack_bpm);
        SyncPhase phase;
        const TempoInputs in{.tempo = 5.0f,
                             .sync = true,
                             .rack = {c.rack_bpm, true, std::nullopt},
                             .has_row = true,
                             .grid = grid_at(c.track_bpm)};
        EXPECT_NEAR(playback::player_rate(in, phase).rate, c.rate, 1e-9);
        double m = 0.0;
        (void)playback::folded_ratio(c.rack_bpm, 60.0 / c.track_bpm, m);
        EXPECT_EQ(m, c.multiplier);
    }
}

TEST(PlayerTempo, SyncStandsAsideWithoutAClockAGridARowOrInDjMode) {
    const TempoInputs synced{.tempo = 4.0f,
                             .sync = true,
                             .rack = {128.0f, true, std::nullopt},
                             .has_row = true,
                             .grid = grid_at(90.0)};
    std::vector<TempoInputs> cases(5, synced);
    cases[0].rack.on = false;
    cases[1].grid.reset();
    cases[2].has_row = false;
    cases[3].dj_on = true;
    cases[4].grid = TrackGrid::fixed({0.0, 0.0});  // a beat of no length
    for (const auto& in : cases) {
        SyncPhase phase;
        EXPECT_NEAR(playback::player_rate(in, phase).rate, 1.04, 1e-12);
    }
}

// A 120 BPM track against a running 120 BPM clock, `beats` of phase apart.
TempoInputs locked(double track_beat, double clock_phase) {
    return {.sync = true,
            .rack = {120.0f, true, clock_phase},
            .has_row = true,
            .grid = grid_at(120.0),
            .position = track_beat * 0.5,
            .playing = true};
}

TEST(PlayerTempo, ThePhaseIsHeldByAGentleCorrectionOfAtMostFourPercent) {
    struct Case {
        double beat;
        double clock;
        double rate;
    };
    // The track 0.1 beat ahead slows by 3 %; 0.25 behind speeds by the 4 %
    // cap; a whole number of beats apart is in phase.
    for (const Case c : {Case{10.1, 10.0, 0.97}, Case{9.75, 10.0, 1.04}, Case{12.0, 10.0, 1.0}}) {
        SCOPED_TRACE(c.beat);
        SyncPhase phase;
        const auto d = playback::player_rate(locked(c.beat, c.clock), phase);
        EXPECT_NEAR(d.rate, c.rate, 1e-9);
        EXPECT_FALSE(d.seek);
    }
    // Stopped clock or paused player: the tempo alone.
    SyncPhase phase;
    auto paused = locked(10.1, 10.0);
    paused.playing = false;
    EXPECT_EQ(playback::player_rate(paused, phase).rate, 1.0);
}

TEST(PlayerTempo, ANudgeWhileSyncedMovesThePhaseAndTheSyncKeepsIt) {
    SyncPhase phase;
    auto held = locked(10.2, 10.0);
    held.nudge = 1;
    auto d = playback::player_rate(held, phase);
    EXPECT_NEAR(d.rate, 1.04, 1e-9);
    EXPECT_NEAR(phase.offset, 0.2, 1e-9);
    // Let go: the new phase is the target, nothing to correct.
    d = playback::player_rate(locked(10.2, 10.0), phase);
    EXPECT_NEAR(d.rate, 1.0, 1e-9);
    // A jog bend or a scratch takes the phase the same way.
    auto bent = locked(10.3, 10.0);
    bent.bend = 0.9;
    (void)playback::player_rate(bent, phase);
    EXPECT_NEAR(phase.offset, 0.3, 1e-9);
}

TEST(PlayerTempo, OneCorrectiveSeekWhenAskedAndFarEnoughOut) {
    // 0.3 beat ahead: one seek back to the clock's phase, at the tempo.
    SyncPhase phase{.offset = 0.0, .align_once = true};
    auto d = playback::player_rate(locked(10.3, 10.0), phase);
    ASSERT_TRUE(d.seek);
    EXPECT_NEAR(*d.seek, 5.0, 1e-9);
    EXPECT_EQ(d.rate, 1.0);
    EXPECT_FALSE(phase.align_once);
    // Asked once only: the next frame corrects through the rate.
    d = playback::player_rate(locked(10.3, 10.0), phase);
    EXPECT_FALSE(d.seek);
    EXPECT_NEAR(d.rate, 0.96, 1e-9);
    // Within 0.08 beat the request is used up without a seek; near the
    // start a seek never goes below 0.
    phase.align_once = true;
    EXPECT_FALSE(playback::player_rate(locked(10.05, 10.0), phase).seek);
    EXPECT_FALSE(phase.align_once);
    phase.align_once = true;
    d = playback::player_rate(locked(0.3, 0.9), phase);  // 0.4 ahead of beat -0.1
    ASSERT_TRUE(d.seek);
    EXPECT_EQ(*d.seek, 0.0);
}

// The step on a player: what it sends and keeps.
struct StepRig : PlayerRig {
    playback::TempoKeeping kept;
    std::optional<playback::RowRef> row = playback::RowRef{1, 1, TRACK};
    void step(bool scratched = false) {
        auto c = ctx();
        playback::keep_player_tempo(c, kept, row, RackClock{settings.rack.bpm, settings.rack.internal, {}}, 1.0,
                                    scratched);
    }
};

TEST(PlayerTempo, TheStepSendsTheKeyLockAndTheRateWhenTheyChange) {
    StepRig rig;
    rig.step();
    EXPECT_TRUE(rig.take_sent().empty());

    rig.settings.playback.keylock = true;
    rig.settings.playback.tempo = 8.0f;
    rig.step();
    ks_test::expect_sent(rig.take_sent(), {{"KeyLock", {1.0}}, {"Rate", {1.08}}});
    EXPECT_NEAR(rig.state.rate, 1.08, 1e-12);
    rig.step();
    EXPECT_TRUE(rig.take_sent().empty());

    // The bend buttons nudge while held; a rate that moves by less than
    // 1e-7 is not sent again.
    rig.state.bend_ui = -1;
    rig.step();
    ks_test::expect_sent(rig.take_sent(), {{"Rate", {0.96 * 1.08}}});
    rig.state.bend_ui = 0;
    rig.step();
    ks_test::expect_sent(rig.take_sent(), {{"Rate", {1.08}}});
    rig.settings.playback.tempo = 8.000001f;
    rig.step();
    EXPECT_TRUE(rig.take_sent().empty());

    rig.settings.playback.keylock = false;
    rig.step();
    ks_test::expect_sent(rig.take_sent(), {{"KeyLock", {0.0}}});
}

TEST(PlayerTempo, AnotherCurrentRowStartsTheSyncPhaseAfresh) {
    StepRig rig;
    rig.step();
    rig.state.sync_phase_correction = 0.25;
    rig.step();
    EXPECT_EQ(rig.state.sync_phase_correction, 0.25);
    rig.row = playback::RowRef{1, 2, PlayerRig::TRACK};  // the same track on another row
    rig.step();
    EXPECT_EQ(rig.state.sync_phase_correction, 0.0);
}

TEST(PlayerTempo, SyncedTheStepPlaysTheTrackAtTheClocksTempo) {
    StepRig rig;
    rig.fixed_grid(0.0, 60.0 / 90.0);
    rig.settings.playback.sync = true;
    rig.settings.rack.internal = true;
    rig.settings.rack.bpm = 128.0f;
    rig.step();
    ks_test::expect_sent(rig.take_sent(), {{"Rate", {128.0 / 90.0}}});
    // Without a current row the tempo setting rules.
    rig.row.reset();
    rig.step();
    ks_test::expect_sent(rig.take_sent(), {{"Rate", {1.0}}});
}

}  // namespace
