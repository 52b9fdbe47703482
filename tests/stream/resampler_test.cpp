#include "stream/resample/resampler.hpp"

#include <fftw3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <string>
#include <vector>

namespace {

using ks_stream::resample::Resampler;

std::vector<float> constant(std::size_t frames, float value) {
    return std::vector<float>(frames * 2, value);
}

std::vector<float> sine(std::size_t frames, double hz, double rate, double amplitude) {
    std::vector<float> v(frames * 2);
    for (std::size_t i = 0; i < frames; ++i) {
        const auto x = static_cast<float>(
            amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate));
        v[2 * i] = x;
        v[2 * i + 1] = -x;
    }
    return v;
}

// Magnitude spectrum of `samples` (one channel, rectangular window: the
// tests' tones fall on whole bins).
std::vector<double> spectrum(const std::vector<double>& samples) {
    const int n = static_cast<int>(samples.size());
    std::vector<float> in(samples.begin(), samples.end());
    std::vector<std::complex<float>> out(static_cast<std::size_t>(n / 2 + 1));
    fftwf_plan plan = fftwf_plan_dft_r2c_1d(
        n, in.data(), reinterpret_cast<fftwf_complex*>(out.data()), FFTW_ESTIMATE);
    fftwf_execute(plan);
    fftwf_destroy_plan(plan);
    std::vector<double> magnitude(out.size());
    for (std::size_t i = 0; i < out.size(); ++i) magnitude[i] = std::abs(out[i]);
    return magnitude;
}

TEST(FilterTable, IsOneWingOfAKaiserWindowedSinc) {
    const auto& t = ks_stream::resample::filter_table();
    ASSERT_EQ(t.size(), 16386u);
    EXPECT_FLOAT_EQ(t[0], 1.0f);
    // Zero crossings every 256 entries; the window's end and the guard are 0.
    for (std::size_t j : {256u, 512u, 8192u}) EXPECT_NEAR(t[j], 0.0f, 1e-7) << j;
    EXPECT_NEAR(t[16384], 0.0f, 1e-7);
    EXPECT_EQ(t[16385], 0.0f);
    // Half a crossing in: sinc(0.5) = 2/π times the window there.
    const double r = 0.5 / 64.0;
    const double w = ks_stream::resample::bessel_i0(9.0 * std::sqrt(1.0 - r * r)) /
                     ks_stream::resample::bessel_i0(9.0);
    EXPECT_NEAR(t[128], 2.0 / std::numbers::pi * w, 1e-6);
    EXPECT_NEAR(ks_stream::resample::bessel_i0(9.0), 1093.5883545113745, 1e-9);
    EXPECT_DOUBLE_EQ(ks_stream::resample::bessel_i0(0.0), 1.0);
}

struct Rates {
    std::uint32_t from;
    std::uint32_t to;
    double cutoff;
    std::uint64_t taps;
};

class ResamplerRates : public testing::TestWithParam<Rates> {};

TEST_P(ResamplerRates, CutOffTapsAndStepFollowTheRates) {
    const Rates p = GetParam();
    const Resampler r(p.from, p.to);
    EXPECT_NEAR(r.cutoff, p.cutoff, 1e-12);
    EXPECT_EQ(r.taps, p.taps);
    EXPECT_EQ(r.left.size(), p.taps);
    EXPECT_EQ(r.position, p.taps);
    EXPECT_DOUBLE_EQ(r.step, static_cast<double>(p.from) / p.to);
    EXPECT_DOUBLE_EQ(r.nominal_step, r.step);
    EXPECT_FALSE(r.passthrough);
}

TEST_P(ResamplerRates, PassesAConstantWithAGainOfOne) {
    const Rates p = GetParam();
    Resampler r(p.from, p.to);
    std::vector<float> out;
    for (int block = 0; block < 10; ++block) r.process(constant(p.from / 50, 0.5f), out);
    // Past the history's start (taps of zeros), every value is the input's.
    const std::size_t settled = 4 * p.taps * 2;
    ASSERT_GT(out.size(), settled + 1000);
    double worst = 0;
    for (std::size_t i = settled; i < out.size(); ++i)
        worst = std::max(worst, std::abs(out[i] / 0.5 - 1.0));
    EXPECT_LT(worst, 1e-3);
}

INSTANTIATE_TEST_SUITE_P(, ResamplerRates,
                         testing::Values(Rates{44100, 48000, 0.95, 69},
                                         Rates{48000, 48000, 0.95, 69},
                                         Rates{48000, 44100, 0.95 * 44100 / 48000, 75},
                                         Rates{96000, 48000, 0.475, 136}));

TEST(Resampler, FirstCallGivesOutputOnlyForFramesWithTheirTapsAfterThem) {
    Resampler r(48000, 48000);
    std::vector<float> out;
    r.process(constant(200, 1.0f), out);
    EXPECT_EQ(out.size(), 2 * (200 - r.taps));
    // The history now starts taps − 1 frames before the next output frame.
    EXPECT_EQ(r.position, r.taps - 1);
    EXPECT_EQ(r.left.size(), 2 * r.taps - 1);
}

// One second of the left channel of `out` from half a second in, read at
// `rate`: its peak is the tone at `hz` (a whole bin), of amplitude 0.5, and
// everything else lies 90 dB under it.
void expect_clean_tone(const std::vector<float>& out, std::size_t rate, std::size_t hz,
                       const std::string& label) {
    const std::size_t start = rate / 2;
    ASSERT_GE(out.size() / 2, start + rate) << label;
    std::vector<double> left(rate);
    for (std::size_t i = 0; i < rate; ++i) left[i] = out[2 * (start + i)];
    const auto m = spectrum(left);
    const auto peak = static_cast<std::size_t>(std::max_element(m.begin(), m.end()) - m.begin());
    EXPECT_EQ(peak, hz) << label;
    double worst_db = -400;
    for (std::size_t bin = 0; bin < m.size(); ++bin)
        if (bin != hz) worst_db = std::max(worst_db, 20 * std::log10(m[bin] / m[hz] + 1e-30));
    EXPECT_LT(worst_db, -90.0) << label;
    EXPECT_NEAR(m[hz] * 2 / static_cast<double>(rate), 0.5, 0.5e-3) << label;
}

// A 1 kHz tone keeps its frequency, and what the conversion adds (images of
// the input's spectrum, the interpolated table's error) stays 90 dB down.
TEST(Resampler, AToneKeepsItsFrequencyAndItsImagesStayBelowMinus90Db) {
    for (const auto& [from, to] : {std::pair{44100u, 48000u}, std::pair{48000u, 44100u}}) {
        Resampler r(from, to);
        std::vector<float> out;
        const auto input = sine(3 * from, 1000.0, from, 0.5);
        r.process(input, out);
        expect_clean_tone(out, to, 1000, std::to_string(from) + " → " + std::to_string(to));
    }
}

TEST(Resampler, PassThroughCopiesTheInputBitForBit) {
    Resampler r(48000, 48000);
    r.passthrough = true;
    std::vector<float> in = sine(480, 997.0, 48000, 0.9);
    in.push_back(0.123f);  // an odd last value too
    std::vector<float> out = {7.0f};
    r.process(in, out);
    ASSERT_EQ(out.size(), in.size() + 1);
    EXPECT_EQ(out[0], 7.0f);
    EXPECT_TRUE(std::equal(in.begin(), in.end(), out.begin() + 1));
}

TEST(Resampler, AFasterStepMakesThatMuchMoreOutput) {
    Resampler nominal(48000, 44100);
    Resampler faster(48000, 44100);
    faster.step = faster.nominal_step / 1.005;
    std::vector<float> a, b;
    for (int i = 0; i < 100; ++i) {
        nominal.process(constant(960, 0.1f), a);
        faster.process(constant(960, 0.1f), b);
    }
    const double ratio = static_cast<double>(b.size()) / static_cast<double>(a.size());
    EXPECT_NEAR(ratio, 1.005, 2e-4);
}

TEST(Resampler, AnOddCountUsesItsWholeFramesAndIgnoresTheLastValue) {
    Resampler a(44100, 48000);
    Resampler b(44100, 48000);
    auto even = sine(441, 440.0, 44100, 0.3);
    auto odd = even;
    odd.push_back(0.75f);
    std::vector<float> out_a, out_b;
    a.process(even, out_a);
    b.process(odd, out_b);
    EXPECT_EQ(out_a, out_b);
    EXPECT_EQ(a.left, b.left);
    EXPECT_EQ(b.left.size(), b.right.size());
}

// Every output against the conversion worked out tap by tap from the table
// itself: the rows (both wings, the complement phase of the right one, the
// interpolation between rows) give the same weights, with a step off its
// nominal value as the sink sets it.
TEST(Resampler, MatchesTheTableTapByTap) {
    struct Case {
        std::uint32_t from;
        std::uint32_t to;
        std::uint32_t band;  // 20 kHz: the short filter and its table
    };
    for (const auto& [from, to, band] : {Case{48000, 44100, 0}, Case{48000, 48000, 0},
                                         Case{48000, 44100, 20000}, Case{48000, 48000, 20000}}) {
        const auto& table = band > 0 ? ks_stream::resample::short_filter_table()
                                     : ks_stream::resample::filter_table();
        const auto at = [&](double p) {
            const std::size_t i = p > 0 ? static_cast<std::size_t>(p) : 0;
            if (i + 1 >= table.size()) return 0.0;
            return table[i] + (p - static_cast<double>(i)) * (table[i + 1] - table[i]);
        };
        Resampler r(from, to, band);
        r.step = r.nominal_step / 1.0037;
        std::vector<float> input(2 * 3000);
        std::uint32_t seed = 12345;
        for (auto& v : input) {
            seed = seed * 1664525u + 1013904223u;
            v = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
        }
        std::vector<float> out;
        for (std::size_t block = 0; block < 3; ++block)
            r.process(std::span<const float>(input).subspan(block * 2000, 2000), out);

        // The same walk over the whole input with a history of taps zeros.
        const std::size_t n = r.taps;
        std::vector<double> l(n, 0.0), rr(n, 0.0);
        for (std::size_t i = 0; i < 3000; ++i) {
            l.push_back(input[2 * i]);
            rr.push_back(input[2 * i + 1]);
        }
        const double s = 256.0 * r.cutoff;
        std::uint64_t position = n;
        double phase = 0;
        double worst = 0;
        std::size_t k = 0;
        for (; position + n < l.size(); ++k) {
            double sum_l = 0, sum_r = 0;
            for (std::size_t t = 0; t < n; ++t) {
                const double c = at((phase + static_cast<double>(t)) * s);
                sum_l += c * l[position - t];
                sum_r += c * rr[position - t];
                const double d = at((1 - phase + static_cast<double>(t)) * s);
                sum_l += d * l[position + 1 + t];
                sum_r += d * rr[position + 1 + t];
            }
            ASSERT_LT(2 * k + 1, out.size());
            worst = std::max(worst, std::abs(out[2 * k] - sum_l * r.cutoff));
            worst = std::max(worst, std::abs(out[2 * k + 1] - sum_r * r.cutoff));
            const double next = phase + r.step;
            position += static_cast<std::uint64_t>(std::floor(next));
            phase = next - std::floor(next);
        }
        EXPECT_EQ(out.size(), 2 * k) << from << " → " << to << " " << band;
        EXPECT_LT(worst, 2e-5) << from << " → " << to << " " << band;
    }
}

std::vector<float> noise(std::size_t frames, std::uint32_t seed) {
    std::vector<float> v(2 * frames);
    for (auto& x : v) {
        seed = seed * 1664525u + 1013904223u;
        x = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
    }
    return v;
}

// The loop built for AVX2 and the one built for SSE weigh the same taps in
// the same order: their outputs are the same to the bit.
TEST(Resampler, BothKernelsGiveTheSameOutput) {
    if (!ks_stream::resample::has_avx2()) GTEST_SKIP() << "this processor has no AVX2";
    using ks_stream::resample::Kernel;
    for (const auto& [from, to] :
         {std::pair{48000u, 44100u}, std::pair{44100u, 48000u}, std::pair{48000u, 96000u}}) {
        std::vector<float> outputs[2];
        for (const Kernel k : {Kernel::Sse, Kernel::Avx2}) {
            Resampler r(from, to);
            r.kernel = k;
            r.step = r.nominal_step / 1.0041;
            const auto input = noise(4000, 777);
            auto& out = outputs[k == Kernel::Avx2];
            for (std::size_t block = 0; block < 4; ++block)
                r.process(std::span<const float>(input).subspan(block * 2000, 2000), out);
        }
        ASSERT_GT(outputs[0].size(), 5000u) << from << " → " << to;
        EXPECT_EQ(outputs[0], outputs[1]) << from << " → " << to;
    }
}

// At a step of exactly 1 from phase 0 every output frame is its input frame.
TEST(Resampler, AStepOfOneAtPhaseZeroCopiesTheFrames) {
    Resampler r(48000, 48000);
    const auto input = noise(3000, 4242);
    std::vector<float> out;
    for (std::size_t block = 0; block < 3; ++block) {
        r.process(std::span<const float>(input).subspan(block * 2000, 2000), out);
        EXPECT_EQ(r.copied, block == 0 ? 1000 - r.taps : 1000u);
    }
    // The last taps frames wait for the frames after them, as they do filtered.
    ASSERT_EQ(out.size(), 2 * (3000 - r.taps));
    EXPECT_TRUE(std::equal(out.begin(), out.end(), input.begin()));
}

// Sound that stops at 20 kHz (Opus's band) takes the short filter at 40 kHz
// and up: a tone at the band's top keeps its level and what the conversion
// adds stays 90 dB down, to 44.1 kHz, to 96 kHz and at 48 kHz sped up.
TEST(Resampler, SoundThatStopsAt20KHzTakesTheShortFilterAndStays90DbClean) {
    using ks_stream::resample::short_filter_fits;
    EXPECT_TRUE(short_filter_fits(48000, 44100, 20000));
    EXPECT_TRUE(short_filter_fits(48000, 48000, 20000));
    EXPECT_FALSE(short_filter_fits(48000, 32000, 20000));  // the band over its Nyquist
    EXPECT_FALSE(short_filter_fits(44100, 48000, 20000));  // too close to the input's
    EXPECT_FALSE(short_filter_fits(48000, 44100, 0));
    EXPECT_EQ(Resampler(48000, 44100, 20000).taps, 21u);
    EXPECT_EQ(Resampler(48000, 32000, 20000).taps, Resampler(48000, 32000).taps);
    EXPECT_EQ(ks_stream::resample::short_filter_table().size(), 20u * 256 + 2);

    struct Case {
        std::uint32_t to;
        double speed;  // the step's factor; the output is read as `to` × speed
        double hz;     // the tone, at 48 kHz
    };
    // A sped-up step is taken as a rate of its own: 48 kHz × 1.0025 = 48,120.
    for (const Case c : {Case{44100, 1.0, 19500}, Case{96000, 1.0, 19500}, Case{44100, 1.0, 1000},
                         Case{48000, 1.0025, 19500}}) {
        Resampler r(48000, c.to, 20000);
        r.step = r.nominal_step / c.speed;
        const auto read_as = static_cast<std::size_t>(std::lround(c.to * c.speed));
        std::vector<float> out;
        const auto input = sine(3 * 48000, c.hz, 48000, 0.5);
        r.process(input, out);
        expect_clean_tone(out, read_as, static_cast<std::size_t>(c.hz),
                          std::to_string(c.to) + " at " + std::to_string(c.hz));
    }
}

}  // namespace
