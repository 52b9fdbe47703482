// The gate device: the chop timing at the tempo, swing, chance, the stereo
// modes, the noise gate's look-ahead, hold and hysteresis, and its status.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "device_fixture.hpp"
#include "devices/dsp.hpp"
#include "devices/gate.hpp"

namespace {

using namespace ks_devices;
using namespace ks_test::devices;

// The gain a constant input of 1 comes out with, frame by frame.
Stereo gains(const SharedParams& params, std::size_t frames, Clock clock = {}) {
    auto device = new_device(DeviceKind::Gate, params, 48000);
    Stereo s(frames);
    std::fill(s.left.begin(), s.left.end(), 1.0f);
    std::fill(s.right.begin(), s.right.end(), 1.0f);
    run(*device, s, clock, 512);
    return s;
}

SharedParams sharp_rate(float rate_choice) {
    auto p = default_values(DeviceKind::Gate);
    set(*p, "Mode", 1);  // Rate
    set(*p, "Rate", rate_choice);
    set(*p, "Attack", 0.1f);
    set(*p, "Release", 1.0f);
    return p;
}

// "1" where the gain is above one half, "0" elsewhere, one character per
// `unit` frames (taken at the middle of each).
std::string shape(const std::vector<float>& g, std::size_t from, std::size_t count,
                  std::size_t unit) {
    std::string s;
    for (std::size_t i = 0; i < count; ++i) s += g[from + i * unit + unit / 2] > 0.5f ? '1' : '0';
    return s;
}

TEST(GateDevice, SixteenthsAt120BpmChopA125MsCycleHalfOpen) {
    // Default attack and release (1 ms, 20 ms): the gain is near 1 at the
    // end of each open half and near 0 at the end of each closed half.
    auto p = default_values(DeviceKind::Gate);
    set(*p, "Mode", 1);
    set(*p, "Rate", 4);  // 1/16
    const Stereo g = gains(p, 48000 * 2);
    for (std::size_t cycle = 2; cycle < 15; ++cycle) {
        const std::size_t start = cycle * 6000;  // 125 ms
        EXPECT_GT(g.left[start + 2999], 0.99f) << cycle;
        EXPECT_LT(g.left[start + 5999], 0.05f) << cycle;
        EXPECT_GT(g.left[start + 3000], 0.9f) << "release starts at 62.5 ms";
    }

    // Sharp edges: open for 3000 frames, closed for 3000; the gain crosses
    // one half ln 2 time constants after each edge (3.3 frames up with
    // 0.1 ms, 33.3 frames down with 1 ms).
    const Stereo s = gains(sharp_rate(4), 48000);
    for (std::size_t cycle = 1; cycle < 7; ++cycle) {
        const std::size_t start = cycle * 6000;
        std::size_t open = 0;
        for (std::size_t i = start; i < start + 6000; ++i) open += s.left[i] > 0.5f;
        EXPECT_NEAR(static_cast<double>(open), 3000.0 + 33.3 - 3.3, 1.5) << cycle;
        EXPECT_LT(s.left[start - 1], 0.5f);
        EXPECT_GT(s.left[start + 4], 0.5f) << "opens on the step";
    }
    EXPECT_EQ(s.left, s.right) << "linked";
}

TEST(GateDevice, RateChoicesSetTheStepLength) {
    struct Row {
        float choice;
        double beats;
    };
    const Row rows[] = {{0, 2},    {1, 1},       {2, 0.5},  {3, 1.0 / 3},
                        {4, 0.25}, {5, 1.0 / 6}, {6, 0.125}};
    for (const Row& r : rows) {
        EXPECT_DOUBLE_EQ(gate::rate_beats(static_cast<std::size_t>(r.choice)), r.beats);
        const std::size_t step = static_cast<std::size_t>(std::llround(r.beats * 24000));
        const Stereo g = gains(sharp_rate(r.choice), 4 * step + 100);
        EXPECT_EQ(shape(g.left, 0, 8, step / 2), "10101010") << r.choice;
    }
}

TEST(GateDevice, SwingDelaysOddStepsByHalfAStep) {
    auto p = sharp_rate(4);
    set(*p, "Swing", 0.5f);
    set(*p, "Length", 1.0f);
    const Stereo g = gains(p, 48000);
    // Quarter steps (1500 frames): even steps open all through, odd steps
    // only in their second half.
    EXPECT_EQ(shape(g.left, 0, 16, 1500), "1111001111110011");
}

TEST(GateDevice, ChanceSkipsTheSameStepsOnEveryRun) {
    const auto steps_played = [](float chance) {
        auto p = sharp_rate(4);
        set(*p, "Chance", chance);
        const Stereo g = gains(p, 32 * 6000);
        return shape(g.left, 0, 32, 6000);  // the middle of each step is open
    };
    EXPECT_EQ(steps_played(1.0f), std::string(32, '1'));
    EXPECT_EQ(steps_played(0.0f), std::string(32, '0'));
    const std::string half = steps_played(0.5f);
    EXPECT_EQ(half, steps_played(0.5f));
    std::string expected;
    for (int64_t n = 0; n < 32; ++n)
        expected += dsp::step_chance(n, gate::CHANCE_SALT) < 0.5 ? '1' : '0';
    EXPECT_EQ(half, expected);
    EXPECT_NE(half.find('0'), std::string::npos);
    EXPECT_NE(half.find('1'), std::string::npos);
}

TEST(GateDevice, PatternsAndTheirStereoModes) {
    struct Row {
        float pattern;
        const char* steps;
    };
    const Row rows[] = {
        {1, "1111111111111111"}, {2, "0101010101010101"}, {3, "1010111010101110"},
        {4, "1101101011011011"}, {5, "1001001001001010"}, {6, "1011101110111011"},
        {7, "1111000011001010"}, {8, "1011011011011011"},
    };
    for (const Row& r : rows) {
        auto p = default_values(DeviceKind::Gate);  // Pattern mode, 1/16, length 0.5
        set(*p, "Pattern", r.pattern);
        set(*p, "Attack", 0.1f);
        set(*p, "Release", 1.0f);
        set(*p, "Stereo", 1);  // ping-pong
        const Stereo g = gains(p, 17 * 6000);
        // The first quarter of each step: open where the pattern says.
        std::string left, right;
        for (std::size_t n = 0; n < 16; ++n) {
            left += g.left[n * 6000 + 1500] > 0.5f ? '1' : '0';
            right += g.right[n * 6000 + 1500] > 0.5f ? '1' : '0';
        }
        EXPECT_EQ(left, r.steps) << r.pattern;
        // The right channel reads the pattern one step on.
        EXPECT_EQ(right, std::string(r.steps).substr(1) + r.steps[0]) << r.pattern;
    }
    // Straight in ping-pong: both channels alike. Offbeat: the right one
    // opens where the left one is closed.
    auto straight = default_values(DeviceKind::Gate);
    set(*straight, "Pattern", 1);
    set(*straight, "Stereo", 1);
    const Stereo s = gains(straight, 48000);
    EXPECT_EQ(s.left, s.right);
    auto offbeat = sharp_rate(4);
    set(*offbeat, "Mode", 0);
    set(*offbeat, "Pattern", 2);
    set(*offbeat, "Stereo", 1);
    const Stereo o = gains(offbeat, 48000);
    EXPECT_EQ(shape(o.left, 0, 8, 6000), "01010101");
    EXPECT_EQ(shape(o.right, 0, 8, 6000), "10101010");
    // Offset: half a step later.
    set(*offbeat, "Stereo", 2);
    const Stereo h = gains(offbeat, 48000);
    EXPECT_EQ(shape(h.right, 0, 16, 3000), "0100010001000100");
}

TEST(GateDevice, CustomAndRandomPatterns) {
    auto p = default_values(DeviceKind::Gate);
    set(*p, "Pattern", 0);  // Custom: the step defaults 1, 0, 1, 1, 1, 0, 1, 0.5 ...
    set(*p, "Length", 1.0f);
    set(*p, "Attack", 0.1f);
    set(*p, "Release", 1.0f);
    const Stereo g = gains(p, 16 * 6000);
    const float levels[16] = {1, 0, 1, 1, 1, 0, 1, 0.5f, 1, 0, 1, 1, 1, 0, 0.6f, 0.3f};
    for (std::size_t n = 0; n < 16; ++n) EXPECT_NEAR(g.left[n * 6000 + 5000], levels[n], 1e-4) << n;

    set(*p, "Pattern", 9);  // Random: 55 %
    const Stereo r = gains(p, 64 * 6000);
    std::string expected;
    for (int64_t n = 0; n < 64; ++n)
        expected += dsp::step_chance(n, gate::RANDOM_SALT) < 0.55 ? '1' : '0';
    EXPECT_EQ(shape(r.left, 0, 64, 6000), expected);
}

TEST(GateDevice, WithoutTransportItKeepsItsOwn120BpmClock) {
    auto p = sharp_rate(2);  // 1/8 at 120 BPM: 12000-frame steps
    Clock stopped;
    stopped.playing = false;
    stopped.bpm = 90;  // ignored while stopped
    const Stereo own = gains(p, 96000, stopped);
    const Stereo playing = gains(p, 96000);
    EXPECT_EQ(shape(own.left, 0, 32, 3000), shape(playing.left, 0, 32, 3000));
    EXPECT_EQ(shape(own.left, 0, 8, 6000), "10101010");

    // Running at another tempo from another beat.
    Clock fast;
    fast.bpm = 150;
    fast.start_beat = 0.25;  // starts in the middle of the first step
    const Stereo f = gains(p, 48000, fast);
    EXPECT_EQ(shape(f.left, 0, 10, 4800), "0101010101");  // 1/8 at 150 BPM is 9600 frames
}

TEST(GateDevice, PublishesTheStepOfTheLastFrame) {
    auto p = default_values(DeviceKind::Gate);
    auto device = new_device(DeviceKind::Gate, p, 48000);
    Clock clock;
    clock.start_beat = 4.3;  // step 17, which the panel shows as 1
    Stereo s(100);
    run(*device, s, clock, 100);
    EXPECT_EQ(p->status(0), 1.0f);
    std::vector<float> none;
    device->process(none, none, clock.transport());
    EXPECT_EQ(p->status(0), 0.0f);
}

// A noise gate fed 0.5 from `burst` to `quiet`, then 0.001.
struct NoiseGateRun {
    Stereo in, out;
    NoiseGateRun(float lookahead_ms, float hysteresis, std::size_t burst, std::size_t quiet,
                 std::size_t frames)
        : in(frames) {
        for (std::size_t i = burst; i < frames; ++i)
            in.left[i] = in.right[i] = i < quiet ? 0.5f : 0.001f;
        auto p = default_values(DeviceKind::Gate);
        set(*p, "Mode", 2);
        set(*p, "Lookahead", lookahead_ms);
        set(*p, "Hysteresis", hysteresis);
        auto device = new_device(DeviceKind::Gate, p, 48000);
        out = in;
        Clock clock;
        run(*device, out, clock, 256);
    }
};

TEST(GateDevice, NoiseGateOpensAheadOfATransient) {
    const NoiseGateRun ahead(2.0f, 4.0f, 48000, 96000, 100000);
    // 2 ms of look-ahead: the output is 96 frames late and the gate is
    // mostly open when the burst reaches it.
    EXPECT_EQ(ahead.out.left[48000 + 95], 0.0f);
    EXPECT_GT(ahead.out.left[48000 + 96] / 0.5f, 0.8f);
    const NoiseGateRun none(0.0f, 4.0f, 48000, 96000, 100000);
    EXPECT_LT(none.out.left[48000] / 0.5f, 0.1f);
    // Fractional look-ahead: 1.01 ms is 48.48 frames.
    const NoiseGateRun frac(1.01f, 4.0f, 48000, 96000, 100000);
    EXPECT_EQ(frac.out.left[48000 + 47], 0.0f);
    EXPECT_GT(frac.out.left[48000 + 49], 0.0f);
}

TEST(GateDevice, NoiseGateHoldsThenClosesOnceBelowTheThreshold) {
    // Hysteresis 0: the detector (20 ms release) falls from 0.5 under -40 dB
    // about 80.3 ms after the burst; the gate holds 30 ms more, then the
    // gain falls with the 20 ms release.
    const std::size_t quiet = 48000;
    const NoiseGateRun g(0.0f, 0.0f, 24000, quiet, 96000);
    const auto gain_at = [&](double ms) {
        return g.out.left[quiet + static_cast<std::size_t>(ms * 48)] / 0.001f;
    };
    EXPECT_NEAR(gain_at(10), 1.0f, 1e-4);
    EXPECT_NEAR(gain_at(105), 1.0f, 1e-4) << "detector below, hold running";
    EXPECT_LT(gain_at(112), 1.0f) << "closing";
    EXPECT_LT(gain_at(110.3 + 100), 0.01f);
    EXPECT_EQ(g.out.left[100], 0.0f);
}

}  // namespace
