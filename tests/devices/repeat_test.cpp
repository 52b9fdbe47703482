// The repeat device: capture on the grid, the held slice (also past the
// length of its recording ring), decay, pitch, reversal, the filter, the
// tempo-triggered windows with their chance, and the output modes.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "device_fixture.hpp"
#include "devices/dsp.hpp"
#include "devices/repeat.hpp"

namespace {

using namespace ks_devices;
using namespace ks_test::devices;
using repeat::Phase;

struct Rig {
    SharedParams params = default_values(DeviceKind::Repeat);
    std::unique_ptr<Device> device;
    Clock clock;
    Stereo in, out;

    explicit Rig(std::size_t frames, bool playing = true) : in(noise(frames, 0.5f)), out(in) {
        clock.playing = playing;
    }
    repeat::Repeat& rep() { return static_cast<repeat::Repeat&>(*device); }
    void make() { device = new_device(DeviceKind::Repeat, params, 48000); }
    void run_to(std::size_t frame, std::size_t block = 500) {
        run(*device, out, clock, block, clock.frames, frame);
    }
};

// Hold with Grid 1/4 at 120 BPM: after the switch goes on nothing changes
// until the next beat; that beat's 24000 frames pass while captured; then
// the beat repeats, whatever the transport (its own clock when stopped).
TEST(RepeatDevice, HoldCapturesTheNextBeatAndRepeatsIt) {
    for (bool playing : {true, false}) {
        SCOPED_TRACE(playing ? "transport running" : "own clock");
        Rig r(8 * BEAT, playing);
        set(*r.params, "Grid", 2);  // 1/4
        r.make();
        // Blocks of 375 frames (1/64 beat) keep the stopped device's own
        // clock exact.
        r.run_to(7125, 375);  // beat 0.297
        set(*r.params, "Repeat", 1);
        r.run_to(BEAT, 375);
        EXPECT_EQ(r.rep().phase(), Phase::Armed);
        r.run_to(2 * BEAT, 375);
        EXPECT_EQ(r.rep().phase(), Phase::Capturing);
        r.run_to(6 * BEAT, 375);
        EXPECT_EQ(r.rep().phase(), Phase::Repeating);
        EXPECT_EQ(r.params->status(0), 1.0f);
        EXPECT_EQ(r.rep().slice_length(), BEAT);
        for (std::size_t i = 1000; i < 2 * BEAT; ++i) ASSERT_EQ(r.out.left[i], r.in.left[i]) << i;
        // Repeats 0 .. 3 of the beat from frame 24000, away from the 96-frame
        // edge fades and the 4 ms ramps.
        for (std::size_t k = 0; k < 4; ++k)
            for (std::size_t j = 300; j < BEAT - 96; ++j) {
                ASSERT_EQ(r.out.left[(2 + k) * BEAT + j], r.in.left[BEAT + j]) << k << " " << j;
                ASSERT_EQ(r.out.right[(2 + k) * BEAT + j], r.in.right[BEAT + j]) << k << " " << j;
            }
        // Releasing stops the repeats at once; the input is back within 4 ms.
        set(*r.params, "Repeat", 0);
        r.run_to(7 * BEAT, 375);
        EXPECT_EQ(r.rep().phase(), Phase::Idle);
        EXPECT_EQ(r.params->status(0), 0.0f);
        for (std::size_t i = 6 * BEAT + 200; i < 7 * BEAT; ++i)
            ASSERT_EQ(r.out.left[i], r.in.left[i]) << i;
    }
}

TEST(RepeatDevice, TheSliceStaysIntactThroughATenSecondHold) {
    // The recording ring holds 6 s; a 1-bar slice held for 10 s (and more)
    // still plays the captured bar.
    const std::size_t bar = 4 * BEAT;
    Rig r(18 * 48000);
    set(*r.params, "Grid", 0);  // 1 bar: 96000 frames
    r.make();
    set(*r.params, "Repeat", 1);
    r.run_to(r.in.size());
    ASSERT_EQ(r.rep().phase(), Phase::Repeating);
    ASSERT_EQ(r.rep().slice_length(), bar);
    EXPECT_EQ(r.rep().ring_size(), 6 * 48000u + 1);
    // Captured from frame 0 (a bar line), repeating from frame 96000; the
    // last repeats come after 10 s of holding.
    for (std::size_t k : {1u, 5u, 7u}) {
        double worst = 0;
        for (std::size_t j = 100; j < bar - 100; ++j)
            worst = std::max(worst, static_cast<double>(
                                        std::fabs(r.out.left[(k + 1) * bar + j] - r.in.left[j])));
        EXPECT_EQ(worst, 0.0) << "repeat " << k << " at " << (k + 1) * bar / 48000.0 << " s";
    }
}

// One repeat per sixteenth (6000 frames), run frame by frame.
struct SixteenthRig : Rig {
    std::vector<uint64_t> count;  // repeat count after each frame
    explicit SixteenthRig(std::size_t frames) : Rig(frames) {
        set(*params, "Grid", 4);  // 1/16
        set(*params, "Repeat", 1);
    }
    void go() {
        make();
        for (std::size_t i = 0; i < in.size(); ++i) {
            run_to(i + 1, 1);
            count.push_back(rep().repeat_count());
        }
    }
    // The first frame of repeat n. The first sixteenth (frames 0 ... 5999)
    // is captured and repeat 0 starts at frame 6000.
    std::size_t start_of(uint64_t n) const {
        if (n == 0) return 6000;
        for (std::size_t i = 6000; i < count.size(); ++i)
            if (count[i] == n) return i;
        return SIZE_MAX;
    }
};

TEST(RepeatDevice, DecayHalvesTheLevelAndPitchHalvesTheRateEachRepeat) {
    SixteenthRig d(12000 + 6 * 6000);
    set(*d.params, "Decay", 0.5f);
    d.go();
    for (uint64_t n = 0; n < 5; ++n) {
        const std::size_t s = d.start_of(n);
        ASSERT_EQ(s, 6000 + n * 6000) << n;
        const float gain = std::pow(0.5f, static_cast<float>(n));
        for (std::size_t j = 500; j < 5900; j += 97)
            EXPECT_FLOAT_EQ(d.out.left[s + j], gain * d.in.left[j]) << n << " " << j;
    }

    // Pitch -12: each repeat lasts twice as long as the last, down to the
    // rate floor 0.05 (after 1/32 comes 0.05, 20 x the slice).
    SixteenthRig p(12000 + 6000 * (1 + 2 + 4 + 8 + 16 + 20) + 10);
    set(*p.params, "Pitch", -12);
    p.go();
    std::size_t expected = 6000;
    const std::size_t lengths[] = {6000, 12000, 24000, 48000, 96000, 120000};
    for (uint64_t n = 0; n < 6; ++n) {
        EXPECT_EQ(p.start_of(n), expected) << n;
        expected += lengths[n];
    }
    // Repeat 1 plays at half speed: sample j/2 of the slice, interpolated.
    const std::size_t s1 = p.start_of(1);
    for (std::size_t j = 400; j < 11000; j += 131) {
        const float a = p.in.left[j / 2];
        const float b = p.in.left[j / 2 + 1];
        EXPECT_NEAR(p.out.left[s1 + j], j % 2 == 0 ? a : 0.5f * (a + b), 1e-6) << j;
    }
}

TEST(RepeatDevice, AlternateReversePlaysEveryOddRepeatBackward) {
    SixteenthRig r(12000 + 3 * 6000);
    set(*r.params, "Reverse", 2);
    r.go();
    for (uint64_t n = 0; n < 3; ++n) {
        const std::size_t s = r.start_of(n);
        for (std::size_t j = 300; j < 5700; j += 53) {
            const std::size_t from = n % 2 == 1 ? 5999 - j : j;
            EXPECT_EQ(r.out.left[s + j], r.in.left[from]) << n << " " << j;
        }
    }
}

TEST(RepeatDevice, VariationHalvesTheSliceOnHashedRepeats) {
    SixteenthRig r(12000 + 60000);
    set(*r.params, "Variation", 1.0f);
    r.go();
    // Repeat n (n >= 1) halves the slice when its hash is below 0.5.
    uint64_t length = 6000;
    std::size_t start = 6000;
    for (uint64_t n = 0; n < 8; ++n) {
        if (n > 0 && dsp::step_chance(static_cast<int64_t>(n), repeat::VARIATION_SALT) < 0.5)
            length = std::max<uint64_t>(length / 2, 64);
        EXPECT_EQ(r.start_of(n), start) << n;
        start += length;
    }
}

TEST(RepeatDevice, FilterClosesOverSixRepeats) {
    // A 6 kHz sine repeated with Filter -1: low-pass at 15120 Hz on
    // repeat 0 (about 0 dB at 6 kHz), 720 Hz from repeat 5 on.
    SixteenthRig r(12000 + 7 * 6000);
    r.in = sine(r.in.size(), 6000.0, 0.5);
    r.out = r.in;
    set(*r.params, "Filter", -1);
    r.go();
    const auto level = [&](uint64_t n) {
        const std::size_t s = r.start_of(n);
        float peak = 0;
        for (std::size_t j = 1000; j < 5000; ++j)
            peak = std::max(peak, std::fabs(r.out.left[s + j]));
        return 20.0 * std::log10(peak / 0.5);
    };
    EXPECT_NEAR(level(0), 0.0, 1.5);
    EXPECT_LT(level(5), -25.0);
    EXPECT_LT(level(6), -25.0);
    EXPECT_GT(level(2), level(5));
}

// Auto with Interval 1 bar, Offset 12, Length 1 beat in 4/4: the window is
// the last beat of each bar, on the bars the chance picks, alike on every run.
std::string auto_bars(float chance, std::size_t bars) {
    Rig r(bars * 4 * BEAT + 500);
    set(*r.params, "Mode", 1);
    set(*r.params, "Chance", chance);
    r.make();
    std::string picked;
    for (std::size_t b = 0; b < bars; ++b) {
        r.run_to(b * 4 * BEAT + 3 * BEAT + 9000);  // beat 3.375: capture (1/16) done
        picked += r.rep().phase() == Phase::Repeating ? '1' : '0';
        r.run_to((b + 1) * 4 * BEAT + 500);
        EXPECT_EQ(r.rep().phase(), Phase::Idle) << "the window ends with the bar";
    }
    return picked;
}

TEST(RepeatDevice, AutoRepeatsTheLastBeatOfTheBarsTheChancePicks) {
    Rig r(2 * 4 * BEAT);
    set(*r.params, "Mode", 1);
    r.make();
    r.run_to(3 * BEAT - 500);
    EXPECT_EQ(r.rep().phase(), Phase::Idle);
    r.run_to(3 * BEAT + 3000);
    EXPECT_EQ(r.rep().phase(), Phase::Capturing);
    r.run_to(3 * BEAT + 9000);
    EXPECT_EQ(r.rep().phase(), Phase::Repeating);

    EXPECT_EQ(auto_bars(1.0f, 6), "111111");
    EXPECT_EQ(auto_bars(0.0f, 6), "000000");
    const std::string half = auto_bars(0.5f, 16);
    EXPECT_EQ(half, auto_bars(0.5f, 16));
    std::string expected;
    for (int64_t k = 0; k < 16; ++k)
        expected += dsp::step_chance(k, repeat::CHANCE_SALT) < 0.5 ? '1' : '0';
    EXPECT_EQ(half, expected);
}

TEST(RepeatDevice, OutputModes) {
    // Gate: silence except the repeats. Mix: the input goes on under them.
    for (float mode : {0.0f, 1.0f, 2.0f}) {
        Rig r(3 * BEAT);
        set(*r.params, "Grid", 4);
        set(*r.params, "Output", mode);
        set(*r.params, "Volume", -6);
        r.make();
        r.run_to(BEAT);
        set(*r.params, "Repeat", 1);
        r.run_to(3 * BEAT);
        const float wet = std::pow(10.0f, -6.0f / 20.0f);
        // Before the trigger.
        EXPECT_EQ(r.out.left[20000], mode == 2 ? 0.0f : r.in.left[20000]);
        // While repeating (repeat of frames 24000 ... 30000 from 30000 on).
        const std::size_t j = 40000;
        const float rep = r.in.left[BEAT + (j - 30000) % 6000] * wet;
        const float dry = mode == 0 ? r.in.left[j] : 0.0f;
        EXPECT_NEAR(r.out.left[j], dry + rep, 1e-6) << mode;
    }
}

TEST(RepeatDevice, ChoiceTables) {
    EXPECT_EQ(repeat::grid_beats(0, 3), 3);
    EXPECT_EQ(repeat::grid_beats(8, 4), 1.0 / 6);
    EXPECT_EQ(repeat::grid_beats(7, 4), 1.0 / 3);
    EXPECT_EQ(repeat::interval_beats(4, 4), 16);
    EXPECT_EQ(repeat::interval_beats(1, 7), 2);
    EXPECT_EQ(repeat::length_beats(7, 3), 6);
    EXPECT_EQ(repeat::length_beats(4, 4), 1);
    EXPECT_EQ(repeat::length_beats(0, 4), 0.25);
}

}  // namespace
