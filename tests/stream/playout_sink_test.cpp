// The listener's playout sink against a simulated sound card: blocks of the
// station's sound pushed on a simulated network clock, the ring read on a
// simulated consumer clock; no real time passes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "core/sample_ring.hpp"
#include "stream/sink/sink.hpp"

namespace {

using ks_stream::sink::Sink;

// A sink over a two-second ring at `rate`, and the engine that reads it at
// `rate` times `drift`.
struct Rig {
    std::shared_ptr<std::atomic<std::uint32_t>> rate;
    std::optional<ks_core::SampleConsumer> engine;
    std::optional<Sink> sink;
    double drift = 1.0;
    double owed = 0;  // frames the engine is due to read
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
        engine->len();
        engine->read_into(std::span<float>(out).first(frames * 2));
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
    // 0.3 % either way, from an empty ring (a fast card takes about 90 s to
    // fill it); the half-percent case, where the factor's limit only just
    // matches the drift, is the benchmark's.
    for (const double drift : {0.997, 1.003}) {
        Rig rig(44100, drift);
        const auto p = packet();
        double worst = 0;
        for (int i = 0; i < 150 * 50; ++i) {
            rig.sink->push(p);
            rig.consume(0.020);
            if (i > 90 * 50) worst = std::max(worst, std::abs(rig.buffered() - 0.15));
        }
        EXPECT_LT(worst, 0.020) << "drift " << drift;
        EXPECT_NEAR(rig.sink->factor(), drift, 0.0005);
    }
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
