// A deck's commands, loading and rendering, on pools the test fills: fades,
// crossfades, table choice, waiting for data, the end of the stream.

#include "dj_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

using namespace ks_dj_test;

// The equal-power gains are the cosine and sine of a share of this quarter turn, so their squares
// add up to one at each frame. Half way, at k = 96 of 192, both are cos(pi/4) = 0.7071.
constexpr double PI_2 = std::numbers::pi / 2.0;

// A deck playing varispeed (key lock off) from `audio`.
void play_varispeed(DeckRig& rig, const Audio& audio, double start = 0.0) {
    // With key lock off and no key shift the read head moves by the speed each frame, so the tests
    // below can work out positions exactly.
    rig.controls().keylock.store(0.0f);
    rig.load(audio, start);
    rig.apply(DjCommand::Play{});
}

TEST(Deck, PlayFadesInAndPauseFadesOutOverTenMilliseconds) {
    DeckRig rig;
    play_varispeed(rig, dc(0.5f, 200000));
    const Rendered in = rig.render(960);
    // The volume steps by 1/480 a frame before the frame is read.
    struct Case {
        std::size_t frame;
        float expected;
    };
    // Frame n has already had n + 1 steps: frame 0 plays 0.5/480 = 0.00104, frame 239 has 240 of
    // 480 steps and plays 0.25, and frame 479 is the first at full level.
    for (const Case c : {Case{0, 0.5f / 480}, Case{239, 0.25f}, Case{479, 0.5f}, Case{900, 0.5f}}) {
        EXPECT_NEAR(in.left[c.frame], c.expected, 1e-5) << c.frame;
    }
    rig.apply(DjCommand::Pause{});
    const Rendered out = rig.render(960);
    EXPECT_NEAR(out.left[239], 0.25f, 1e-5);
    // The 480th step down lands here, and the silence has to be exact, not merely close to zero.
    EXPECT_EQ(out.left[479], 0.0f);
    EXPECT_EQ(out.left[800], 0.0f);
    // A paused deck does not move.
    const double at = rig.probe().position;
    rig.render(4800);
    EXPECT_EQ(rig.probe().position, at);
    // The head keeps moving through the fade-out: 960 frames played plus 480 fading make 1440. The
    // tolerance of one frame leaves room for the float volume steps to end a frame late.
    EXPECT_NEAR(at, 960 + 480, 1.0);
}

TEST(Deck, KeyLockSwitchedWhilePlayingFadesOutAndInOverThreeMilliseconds) {
    DeckRig rig;
    play_varispeed(rig, dc(0.5f, 400000));
    rig.render(4800);
    // The switch is a control value, not a command, so the deck picks it up while rendering, with
    // the audible fade as its only transition.
    rig.controls().keylock.store(1.0f);
    const Rendered r = rig.render(512);
    // Out in 144 frames (1/144 a frame), silent until the next block primes
    // the stretcher, then in again over 144 frames.
    EXPECT_NEAR(r.left[71], 0.5f * (1.0f - 72.0f / 144.0f), 1e-4);
    EXPECT_NEAR(r.left[143], 0.0f, 1e-5);  // the float steps may take one frame more
    EXPECT_EQ(r.left[200], 0.0f);
    EXPECT_EQ(r.left[255], 0.0f);
    // Frame 256 begins the second block. Its frame 71 has had 72 of 144 steps, so the level is
    // half of 0.5, or 0.25.
    EXPECT_NEAR(r.left[256 + 71], 0.5f * 72.0f / 144.0f, 1e-3);
    EXPECT_NEAR(r.left[256 + 200], 0.5f, 1e-3);
    EXPECT_TRUE(rig.probe().keylock_active);
}

TEST(Deck, ASeekCrossfadesEqualPowerOver192Frames) {
    DeckRig rig;
    // Each source frame is 1e-6 louder than the one before, so a sample's value gives the position
    // it was read from: 0.3 means frame 300000.
    const Audio a = ramp(400000, 48000, 1e-6f);
    play_varispeed(rig, a);
    // This runs past the 480-frame fade-in, so that the volume is 1 and does not scale the values
    // expected below.
    rig.render(2048);
    const double before = rig.probe().position;
    rig.apply(DjCommand::Seek{300000.0});
    const Rendered r = rig.render(256);
    ASSERT_EQ(rig.probe().xfade_len, 192u);
    for (const std::size_t k : {0u, 50u, 96u, 150u, 191u}) {
        const double c = static_cast<double>(k);
        // Both read heads keep moving during the crossfade. With the old head at 2048 when the
        // seek comes, k = 96 mixes frames 2144 and 300096 at 0.7071 each: (0.002144 + 0.300096) x
        // 0.7071 = 0.2137.
        const double expected = (before + c) * 1e-6 * std::cos(c * PI_2 / 192) +
                                (300000.0 + c) * 1e-6 * std::sin(c * PI_2 / 192);
        EXPECT_NEAR(r.left[k], expected, 1e-6) << k;
    }
    EXPECT_NEAR(r.left[200], (300000.0 + 200) * 1e-6, 1e-6);
    // The position belongs to the new head from the first crossfade frame on: 300000 plus the 256
    // frames rendered.
    EXPECT_NEAR(rig.probe().position, 300256.0, 1e-9);
}

TEST(Deck, ALoopWrapsWithAnEqualPowerCrossfadeAndReportsThePositionInsideIt) {
    DeckRig rig;
    const Audio a = ramp(400000, 48000, 1e-6f);
    play_varispeed(rig, a);
    rig.apply(DjCommand::SetLoop{1000.0, 5000.0});
    Rendered r = rig.render(5120);  // wraps at frame 5000
    // The render stops 120 frames after the wrap, so 119 is the last crossfade frame it holds. The
    // other 72 fall into the next render.
    for (const std::size_t k : {0u, 96u, 119u}) {
        const double c = static_cast<double>(k);
        const double old_value = (5000.0 + c) * 1e-6;
        const double new_value = (1000.0 + c) * 1e-6;
        const double expected =
            old_value * std::cos(c * PI_2 / 192) + new_value * std::sin(c * PI_2 / 192);
        EXPECT_NEAR(r.left[5000 + k], expected, 1e-6) << k;
    }
    // The head went back to 1000 at frame 5000 and has moved 120 frames since; the old head, still
    // fading out beyond the loop end, is not reported.
    EXPECT_NEAR(rig.probe().position, 1120.0, 1e-9);
    EXPECT_TRUE(rig.probe().loop_active);
    r = rig.render(256);
    // The crossfade's last 72 frames are over by here, so only the new head is heard, at 1120 +
    // 100 = 1220.
    EXPECT_NEAR(r.left[100], 1220e-6, 1e-9);
}

TEST(Deck, TheSoundDoesNotDependOnTheBlockSizeAcrossLoopWraps) {
    // A block of a steady read head is read in one run and frames near a loop
    // end one at a time: cut into blocks of other sizes, the same frames go
    // through either way and must come out sample for sample the same, at a
    // fractional step (44.1 kHz on 48 kHz) and at whole frames (48 kHz).
    for (const std::uint32_t source_rate : {44100u, 48000u}) {
        std::vector<Rendered> outs;
        // The first size is the reference, 100 puts the block edges in other places, and 1 leaves
        // no run longer than a frame.
        for (const std::size_t block : {256u, 100u, 1u}) {
            DeckRig rig;
            play_varispeed(rig, sine(440.0, 400000, source_rate), 500.0);
            // From 500 the head first wraps after 8500 source frames and then every 6000. 30000
            // output frames hold four wraps at either source rate.
            rig.apply(DjCommand::SetLoop{3000.0, 9000.0});
            outs.push_back(rig.render(30000, block));
            // A missing block would put silence into the output, and equal silence would prove
            // nothing about the reading.
            EXPECT_EQ(rig.dropouts(), 0u);
        }
        for (std::size_t k = 1; k < outs.size(); ++k) {
            ASSERT_EQ(outs[k].size(), outs[0].size());
            // Differing samples are counted and checked once, so a mismatch gives one message for
            // a run instead of thousands. The comparison is exact, with no tolerance.
            std::size_t differ = 0;
            for (std::size_t i = 0; i < outs[0].size(); ++i) {
                differ += outs[k].left[i] != outs[0].left[i] || outs[k].right[i] != outs[0].right[i];
            }
            EXPECT_EQ(differ, 0u) << source_rate << " Hz, blocks " << k;
        }
    }
}

TEST(Deck, TheSpeedPicksTheInterpolationTable) {
    struct Case {
        float rate;
        int table;
    };
    // At 44.1 kHz on a 48 kHz output these rates read 0.919, 0.946, 1.194 and 1.47 source frames
    // per output frame.
    for (const Case c : {Case{1.0f, 0}, Case{1.03f, 1}, Case{1.3f, 2}, Case{1.6f, 3}}) {
        DeckRig rig;
        play_varispeed(rig, dc(0.1f, 400000, 44100));
        rig.controls().rate.store(c.rate);
        // The speed glides towards the control's value, so the table is read only after 9600
        // frames, when the speed has settled.
        rig.render(9600);
        EXPECT_NEAR(rig.probe().speed, c.rate, 1e-6) << c.rate;
        EXPECT_EQ(rig.probe().table, c.table) << c.rate;
    }
}

TEST(Deck, A44100HzStreamOnA48000HzOutputAdvances091875FramesAFrame) {
    DeckRig rig;
    play_varispeed(rig, sine(440.0, 400000, 44100), 1000.0);
    rig.render(4800);
    // 4800 output frames cover 4800 x 0.91875 = 4410 source frames, which puts the head at 5410.
    EXPECT_NEAR(rig.probe().position, 1000.0 + 4800 * 0.91875, 1e-6);
    EXPECT_EQ(rig.probe().table, 0);
}

TEST(Deck, SpeedAndKeyControlsAreClamped) {
    struct Case {
        float rate, shift;
        double speed, transpose;
    };
    // The rate is held between 0.25 and 2.5 and the shift to 12 semitones either way: 20 semitones
    // count as 12, and 2^(12/12) = 2. With key lock on, the speed does not enter the transpose.
    for (const Case c : {Case{3.0f, 0.0f, 2.5, 1.0}, Case{0.1f, 0.0f, 0.25, 1.0},
                         Case{1.0f, 20.0f, 1.0, 2.0}, Case{1.0f, -20.0f, 1.0, 0.5}}) {
        DeckRig rig;
        rig.load(dc(0.1f, 400000));
        rig.controls().keylock.store(1.0f);
        rig.controls().rate.store(c.rate);
        rig.controls().key_shift.store(c.shift);
        rig.apply(DjCommand::Play{});
        rig.render(19200);
        EXPECT_NEAR(rig.probe().speed, c.speed, 1e-6);
        EXPECT_NEAR(rig.probe().transpose, c.transpose, 1e-9);
    }
}

TEST(Deck, AKeyShiftWithoutKeyLockGoesThroughTheStretcherOnlyAboveOneHundredthOfASemitone) {
    struct Case {
        float shift;
        bool stretched;
    };
    // A shift of 0.005 semitones is too small to hear and stays on the varispeed path; a whole
    // semitone brings in the stretcher although key lock is off.
    for (const Case c : {Case{0.005f, false}, Case{1.0f, true}}) {
        DeckRig rig;
        play_varispeed(rig, dc(0.1f, 400000));
        rig.controls().rate.store(1.1f);
        rig.controls().key_shift.store(c.shift);
        rig.render(9600);
        EXPECT_EQ(rig.probe().keylock_active, c.stretched) << c.shift;
        // Without key lock the pitch still follows the speed, so the stretcher has to transpose by
        // both: 2^(1/12) x 1.1 = 1.1654.
        if (c.stretched) {
            // The transpose follows the gliding speed in steps of 1e-5.
            EXPECT_NEAR(rig.probe().transpose, std::exp2(1.0 / 12.0) * 1.1, 2e-5);
        }
    }
}

TEST(Deck, AMissingBlockGivesSilenceOneDropoutAndAFourMillisecondFadeIn) {
    DeckRig rig;
    rig.controls().keylock.store(0.0f);
    const Audio a = dc(0.5f, 3 * 65536);
    // Only the first block of 65536 frames is filled, and playback starts 1000 frames before its
    // end, so the data runs out at output frame 1000.
    DjCommand::Load load = rig.load_command(a, 0, 65536.0 - 1000.0, 1);
    // The generation is kept before the load is moved away: the late block has to be stored under
    // the same stream for the deck to accept it.
    const std::uint32_t stream = load.generation;
    rig.apply(std::move(load));
    rig.apply(DjCommand::Play{});
    Rendered r = rig.render(2048);
    EXPECT_NEAR(r.left[900], 0.5f, 1e-6);
    EXPECT_EQ(r.left[1000], 0.0f);  // frame 65536 is not decoded yet
    EXPECT_EQ(r.left[2047], 0.0f);
    // The head waits at the first missing frame instead of running on, so no part of the track is
    // skipped once the block arrives.
    EXPECT_EQ(rig.probe().position, 65536.0);
    // The wait spans several render blocks but counts as a single dropout.
    EXPECT_EQ(rig.dropouts(), 1u);
    store_block(*rig.pools.tracks[0], stream, a, 1);
    r = rig.render(512);
    // The sound comes back on a sine curve over 192 frames, 4 ms at 48 kHz: half way, at k = 96,
    // it is 0.5 x 0.7071 = 0.3536.
    for (const std::size_t k : {0u, 96u, 191u}) {
        const double c = static_cast<double>(k);
        EXPECT_NEAR(r.left[k], 0.5 * std::sin(c * PI_2 / 192), 1e-5) << k;
    }
    EXPECT_NEAR(r.left[300], 0.5f, 1e-6);
    EXPECT_EQ(rig.dropouts(), 1u);
}

TEST(Deck, TheStreamStopsExactlyAtItsEndUnlessALoopRuns) {
    DeckRig rig;
    play_varispeed(rig, dc(0.5f, 10000));
    // This asks for 2000 frames more than the stream has, so stopping at exactly 10000 shows that
    // the head does not overrun.
    rig.render(12000);
    EXPECT_EQ(rig.probe().position, 10000.0);
    EXPECT_FALSE(rig.deck().playing());
    EXPECT_EQ(rig.probe().volume, 0.0f);

    DeckRig looped;
    play_varispeed(looped, dc(0.5f, 10000));
    // The loop ends one frame before the stream does, so the wrap comes first. Each wrap takes off
    // 1999 frames; after eight of them the head is at 24000 - 15992 = 8008.
    looped.apply(DjCommand::SetLoop{8000.0, 9999.0});
    looped.render(24000);
    EXPECT_TRUE(looped.deck().playing());
    EXPECT_GE(looped.probe().position, 8000.0);
    EXPECT_LT(looped.probe().position, 9999.0);
}

TEST(Deck, SetGainTakesOneForNotANumberAndAtMostEight) {
    struct Case {
        float gain;
        float level;
    };
    // The stream is 0.1 throughout, so the level is a tenth of the gain in force: not a number
    // counts as 1, 12 is held to 8, and a negative gain becomes 0.
    for (const Case c :
         {Case{std::nanf(""), 0.1f}, Case{12.0f, 0.8f}, Case{-1.0f, 0.0f}, Case{2.0f, 0.2f}}) {
        DeckRig rig;
        play_varispeed(rig, dc(0.1f, 400000));
        rig.apply(DjCommand::SetGain{c.gain});
        const Rendered r = rig.render(48000);
        EXPECT_NEAR(r.left.back(), c.level, 1e-4) << c.gain;
    }
}

TEST(Deck, ALoadOnAPlayingDeckFadesOutWaitsForItsDataAndFadesTheNewStreamIn) {
    DeckRig rig;
    play_varispeed(rig, dc(0.5f, 400000));
    rig.render(4800);
    // The new stream's first block is not there yet.
    DjCommand::Load next = rig.load_command(dc(0.25f, 200000), 1, 70000.0, 1, 2);
    const std::uint32_t stream = next.generation;
    rig.apply(std::move(next));
    // Play comes after the load and so applies to the new track, which starts by itself once it is
    // installed.
    rig.apply(DjCommand::Play{});
    Rendered r = rig.render(2048);
    EXPECT_NEAR(r.left[239], 0.25f, 1e-4);  // half way out
    EXPECT_EQ(r.left[480], 0.0f);
    EXPECT_EQ(r.left[2047], 0.0f);
    // The old track's id stays until the new stream's start can be read, even though the old sound
    // has long faded out.
    EXPECT_EQ(rig.deck().load_id(), 1u);
    // Frame 70000 lies in block 1, which begins at 65536, so this is the block the deck is waiting
    // for.
    store_block(*rig.pools.tracks[1], stream, dc(0.25f, 200000), 1);
    r = rig.render(1024);
    EXPECT_EQ(rig.deck().load_id(), 2u);
    EXPECT_NEAR(r.left[239], 0.125f, 1e-3);
    EXPECT_NEAR(r.left[1000], 0.25f, 1e-6);
}

TEST(Deck, OnlyTheLastOfTwoLoadsIsInstalled) {
    DeckRig rig;
    rig.controls().keylock.store(0.0f);
    rig.apply(rig.load_command(dc(0.1f, 100000), 0, 0.0, std::nullopt, 1));
    // No render comes between the two loads, so the second replaces the first while it still
    // waits. The levels 0.1 and 0.3 tell which one plays.
    rig.apply(rig.load_command(dc(0.3f, 100000), 1, 0.0, std::nullopt, 2));
    rig.apply(DjCommand::Play{});
    const Rendered r = rig.render(4800);
    EXPECT_EQ(rig.deck().load_id(), 2u);
    EXPECT_NEAR(r.left.back(), 0.3f, 1e-6);
}

// A loop sent right behind its load (a script's "load; play; loop") is the
// loaded track's: it waits for the track's data, unless the loop is cleared
// or another load comes first.
TEST(Deck, ALoopSentWithItsLoadWaitsForTheTrack) {
    struct Case {
        const char* name;
        bool cleared, loaded_again, loops;
    };
    for (const Case c : {Case{"kept", false, false, true}, Case{"cleared", true, false, false},
                         Case{"another load", false, true, false}}) {
        SCOPED_TRACE(c.name);
        DeckRig rig;
        rig.controls().keylock.store(0.0f);
        const Audio a = ramp(400000);
        rig.apply(rig.load_command(a, 0));
        rig.apply(DjCommand::Play{});
        rig.apply(DjCommand::SetLoop{1000.0, 5000.0});
        if (c.cleared) rig.apply(DjCommand::ClearLoop{});
        if (c.loaded_again) {
            rig.apply(rig.load_command(a, 1, 0.0, std::nullopt, 2));
            rig.apply(DjCommand::Play{});
        }
        // Commands alone leave the load waiting; it is installed during a render, once its data is
        // there.
        EXPECT_TRUE(rig.deck().staged());
        rig.render(6144);
        EXPECT_FALSE(rig.deck().staged());
        EXPECT_EQ(rig.probe().loop_active, c.loops);
        if (c.loops) {
            EXPECT_EQ(rig.probe().loop_start, 1000.0);
            EXPECT_EQ(rig.probe().loop_end, 5000.0);
            // The head wraps once, at 5000, and goes on for the remaining 1144 frames, ending at
            // 2144.
            EXPECT_NEAR(rig.probe().position, 1000.0 + 6144.0 - 5000.0, 1e-9);
        } else {
            EXPECT_NEAR(rig.probe().position, 6144.0, 1e-9);
        }
    }
}

TEST(Deck, ASeekInsideTheLoopKeepsItAndOneOutsideEndsIt) {
    struct Case {
        double target;
        bool kept;
    };
    // The loop's end is not part of it: a seek to exactly 5000 ends the loop just as one before
    // its start does.
    for (const Case c : {Case{3000.0, true}, Case{500.0, false}, Case{5000.0, false}}) {
        DeckRig rig;
        play_varispeed(rig, ramp(400000));
        rig.apply(DjCommand::SetLoop{1000.0, 5000.0});
        rig.render(1024);
        rig.apply(DjCommand::Seek{c.target});
        rig.render(256);
        EXPECT_EQ(rig.probe().loop_active, c.kept) << c.target;
    }
}

TEST(Deck, AGridWithoutPhaseGivesATempoButNoBeats) {
    DeckRig rig;
    play_varispeed(rig, dc(0.1f, 400000));
    // A beat of 0.5 s gives 60 / 0.5 = 120 BPM. The false flag marks the phase as unknown, so the
    // tempo can be reported but no beat positions.
    rig.apply(DjCommand::SetGrid{GridValue{0.5, 0.1, false}});
    rig.render(256);
    deck::BlockReport report = rig.deck().beat_report();
    EXPECT_NEAR(report.tempo, 120.0, 1e-9);
    EXPECT_FALSE(report.has_beats);
    // A tempo map of 0 BPM is ignored; the grid stays.
    rig.apply(DjCommand::SetTempoMap{0.0, nullptr});
    EXPECT_TRUE(rig.deck().has_tempo());
    rig.apply(DjCommand::SetGrid{GridValue{0.5, 0.0, true}});
    report = rig.deck().beat_report();
    EXPECT_TRUE(report.has_beats);
    // Half a second a beat is 24000 frames at 48 kHz.
    EXPECT_NEAR(report.beats_per_frame, 1.0 / 24000.0, 1e-12);
}

TEST(Deck, StemGainsAreHeldToFourAndGlideInAboutTenMilliseconds) {
    DeckRig rig;
    rig.controls().keylock.store(0.0f);
    DjCommand::Load load = rig.load_command(dc(0.1f, 200000), 0);
    load.stems = 1;
    // The stem lies in a pool of its own, with its own generation, which the load has to carry
    // beside the track's.
    load.stem_generations[0] = fill_pool(*rig.pools.stems[0], dc(0.1f, 200000));
    rig.apply(std::move(load));
    rig.apply(DjCommand::Play{});
    // The fade-in has to be over first, so that only the stem's gain still moves in the next
    // render.
    rig.render(4800);
    rig.controls().stem_gain[1].store(6.0f);  // the first further stem
    // 480 frames are one time constant of the glide: the gain has reached 4 - 3/e = 2.896, so the
    // sum is about 0.39.
    const Rendered r = rig.render(9600);
    // Track 0.1 + stem 0.1 x gain; gain 1 -> 4 with a 10 ms one-pole.
    EXPECT_NEAR(r.left[479], 0.1 + 0.1 * (4.0 - 3.0 * std::exp(-480.0 / 480.0)), 2e-3);
    // The gain of 6 is held to 4, so the sum settles at 0.1 + 0.4 = 0.5 and not at 0.7.
    EXPECT_NEAR(r.left.back(), 0.5f, 1e-4);
}

TEST(Deck, KeyLockedOutputStartsAtThePrimedPositionAndFollowsIt) {
    DeckRig rig;
    rig.load(ramp(400000), 100000.0);
    rig.controls().keylock.store(1.0f);
    rig.controls().rate.store(1.25f);
    rig.render(19200);  // the speed settles while paused
    rig.apply(DjCommand::Play{});
    // The stretcher is primed as soon as Play is applied, before a single frame is rendered.
    EXPECT_TRUE(rig.probe().primed);
    EXPECT_NEAR(rig.probe().position, 100000.0, 0.5);
    // Frame 255 has had 256 of the 480 fade-in steps, so the check divides that volume out before
    // reading the ramp: 100000 + 255 x 1.25 = 100318.75, a value of 0.100319.
    const Rendered r = rig.render(256);
    // The fake stretcher plays the input at the speed from the primed place.
    EXPECT_NEAR(r.left[255] / (255.0f / 480.0f + 1.0f / 480.0f), (100000.0 + 255 * 1.25) * 1e-6,
                2e-6);
    EXPECT_NEAR(rig.probe().position, 100000.0 + 256 * 1.25, 0.5);
}

TEST(Deck, AKeyShiftTransposesTheStretchersOutputAndKeepsThePace) {
    struct Case {
        float keylock, rate, shift;
        double pitch, pace;
    };
    // The pace is the rate in all three cases. With key lock the pitch is the shift alone:
    // 2^(-5/12) = 0.749 puts the 200 Hz tone at 149.8 Hz. Without it the speed multiplies in: 1.1
    // x 1.498 = 1.648, or 329.6 Hz.
    for (const Case c :
         {Case{1.0f, 1.0f, 12.0f, 2.0, 1.0}, Case{1.0f, 1.2f, -5.0f, std::exp2(-5.0 / 12.0), 1.2},
          Case{0.0f, 1.1f, 7.0f, 1.1 * std::exp2(7.0 / 12.0), 1.1}}) {
        // Rubber Band itself: the fake stretcher changes the pitch with the speed.
        DeckRig rig(48000,
                    [](std::uint32_t rate) { return ks_engine::keylock::make_stretcher(rate); });
        rig.load(sine(200.0, 400000, 48000), 1000.0);
        rig.controls().keylock.store(c.keylock);
        rig.controls().rate.store(c.rate);
        rig.controls().key_shift.store(c.shift);
        rig.render(19200);  // settles while paused
        rig.apply(DjCommand::Play{});
        const Rendered r = rig.render(48000);
        // The pace is measured over the second render only, so the start of playback does not
        // count. Even at 1.2 both renders end near frame 116200, far from the stream's end.
        const double start = rig.probe().position;
        rig.render(48000);
        EXPECT_NEAR(peak_frequency(r.left, 8192, 32768, 48000.0), 200.0 * c.pitch, 0.5) << c.shift;
        EXPECT_NEAR(rig.probe().position - start, 48000.0 * c.pace, 2.0) << c.shift;
    }
}

}  // namespace
