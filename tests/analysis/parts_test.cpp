// The measurements of the analysis pass: onsets, key, band waveform and
// the loudness meter's peak.

#include "analysis/key.hpp"
#include "analysis/onset.hpp"
#include "analysis/waveform.hpp"
#include "analysis/synth.hpp"


#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace ks_analysis {
namespace {

using Band = OnsetDetector::Band;

Onsets onsets_of(std::uint32_t rate, const std::vector<float>& x, std::size_t block) {
    OnsetDetector d(rate);
    for (std::size_t i = 0; i < x.size(); i += block)
        d.push(std::span<const float>(x).subspan(i, std::min(block, x.size() - i)));
    return std::move(d).finish();
}

std::vector<float> sine(std::uint32_t rate, double hz, double seconds, float amp = 0.5f) {
    std::vector<float> x(static_cast<std::size_t>(seconds * rate));
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = amp * static_cast<float>(std::sin(2 * std::numbers::pi * hz * i / rate));
    return x;
}

TEST(OnsetDetector, SizesAndBandsFollowTheSampleRate) {
    struct Row {
        std::uint32_t rate;
        std::size_t n, hop, log_bands;
        std::array<Band, 4> fixed;
    };
    const Row rows[] = {
        {44100, 2048, 441, 36, {Band{1, 7}, {7, 28}, {28, 139}, {139, 557}}},
        {48000, 2048, 480, 35, {Band{1, 6}, {6, 26}, {26, 128}, {128, 512}}},
        {22050, 2048, 221, 38, {}},
        {96000, 4096, 960, 0, {}},
        {88200, 4096, 882, 0, {}},
        {192000, 8192, 1920, 0, {}},
        {176400, 8192, 1764, 0, {}},
    };
    for (const Row& r : rows) {
        OnsetDetector d(r.rate);
        EXPECT_EQ(d.frame_size(), r.n) << r.rate;
        EXPECT_EQ(d.hop(), r.hop) << r.rate;
        if (r.log_bands != 0) {
            EXPECT_EQ(d.log_bands().size(), r.log_bands) << r.rate;
        }
        if (r.fixed[0].second != 0) {
            EXPECT_EQ(d.fixed_bands(), r.fixed) << r.rate;
        }
    }
    OnsetDetector d(44100);
    EXPECT_EQ(d.log_bands().front(), (Band{1, 2}));
    EXPECT_EQ(d.log_bands().back(), (Band{596, 697}));
    EXPECT_DOUBLE_EQ(OnsetDetector(22050).rate(), 22050.0 / 221.0);
    EXPECT_DOUBLE_EQ(OnsetDetector(96000).rate(), 100.0);
    // A fixed band above the Nyquist frequency collapses to the Nyquist bin.
    OnsetDetector low(4000);
    EXPECT_EQ(low.fixed_bands()[3], (Band{1024, 1025}));
}

TEST(OnsetDetector, EmptyInputAndSilence) {
    const Onsets none = onsets_of(44100, {}, 1);
    ASSERT_EQ(none.novelty.size(), 1u);
    EXPECT_EQ(none.novelty[0], 0.0f);
    for (float e : none.bands[0]) EXPECT_NEAR(e, std::log(1e-10), 1e-3);

    const Onsets quiet = onsets_of(44100, std::vector<float>(44100, 0.0f), 16384);
    ASSERT_EQ(quiet.novelty.size(), 101u);
    for (float v : quiet.novelty) EXPECT_EQ(v, 0.0f);
    for (const auto& row : quiet.bands)
        for (float e : row) EXPECT_FLOAT_EQ(e, std::log(1e-10f));
}

TEST(OnsetDetector, FrameCountAndValuesDoNotDependOnBlocks) {
    const std::vector<float> x = sine(44100, 440, 3.3);
    const Onsets whole = onsets_of(44100, x, x.size());
    EXPECT_EQ(whole.novelty.size(), x.size() / 441 + 1);
    for (const std::size_t block : {1u, 100u, 441u, 16384u, 70000u}) {
        const Onsets parts = onsets_of(44100, x, block);
        EXPECT_EQ(parts.novelty, whole.novelty) << block;
        EXPECT_EQ(parts.bands, whole.bands) << block;
    }
    // Empty pushes change nothing.
    OnsetDetector d(44100);
    d.push({});
    d.push(x);
    d.push({});
    EXPECT_EQ(std::move(d).finish().novelty, whole.novelty);
}

TEST(OnsetDetector, OnlyRisesCount) {
    // Silence, then from 0.5 s a 1 kHz tone that decays exponentially. A hop
    // (10 ms) holds whole periods, so each frame inside the tone is the one
    // before scaled down: its spectrum only falls and the novelty stays 0.
    std::vector<float> x(44100 * 3, 0.0f);
    for (std::size_t i = 22050; i < x.size(); ++i) {
        const double u = (i - 22050.0) / 44100.0;
        x[i] = static_cast<float>(0.8 * std::exp(-u / 0.5) * std::sin(2 * std::numbers::pi * 1000 * u));
    }
    const Onsets o = onsets_of(44100, x, 4096);
    float rise = 0.0f;
    for (std::size_t t = 30; t < 60; ++t) rise = std::max(rise, o.novelty[t]);
    EXPECT_GT(rise, 10.0f);
    for (std::size_t t = 0; t < 35; ++t) EXPECT_EQ(o.novelty[t], 0.0f) << t;
    // (Bins at the rounding floor of the transform do not fall: a trace.) The
    // frames past 297 reach beyond the end, where the tone stops at once.
    for (std::size_t t = 62; t < 297; ++t) EXPECT_LT(o.novelty[t], 1e-3f) << t;
    // The tone is in the third band (600-3000 Hz).
    EXPECT_GT(o.bands[75][2], o.bands[75][0] + 5.0f);
}

TEST(KeyDetector, DecimationAndPitchMap) {
    struct Row {
        std::uint32_t rate;
        std::size_t d;
        double r;
        std::size_t entries;
    };
    const Row rows[] = {
        {44100, 4, 11025.0, 714}, {48000, 4, 12000.0, 655}, {22050, 2, 11025.0, 714},
        {96000, 9, 96000.0 / 9, 0}, {176400, 16, 11025.0, 714}, {192000, 17, 192000.0 / 17, 0},
        {8000, 1, 8000.0, 0},
    };
    for (const Row& row : rows) {
        KeyDetector k(row.rate);
        EXPECT_EQ(k.decimation(), row.d) << row.rate;
        EXPECT_DOUBLE_EQ(k.decimated_rate(), row.r) << row.rate;
        if (row.entries != 0) {
            EXPECT_EQ(k.pitch_map().size(), row.entries) << row.rate;
        }
        for (const auto& e : k.pitch_map()) {
            const double f = e.bin * k.decimated_rate() / 4096.0;
            EXPECT_GE(f, 80.0);
            EXPECT_LE(f, 2000.0);
            EXPECT_GT(e.weight, 0.0f);
            EXPECT_LE(e.pitch_class, 11u);
        }
    }
}

TEST(DecideKey, ProfileRows) {
    const auto chroma = [](std::initializer_list<int> classes) {
        std::array<double, 12> c{};
        for (int i : classes) c[static_cast<std::size_t>(i)] = 1.0;
        return c;
    };
    EXPECT_EQ(decide_key(chroma({0, 4, 7})), 0);    // C E G: C major
    EXPECT_EQ(decide_key(chroma({9, 0, 4})), 21);   // A C E: A minor
    EXPECT_EQ(decide_key(chroma({9})), 14);         // A alone: D minor
    EXPECT_EQ(decide_key(chroma({7, 11, 2})), 7);   // G B D: G major
    EXPECT_EQ(decide_key(chroma({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11})), 0);  // flat: first
    EXPECT_FALSE(decide_key(std::array<double, 12>{}));
    std::array<double, 12> nan{};
    nan[3] = std::nan("");
    EXPECT_FALSE(decide_key(nan));
}

TEST(KeyDetector, QuietFramesAddNothingAndLoudOnesAddOne) {
    KeyDetector quiet(44100);
    quiet.push(sine(44100, 440, 2.0, 1e-6f));
    for (double c : quiet.chroma()) EXPECT_EQ(c, 0.0);
    EXPECT_FALSE(decide_key(quiet.chroma()));

    KeyDetector loud(44100);
    const std::vector<float> x = sine(44100, 440, 2.0);
    loud.push(x);
    double sum = 0.0;
    for (double c : loud.chroma()) sum += c;
    // 2 s at 11025 Hz: (22050 - 4096) / 2048 + 1 = 9 frames.
    EXPECT_NEAR(sum, 9.0, 1e-9);
    EXPECT_EQ(std::max_element(loud.chroma().begin(), loud.chroma().end()) - loud.chroma().begin(), 9);
    EXPECT_EQ(decide_key(loud.chroma()), 14);

    // Shorter than one frame: no key.
    KeyDetector brief(44100);
    brief.push(std::span<const float>(x).first(4096 * 4 - 1));
    EXPECT_FALSE(decide_key(brief.chroma()));
}

TEST(WaveformBuilder, ColumnLengthsCarryTheFraction) {
    struct Row {
        std::uint32_t rate;
        std::vector<std::size_t> lengths;
    };
    const Row rows[] = {
        {44100, {294, 294, 294}},
        {48000, {320, 320, 320}},
        {32000, {214, 213, 214, 213, 213, 214, 213, 213, 214}},
    };
    for (const Row& r : rows) {
        WaveformBuilder w(r.rate);
        std::vector<std::size_t> got;
        std::size_t run = 0;
        const float x = 0.0f;
        while (got.size() < r.lengths.size()) {
            const std::size_t before = w.column_count();
            w.push(std::span<const float>(&x, 1));
            ++run;
            if (w.column_count() != before) {
                got.push_back(run);
                run = 0;
            }
        }
        EXPECT_EQ(got, r.lengths) << r.rate;
    }
}

TEST(WaveformBuilder, LevelsAndTheLastColumn) {
    EXPECT_EQ(WaveformBuilder::level(0.0f), 0);
    EXPECT_EQ(WaveformBuilder::level(0.25f), 128);  // 127.5 rounds up
    EXPECT_EQ(WaveformBuilder::level(1.0f), 255);
    EXPECT_EQ(WaveformBuilder::level(7.0f), 255);

    // Nothing pushed: no columns.
    EXPECT_TRUE(WaveformBuilder(44100).finish().columns.empty());
    EXPECT_EQ(WaveformBuilder(44100).finish().resolution, 150.0);

    // Silence: zero columns; ending on a column boundary adds none.
    WaveformBuilder quiet(44100);
    quiet.push(std::vector<float>(294 * 3, 0.0f));
    const Waveform q = std::move(quiet).finish();
    ASSERT_EQ(q.columns.size(), 3u);
    for (const auto& c : q.columns) EXPECT_EQ(c, (std::array<std::uint8_t, 3>{0, 0, 0}));

    // At 32 kHz the first column ends 0.67 of a sample early: finishing then
    // adds a column of zeros.
    WaveformBuilder loud(32000);
    loud.push(std::vector<float>(214, 1.0f));
    const Waveform l = std::move(loud).finish();
    ASSERT_EQ(l.columns.size(), 2u);
    EXPECT_EQ(l.columns[0][0], 255);  // a step to full scale fills the low band
    EXPECT_EQ(l.columns[1], (std::array<std::uint8_t, 3>{0, 0, 0}));

    // Half a column and a bit: one partial column.
    WaveformBuilder part(44100);
    part.push(sine(44100, 5000, 0.004, 1.0f));  // 176 samples
    const Waveform p = std::move(part).finish();
    ASSERT_EQ(p.columns.size(), 1u);
    EXPECT_GT(p.columns[0][2], 200);  // 5 kHz: the high band
    EXPECT_LT(p.columns[0][0], 60);
}

TEST(WaveformBuilder, BandsSplitAt200HzAnd2kHz) {
    struct Row {
        double hz;
        std::size_t band;
    };
    for (const Row r : {Row{60, 0}, Row{630, 1}, Row{8000, 2}}) {
        WaveformBuilder w(48000);
        w.push(sine(48000, r.hz, 1.0, 0.5f));
        const Waveform wf = std::move(w).finish();
        ASSERT_EQ(wf.columns.size(), 150u);
        const auto& c = wf.columns[100];
        for (std::size_t b = 0; b < 3; ++b) {
            if (b == r.band)
                EXPECT_NEAR(c[b], WaveformBuilder::level(0.5f), 12) << r.hz;
            else
                EXPECT_LT(c[b], c[r.band]) << r.hz << " band " << b;
        }
    }
}

// Feeds the same stereo signal to our meter and to a libebur128 meter
// measuring its own true peak.
double reference_true_peak(std::uint32_t rate, const std::vector<float>& frames) {
    ebur128_state* st = ebur128_init(2, rate, EBUR128_MODE_TRUE_PEAK);
    ebur128_add_frames_float(st, frames.data(), frames.size() / 2);
    double peak = 0.0;
    for (unsigned ch = 0; ch < 2; ++ch) {
        double p = 0.0;
        ebur128_true_peak(st, ch, &p);
        peak = std::max(peak, p);
    }
    ebur128_destroy(&st);
    return 20.0 * std::log10(peak);
}

TEST(LoudnessMeter, TruePeakAgreesWithTheReferenceMeter) {
    struct Row {
        std::uint32_t rate;
        double hz;
        double phase;
    };
    const Row rows[] = {
        {44100, 1000, 0.0},     {48000, 997, 0.3},      {44100, 11025, 0.7854},
        {48000, 12000, 0.7854}, {44100, 15000, 1.1},    {96000, 9000, 0.5},
        {32000, 7000, 0.2},
    };
    for (const Row& r : rows) {
        std::vector<float> frames(static_cast<std::size_t>(r.rate) * 2);
        for (std::size_t i = 0; i < frames.size() / 2; ++i) {
            const float v = 0.9f * static_cast<float>(
                                       std::sin(2 * std::numbers::pi * r.hz * i / r.rate + r.phase));
            frames[2 * i] = v;
            frames[2 * i + 1] = 0.5f * v;
        }
        auto meter = LoudnessMeter::create(r.rate);
        ASSERT_TRUE(meter);
        for (std::size_t i = 0; i < frames.size(); i += 2 * 1000)
            meter->push(std::span<const float>(frames).subspan(i, std::min<std::size_t>(2000, frames.size() - i)));
        ASSERT_TRUE(meter->true_peak());
        // Both interpolators read up to 0.15 dB high near a quarter of the
        // sample rate and above.
        EXPECT_NEAR(*meter->true_peak(), reference_true_peak(r.rate, frames), 0.15)
            << r.rate << " Hz, " << r.hz;
        // The true peak of a 0.9 sine is 0.9 whatever the sampling.
        EXPECT_NEAR(*meter->true_peak(), 20 * std::log10(0.9), 0.15) << r.hz;
    }
    // Drum hits: sharp transients.
    ks_test::synth::Track t(20.0, 44100);
    ks_test::synth::Noise noise;
    for (double when = 0.1; when < 19.5; when += 0.5) {
        ks_test::synth::kick(t, when, 0.6f);
        ks_test::synth::snare(t, noise, when + 0.25, 0.6f);
    }
    std::vector<float> frames(t.mono.size() * 2);
    for (std::size_t i = 0; i < t.mono.size(); ++i) frames[2 * i] = frames[2 * i + 1] = t.mono[i];
    auto meter = LoudnessMeter::create(44100);
    meter->push(frames);
    EXPECT_NEAR(*meter->true_peak(), reference_true_peak(44100, frames), 0.1);
}

TEST(LoudnessMeter, SilenceHasNoLoudnessAndNoPeak) {
    auto meter = LoudnessMeter::create(44100);
    ASSERT_TRUE(meter);
    meter->push(std::vector<float>(44100 * 2 * 5, 0.0f));
    EXPECT_FALSE(meter->loudness());
    EXPECT_FALSE(meter->true_peak());
    // A refused rate: no meter.
    EXPECT_FALSE(LoudnessMeter::create(0));
}

}  // namespace
}  // namespace ks_analysis
