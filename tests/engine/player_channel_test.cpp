/*
 * Checks a player's filter, equalizer and compressor by feeding them signals and comparing the
 * output with calculated figures. Filter gains are measured with sines and held against an
 * analytic model, while the compressor is driven with constant levels until its gain is steady.
 * Settings take effect gradually as frames are processed, so the tests run a stage for a known
 * number of frames between changing it and reading its levels. The last tests run the three stages
 * as one channel, first by its overall gain and then sample by sample against the separate stages.
 */
#include "engine/dsp/player_channel.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>

#include "engine/signal.hpp"

using namespace ks_engine::render;

namespace {

constexpr float RATE = 48000.0f;

// The analytic magnitude of the filter's state-variable stage under the
// bilinear transform, s = j tan(pi f / sr) / tan(pi fc / sr).
std::complex<double> stage_response(FilterType type, double fc, double k, double f, double sr) {
    // Scaled so that w is 1 at the cutoff whatever the rate. There s = j and d = jk, so the
    // low-pass and high-pass magnitudes are 1/k, which makes k the inverse of Q.
    const double w = std::tan(std::numbers::pi * f / sr) / std::tan(std::numbers::pi * fc / sr);
    const std::complex<double> s(0.0, w);
    const std::complex<double> d = s * s + k * s + 1.0;
    switch (type) {
        case FilterType::LowPass:
            return 1.0 / d;
        case FilterType::HighPass:
            return s * s / d;
        case FilterType::BandPass:
            // The factor k cancels the damping at the centre, so the band-pass peaks at a gain of
            // 1 for any resonance.
            return k * s / d;
        case FilterType::Notch:
            return (s * s + 1.0) / d;
    }
    return 1.0;
}

double measure(const ks_test::StereoFn& fn, double freq, double rate = RATE) {
    return ks_test::sine_gain_db(fn, rate, freq, static_cast<std::size_t>(rate / 2),
                                 ks_test::whole_cycles(rate, freq, 0.5));
}

TEST(ChannelFilter, ResponsesMatchTheAnalyticStateVariableFilter) {
    struct Case {
        FilterType type;
        bool steep;
        float resonance;
        double k1, k2;  // damping of the first and second stage
    };
    const double single0 = 1.0 / 0.70710677;
    // A steep Butterworth filter needs two different dampings, whose Q values multiply to 0.7071.
    // Resonance r multiplies one Q by a constant to the power r, chosen to reach 12 at r = 1:
    // 0.70710677 x 16.970564 for a single stage and 1.306563 x 9.184402 for the second steep
    // stage. At r = 0.5 that factor is the square root in the table. Rows that are not steep leave
    // k2 at 0 because it is not read.
    const Case cases[] = {
        {FilterType::LowPass, false, 0.0f, single0, 0},
        {FilterType::HighPass, false, 0.0f, single0, 0},
        {FilterType::LowPass, true, 0.0f, 1.847759, 1.0 / 1.306563},
        {FilterType::HighPass, true, 0.0f, 1.847759, 1.0 / 1.306563},
        {FilterType::LowPass, true, 0.5f, 1.847759, 1.0 / (1.306563 * std::sqrt(9.184402))},
        {FilterType::BandPass, false, 0.3f, 1.0 / (0.70710677 * std::pow(16.970564, 0.3)), 0},
        {FilterType::Notch, true, 0.0f, single0, single0},
    };
    const double fc = 1000.0;
    for (const Case& c : cases) {
        ChannelFilter filter;
        filter.type = c.type;
        filter.set(RATE, static_cast<float>(fc), c.resonance, c.steep);
        for (double f : {200.0, 500.0, 707.0, 1000.0, 1414.0, 2000.0, 5000.0}) {
            std::complex<double> h = stage_response(c.type, fc, c.k1, f, RATE);
            if (c.steep) h *= stage_response(c.type, fc, c.k2, f, RATE);
            const double want = ks_test::db(std::abs(h));
            // Very deep attenuation is left out: the notch is exactly zero at 1000 Hz and has no
            // finite decibel value, and the steep low-pass is near -57 dB at 5000 Hz.
            if (want < -50.0) continue;
            // A fresh copy for each frequency keeps the coefficients but not the ringing of the
            // previous sine.
            ChannelFilter run = filter;
            EXPECT_NEAR(measure([&](float l, float r) { return run.process(l, r, c.steep); }, f),
                        want, 0.02)
                << int(c.type) << (c.steep ? " steep " : " ") << f;
        }
    }
}

TEST(ChannelFilter, ButterworthSettingsAreThreeDecibelsDownAtTheCutoff) {
    for (bool steep : {false, true}) {
        for (FilterType type : {FilterType::LowPass, FilterType::HighPass}) {
            ChannelFilter f;
            f.type = type;
            f.set(RATE, 2500.0f, 0.0f, steep);
            EXPECT_NEAR(measure([&](float l, float r) { return f.process(l, r, steep); }, 2500.0),
                        -3.01, 0.02);
        }
    }
}

TEST(ChannelFilter, FullResonanceOnASingleStageGivesQTwelve) {
    ChannelFilter f;
    f.type = FilterType::LowPass;
    f.set(RATE, 1000.0f, 1.0f, false);
    // Gain at the cutoff is 1/k, so a k of 1/12 must measure as 12 times, about 21.6 dB.
    EXPECT_NEAR(f.first().k, 1.0f / 12.0f, 1e-5f);
    EXPECT_NEAR(measure([&](float l, float r) { return f.process(l, r, false); }, 1000.0),
                ks_test::db(12.0), 0.05);
}

TEST(ChannelFilter, CutoffIsHeldUnderPointFortyFiveOfTheRate) {
    ChannelFilter asked, limit;
    asked.set(44100.0f, 48000.0f, 0.2f, true);
    // 0.45 x 44100 = 19845. The cutoff asked for lies above half the rate, where the tangent in
    // the bilinear transform no longer rises with frequency, so it has to be limited before the
    // coefficients are calculated.
    limit.set(44100.0f, 19845.0f, 0.2f, true);
    EXPECT_EQ(asked.first().a1, limit.first().a1);
    EXPECT_EQ(asked.second().a3, limit.second().a3);
    // Still a stable filter.
    float peak = 0;
    // Alternating signs give the highest frequency the rate can hold. Over one second, a recursion
    // that grows would pass the bound of 10.
    for (int i = 0; i < 44100; ++i)
        peak = std::max(peak, std::fabs(asked.process(i % 2 ? 1.0f : -1.0f, 0, true).first));
    EXPECT_LT(peak, 10.0f);
}

// A player filter settled at `setting`.
PlayerFilter settled(FilterSetting setting) {
    PlayerFilter f(RATE);
    EXPECT_TRUE(f.set(setting).has_value());
    // One second of silence lets the level fades and the cutoff glide finish, so callers start
    // from a steady filter.
    for (int i = 0; i < 48000; ++i) f.process(0, 0);
    return f;
}

TEST(PlayerFilter, BipolarKnobStagesAndTheirMinusThreeDecibelPoints) {
    // 0.3: low-pass at 20 x 750^0.6 Hz; 0.75: high-pass at 20 x 750^0.5 Hz.
    const double lp = 20.0 * std::pow(750.0, 0.6);
    const double hp = 20.0 * std::pow(750.0, 0.5);
    EXPECT_NEAR(lp, 1062, 1);
    EXPECT_NEAR(hp, 548, 1);
    for (bool steep : {false, true}) {
        PlayerFilter a = settled({FilterKind::Dj, true, steep, 0.3f, 0.0f});
        EXPECT_EQ(a.stage_level(0), 1.0f);
        EXPECT_EQ(a.stage_level(1), 0.0f);
        EXPECT_NEAR(a.stage_cutoff(0), lp, 0.05);
        EXPECT_NEAR(measure([&](float l, float r) { return a.process(l, r); }, lp), -3.01, 0.03);
        // Two octaves above the cutoff, 12 dB per octave gives about -24 dB, and the steep filter
        // about twice that.
        EXPECT_LT(measure([&](float l, float r) { return a.process(l, r); }, 4 * lp),
                  steep ? -40.0 : -20.0);

        PlayerFilter b = settled({FilterKind::Dj, true, steep, 0.75f, 0.0f});
        EXPECT_EQ(b.stage_level(0), 0.0f);
        EXPECT_EQ(b.stage_level(1), 1.0f);
        EXPECT_NEAR(b.stage_cutoff(1), hp, 0.05);
        EXPECT_NEAR(measure([&](float l, float r) { return b.process(l, r); }, hp), -3.01, 0.03);
    }
}

TEST(PlayerFilter, DeadZonesPassTheSignalUnchanged) {
    // Each kind has its own neutral place: the centre for Dj, the bottom for high-pass and the top
    // for low-pass. The last case is at a working position but switched off.
    const FilterSetting cases[] = {
        {FilterKind::Dj, true, true, 0.5f, 0.5f},
        {FilterKind::HighPass, true, true, 0.0f, 0.0f},
        {FilterKind::LowPass, true, false, 1.0f, 0.0f},
        {FilterKind::BandPass, false, true, 0.5f, 0.0f},
    };
    for (const FilterSetting& s : cases) {
        PlayerFilter f = settled(s);
        EXPECT_EQ(f.stage_level(0), 0.0f);
        EXPECT_EQ(f.stage_level(1), 0.0f);
        std::mt19937 rng(1);
        std::uniform_real_distribution<float> d(-1, 1);
        for (int i = 0; i < 1000; ++i) {
            const float x = d(rng);
            // Equality is exact on purpose: at level 0 the filtered signal must not reach the
            // output even as a rounding error.
            ASSERT_EQ(f.process(x, x).first, x);
        }
    }
}

TEST(PlayerFilter, HighPassFadesInAtTwentyHertzFromOnePercent) {
    PlayerFilter f = settled({FilterKind::HighPass, true, true, 0.0f, 0.0f});
    ASSERT_TRUE(f.set({FilterKind::HighPass, true, true, 0.01f, 0.0f}).has_value());
    EXPECT_EQ(f.stage_target(0), 1.0f);
    // The target changes at once but the level takes 20 ms, or 960 frames, to reach it. The cutoff
    // glides more slowly, so it is read only after another 9600 frames; it should then be about
    // 21.4 Hz.
    for (int i = 0; i < 970; ++i) f.process(0, 0);
    EXPECT_EQ(f.stage_level(0), 1.0f);
    for (int i = 0; i < 9600; ++i) f.process(0, 0);
    EXPECT_NEAR(f.stage_cutoff(0), 20.0 * std::pow(750.0, 0.01), 0.01);
}

TEST(PlayerFilter, ChangingKindFadesOutSwitchesAndFadesIn) {
    PlayerFilter f = settled({FilterKind::LowPass, true, true, 0.4f, 0.0f});
    ASSERT_EQ(f.stage_level(0), 1.0f);
    ASSERT_TRUE(f.set({FilterKind::Dj, true, true, 0.3f, 0.0f}).has_value());
    int silent_at = -1;
    int back_at = -1;
    for (int i = 0; i < 4000; ++i) {
        f.process(0.2f, 0.2f);
        // The old kind must stay in place until its level is 0, since switching while it is
        // audible would make a jump. Fading out ends near frame 960 and fading in near 1920, well
        // inside the 4000 frames run.
        if (silent_at < 0) {
            if (f.stage_level(0) <= 0.0f) {
                silent_at = i;
            } else {
                EXPECT_EQ(f.kind(), FilterKind::LowPass);
            }
        } else if (back_at < 0) {
            EXPECT_EQ(f.kind(), FilterKind::Dj);
            if (f.stage_level(0) >= 1.0f) back_at = i;
        }
    }
    EXPECT_NEAR(silent_at, 0.02 * RATE, 2);
    EXPECT_NEAR(back_at - silent_at, 0.02 * RATE, 2);
}

TEST(PlayerFilter, UnusableSettingsAreRefused) {
    PlayerFilter f = settled({FilterKind::LowPass, true, true, 0.4f, 0.0f});
    EXPECT_FALSE(f.set({FilterKind::LowPass, true, true, NAN, 0.0f}).has_value());
    EXPECT_FALSE(f.set({FilterKind::LowPass, true, true, 0.5f, INFINITY}).has_value());
    EXPECT_FALSE(f.set({static_cast<FilterKind>(5), true, true, 0.5f, 0.0f}).has_value());
    EXPECT_EQ(f.kind(), FilterKind::LowPass);
    EXPECT_EQ(f.stage_target(0), 1.0f);
    // Out of range values are clamped, not refused.
    EXPECT_TRUE(f.set({FilterKind::LowPass, true, true, 7.0f, -2.0f}).has_value());
    // 7.0 is clamped to 1.0, the open end of the low-pass, so the stage is told to fade out.
    EXPECT_EQ(f.stage_target(0), 0.0f);
}

// Steady gain change of the compressor on a constant level of `peak_db`.
float steady_change(const Dynamics& s, float peak_db, float* out_ratio = nullptr) {
    Compressor c(RATE);
    EXPECT_TRUE(c.set(s).has_value());
    const float x = std::pow(10.0f, peak_db / 20.0f);
    std::pair<float, float> y;
    // Five seconds at a constant level let the attack settle. The right channel is the negated
    // left, so the level has to be taken from the magnitude.
    for (int i = 0; i < 5 * 48000; ++i) y = c.process(x, -x);
    if (out_ratio) *out_ratio = y.first / x;
    return c.gain_change_db();
}

TEST(Compressor, SteadyStateGains) {
    Dynamics s;  // -18 dB, 4:1, 6 dB knee
    s.comp_on = true;
    struct Case {
        float peak_db;
        float makeup_db;
        float change_db;
    };
    // Above the threshold, 4:1 removes 3/4 of the excess: -12 dB is 6 dB over, giving -4.5. The
    // knee runs from -21 to -15 dB, so -21.5 is untouched, and -16 gives -0.75 x (2 + 3)^2 / (2 x
    // 6) = -1.5625. Makeup shows in the output ratio but not in the reported change.
    for (const Case c : {Case{-30, 0, 0}, Case{-21.5f, 0, 0}, Case{-16, 0, -1.5625f},
                         Case{-12, 0, -4.5f}, Case{-6, 0, -9.0f}, Case{-12, 3, -4.5f}}) {
        s.makeup_db = c.makeup_db;
        float ratio = 0;
        EXPECT_NEAR(steady_change(s, c.peak_db, &ratio), c.change_db, 1e-3) << c.peak_db;
        EXPECT_NEAR(ks_test::db(ratio), c.change_db + c.makeup_db, 1e-3) << c.peak_db;
    }
    // Hard knee and a ratio of 1.
    s.makeup_db = 0;
    s.knee_db = 0;
    EXPECT_NEAR(steady_change(s, -17, nullptr), -0.75f, 1e-3);
    s.ratio = 1;
    EXPECT_NEAR(steady_change(s, -3, nullptr), 0.0f, 1e-6);
}

TEST(Compressor, SineSettlesNearItsPeakGain) {
    Dynamics s;
    s.comp_on = true;
    Compressor c(RATE);
    ASSERT_TRUE(c.set(s).has_value());
    const float amp = std::pow(10.0f, -12.0f / 20.0f);
    const double got = measure(
        [&](float l, float r) { return c.process(amp * l / 0.25f, amp * r / 0.25f); }, 1000.0);
    EXPECT_NEAR(got - ks_test::db(amp / 0.25), -4.5, 0.1);
    EXPECT_NEAR(c.take_reduction_db(), 4.5f, 0.1f);
    // Reading the reduction also resets it, so a second read with no frames between gives 0.
    EXPECT_EQ(c.take_reduction_db(), 0.0f);
}

TEST(Compressor, OffPassesExactlyAndSwitchingCrossfadesOverTwentyMilliseconds) {
    Compressor c(RATE);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(c.process(0.9f, -0.9f).first, 0.9f);
    Dynamics s;
    s.comp_on = true;
    ASSERT_TRUE(c.set(s).has_value());
    int full = -1;
    for (int i = 0; i < 2000 && full < 0; ++i) {
        c.process(0.9f, -0.9f);
        if (c.level() >= 1.0f) full = i;
    }
    EXPECT_NEAR(full, 960, 2);
    s.comp_on = false;
    ASSERT_TRUE(c.set(s).has_value());
    // After the 960 frames of the fade the next sample must be bit-exact, so no trace of the
    // compressed signal may stay in the mix.
    for (int i = 0; i < 960; ++i) c.process(0.9f, -0.9f);
    EXPECT_EQ(c.process(0.9f, -0.9f).first, 0.9f);
    EXPECT_EQ(c.gain_change_db(), 0.0f);
}

TEST(Compressor, NonFiniteDecibelsAreRefusedAndKeepTheSettings) {
    Dynamics s;
    s.comp_on = true;
    Compressor c(RATE);
    ASSERT_TRUE(c.set(s).has_value());
    // Spoils one field at a time through a member pointer, so each field has to be checked by
    // itself. NaN goes through set() and minus infinity through the static check(), which needs no
    // compressor.
    for (auto bad : {&Dynamics::threshold_db, &Dynamics::knee_db, &Dynamics::makeup_db,
                     &Dynamics::ratio, &Dynamics::attack_ms}) {
        Dynamics b = s;
        b.*bad = NAN;
        EXPECT_FALSE(c.set(b).has_value());
        b.*bad = -INFINITY;
        EXPECT_FALSE(Compressor::check(b).has_value());
    }
    Dynamics b = s;
    b.makeup_db = INFINITY;
    EXPECT_EQ(c.set(b).error().display(), "Compressor gain is not a usable number.");
    EXPECT_NEAR(steady_change(s, -12), -4.5f, 1e-3);
    const float x = std::pow(10.0f, -12.0f / 20.0f);
    std::pair<float, float> y;
    // steady_change() builds its own compressor, so only this loop on c shows that the refused
    // settings left the earlier ones working.
    for (int i = 0; i < 48000; ++i) y = c.process(x, x);
    EXPECT_NEAR(ks_test::db(y.first / x), -4.5, 1e-3);
}

TEST(PlayerChannel, RunsFilterEqualizerAndCompressorInOrder) {
    PlayerChannel ch(RATE);
    // Inverts 20 x 750^x to find the knob position for a 1000 Hz cutoff: ln 50 / ln 750 is about
    // 0.591.
    ASSERT_TRUE(ch.filter
                    .set({FilterKind::LowPass, true, false,
                          std::log(1000.0f / 20.0f) / std::log(750.0f), 0.0f})
                    .has_value());
    ch.equalizer.set_on(true);
    ASSERT_TRUE(ch.equalizer.set_band(3, {true, BandKind::Bell, 1000.0f, 6.0f, 1.0f}).has_value());
    std::vector<float> l(2048), r(2048);
    for (int b = 0; b < 48; ++b) ch.process(l, r);
    // Low-pass -3 dB and bell +6 dB at 1 kHz, compressor off.
    const double got = measure(
        [&](float a, float b) {
            // Blocks of one frame let the in-place block call serve as a function of single
            // samples.
            float x = a, y = b;
            ch.process(std::span<float>(&x, 1), std::span<float>(&y, 1));
            return std::pair{x, y};
        },
        1000.0);
    EXPECT_NEAR(got, 3.0, 0.05);
}

}  // namespace

namespace {

TEST(PlayerChannel, BlockEqualsTheStagesFrameByFrame) {
    auto setup = [](PlayerChannel& ch) {
        (void)ch.filter.set({FilterKind::Dj, true, true, 0.2f, 0.4f});
        ch.equalizer.set_on(true);
        (void)ch.equalizer.set_band(4, {true, BandKind::Bell, 2500.0f, -6.0f, 2.0f});
        Dynamics s;
        s.comp_on = true;
        (void)ch.compressor.set(s);
    };
    PlayerChannel block(RATE), frames(RATE);
    setup(block);
    setup(frames);
    std::mt19937 rng(2);
    std::uniform_real_distribution<float> d(-1, 1);
    // State carries over from one block to the next, so the mixed sizes, down to a single frame,
    // also check that block borders leave no mark on the sound.
    for (std::size_t n : {2048u, 100u, 1u, 1500u}) {
        std::vector<float> l(n), r(n);
        for (std::size_t i = 0; i < n; ++i) l[i] = r[i] = d(rng);
        std::vector<float> bl = l, br = r;
        block.process(bl, br);
        for (std::size_t i = 0; i < n; ++i) {
            auto [a, b] = frames.filter.process(l[i], r[i]);
            std::tie(a, b) = frames.equalizer.process(a, b);
            std::tie(a, b) = frames.compressor.process(a, b);
            // Both channels must do the same float operations in the same order, so the results
            // are compared exactly. Moving a stage in process() or updating its parameters once
            // per block would break this.
            ASSERT_EQ(a, bl[i]) << i;
            ASSERT_EQ(b, br[i]) << i;
        }
    }
}

}  // namespace
