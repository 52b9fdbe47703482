// The master clock: which deck leads in each mode, the tempo it runs at,
// how synced decks follow it (half, single or double time, jumps and speed
// corrections), time signatures and the external MIDI clock.

#include "dj_fixture.hpp"

#include "core/clock_in.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>

namespace {

using namespace ks_dj_test;
using ks_dj::clock::multiplier;

// Four seconds of audio, 8 beats at 120 BPM, so decks do not run out during the shorter tests.
constexpr std::size_t LONG = 48000 * 4;

TEST(MasterClock, TheMultiplierBringsTheTemposNearestTogether) {
    struct Case {
        double clock, deck, w;
    };
    // The factor scales the clock. For a deck at 90 under a clock of 120, single time means a
    // speed of 1.33 and half time 0.67, and single wins; at 80 it is 1.5 against 0.75, and half
    // wins.
    for (const Case c :
         {Case{70, 140, 2.0}, Case{140, 70, 0.5}, Case{120, 126, 1.0}, Case{120, 90, 1.0},
          Case{120, 80, 0.5}, Case{120, 60, 0.5}, Case{120, 200, 2.0}}) {
        const auto w = multiplier(c.clock, c.deck);
        ASSERT_TRUE(w.has_value());
        EXPECT_EQ(*w, c.w) << c.clock << " / " << c.deck;
    }
    // A missing tempo on either side gives no factor, so callers must check before using it.
    EXPECT_FALSE(multiplier(0.0, 120.0).has_value());
    EXPECT_FALSE(multiplier(120.0, 0.0).has_value());
}

TEST(MasterClock, TimeSignatureCodesOutsideTheValidOnesReadAsFourFour) {
    struct Case {
        float code;
        int numerator, denominator;
    };
    // A code is numerator x 100 + denominator: 308 is 3/8. A denominator of 1 or a numerator of 17
    // throws the whole code back to 4/4, while 702.4 only loses its fraction.
    for (const Case c :
         {Case{404, 4, 4}, Case{308, 3, 8}, Case{301, 4, 4}, Case{1704, 4, 4}, Case{1616, 16, 16},
          Case{702.4f, 7, 2}, Case{-5, 4, 4}, Case{std::nanf(""), 4, 4}}) {
        const TimeSigCode t = decode_time_sig(c.code);
        EXPECT_EQ(t.numerator, c.numerator) << c.code;
        EXPECT_EQ(t.denominator, c.denominator) << c.code;
    }
}

TEST(MasterClock, AutoKeepsItsMasterWhilePlayingThenHandsOverAndShowsTheNewOne) {
    DecksRig rig;
    rig.shared->clock_deck.store(2.0f);
    rig.load(1, dc(0.1f, LONG), 0.0, 120.0, true);
    rig.load(3, dc(0.1f, LONG), 0.0, 126.0, true);
    rig.step();
    EXPECT_EQ(rig.clock.master(), 1u);  // the chosen deck 2 is empty: the lowest playing
    // The clock writes its own choice back to the control, so the chosen deck shown is the one
    // that really leads.
    EXPECT_EQ(rig.shared->clock_deck.load(), 1.0f);
    EXPECT_EQ(rig.shared->clock_master.load(), 1.0f);
    EXPECT_NEAR(rig.clock.bpm(), 120.0, 1e-9);
    // Deck 0 has a lower number than the master, yet number only decides when a new master is
    // needed.
    rig.load(0, dc(0.1f, LONG), 0.0, 100.0, true);
    rig.step();
    EXPECT_EQ(rig.clock.master(), 1u);  // still playing: stays
    rig.apply(1, DjCommand::Pause{});
    rig.step();
    // Decks 0 and 3 are both playing, and the lower one takes over.
    EXPECT_EQ(rig.clock.master(), 0u);
    EXPECT_EQ(rig.shared->clock_deck.load(), 0.0f);
    // Every deck stops: the last master stays and the clock keeps its tempo.
    rig.apply(0, DjCommand::Pause{});
    rig.apply(3, DjCommand::Pause{});
    rig.steps(4800);
    EXPECT_EQ(rig.clock.master(), 0u);
    EXPECT_NEAR(rig.clock.bpm(), 100.0, 1e-9);
}

TEST(MasterClock, DeckModeOnADeckWithoutTempoHasNoMasterAndKeepsTheTempo) {
    DecksRig rig;
    rig.load(0, dc(0.1f, LONG), 0.0, 128.0, true);
    rig.load(1, dc(0.1f, LONG), 0.0, 0.0, true);
    // One step in the starting mode lets deck 0 set 128 BPM, the tempo that must survive the
    // change of mode.
    rig.step();
    EXPECT_NEAR(rig.clock.bpm(), 128.0, 1e-9);
    rig.shared->clock_mode.store(2.0f);
    rig.shared->clock_deck.store(1.0f);
    rig.step();
    // Deck 0 still plays, but deck mode does not fall back to another deck; the shared cell shows
    // "no master" as -1.
    EXPECT_FALSE(rig.clock.master().has_value());
    EXPECT_EQ(rig.shared->clock_master.load(), -1.0f);
    EXPECT_NEAR(rig.clock.bpm(), 128.0, 1e-9);
}

TEST(MasterClock, MainTempoIsHeldBetweenFortyAndTwoHundredFifty) {
    struct Case {
        float bpm;
        double runs;
    };
    for (const Case c : {Case{300, 250}, Case{20, 40}, Case{133, 133}}) {
        DecksRig rig;
        rig.shared->clock_mode.store(1.0f);
        rig.shared->main_bpm.store(c.bpm);
        rig.step();
        EXPECT_NEAR(rig.clock.bpm(), c.runs, 1e-4) << c.bpm;
        // One second later the beat has run on by bpm / 60.
        const double beat = rig.clock.beat();
        rig.steps(48000);
        // The rig runs whole blocks of 256, so 48000 frames become 188 blocks, 48128 frames. The
        // expected beat count uses that real length: at 250 BPM, about 4.178 beats.
        EXPECT_NEAR(rig.clock.beat() - beat, c.runs / 60.0 * 48128.0 / 48000.0, 1e-6);
    }
}

TEST(MasterClock, ADeckAtDoubleTheClockTempoPlaysAtItsOwnTempo) {
    DecksRig rig;
    rig.shared->clock_mode.store(1.0f);
    rig.shared->main_bpm.store(70.0f);
    rig.load(0, dc(0.1f, LONG), 0.0, 140.0, true);
    rig.shared->decks[0].sync.store(1.0f);
    rig.steps(4800);
    EXPECT_TRUE(rig.decks[0]->sync_active());
    // The clock counts double for this deck, 2 x 70 = 140, so its target speed is 1 and not one
    // half.
    EXPECT_NEAR(rig.shared->cells[0].rate_target.load(), 1.0f, 1e-6);
    EXPECT_NEAR(rig.decks[0]->speed(), 1.0, 0.02);
}

TEST(MasterClock, SwitchingSyncOnJumpsAFarPhaseAndCorrectsANearOneBySpeed) {
    // Deck 0 leads at 120 BPM from beat 0; deck 1 follows from `offset`
    // beats ahead of it.
    struct Case {
        double offset;
        bool jumps;
    };
    // 0.3 beat is 7200 frames and gets a jump; 0.005 beat is 120 frames, small enough to be worked
    // off by speed.
    for (const Case c : {Case{0.3, true}, Case{0.005, false}}) {
        DecksRig rig;
        rig.load(0, dc(0.1f, LONG * 2), 0.0, 120.0, true);
        rig.load(1, dc(0.1f, LONG * 2), 24000.0 * c.offset, 120.0, true);
        // Deck 0 has to be master before deck 1 asks to sync.
        rig.step();
        ASSERT_EQ(rig.clock.master(), 0u);
        const double before = rig.decks[1]->position();
        rig.shared->decks[1].sync.store(1.0f);
        rig.step();  // the clock asks for the correction, the deck carries it out
        const double moved = rig.decks[1]->position() - before;
        if (c.jumps) {
            // One block forward and 7200 frames back: 256 - 7200 = -6944.
            EXPECT_NEAR(moved, 256.0 - 0.3 * 24000.0, 2.0) << c.offset;
        } else {
            EXPECT_NEAR(moved, 256.0, 2.0);
            // Half a percent of a beat ahead: a quarter of a percent slower.
            const auto target =
                rig.clock.sync_target(1, *rig.decks[1], rig.decks[1]->beat_report());
            ASSERT_TRUE(target.has_value());
            EXPECT_NEAR(target->phase_error, 0.005, 0.001);
            // The stored target holds only the tempo ratio, so the small phase correction does not
            // show in it.
            EXPECT_NEAR(rig.shared->cells[1].rate_target.load(), 1.0f, 1e-6);
        }
        rig.steps(96000);
        // Either way the decks end up on the same beat.
        const double b0 = *rig.decks[0]->beat_at_frame(rig.decks[0]->position());
        const double b1 = *rig.decks[1]->beat_at_frame(rig.decks[1]->position());
        // Compares distances from the nearest beat, since the decks may be whole beats apart. The
        // leader is then at about beat 4.02, well away from the half beat where rounding would
        // flip.
        EXPECT_NEAR(b1 - std::round(b1) - (b0 - std::round(b0)), 0.0, 0.002) << c.offset;
    }
}

TEST(MasterClock, ANudgedPhaseIsKeptAfterTheNudgeEnds) {
    DecksRig rig;
    rig.load(0, dc(0.1f, LONG * 2), 0.0, 120.0, true);
    rig.load(1, dc(0.1f, LONG * 2), 0.0, 120.0, true);
    rig.shared->decks[1].sync.store(1.0f);
    rig.steps(4800);
    rig.shared->decks[1].nudge.store(1.04f);
    // 4 % of 24000 frames is 960 frames, 0.04 beat.
    rig.steps(24000);  // half a second at 4 % faster: about 0.04 beat ahead
    rig.shared->decks[1].nudge.store(1.0f);
    rig.steps(48000);
    const double b0 = *rig.decks[0]->beat_at_frame(rig.decks[0]->position());
    const double b1 = *rig.decks[1]->beat_at_frame(rig.decks[1]->position());
    // A full second of sync after the nudge must not pull the deck back: the clock keeps the lead
    // as the deck's phase offset.
    EXPECT_NEAR(b1 - b0, 0.04, 0.01);
    EXPECT_NEAR(rig.clock.phase_offset(1), b1 - b0, 0.01);
}

TEST(MasterClock, ASyncedDeckThatBecomesMasterKeepsItsSpeed) {
    DecksRig rig;
    rig.load(0, dc(0.1f, LONG), 0.0, 126.0, true);
    rig.load(1, dc(0.1f, LONG), 0.0, 120.0, true);
    rig.shared->decks[1].sync.store(1.0f);
    rig.steps(9600);
    // Following 126 BPM with a 120 BPM track takes 126 / 120 = 1.05.
    EXPECT_NEAR(rig.shared->cells[1].rate_target.load(), 1.05f, 1e-6);
    rig.apply(0, DjCommand::Pause{});
    rig.steps(2560);
    EXPECT_EQ(rig.clock.master(), 1u);
    // On becoming master the deck stops following, so the synced speed has to move into its own
    // rate. Otherwise it would drop to 120 BPM and take the clock with it.
    EXPECT_NEAR(rig.shared->decks[1].rate.load(), 1.05f, 1e-6);
    EXPECT_FALSE(rig.decks[1]->sync_active());
    EXPECT_NEAR(rig.decks[1]->speed(), 1.05, 0.01);
    EXPECT_NEAR(rig.clock.bpm(), 126.0, 0.5);
}

TEST(MasterClock, TheExternalClockSetsTheBeatOnceThenGlides) {
    std::atomic<std::uint64_t> now{1'000'000'000};
    // The time source is a counter the test moves by hand, so tick spacing does not depend on real
    // time. The lambda and the rig refer to `now` and `midi`, which therefore are declared first
    // and outlive the rig.
    ks_core::clock_in::ClockIn midi([&now] { return now.load(); });
    DecksRig rig(&midi);
    rig.shared->clock_mode.store(3.0f);
    rig.shared->main_bpm.store(100.0f);
    rig.shared->clock_mode.store(1.0f);
    rig.step();  // MAIN at 100 first
    rig.shared->clock_mode.store(3.0f);
    rig.steps(4800);
    EXPECT_NEAR(rig.clock.bpm(), 100.0, 1e-4);  // nothing comes in: tempo kept
    const double running = rig.clock.beat();
    EXPECT_GT(running, 0.0);

    // 120 BPM ticks: 24 a beat, 20.833 ms apart; started at song position 8 beats.
    const std::uint8_t position[] = {0xF2, 32, 0};  // 32 sixteenths
    // Continue, unlike Start, keeps the position just sent instead of going back to zero.
    const std::uint8_t cont[] = {0xFB};
    const std::uint8_t tick[] = {0xF8};
    midi.on_message(1, position, now.load());
    midi.on_message(1, cont, now.load());
    // Nanoseconds per tick: 60 s / (120 x 24) = 20,833,333.
    const std::uint64_t interval = 60'000'000'000ull / (120 * 24);
    for (int i = 0; i < 48; ++i) {
        now += interval;
        midi.on_message(1, tick, now.load());
    }
    rig.step();
    EXPECT_NEAR(rig.clock.bpm(), 120.0, 0.1);
    // The first tick after Continue marks beat 8 itself, so 48 ticks cover 47 intervals and end
    // near beat 9.96.
    EXPECT_NEAR(rig.clock.beat(), 8.0 + 47.0 / 24.0, 0.05);
}

}  // namespace
