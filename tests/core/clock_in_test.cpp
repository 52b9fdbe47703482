#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "core/clock_in.hpp"
#include "core/time_sig.hpp"

using ks_core::TimeSig;
using ks_core::clock_in::ClockIn;
using ks_core::clock_in::ClockReading;

namespace {

constexpr std::uint64_t T0 = 5'000'000'000;     // the fake clock's start
constexpr std::uint64_t TICK_120 = 20'833'333;  // 120 BPM, 24 ticks a beat
constexpr std::uint64_t SRC_A = 0x1001;
constexpr std::uint64_t SRC_B = 0x2001;

// A follower on a fake clock that the test moves.
struct Fixture {
    std::atomic<std::uint64_t> now{T0};
    ClockIn clock{[this] { return now.load(); }};

    bool send(std::uint64_t source, std::initializer_list<std::uint8_t> bytes, std::uint64_t at) {
        now = at;
        const std::vector<std::uint8_t> msg(bytes);
        return clock.on_message(source, msg, at);
    }
    // Ticks from `source` at `from`, `from + step`, ...; returns the time of the last.
    std::uint64_t ticks(int count, std::uint64_t from, std::uint64_t step,
                        std::uint64_t source = SRC_A) {
        std::uint64_t t = from;
        for (int i = 0; i < count; ++i, t += step) send(source, {0xF8}, t);
        return t - step;
    }
    ClockReading read_at(std::uint64_t at) {
        now = at;
        return clock.read();
    }
};

}  // namespace

TEST(ClockIn, NothingBeforeTheFirstTick) {
    Fixture f;
    EXPECT_EQ(f.clock.read(), ClockReading{});
    f.send(SRC_A, {0xFA}, T0);
    EXPECT_EQ(f.read_at(T0 + 1000), ClockReading{});
}

TEST(ClockIn, FirstTickIsValidWithoutTempo) {
    Fixture f;
    f.send(SRC_A, {0xF8}, T0);
    const ClockReading r = f.read_at(T0 + 1000);
    EXPECT_TRUE(r.valid);
    EXPECT_EQ(r.bpm, 0.0);
    EXPECT_EQ(r.beat, 0.0);
    EXPECT_FALSE(r.running);
}

TEST(ClockIn, SteadyClockAt120) {
    Fixture f;
    f.send(SRC_A, {0xFA}, T0);
    f.ticks(2, T0, TICK_120);
    EXPECT_NEAR(f.clock.read().bpm, 120.0, 1e-4);
    const std::uint64_t last = f.ticks(100, T0 + 2 * TICK_120, TICK_120);
    const ClockReading r = f.read_at(last);
    EXPECT_NEAR(r.bpm, 120.0, 1e-4);
    EXPECT_TRUE(r.valid);
    EXPECT_TRUE(r.running);
    EXPECT_NEAR(r.beat, 101.0 / 24, 1e-9);  // ticks 0..101 counted from the start
}

TEST(ClockIn, APauseOfHalfASecondStartsANewRun) {
    Fixture f;
    const std::uint64_t last = f.ticks(30, T0, TICK_120);
    const ClockReading paused = f.read_at(last + 400'000'000);
    EXPECT_FALSE(paused.valid);
    EXPECT_EQ(paused.bpm, 0.0);
    // The tick after the gap keeps the old estimate...
    f.send(SRC_A, {0xF8}, last + 500'000'000);
    EXPECT_NEAR(f.clock.read().bpm, 120.0, 1e-4);
    // ...and the next one is fitted with it alone, not with the ticks before the gap.
    f.send(SRC_A, {0xF8}, last + 500'000'000 + 25'000'000);
    EXPECT_NEAR(f.clock.read().bpm, 100.0, 1e-9);
}

TEST(ClockIn, OneLateTickKeepsTheFit) {
    Fixture f;
    std::uint64_t t = f.ticks(40, T0, TICK_120);
    t += TICK_120 + TICK_120 / 10;  // one interval 10% long
    f.send(SRC_A, {0xF8}, t);
    EXPECT_NEAR(f.clock.read().bpm, 120.0, 1.0);
    f.ticks(5, t + TICK_120, TICK_120);
    EXPECT_NEAR(f.clock.read().bpm, 120.0, 1.0);
}

TEST(ClockIn, ThreeLongOrShortIntervalsRestartTheFit) {
    for (const double factor : {1.1, 0.9}) {
        Fixture f;
        std::uint64_t t = f.ticks(40, T0, TICK_120);
        const auto step = static_cast<std::uint64_t>(TICK_120 * factor);
        for (int i = 0; i < 2; ++i) {
            t += step;
            f.send(SRC_A, {0xF8}, t);
            EXPECT_NEAR(f.clock.read().bpm, 120.0, 2.0) << factor << " " << i;
        }
        t += step;
        f.send(SRC_A, {0xF8}, t);  // the third: the fit restarts from the last two ticks
        EXPECT_NEAR(f.clock.read().bpm, 60e9 / (24.0 * step), 1e-9) << factor;
    }
}

TEST(ClockIn, TimesNeverGoBack) {
    Fixture f;
    f.ticks(10, T0, TICK_120);
    const std::uint64_t last = T0 + 9 * TICK_120;
    f.send(SRC_A, {0xF8}, last - 5 * TICK_120);  // stamped in the past: counts as at `last`
    const ClockReading r = f.read_at(last);
    EXPECT_TRUE(r.valid);
    EXPECT_GT(r.bpm, 120.0);  // a zero-length interval pulls the estimate down, tempo up
    EXPECT_NEAR(r.beat, 10.0 / 24, 1e-12);
}

TEST(ClockIn, ASecondSourceIsShutOutForASecond) {
    Fixture f;
    f.send(SRC_A, {0xFA}, T0);
    const std::uint64_t last = f.ticks(10, T0, TICK_120);
    // B is consumed but ignored while A sent within the last second.
    EXPECT_TRUE(f.send(SRC_B, {0xFC}, last + 999'999'999));
    EXPECT_TRUE(f.send(SRC_B, {0xF8}, last + 999'999'999));
    EXPECT_TRUE(f.read_at(last).running);
    EXPECT_NEAR(f.read_at(last).beat, 9.0 / 24, 1e-12);
    // After a second of silence B takes over, and A is shut out in turn.
    EXPECT_TRUE(f.send(SRC_B, {0xFC}, last + 1'000'000'000));
    EXPECT_FALSE(f.clock.read().running);
    EXPECT_TRUE(f.send(SRC_A, {0xFB}, last + 1'000'000'001));
    f.send(SRC_B, {0xF8}, last + 1'000'000'002);
    EXPECT_FALSE(f.clock.read().running);
    // A message stamped before the last accepted one counts as no time passed.
    EXPECT_TRUE(f.send(SRC_A, {0xFB}, T0));
    EXPECT_FALSE(f.clock.read().running);
}

TEST(ClockIn, MessagesItDoesNotConsume) {
    Fixture f;
    const std::vector<std::vector<std::uint8_t>> refused = {
        {},     {0xF9}, {0xF2, 0x10},    {0xF2},    {0x90, 60, 100},
        {0xFE}, {0xFF}, {0xF0, 1, 0xF7}, {0xF1, 3},
    };
    for (const auto& m : refused) EXPECT_FALSE(f.clock.on_message(SRC_A, m, T0)) << m.size();
    EXPECT_EQ(f.clock.read(), ClockReading{});
    const std::vector<std::vector<std::uint8_t>> consumed = {
        {0xF8}, {0xFA}, {0xFB}, {0xFC}, {0xF2, 0x10, 0x00}, {0xF2, 1, 2, 3}, {0xF8, 0x55},
    };
    for (const auto& m : consumed) EXPECT_TRUE(f.clock.on_message(SRC_A, m, T0)) << int(m[0]);
}

TEST(ClockIn, TransportAndSongPosition) {
    Fixture f;
    std::uint64_t t = f.ticks(3, T0, TICK_120);  // ticks count before any start too
    EXPECT_NEAR(f.read_at(t).beat, 2.0 / 24, 1e-12);

    f.send(SRC_A, {0xF2, 0x10, 0x00}, t + 1000);  // sixteenth 16: the next tick lands on 96
    t += TICK_120;
    f.send(SRC_A, {0xF8}, t);
    EXPECT_NEAR(f.read_at(t).beat, 4.0, 1e-12);

    // Half a tick later the elapsed time counts; after three ticks' time it counts one tick.
    EXPECT_NEAR(f.read_at(t + TICK_120 / 2).beat, 4.0 + 0.5 / 24, 1e-6);
    EXPECT_NEAR(f.read_at(t + 3 * TICK_120).beat, 4.0 + 1.0 / 24, 1e-12);

    // The latency advances the beat by itself divided by the interval.
    f.clock.set_latency(2 * TICK_120);
    EXPECT_NEAR(f.read_at(t).beat, 4.0 + 2.0 / 24, 1e-6);
    f.clock.set_latency(5'000'000'000);  // at most 1 s
    EXPECT_NEAR(f.read_at(t).beat, 4.0 + 1e9 / TICK_120 / 24, 1e-6);
    f.clock.set_latency(0);

    // Stop: ticks keep the tempo and validity, the position stays, nothing is added.
    f.send(SRC_A, {0xFC}, t + 1000);
    t = f.ticks(5, t + TICK_120, TICK_120);
    ClockReading r = f.read_at(t + TICK_120 / 2);
    EXPECT_TRUE(r.valid);
    EXPECT_FALSE(r.running);
    EXPECT_NEAR(r.bpm, 120.0, 1e-4);
    EXPECT_EQ(r.beat, 4.0);

    // Continue: the position goes on from where it stood.
    f.send(SRC_A, {0xFB}, t + 1000);
    t += TICK_120;
    f.send(SRC_A, {0xF8}, t);
    r = f.read_at(t);
    EXPECT_TRUE(r.running);
    EXPECT_NEAR(r.beat, 97.0 / 24, 1e-12);

    // Start: the position goes back to -1 and the next tick is beat 0.
    f.send(SRC_A, {0xFA}, t + 1000);
    EXPECT_EQ(f.read_at(t + 1000).beat, 0.0 + (1000.0 / TICK_120) / 24);
    t += TICK_120;
    f.send(SRC_A, {0xF8}, t);
    EXPECT_EQ(f.read_at(t).beat, 0.0);

    // The largest song position: 16383 sixteenths.
    f.send(SRC_A, {0xF2, 0xFF, 0xFF}, t + 1000);
    t += TICK_120;
    f.send(SRC_A, {0xF8}, t);
    EXPECT_NEAR(f.read_at(t).beat, 16383.0 * 6 / 24, 1e-9);
}

TEST(ClockIn, ReadsWhileTicking) {
    // The MIDI input ticks while a reader polls; every reading stays sane.
    Fixture f;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done.load()) {
            const ClockReading r = f.clock.read();
            EXPECT_TRUE(r.bpm == 0.0 || (r.bpm > 100.0 && r.bpm < 140.0)) << r.bpm;
            EXPECT_GE(r.beat, 0.0);
        }
    });
    f.send(SRC_A, {0xFA}, T0);
    for (int i = 0; i < 20000; ++i) {
        f.clock.on_message(SRC_A, std::vector<std::uint8_t>{0xF8}, T0 + i * TICK_120);
        f.now = T0 + i * TICK_120;
    }
    done = true;
    reader.join();
}

TEST(ClockIn, RealClockIsMonotonic) {
    const std::uint64_t a = ks_core::clock_in::now_ns();
    const std::uint64_t b = ks_core::clock_in::now_ns();
    EXPECT_LE(a, b);
    EXPECT_EQ(&ClockIn::instance(), &ClockIn::instance());
}

TEST(TimeSig, Parse) {
    struct Case {
        const char* text;
        std::optional<TimeSig> sig;
    };
    const Case cases[] = {
        {"4/4", TimeSig{4, 4}},
        {" 7 / 8 ", TimeSig{7, 8}},
        {"\t3/4\n", TimeSig{3, 4}},
        {"+3/4", TimeSig{3, 4}},
        {"3/+4", TimeSig{3, 4}},
        {"16/16", TimeSig{16, 16}},
        {"1/2", TimeSig{1, 2}},
        {"007/08", TimeSig{7, 8}},
        {"17/4", std::nullopt},
        {"0/4", std::nullopt},
        {"4/3", std::nullopt},
        {"4/1", std::nullopt},
        {"4/32", std::nullopt},
        {"4", std::nullopt},
        {"a/4", std::nullopt},
        {"-4/4", std::nullopt},
        {"++4/4", std::nullopt},
        {"4/4/4", std::nullopt},
        {"/4", std::nullopt},
        {"4/", std::nullopt},
        {"", std::nullopt},
        {"256/4", std::nullopt},
        {"99999999999999999999/4", std::nullopt},
        {"4 4/4", std::nullopt},
        {"\xEF\xBC\x94/4", std::nullopt},  // a full-width digit is not a digit
    };
    for (const Case& c : cases) EXPECT_EQ(TimeSig::parse(c.text), c.sig) << c.text;
}

TEST(TimeSig, TextForm) {
    EXPECT_EQ((TimeSig{7, 8}).text(), "7/8");
    EXPECT_EQ((TimeSig{16, 16}).text(), "16/16");
}
