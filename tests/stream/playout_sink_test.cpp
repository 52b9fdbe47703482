// The listener's playout sink against a simulated sound card: blocks of the
// station's sound pushed on a simulated network clock, the ring read on a
// simulated consumer clock; no real time passes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "core/sample_ring.hpp"
#include "stream/card_sim.hpp"
#include "stream/sink/sink.hpp"

namespace {

using ks_stream::sink::Sink;

// A sink over a two-second ring at `rate`, and the engine that reads it at
// `rate` times `drift`: as the engine does, it starts once the ring holds
// 0.15 s and stops when it runs dry.
struct Rig {
    std::shared_ptr<std::atomic<std::uint32_t>> rate;
    std::optional<ks_core::SampleConsumer> engine;
    std::optional<Sink> sink;
    double drift = 1.0;
    double owed = 0;  // frames the engine is due to read
    bool playing = false;
    std::vector<float> out;

    explicit Rig(std::uint32_t r, double d = 1.0) : drift(d) {
        rate = std::make_shared<std::atomic<std::uint32_t>>(r);
        auto [producer, consumer] = ks_core::sample_ring_new(4 * std::max<std::uint32_t>(r, 8000));
        engine.emplace(std::move(consumer));
        sink.emplace(std::move(producer), rate);
        out.resize(4 * 768000);
    }
    // The engine reads `seconds` of its sound (at most what is there).
    void consume(double seconds) {
        owed += seconds * rate->load() * drift;
        const auto frames = static_cast<std::size_t>(owed);
        owed -= static_cast<double>(frames);
        const std::size_t have = engine->len();
        if (!playing && have >= static_cast<std::size_t>(rate->load() * 3.0 / 20.0) * 2)
            playing = true;
        if (playing && engine->read_into(std::span<float>(out).first(frames * 2)) < frames * 2)
            playing = false;
    }
    double buffered() { return static_cast<double>(engine->len()) / (2.0 * rate->load()); }
};

// 20 ms of a 440 Hz tone at 48 kHz, interleaved stereo.
std::vector<float> packet() {
    std::vector<float> b(1920);
    for (std::size_t i = 0; i < 960; ++i)
        b[2 * i] = b[2 * i + 1] = static_cast<float>(0.3 * std::sin(i * 440.0 * 6.283185 / 48000));
    return b;
}

TEST(PlayoutSink, SettlesAtAHundredAndFiftyMillisecondsAt44100) {
    Rig rig(44100);
    const auto p = packet();
    // A packet every 20 ms, delivered with up to 30 ms of jitter in bursts:
    // every fifth pass two packets come at once and one pass none.
    std::vector<double> late;
    for (int i = 0; i < 60 * 50; ++i) {
        if (i % 5 != 3) rig.sink->push(p);
        if (i % 5 == 4) rig.sink->push(p);
        rig.consume(0.020);
        if (i > 40 * 50) late.push_back(rig.buffered());
    }
    const double mean = [&] {
        double s = 0;
        for (double v : late) s += v;
        return s / static_cast<double>(late.size());
    }();
    EXPECT_NEAR(mean, 0.15, 0.02);
    EXPECT_NEAR(rig.sink->level(), 0.15, 0.02);
    EXPECT_EQ(rig.sink->rate(), 44100u);
}

TEST(PlayoutSink, ASoundCardClockThatDriftsIsHeldAtTheTarget) {
    // Two hundred simulated seconds against a card taking 10 ms callbacks. Half a
    // percent is the factor's own limit: there the level can move only one
    // way, so it must start at the target and not overshoot on the way in.
    // The factor needs five seconds to reach the limit, in which the level
    // moves 12.5 ms either way.
    struct Case {
        double speed;
        double worst_ms;  // over the whole run, once the card plays
        double last_minute_ms;
    };
    for (const Case c : {Case{0.995, 20, 20}, Case{0.997, 15, 5}, Case{1.0, 5, 2},
                         Case{1.003, 15, 5}, Case{1.005, 20, 20}}) {
        const auto run = ks_test::run_card(c.speed, 200);
        EXPECT_LT(run.worst_ms, c.worst_ms) << c.speed;
        EXPECT_LT(run.last_minute_ms, c.last_minute_ms) << c.speed;
        EXPECT_GE(run.lowest_factor, 0.995) << c.speed;
        EXPECT_LE(run.highest_factor, 1.005) << c.speed;
        EXPECT_LE(run.largest_step, 0.001 * 0.020 + 1e-12) << c.speed;
        EXPECT_EQ(run.underruns, 0u) << c.speed;
    }
}

TEST(PlayoutSink, LatePacketsDoNotThrowTheControlOff) {
    // Each packet up to 30 ms late, in a pattern that repeats every 31.
    const auto late = [](std::size_t i) {
        return 0.030 * static_cast<double>((i * 7919) % 31) / 30.0;
    };
    struct Case {
        double speed;
        double worst_ms;
    };
    for (const Case c : {Case{0.995, 20}, Case{1.0, 20}, Case{1.005, 20}}) {
        const auto run = ks_test::run_card(c.speed, 120, 44100, 441, late);
        EXPECT_LT(run.worst_ms, c.worst_ms) << c.speed;
        EXPECT_EQ(run.underruns, 0u) << c.speed;
    }
}

TEST(PlayoutSink, TheRateFollowsTheCardNotPacketsHeldUpAndBunched) {
    // Once settled the factor stays within 0.05 % of the card's speed
    // against the station's, and the ring, read when each packet was due,
    // stays on the target: the pitch holds and nothing runs dry.
    const auto late = ks_test::held_up_and_bunched(300 * 50);
    for (const double speed : {1.0, 1.003, 0.997})
        for (const std::size_t frames : {441u, 1024u}) {
            const auto run = ks_test::run_card(speed, 300, 44100, frames,
                                               [&](std::size_t i) { return late[i]; });
            EXPECT_GE(run.settled_low, -0.0005) << speed << " " << frames;
            EXPECT_LE(run.settled_high, 0.0005) << speed << " " << frames;
            // A second that holds a packet held up 120 ms finds the ring
            // that much lower for the six packets of it: 7 ms on the mean.
            EXPECT_LT(run.last_minute_ms, 10.0) << speed << " " << frames;
            EXPECT_EQ(run.underruns, 0u) << speed << " " << frames;
        }
}

TEST(PlayoutSink, AStationClockThatStartsAgainIsFollowedAgain) {
    // The station's timestamps jump back a minute while the packets keep
    // coming on time: no block is taken for a minute late, and the factor
    // stays with the card.
    auto held = std::make_shared<std::atomic<std::uint32_t>>(48000);
    auto [producer, consumer] = ks_core::sample_ring_new(4 * 48000);
    Sink sink(std::move(producer), held);
    const auto p = packet();
    std::vector<float> out(2 * 960);
    bool playing = false;
    for (std::size_t i = 0; i < 40 * 50; ++i) {
        const std::size_t ts = i < 20 * 50 ? 960 * i + 48000 * 60 : 960 * (i - 20 * 50);
        sink.push(p, Sink::Arrival{0.020 * static_cast<double>(i), static_cast<std::uint32_t>(ts)});
        EXPECT_LT(sink.lateness(), 0.001) << i;
        // As the engine reads: what len() saw, a block at a time.
        if (!playing && consumer.len() >= 2 * 7200) playing = true;
        if (playing && consumer.len() >= out.size()) (void)consumer.read_into(out);
    }
    EXPECT_NEAR(sink.factor(), 1.0, 0.0005);
    EXPECT_NEAR(sink.level(), 0.15, 0.01);
}

TEST(PlayoutSink, ACardHalfAPercentOffIsHeldWhereverItsCallbacksFall) {
    // Callbacks shorter and longer than a block, the first one falling at
    // several places against the packets: where it falls moves the ring's
    // mean up to half a callback from the start, which the end of the first
    // second takes back.
    for (const double speed : {1.005, 0.995})
        for (const std::size_t frames : {256u, 441u, 1024u})
            for (const double phase : {0.05, 0.25, 0.45, 0.65, 0.85}) {
                const auto run = ks_test::run_card(
                    speed, 60, 44100, frames, [](std::size_t) { return 0.0; }, phase);
                EXPECT_LT(run.worst_ms, 20) << speed << " " << frames << " " << phase;
                EXPECT_EQ(run.underruns, 0u) << speed << " " << frames << " " << phase;
                EXPECT_LE(run.highest_factor, 1.005);
                EXPECT_GE(run.lowest_factor, 0.995);
            }
}

TEST(PlayoutSink, TheEndOfTheFirstSecondPutsTheRingOnTheTargetOnce) {
    // 1024-frame callbacks on a card at the station's speed. The first
    // callback 0.25 of one after the first packet leaves the ring's mean
    // about 6.5 ms under the target (5.1 ms from the block that started the
    // engine to its first callback, less half a callback); 0.85 leaves it
    // about 7.5 ms over. 441 frames, two callbacks to a block, stay on it.
    // The aim comes from the line through what the card took, which puts
    // the ring's mean up to 2 ms nearer the target than those estimates
    // (the seconds after it say it was right).
    struct Case {
        std::size_t frames;
        double phase;
        double first_ms;  // the ring's mean over the first second, from the target
    };
    for (const Case c : {Case{1024, 0.25, -6.5}, Case{1024, 0.85, 7.5}, Case{441, 0.25, 0.0}}) {
        const auto run = ks_test::run_card(
            1.0, 20, 44100, c.frames, [](std::size_t) { return 0.0; }, c.phase);
        ASSERT_GE(run.seconds_ms.size(), 10u);
        EXPECT_NEAR(run.aimed_ms, -c.first_ms, 2.0) << c.frames << " " << c.phase;
        for (std::size_t i = 1; i < run.seconds_ms.size(); ++i)
            EXPECT_NEAR(run.seconds_ms[i], 0.0, 1.5) << c.frames << " " << c.phase << " " << i;
    }
}

TEST(PlayoutSink, TheBlockAfterTheEngineStartsFindsTheTarget) {
    // However many blocks make 0.15 s at the output rate, silence ahead of
    // the first one puts the ring a frame or two short of the engine's start after
    // a whole number of them: the block that starts the engine brings it a
    // block above, and when the engine has played one block's length the
    // next finds 0.15 s. So it does again after the ring ran dry.
    struct Case {
        std::uint32_t rate;
        std::size_t frames;  // of a block at 48 kHz
    };
    for (const Case c : {Case{44100, 960}, Case{48000, 960}, Case{48000, 480}, Case{22050, 960},
                         Case{96000, 960}, Case{44100, 2880}, Case{44100, 240}}) {
        Rig rig(c.rate);
        std::vector<float> block(2 * c.frames, 0.25f);
        const double seconds = static_cast<double>(c.frames) / 48000.0;
        for (int round = 0; round < 2; ++round) {
            double before = 0;
            for (int i = 0; i < 100 && !rig.playing; ++i) {
                before = rig.buffered();
                rig.sink->push(block);
                rig.consume(seconds);
            }
            ASSERT_TRUE(rig.playing) << c.rate << " " << c.frames;
            // The block before left the ring a few frames short of 0.15 s.
            EXPECT_NEAR(before, 0.15, 0.0003) << c.rate << " " << c.frames << " " << round;
            rig.sink->push(block);
            EXPECT_NEAR(rig.sink->level(), 0.15, 0.0005)
                << c.rate << " " << c.frames << " " << round;
            // The network stops and the engine runs the ring dry.
            rig.consume(1.0);
            ASSERT_FALSE(rig.playing);
            ASSERT_EQ(rig.engine->len(), 0u);
        }
    }
}

TEST(PlayoutSink, AReaderThatTakesEverythingAtOnceGetsSilenceOnlyAtTheStart) {
    // The ring never holds the engine's start, so it never plays and runs
    // dry: only the first block comes after silence.
    Rig rig(44100);
    const auto p = packet();
    std::vector<float> out(4 * 44100);
    rig.sink->push(p);
    rig.engine->len();
    EXPECT_GT(rig.engine->read_into(out), 1764u + 200);
    for (int i = 0; i < 20; ++i) {
        rig.sink->push(p);
        rig.engine->len();
        const std::size_t got = rig.engine->read_into(out);
        EXPECT_NEAR(static_cast<double>(got), 1764.0, 4.0) << i;
    }
}

TEST(PlayoutSink, TheControlWaitsUntilTheEngineTakesFromTheRing) {
    Rig rig(44100, 0.995);
    const auto p = packet();
    // Filling: nothing is read, the factor holds and the level is the ring's.
    for (int i = 0; i < 7; ++i) rig.sink->push(p);
    EXPECT_FALSE(rig.sink->playing());
    EXPECT_EQ(rig.sink->factor(), 1.0);
    EXPECT_NEAR(rig.sink->level(), rig.buffered() - 0.020, 0.001);
    // The engine starts at 0.15 s; the next block sees it playing.
    rig.sink->push(p);
    rig.consume(0.020);
    EXPECT_TRUE(rig.playing);
    rig.sink->push(p);
    EXPECT_TRUE(rig.sink->playing());
    for (int i = 0; i < 60 * 50; ++i) {
        rig.consume(0.020);
        rig.sink->push(p);
    }
    // A minute later the speed estimate has the card's clock.
    EXPECT_NEAR(rig.sink->speed(), 0.995, 0.0005);
    EXPECT_NEAR(rig.sink->factor(), 0.995, 0.0005);
    // The network stops: the engine runs the ring dry and stops, and the
    // control waits again when the sound comes back, the speed learnt kept.
    rig.consume(1.0);
    EXPECT_FALSE(rig.playing);
    const double factor = rig.sink->factor();
    rig.sink->push(p);
    EXPECT_FALSE(rig.sink->playing());
    rig.sink->push(p);
    EXPECT_EQ(rig.sink->factor(), factor);
    EXPECT_NEAR(rig.sink->speed(), 0.995, 0.0005);
}

TEST(PlayoutSink, TheFactorStaysWithinItsBoundsAndSlewsSlowly) {
    Rig rig(44100);
    const auto p = packet();
    double previous = rig.sink->factor();
    auto push = [&] {
        rig.sink->push(p);
        const double f = rig.sink->factor();
        EXPECT_GE(f, 0.995);
        EXPECT_LE(f, 1.005);
        // A block of 20 ms moves it by at most 0.001 a second.
        EXPECT_LE(std::abs(f - previous), 0.001 * 0.020 + 1e-12);
        previous = f;
    };
    // A flood first (the buffer far above the target), then a drought.
    for (int i = 0; i < 3000; ++i) {
        push();
        if (i < 1500 && i % 3 == 0) push();
        if (i > 1500 && i % 2 == 0) rig.consume(0.040);
        rig.consume(0.010);
    }
    EXPECT_GT(rig.sink->factor(), 1.0);
}

TEST(PlayoutSink, ABufferOfFourHundredAndFiftyMillisecondsDropsToTheResumeLevel) {
    Rig rig(44100);
    const auto p = packet();
    // 0.45 s arrives at once (a stall of the network catching up).
    std::vector<float> burst;
    for (int i = 0; i < 45; ++i) {
        const auto half = std::span<const float>(p).first(960);
        burst.insert(burst.end(), half.begin(), half.end());
    }
    rig.sink->push(burst);
    EXPECT_GT(rig.buffered(), 0.43);
    rig.sink->push(p);
    EXPECT_TRUE(rig.sink->dropping());
    double lowest_while_dropping = 1;
    for (int i = 0; i < 50 && rig.sink->dropping(); ++i) {
        rig.consume(0.020);
        rig.sink->push(p);
        if (rig.sink->dropping()) lowest_while_dropping = rig.buffered();
    }
    EXPECT_FALSE(rig.sink->dropping());
    EXPECT_GT(lowest_while_dropping, 0.17 - 0.021);
    // The block that ended the phase found at most 0.17 s and was played.
    EXPECT_LE(rig.sink->level(), 0.17);
    EXPECT_LE(rig.buffered(), 0.17 + 0.021);
}

TEST(PlayoutSink, ARateChangeRestartsTheControlAndAnInvalidRateIsSilent) {
    Rig rig(44100);
    const auto p = packet();
    for (int i = 0; i < 200; ++i) {
        rig.sink->push(p);
        rig.consume(0.020);
    }
    EXPECT_NE(rig.sink->factor(), 1.0);
    rig.rate->store(96000);
    rig.sink->push(p);
    EXPECT_EQ(rig.sink->rate(), 96000u);
    EXPECT_FALSE(rig.sink->dropping());
    // The first block at the new rate comes out at the new rate's length.
    EXPECT_NEAR(rig.sink->factor(), 1.0, 0.001 * 0.020 + 1e-12);

    for (const std::uint32_t bad : {0u, 7999u, 768001u}) {
        rig.rate->store(bad);
        const std::size_t before = rig.engine->len();
        rig.sink->push(p);
        EXPECT_EQ(rig.engine->len(), before) << bad;
        EXPECT_EQ(rig.sink->rate(), 96000u);
    }
    rig.rate->store(768000);
    const std::size_t before = rig.engine->len();
    rig.sink->push(p);
    EXPECT_GT(rig.engine->len(), before);
}

TEST(PlayoutSink, AFullRingTakesWhatFitsInWholeFrames) {
    auto rate = std::make_shared<std::atomic<std::uint32_t>>(48000);
    auto [producer, consumer] = ks_core::sample_ring_new(1001);
    Sink sink(std::move(producer), rate);
    const auto p = packet();
    sink.push(p);  // about 1920 values into room for 1001: 1000, whole frames
    EXPECT_EQ(consumer.len(), 1000u);
    sink.push(p);  // no room: nothing
    EXPECT_EQ(consumer.len(), 1000u);
}

}  // namespace
