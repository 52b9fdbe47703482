// The DSP primitives against the numbers they are defined by, to 7 decimals.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "devices/dsp.hpp"

namespace {

using namespace ks_devices::dsp;

constexpr double TOLERANCE = 1.2e-7;  // seventh decimal, with f32 rounding of values near 1

// Offsets count from the centre tap at index 15, so offset 3 with sign -1 reads index 12 and with
// sign 1 index 18. Checking both signs against one value also proves the tables symmetric.
TEST(DspPrimitives, HalfBandTablesHaveTheirTaps) {
    struct Row {
        int offset;
        float kaiser, blackman;
    };
    const Row rows[] = {
        {0, 0.4999834f, 0.5000046f},    {1, 0.3130455f, 0.3126333f},
        {3, -0.0912248f, -0.0901069f},  {5, 0.0415367f, 0.0401074f},
        {7, -0.0192276f, -0.0179170f},  {9, 0.0080203f, 0.0071009f},
        {11, -0.0027344f, -0.0022303f}, {13, 0.0006423f, 0.0004103f},
        {15, -0.0000496f, 0.0f},
    };
    const HalfBandTable& k = halfband_kaiser();
    const HalfBandTable& b = halfband_blackman();
    for (const Row& r : rows) {
        for (int sign : {-1, 1}) {
            const std::size_t i = static_cast<std::size_t>(15 + sign * r.offset);
            EXPECT_NEAR(k[i], r.kaiser, 6e-8) << "Kaiser offset " << sign * r.offset;
            EXPECT_NEAR(b[i], r.blackman, 6e-8) << "Blackman offset " << sign * r.offset;
        }
    }
    double ks = 0, bs = 0;
    for (std::size_t i = 0; i < HALFBAND_TAPS; ++i) {
        ks += k[i];
        bs += b[i];
        // A half-band filter is zero at even distances from its centre, so i = 13 (offset -2) must
        // be exactly 0. The centre itself is exempt, being about 0.5.
        if (i != 15 && (static_cast<int>(i) - 15) % 2 == 0) {
            EXPECT_EQ(k[i], 0.0f) << i;
            EXPECT_EQ(b[i], 0.0f) << i;
        }
    }
    // The sum of the taps is the filter's gain at 0 Hz, so a constant passes at its own level.
    EXPECT_NEAR(ks, 1.0, 1e-6);
    EXPECT_NEAR(bs, 1.0, 1e-6);
    // One table for the whole program.
    EXPECT_EQ(&halfband_kaiser(), &k);
}

TEST(DspPrimitives, OnePoleCoefficients) {
    struct Row {
        float seconds, rate;
        double expected;
    };
    // The expected values follow 1 - e^(-1 / (seconds * rate)). For 0.0005 s at 48000 Hz that is 1
    // - e^(-1/24) = 0.0408105.
    const Row rows[] = {
        {0.02f, 48000, 0.0010411}, {0.0005f, 48000, 0.0408105}, {0.003f, 48000, 0.0069204},
        {0.3f, 44100, 0.0000756},  {0.001f, 96000, 0.0103626},
    };
    for (const Row& r : rows)
        EXPECT_NEAR(one_pole_coef(r.seconds, r.rate), r.expected, TOLERANCE) << r.seconds << " s";

    // The value starts at 1 with coefficient 0.5, and each step covers half of what is left to the
    // target: 1, 0.5, 0.25.
    Smoother s{1.0f, 0.5f};
    EXPECT_FLOAT_EQ(s.step(0.0f), 0.5f);
    EXPECT_FLOAT_EQ(s.step(0.0f), 0.25f);
}

TEST(DspPrimitives, BiquadCoefficients) {
    struct Row {
        BiquadKind kind;
        float gain, frequency, q, rate;
        double b0, b1, b2, a1, a2;
    };
    // At a quarter of the rate the cosine of the corner's angle is 0, so a1 vanishes in the first
    // four rows. With this Q, alpha is 0.7071 and a2 = (1 - 0.7071) / (1 + 0.7071) = 0.1715729.
    const double root_half = std::sqrt(0.5);
    const Row rows[] = {
        // The classic values at a quarter of the rate.
        {BiquadKind::LowPass, 0, 12000, float(root_half), 48000, 0.2928932, 0.5857864, 0.2928932, 0,
         0.1715729},
        {BiquadKind::HighPass, 0, 12000, float(root_half), 48000, 0.2928932, -0.5857864, 0.2928932,
         0, 0.1715729},
        {BiquadKind::BandPass, 0, 12000, 1, 48000, 0.3333333, 0, -0.3333333, 0, 0.3333333},
        {BiquadKind::Notch, 0, 12000, 1, 48000, 0.6666667, 0, 0.6666667, 0, 0.3333333},
        // Settings the devices use.
        {BiquadKind::LowPass, 0, 1000, 0.7071f, 48000, 0.0039161, 0.0078322, 0.0039161, -1.8153396,
         0.8310041},
        {BiquadKind::HighPass, 0, 90, 0.7f, 48000, 0.9916210, -1.9832420, 0.9916210, -1.9831732,
         0.9833109},
        {BiquadKind::Peak, 6, 700, 0.8f, 48000, 1.0387267, -1.9141143, 0.8834513, -1.9141143,
         0.9221780},
        {BiquadKind::LowShelf, -6, 500, 0.7f, 48000, 0.9839294, -1.8905403, 0.9094818, -1.8891117,
         0.8948398},
        {BiquadKind::HighShelf, 6, 1500, 0.7f, 48000, 1.9011977, -3.3559396, 1.5011542, -1.6703785,
         0.7167909},
        {BiquadKind::Notch, 0, 1000, 2, 44100, 0.9657184, -1.9118664, 0.9657184, -1.9118664,
         0.9314367},
    };
    for (const Row& r : rows) {
        Biquad f;
        f.set(r.kind, r.gain, r.frequency, r.q, r.rate);
        // Above a magnitude of 2 the tolerance grows with the value, because the spacing of floats
        // does too: 3.3559396 is allowed 2.0e-7. Smaller coefficients get the fixed tolerance.
        const auto tol = [](double v) { return std::max(TOLERANCE, std::fabs(v) * 6e-8); };
        SCOPED_TRACE(testing::Message()
                     << "kind " << int(r.kind) << " at " << r.frequency << " Hz");
        EXPECT_NEAR(f.b0, r.b0, tol(r.b0));
        EXPECT_NEAR(f.b1, r.b1, tol(r.b1));
        EXPECT_NEAR(f.b2, r.b2, tol(r.b2));
        EXPECT_NEAR(f.a1, r.a1, tol(r.a1));
        EXPECT_NEAR(f.a2, r.a2, tol(r.a2));
    }
}

TEST(DspPrimitives, BiquadHoldsItsInputsInRange) {
    const auto same = [](const Biquad& a, const Biquad& b) {
        return a.b0 == b.b0 && a.b1 == b.b1 && a.b2 == b.b2 && a.a1 == b.a1 && a.a2 == b.a2;
    };
    Biquad high, edge, zero, tiny, low_q, floor_q;
    // 30000 Hz lies above half the rate, 24000 Hz, and must be held at 0.49 of the rate, 23520 Hz.
    // Both filters then compute from the same number, so their coefficients can be compared
    // exactly.
    high.set(BiquadKind::LowPass, 0, 30000, 0.7f, 48000);
    edge.set(BiquadKind::LowPass, 0, 0.49f * 48000, 0.7f, 48000);
    EXPECT_TRUE(same(high, edge));
    // The lower limit is 0.00001 of the rate, here 0.48 Hz. A corner of 0 Hz has to give the same
    // filter as that limit.
    zero.set(BiquadKind::HighPass, 0, 0, 0.7f, 48000);
    tiny.set(BiquadKind::HighPass, 0, 0.00001f * 48000, 0.7f, 48000);
    EXPECT_TRUE(same(zero, tiny));
    low_q.set(BiquadKind::BandPass, 0, 1000, 0.001f, 48000);
    floor_q.set(BiquadKind::BandPass, 0, 1000, 0.0f, 48000);  // both held at 0.05
    EXPECT_TRUE(same(low_q, floor_q));

    // A Peak of 0 dB is the identity.
    Biquad peak;
    peak.set(BiquadKind::Peak, 0, 1000, 1, 48000);
    // When the numerator's b1 and b2 equal the denominator's a1 and a2 and b0 is 1, the two cancel
    // and the signal passes unchanged.
    EXPECT_EQ(peak.b1, peak.a1);
    EXPECT_EQ(peak.b2, peak.a2);
    EXPECT_NEAR(peak.b0, 1.0f, 1e-7);
    // Setting keeps the states.
    Biquad f;
    f.z1 = 0.25f, f.z2 = -0.5f;
    // The states carry the signal's past, so a device can change a filter's settings while it runs
    // without the jump that clearing them would cause.
    f.set(BiquadKind::LowPass, 0, 1000, 0.7f, 48000);
    EXPECT_EQ(f.z1, 0.25f);
    EXPECT_EQ(f.z2, -0.5f);
}

TEST(DspPrimitives, BiquadDecaysToExactZerosAndSurvivesNaN) {
    Biquad f;
    f.set(BiquadKind::LowPass, 0, 200, 4, 48000);
    float y = f.process(1.0f);
    // The ringing falls by about 0.3 % a frame, so 200000 frames take it far below the smallest
    // float. Exact zeros are asked for because rounding in the feedback could otherwise keep a
    // tiny value circulating.
    for (int i = 0; i < 200000; ++i) y = f.process(0.0f);
    EXPECT_EQ(y, 0.0f);
    EXPECT_EQ(f.z1, 0.0f);
    EXPECT_EQ(f.z2, 0.0f);

    f.process(0.5f);
    // A NaN kept in the states would feed back into every later output. The filter must therefore
    // answer 0 and clear them, so that the next ordinary input gives a finite result again.
    EXPECT_EQ(f.process(std::nanf("")), 0.0f);
    EXPECT_EQ(f.z1, 0.0f);
    EXPECT_TRUE(std::isfinite(f.process(0.5f)));
    EXPECT_EQ(f.process(INFINITY), 0.0f);
}

TEST(DspPrimitives, DelayLineReadsBackWholeAndFractionalDelays) {
    DelayLine d(8);
    // Ten pushes into a line made for eight wrap around: delay 0 is the newest value, 10, and
    // delay 7 reaches back to 3.
    for (int i = 1; i <= 10; ++i) d.push(static_cast<float>(i));
    EXPECT_EQ(d.read(0), 10.0f);
    EXPECT_EQ(d.read(3), 7.0f);
    EXPECT_EQ(d.read(7), 3.0f);
    EXPECT_EQ(d.read_fractional(0.5f), 9.5f);  // mean of the newest and the one before
    // Between delay 2 (value 8) and delay 3 (value 7), a quarter of the way is 8 + 0.25 * (7 - 8)
    // = 7.75.
    EXPECT_FLOAT_EQ(d.read_fractional(2.25f), 7.75f);
}

TEST(DspPrimitives, DcBlockerRemovesAConstant) {
    DcBlocker dc = DcBlocker::for_rate(48000);
    EXPECT_NEAR(dc.r, 1.0 - 2.0 * M_PI * 10.0 / 48000.0, 1e-7);
    float y = 0;
    // The first output is 0.5, and each later one is the previous times R, about 0.99869. After a
    // second the factor is near e^(-63), far under the bound.
    for (int i = 0; i < 48000; ++i) y = dc.process(0.5f);
    EXPECT_LT(std::fabs(y), 1e-12f);
    DcBlocker fresh = DcBlocker::for_rate(48000);
    EXPECT_EQ(fresh.process(1.0f), 1.0f);  // y = R*0 + 1 - 0
}

// At a rate of a few hertz the 10 Hz corner is past half the rate: the
// blocker stays stable (R within 0 and 1) instead of growing without end.
TEST(DspPrimitives, DcBlockerStaysStableAtAnyRate) {
    for (const float rate : {1.0f, 2.0f, 20.0f, 62.0f, 100.0f, 0.0f, -5.0f}) {
        DcBlocker dc = DcBlocker::for_rate(rate);
        EXPECT_GE(dc.r, 0.0f) << rate;
        EXPECT_LT(dc.r, 1.0f) << rate;
        float peak = 0.0f;
        // Alternating input is the hardest case when R is 0: the output is then the plain
        // difference of neighbours, 0.5 - (-0.5) = 1, which just meets the bound.
        for (int i = 0; i < 10'000; ++i) peak = std::max(peak, std::fabs(dc.process(i % 2 ? 0.5f : -0.5f)));
        EXPECT_LE(peak, 1.0f) << rate;
    }
}

// Each filter delays by its centre tap, 15 samples at the doubled rate. Of these 30, one is
// regained because the output belongs to the second sample of its pair, and 29 doubled samples are
// 14.5 at the original rate.
TEST(DspPrimitives, UpThenDownSamplingDelaysALowSineBy14AndAHalfSamples) {
    HalfBand up(halfband_kaiser()), down(halfband_kaiser());
    const double w = 2.0 * M_PI * 300.0 / 48000.0;
    double worst = 0;
    for (int n = 0; n < 4800; ++n) {
        float y0, y1;
        up.up(static_cast<float>(std::sin(w * n)), y0, y1);
        const float y = down.down(y0, y1);
        // The first outputs are skipped because the rings still hold the silence from before the
        // sine began.
        if (n > 100) worst = std::max(worst, std::fabs(y - std::sin(w * (n - 14.5))));
    }
    EXPECT_LT(worst, 2e-4);  // unity gain, 14.5 samples late
}

TEST(DspPrimitives, HalfBandOutputUsesTheRingInOrder) {
    // An impulse walks through the taps one by one.
    HalfBand h(halfband_kaiser());
    h.push(1.0f);
    // Only one ring entry is nonzero at a time, so each sum is a single tap and can be compared
    // exactly. The output is read before the next push, which moves the impulse on by one tap.
    for (std::size_t i = 0; i < HALFBAND_TAPS; ++i) {
        EXPECT_EQ(h.output(), halfband_kaiser()[i]) << i;
        h.push(0.0f);
    }
}

TEST(DspPrimitives, NoiseIsXorshift32) {
    // From state 1, the shift by 13 gives 8193, the shift by 17 changes nothing, and the shift by
    // 5 gives 8193 ^ 262176 = 270369.
    Noise n{1};
    EXPECT_EQ(n.next(), 270369u);
    EXPECT_EQ(n.next(), 67634689u);
    Noise u{0x13579bdf};
    const float v = u.next_unit();
    EXPECT_GE(v, 0.0f);
    EXPECT_LT(v, 1.0f);
}

TEST(DspPrimitives, StepChanceIsTheSaltedSplitMixHash) {
    // h = n * 0x9E3779B97F4A7C15; h ^= h >> 31; ((h ^ salt) * 0xBF58476D1CE4E5B9) >> 40, / 2^24
    const auto reference = [](int64_t n, uint64_t salt) {
        // The product is taken in 128 bits and cut to its low 64, which equals wrapping unsigned
        // multiplication. A negative step such as -3 enters as 2^64 - 3.
        unsigned __int128 h =
            static_cast<unsigned __int128>(static_cast<uint64_t>(n)) * 0x9E3779B97F4A7C15ull;
        uint64_t x = static_cast<uint64_t>(h);
        x ^= x >> 31;
        const uint64_t m =
            static_cast<uint64_t>(static_cast<unsigned __int128>(x ^ salt) * 0xBF58476D1CE4E5B9ull);
        // The shift leaves 24 bits, so the quotient stays below 1 and is exact in a double. That
        // is why the results can be compared with equality.
        return static_cast<double>(m >> 40) / 16777216.0;
    };
    for (int64_t n : {int64_t{0}, int64_t{1}, int64_t{7}, int64_t{-3}, int64_t{123456789}}) {
        EXPECT_EQ(step_chance(n, 0x6A7E), reference(n, 0x6A7E)) << n;
        EXPECT_GE(step_chance(n, 0x7E9), 0.0);
        EXPECT_LT(step_chance(n, 0x7E9), 1.0);
    }
    EXPECT_EQ(step_chance(0, 0), 0.0);
    EXPECT_EQ(floor_to_int(std::nan("")), 0);
    // A plain cast would cut -0.5 to 0, and casting NaN or 1e300 to an integer is undefined, so
    // these cases need results of their own.
    EXPECT_EQ(floor_to_int(-0.5), -1);
    EXPECT_EQ(floor_to_int(1e300), INT64_MAX);
}

}  // namespace

namespace {

TEST(DspPrimitives, BlocksOfHalfBandCallsGiveTheCallByCallOutputs) {
    // Stretches of every length, one call at a time in between: the same
    // outputs up to the order of summing.
    using ks_devices::dsp::HalfBand;
    using ks_devices::dsp::halfband_kaiser;
    HalfBand up_one(halfband_kaiser()), up_many(halfband_kaiser());
    HalfBand down_one(halfband_kaiser()), down_many(halfband_kaiser());
    // Both block calls share this buffer, so neither may rely on what an earlier call left in it.
    std::vector<float> scratch(32 + 4 * 300);
    uint32_t seed = 99;
    const auto next = [&] {
        seed ^= seed << 13, seed ^= seed >> 17, seed ^= seed << 5;
        return static_cast<float>(seed) * 2.3283064e-10f - 0.5f;
    };
    double worst = 0;
    // The filters live on across all lengths, so each block starts from the history of the one
    // before. The lengths include an empty block, some shorter than the taps, and 31, the number
    // of taps.
    for (std::size_t n : {1u, 3u, 4u, 17u, 0u, 31u, 256u, 5u, 1u, 64u}) {
        std::vector<float> in(2 * n);
        for (float& v : in) v = next();
        std::vector<float> a(2 * n), b(2 * n), c(n), d(n);
        for (std::size_t i = 0; i < n; ++i) {
            // The upsampler reads only the first n inputs and writes 2n outputs, while the
            // downsampler takes all 2n as pairs and writes n.
            up_one.up(in[i], a[2 * i], a[2 * i + 1]);
            c[i] = down_one.down(in[2 * i], in[2 * i + 1]);
        }
        up_many.up_block(in.data(), b.data(), n, scratch.data());
        down_many.down_block(in.data(), d.data(), n, scratch.data());
        for (std::size_t i = 0; i < 2 * n; ++i)
            worst = std::max(worst, static_cast<double>(std::fabs(a[i] - b[i])));
        for (std::size_t i = 0; i < n; ++i)
            worst = std::max(worst, static_cast<double>(std::fabs(c[i] - d[i])));
        // And one call at a time after the block.
        float y0, y1, z0, z1;
        // These single calls show whether a block leaves the filter's history as the same number
        // of single calls would.
        const float u = next(), v = next();
        up_one.up(u, y0, y1);
        up_many.up(u, z0, z1);
        worst = std::max({worst, static_cast<double>(std::fabs(y0 - z0)),
                          static_cast<double>(std::fabs(y1 - z1))});
        worst = std::max(
            worst, static_cast<double>(std::fabs(down_one.down(u, v) - down_many.down(u, v))));
    }
    EXPECT_LT(worst, 1e-6);
}

}  // namespace

#include "devices/vector_math.hpp"

namespace {

TEST(DspPrimitives, TanhIsRightToItsLastBits) {
    double worst = 0;
    // The magnitudes run from 10^-6 to about 40 in even ratios, through the nearly linear part and
    // well into saturation.
    for (int e = -600; e <= 160; ++e)
        for (float sign : {-1.0f, 1.0f}) {
            const float x = sign * std::pow(10.0f, static_cast<float>(e) / 100.0f);
            const long double want = std::tanh(static_cast<long double>(x));
            const float got = ks_devices::vector_math::tanh(x);
            // The error is relative because tanh(x) is close to x near 0: an absolute bound of
            // 1e-6 would accept a plain 0 for the smallest inputs.
            worst = std::max(worst, static_cast<double>(std::fabs((got - want) / want)));
        }
    EXPECT_LT(worst, 1e-6);
    EXPECT_EQ(ks_devices::vector_math::tanh(0.0f), 0.0f);
    EXPECT_EQ(ks_devices::vector_math::tanh(100.0f), 1.0f);
    // A quotient of exponentials would overflow to infinity over infinity, a NaN, for so large an
    // input; the result must be exactly -1.
    EXPECT_EQ(ks_devices::vector_math::tanh(-1e30f), -1.0f);
}

}  // namespace
