// The distortion device: the dry path's alignment, the shaping, the
// crusher's timing and steps, and the gate's hysteresis.

#include <gtest/gtest.h>

#include <cmath>

#include "device_fixture.hpp"
#include "devices/distortion.hpp"
#include "devices/dsp.hpp"

namespace {

using namespace ks_devices;
using namespace ks_test::devices;

// Level of `frequency` in a stretch of a signal (Goertzel), as amplitude.
double tone_level(const std::vector<float>& x, std::size_t from, std::size_t n, double frequency,
                  double rate = 48000.0) {
    const double w = 2.0 * M_PI * frequency / rate;
    double re = 0, im = 0;
    for (std::size_t i = 0; i < n; ++i) {
        re += x[from + i] * std::cos(w * static_cast<double>(i));
        im += x[from + i] * std::sin(w * static_cast<double>(i));
    }
    return 2.0 * std::hypot(re, im) / static_cast<double>(n);
}

TEST(Distortion, MixZeroIsTheInputDelayedByTheDryDelayAtTheOutputGain) {
    struct Row {
        const char* what;
        float type, oversampling, delay;
    };
    const Row rows[] = {{"2x oversampling (default)", 0, 1, 15.5f},
                        {"oversampling off", 0, 0, 0.5f},
                        {"4x oversampling", 3, 2, 23.0f},
                        {"Crush", 7, 1, 0.0f}};
    const float gain = std::pow(10.0f, -6.0f / 20.0f);  // Output -6 dB
    for (const Row& r : rows) {
        auto params = default_values(DeviceKind::Distortion);
        set(*params, "Mix", 0);
        set(*params, "Type", r.type);
        set(*params, "Oversampling", r.oversampling);
        auto device = new_device(DeviceKind::Distortion, params, 48000);
        const Stereo in = noise(48000, 0.5f);
        Stereo out = in;
        Clock clock;
        run(*device, out, clock, 512);
        EXPECT_EQ(distortion::dry_delay(static_cast<distortion::Shaper>(r.type),
                                        static_cast<std::size_t>(r.oversampling)),
                  r.delay);
        const auto whole = static_cast<std::size_t>(r.delay);
        const float f = r.delay - static_cast<float>(whole);
        double worst = 0;
        for (std::size_t n = 24000; n < 48000; ++n) {
            for (int c = 0; c < 2; ++c) {
                const auto& x = c == 0 ? in.left : in.right;
                const auto& y = c == 0 ? out.left : out.right;
                const float expected =
                    gain * (x[n - whole] + f * (x[n - whole - 1] - x[n - whole]));
                worst = std::max(worst, static_cast<double>(std::fabs(y[n] - expected)));
            }
        }
        EXPECT_LT(worst, 1e-6) << r.what;
    }
}

TEST(Distortion, DefaultsSoftClipAFullScaleSineAndHideTheDryPath) {
    auto params = default_values(DeviceKind::Distortion);
    auto device = new_device(DeviceKind::Distortion, params, 48000);
    Stereo s = sine(48000, 500.0, 1.0);
    Clock clock;
    run(*device, s, clock);
    float peak = 0;
    for (std::size_t i = 24000; i < 48000; ++i) peak = std::max(peak, std::fabs(s.left[i]));
    const double fundamental = tone_level(s.left, 24000, 24000, 500);
    const double third = tone_level(s.left, 24000, 24000, 1500);
    EXPECT_GT(third / fundamental, 0.1) << "clipped: strong odd harmonics";
    EXPECT_LT(peak, 1.5f);
    EXPECT_GT(peak, 0.3f);

    // The same sine at Mix 0 keeps its shape.
    auto clean = default_values(DeviceKind::Distortion);
    set(*clean, "Mix", 0);
    auto dry = new_device(DeviceKind::Distortion, clean, 48000);
    Stereo d = sine(48000, 500.0, 1.0);
    Clock c2;
    run(*dry, d, c2);
    EXPECT_LT(tone_level(d.left, 24000, 24000, 1500) / tone_level(d.left, 24000, 24000, 500), 1e-4);
}

// With Drive 0 dB, Output 0 dB, Mix 1 and Amp and Cabinet off, the output
// is 2 x the DC blocker's output of the crusher's value: y = R y' + v - v'.
// Working back from y gives the crusher's value frame by frame.
std::vector<double> crusher_values(float downsample, const std::vector<float>& input) {
    auto params = default_values(DeviceKind::Distortion);
    set(*params, "Type", 7);
    set(*params, "Drive", 0);
    set(*params, "Output", 0);
    set(*params, "Downsample", downsample);
    set(*params, "Tight", 20);
    auto device = new_device(DeviceKind::Distortion, params, 48000);
    Stereo s(input.size());
    s.left = input;
    s.right = input;
    Clock clock;
    run(*device, s, clock, 7);
    const double r = dsp::DcBlocker::for_rate(48000).r;
    std::vector<double> values;
    double v = 0, previous = 0;
    for (float y : s.left) {
        const double dc = y / 2.0;
        v += dc - r * previous;
        previous = dc;
        values.push_back(v);
    }
    return values;
}

TEST(Distortion, CrushTakesNewValuesOnTheDownsampleFramesInSixteenBitSteps) {
    std::vector<float> ramp(40);
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = 0.01f * static_cast<float>(i + 1);
    const auto values = crusher_values(2.5f, ramp);
    // Frames of the device's life (from 1) on which a new value is taken.
    std::vector<int> taken;
    for (std::size_t i = 0; i < 20; ++i) {
        const double before = i == 0 ? 0.0 : values[i - 1];
        if (std::fabs(values[i] - before) > 1e-7) taken.push_back(static_cast<int>(i) + 1);
    }
    EXPECT_EQ(taken, (std::vector<int>{3, 5, 8, 10, 13, 15, 18, 20}));
    EXPECT_NEAR(values[0], 0.0, 1e-9);
    EXPECT_NEAR(values[1], 0.0, 1e-9);

    // Downsample 1: a new value every frame, on the 1/32768 grid.
    const auto every = crusher_values(1.0f, ramp);
    for (std::size_t i = 0; i < 40; ++i) {
        const double steps = every[i] * 32768.0;
        EXPECT_NEAR(steps, std::round(steps), 2e-3) << i;
        if (i > 0) {
            EXPECT_GT(every[i], every[i - 1]) << i;
        }
    }
}

TEST(Distortion, GateHoldsItsStateBetweenTheTwoThresholds) {
    auto params = default_values(DeviceKind::Distortion);
    set(*params, "Gate", -40);
    auto device = new_device(DeviceKind::Distortion, params, 48000);
    // Loud, then -43 dB (between -46 and -40), silence, -43 dB again.
    const double level = std::pow(10.0, -43.0 / 20.0);
    Stereo s(4 * 24000);
    const Stereo loud = sine(24000, 300.0, 0.3);
    const Stereo quiet = sine(24000, 300.0, level);
    for (std::size_t i = 0; i < 24000; ++i) {
        s.left[i] = s.right[i] = loud.left[i];
        s.left[24000 + i] = s.right[24000 + i] = quiet.left[i];
        s.left[72000 + i] = s.right[72000 + i] = quiet.left[i];
    }
    Clock clock;
    run(*device, s, clock);
    const auto rms = [&](std::size_t from) {
        double sum = 0;
        for (std::size_t i = from + 12000; i < from + 24000; ++i) sum += s.left[i] * s.left[i];
        return std::sqrt(sum / 12000);
    };
    EXPECT_GT(rms(24000), 0.003) << "stays open below the threshold";
    EXPECT_LT(rms(48000), 1e-6) << "closes in silence";
    EXPECT_LT(rms(72000), 1e-4) << "stays closed below the threshold";
}

}  // namespace

namespace {

using ks_devices::distortion::Shaper;

// The antiderivatives as the Part writes them, in long double.
long double reference_integral(Shaper s, long double u) {
    const long double a = std::fabs(u);
    switch (s) {
        case Shaper::Overdrive:
        case Shaper::Tube:
            return std::log(std::cosh(a));
        case Shaper::Rectify:
            return std::copysign(std::log(std::cosh(a)), u);
        case Shaper::Distortion:
            return a <= 1 ? u * u / 2 : a - 0.5L;
        case Shaper::Fuzz:
            return std::exp(-a) + a - 1;
        case Shaper::Fold:
            return -std::cos(u);
        case Shaper::Tape:
            return a - std::log1p(a);
        case Shaper::Crush:
            return 0;
    }
    return 0;
}

TEST(Distortion, ShaperIntegralsAreRightToTheirLastBitsNearZeroAndFarOut) {
    // Differences of these values, divided by input steps down to 0.0001,
    // are what the shaper outputs: a value rounded like (|u| - ln 2) +
    // log1p(e^(-2|u|)) in floats would be off by far more than its size
    // for small u.
    for (Shaper s : {Shaper::Overdrive, Shaper::Distortion, Shaper::Fuzz, Shaper::Tube,
                     Shaper::Fold, Shaper::Tape, Shaper::Rectify}) {
        double worst = 0;
        float worst_u = 0;
        for (int e = -400; e <= 170; ++e) {
            for (float sign : {-1.0f, 1.0f}) {
                const float u = sign * std::pow(10.0f, static_cast<float>(e) / 100.0f) * 1.37f;
                const long double want = reference_integral(s, u);
                const float got = ks_devices::distortion::shaper_integral(s, u);
                const double err = std::fabs(static_cast<double>((got - want) / want));
                if (want != 0 && err > worst) worst = err, worst_u = u;
            }
        }
        const double bound = 2e-6;  // a few units in the last place
        EXPECT_LT(worst, bound) << "shaper " << static_cast<int>(s) << " worst at u = " << worst_u;
    }
}

}  // namespace
