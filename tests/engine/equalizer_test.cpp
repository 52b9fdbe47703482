/*
 * Checks the stereo equalizer by comparing three views of the same bands: the level measured from
 * a sine run through process, the level predicted by band_response_db and eq_curve_db, and a
 * formula worked out here independently. Most tests start from single_band, which returns an
 * equalizer that is already settled, then change slot 2 and watch band_now and band_level frame by
 * frame. Settings glide or fade over many frames, so frames must be processed after a change
 * before its final effect can be read.
 */
#include "engine/dsp/equalizer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "engine/signal.hpp"

using ks_engine::render::band_response_db;
using ks_engine::render::BandKind;
using ks_engine::render::EQ_BANDS;
using ks_engine::render::eq_curve_db;
using ks_engine::render::EqBand;
using ks_engine::render::EqSettings;
using ks_engine::render::Equalizer;

namespace {

// Some loops below use plain frame counts that fit this rate. For example, a 20 ms fade is 960
// frames here, which the 970 frames in one test just cover; a higher rate would need longer loops.
constexpr float RATE = 48000.0f;

// Takes the equalizer by reference, so the sine passes through its live filter state and later
// calls continue from there.
double measure(Equalizer& eq, double freq) {
    return ks_test::sine_gain_db([&](float l, float r) { return eq.process(l, r); }, RATE, freq,
                                 24000, ks_test::whole_cycles(RATE, freq, 0.5));
}

// An equalizer switched on with only `band` (in slot 2) sounding, settled.
Equalizer single_band(const EqBand& band) {
    Equalizer eq(RATE);
    for (std::size_t i = 0; i < EQ_BANDS; ++i) {
        // Copying the default keeps the other fields usable, so set_band accepts the band and only
        // the switch differs.
        EqBand off = ks_core::settings::DEFAULT_EQ_BANDS[i];
        off.on = false;
        EXPECT_TRUE(eq.set_band(i, off).has_value());
    }
    // Must follow the loop, which has just switched slot 2 off along with the others.
    EXPECT_TRUE(eq.set_band(2, band).has_value());
    eq.set_on(true);
    // One second of silence lets fades and gain glides finish, so callers start from a steady
    // state.
    for (int i = 0; i < 48000; ++i) eq.process(0.0f, 0.0f);
    return eq;
}

// The analytic magnitude of a state-variable band with the bilinear
// transform: H(s) = (m0 s^2 + (m0 k + m1) s + m0 + m2) / (s^2 + k s + 1),
// s = j tan(pi f / sr) / g, written out per kind from the textbook forms.
double analytic_db(const EqBand& b, double f) {
    const double sr = RATE;
    // The square root of the linear gain: 12 dB gives a of about 2.0 and a * a of about 3.98. The
    // bell and shelf formulas reach full gain as a * a.
    const double a = std::pow(10.0, b.gain_db / 40.0);
    double g = std::tan(std::numbers::pi * b.freq / sr);
    const double q = b.q;
    const double w0 = std::tan(std::numbers::pi * f / sr);
    // Evaluates one band at f. g_ sets the corner and k the damping; the last three arguments are
    // the numerator's constant, s and s^2 factors. At the corner w is 1 and s * s is -1, so the
    // denominator shrinks to k * s. A low cut at Q 0.7071 then gives 0.7071, or -3.01 dB.
    auto mag = [&](double g_, double k, double num_re0, double num_s, double num_s2) {
        const double w = w0 / g_;
        const std::complex<double> s(0.0, w);
        const std::complex<double> h =
            (num_s2 * s * s + num_s * s + num_re0) / (s * s + k * s + 1.0);
        return 20.0 * std::log10(std::abs(h));
    };
    switch (b.kind) {
        case BandKind::LowCut:
            return mag(g, 1 / q, 0, 0, 1);  // s^2 / D
        case BandKind::HighCut:
            return mag(g, 1 / q, 1, 0, 0);  // 1 / D
        case BandKind::Notch:
            return mag(g, 1 / q, 1, 0, 1);  // (s^2 + 1) / D
        case BandKind::Bell:
            // At the centre the s^2 and constant terms cancel, leaving (a / q) / (1 / (q * a)) = a
            // * a, the full gain whatever the Q.
            return mag(g, 1 / (q * a), 1, a / q, 1);  // (s^2 + s A/Q + 1) / D
        case BandKind::LowShelf:
            // Moving the corner by the square root of a puts half the gain in dB exactly at
            // b.freq. There w * w equals a and the ratio comes out as a, so 8 dB reads 4 dB. The
            // high shelf moves the other way for the same result.
            return mag(g / std::sqrt(a), 1 / q, a * a, a / q, 1);
        case BandKind::HighShelf:
            return mag(g * std::sqrt(a), 1 / q, 1, a / q, a * a);
    }
    return 0;
}

TEST(Equalizer, FreshEqualizerReturnsItsInputExactly) {
    Equalizer eq(RATE);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> d(-1, 1);
    for (int i = 0; i < 5000; ++i) {
        const float l = d(rng), r = d(rng);
        const auto [ol, or_] = eq.process(l, r);
        // Exact comparison on purpose: until set_on is called, not even rounding may alter a
        // sample.
        ASSERT_EQ(ol, l);
        ASSERT_EQ(or_, r);
    }
}

TEST(Equalizer, DefaultBandsAreFlatAndTheLowCutGivesMinusThreeDecibelsAtItsFrequency) {
    Equalizer eq(RATE);
    eq.set_on(true);
    const auto bands = ks_core::settings::DEFAULT_EQ_BANDS;
    for (double f : {25.0, 90.0, 1000.0, 12000.0, 19000.0}) {
        EXPECT_NEAR(measure(eq, f), 0.0, 0.01) << f;
        EXPECT_NEAR(eq_curve_db(EqSettings{true, bands}, RATE, static_cast<float>(f)), 0.0, 1e-4)
            << f;
    }
    auto with_cut = bands;
    with_cut[0].on = true;
    ASSERT_TRUE(eq.set_band(0, with_cut[0]).has_value());
    EXPECT_NEAR(measure(eq, 30.0), -3.0, 0.1);
    EXPECT_NEAR(eq_curve_db(EqSettings{true, with_cut}, RATE, 30.0f), -3.0, 0.1);
    // With the master switch off the curve is exactly zero, even though the low cut band is still
    // on.
    EXPECT_EQ(eq_curve_db(EqSettings{false, with_cut}, RATE, 30.0f), 0.0f);
}

TEST(Equalizer, EachKindMatchesTheAnalyticResponse) {
    const EqBand cases[] = {
        {true, BandKind::LowCut, 200.0f, 0.0f, 0.71f},
        {true, BandKind::HighCut, 5000.0f, 0.0f, 0.71f},
        {true, BandKind::Bell, 1000.0f, 9.0f, 1.0f},
        {true, BandKind::Bell, 3000.0f, -12.0f, 4.0f},
        {true, BandKind::LowShelf, 150.0f, 6.0f, 0.71f},
        {true, BandKind::HighShelf, 8000.0f, -6.0f, 0.71f},
        {true, BandKind::Notch, 1000.0f, 0.0f, 2.0f},
    };
    for (const EqBand& b : cases) {
        Equalizer eq = single_band(b);
        for (double f :
             {0.25 * b.freq, 0.7071 * b.freq, 1.0 * b.freq, 1.4142 * b.freq, 4.0 * b.freq}) {
            // Drops only the high shelf's top point, 4 * 8000 = 32000 Hz, which lies above half
            // the sample rate.
            if (f > 20000.0) continue;
            const double want = analytic_db(b, f);
            // The formula gives minus infinity at the exact centre, where a difference within a
            // tolerance has no meaning, so only an upper bound is checked.
            if (want < -100.0) {  // the centre of a notch
                EXPECT_LT(band_response_db(b, RATE, static_cast<float>(f)), -100.0f);
                continue;
            }
            EXPECT_NEAR(band_response_db(b, RATE, static_cast<float>(f)), want, 1e-3)
                << int(b.kind) << " at " << f;
            // This also skips the high cut at 20000 Hz, where w is about 11 and the response about
            // -42 dB.
            if (want < -40.0) continue;  // deep in a notch the measurement is noise
            EXPECT_NEAR(measure(eq, f), want, 0.02) << int(b.kind) << " at " << f;
        }
    }
}

TEST(Equalizer, CornerLevels) {
    // Cuts at Q 0.71 lose 3 dB at their frequency; a bell reaches its gain
    // at its centre; a shelf is half way at its frequency.
    struct Case {
        EqBand band;
        double db_at_freq;
    };
    const Case cases[] = {
        {{true, BandKind::LowCut, 100.0f, 0.0f, 0.7071f}, -3.01},
        {{true, BandKind::HighCut, 4000.0f, 0.0f, 0.7071f}, -3.01},
        {{true, BandKind::Bell, 500.0f, 12.0f, 2.0f}, 12.0},
        {{true, BandKind::LowShelf, 200.0f, 8.0f, 0.7071f}, 4.0},
        {{true, BandKind::HighShelf, 6000.0f, -10.0f, 0.7071f}, -5.0},
    };
    for (const Case& c : cases) {
        Equalizer eq = single_band(c.band);
        EXPECT_NEAR(measure(eq, c.band.freq), c.db_at_freq, 0.02) << int(c.band.kind);
    }
}

TEST(Equalizer, GainGlidesInStepsOfSixteenFrames) {
    Equalizer eq = single_band({true, BandKind::Bell, 1000.0f, 0.0f, 1.0f});
    // The kind stays the same, so the gain is expected to glide rather than the band fading out
    // and in.
    ASSERT_TRUE(eq.set_band(2, {true, BandKind::Bell, 1000.0f, 12.0f, 1.0f}).has_value());
    float last = eq.band_now(2).gain_db;
    int last_change = -1;
    int reached = -1;
    float biggest_step = 0.0f;
    for (int i = 0; i < 24000; ++i) {
        eq.process(0.0f, 0.0f);
        const float now = eq.band_now(2).gain_db;
        if (now != last) {
            // The first change has no earlier one to measure from, so spacing is checked from the
            // second on.
            if (last_change >= 0) {
                EXPECT_EQ((i - last_change) % 16, 0);
            }
            biggest_step = std::max(biggest_step, now - last);
            last_change = i;
            last = now;
        }
        if (reached < 0 && std::fabs(now - 12.0f) <= 0.01f) reached = i;
    }
    // Exact equality demands that the glide lands on its target instead of approaching it forever.
    EXPECT_EQ(last, 12.0f);
    // A 25 ms time constant: within 0.01 dB after about 7 of them.
    EXPECT_GT(reached, 0.150 * RATE);
    // Falling from 12 dB to 0.01 dB away takes ln(1200), about 7.1 time constants: 177 ms or
    // roughly 8500 frames, inside the 7200 to 9600 window.
    EXPECT_LT(reached, 0.200 * RATE);
    EXPECT_LT(biggest_step, 12.0f * 0.3f);
    EXPECT_NEAR(measure(eq, 1000.0), 12.0, 0.02);
}

TEST(Equalizer, ChangingKindFadesOutSwitchesAndFadesIn) {
    Equalizer eq = single_band({true, BandKind::Bell, 1000.0f, 6.0f, 1.0f});
    ASSERT_EQ(eq.band_level(2), 1.0f);
    ASSERT_TRUE(eq.set_band(2, {true, BandKind::Notch, 1000.0f, 0.0f, 1.0f}).has_value());
    int zero_at = -1;
    int full_at = -1;
    for (int i = 0; i < 4000; ++i) {
        eq.process(0.1f, 0.1f);
        // Until the level reaches zero the old kind must still be reported; after that frame the
        // new one must be, so the filter never switches while audible.
        if (zero_at < 0) {
            if (eq.band_level(2) <= 0.0f) {
                zero_at = i;  // the switch happens on this frame
            } else {
                EXPECT_EQ(eq.band_now(2).kind, BandKind::Bell);
            }
        } else if (full_at < 0) {
            EXPECT_EQ(eq.band_now(2).kind, BandKind::Notch);
            if (eq.band_level(2) >= 1.0f) full_at = i;
        }
    }
    // Each half of the change lasts 960 frames. If either point is never reached its index stays
    // -1 and these checks fail.
    EXPECT_NEAR(zero_at, 0.02 * RATE, 2);
    EXPECT_NEAR(full_at - zero_at, 0.02 * RATE, 2);
    EXPECT_LT(measure(eq, 1000.0), -40.0);
}

TEST(Equalizer, BandSwitchedOffNoLongerTouchesTheSignal) {
    Equalizer eq = single_band({true, BandKind::Bell, 1000.0f, 12.0f, 1.0f});
    ASSERT_TRUE(eq.set_band(2, {false, BandKind::Bell, 1000.0f, 12.0f, 1.0f}).has_value());
    // Ten frames more than the 960 frame fade-out, so the level is exactly zero afterwards.
    for (int i = 0; i < 970; ++i) eq.process(0.3f, 0.3f);
    EXPECT_EQ(eq.band_level(2), 0.0f);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> d(-1, 1);
    for (int i = 0; i < 2000; ++i) {
        const float x = d(rng);
        ASSERT_EQ(eq.process(x, -x).first, x);
    }
}

TEST(Equalizer, UnusableBandValuesAreRefusedAndChangeNothing) {
    Equalizer eq = single_band({true, BandKind::Bell, 1000.0f, 6.0f, 1.0f});
    // Each entry spoils one field of an otherwise usable band, so a refusal can be traced to that
    // field.
    const EqBand bad[] = {
        {true, BandKind::Bell, 1000.0f, NAN, 1.0f},
        {true, BandKind::Bell, 1000.0f, INFINITY, 1.0f},
        {true, BandKind::Bell, NAN, 6.0f, 1.0f},
        {true, BandKind::Bell, 0.0f, 6.0f, 1.0f},
        {true, BandKind::Bell, 1000.0f, 6.0f, -INFINITY},
        {true, static_cast<BandKind>(9), 1000.0f, 6.0f, 1.0f},
    };
    for (const EqBand& b : bad) {
        const auto r = eq.set_band(2, b);
        ASSERT_FALSE(r.has_value());
        EXPECT_FALSE(r.error().display().empty());
    }
    EXPECT_EQ(eq.set_band(2, bad[0]).error().display(), "Equalizer gain is not a usable number.");
    // The band itself is usable here, so the refusal comes from the slot index.
    EXPECT_FALSE(eq.set_band(8, {true, BandKind::Bell, 1000.0f, 6.0f, 1.0f}).has_value());
    // The original 6 dB bell must still sound after all the refused calls.
    EXPECT_NEAR(measure(eq, 1000.0), 6.0, 0.02);
}

}  // namespace

namespace {

TEST(Equalizer, BlockProcessingEqualsFrameByFrame) {
    Equalizer by_frame(RATE);
    Equalizer by_block(RATE);
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> d(-1, 1);
    // Changes land between blocks of uneven sizes: switching on and off,
    // glides, a kind change and a band switched off.
    const std::size_t sizes[] = {1, 300, 511, 2048, 17, 700, 1024, 256, 999, 2048, 64};
    for (std::size_t round = 0; round < std::size(sizes); ++round) {
        const std::size_t n = sizes[round];
        // Applied to both equalizers before either runs the round, so they meet each change at the
        // same frame. Rounds without a case simply continue with the current settings.
        auto change = [&](Equalizer& eq) {
            switch (round) {
                case 1:
                    eq.set_on(true);
                    break;
                case 3:
                    (void)eq.set_band(2, {true, BandKind::Bell, 400.0f, 9.0f, 2.0f});
                    (void)eq.set_band(0, {true, BandKind::LowCut, 60.0f, 0.0f, 0.71f});
                    break;
                // The fade-out needs 960 frames but this block has 700, so the next round switches
                // the equalizer off in the middle of the kind change.
                case 5:
                    (void)eq.set_band(2, {true, BandKind::Notch, 400.0f, 0.0f, 2.0f});
                    break;
                case 6:
                    eq.set_on(false);
                    break;
                case 7:
                    eq.set_on(true);
                    break;
                case 8:
                    (void)eq.set_band(6, {false, BandKind::HighShelf, 9000.0f, 4.0f, 0.71f});
                    break;
                default:
                    break;
            }
        };
        change(by_frame);
        change(by_block);
        std::vector<float> l(n), r(n);
        for (std::size_t i = 0; i < n; ++i) {
            l[i] = d(rng);
            r[i] = d(rng);
        }
        // process_block overwrites its buffers, so it gets copies and the frame by frame run still
        // reads the original input.
        std::vector<float> bl = l, br = r;
        by_block.process_block(bl, br);
        for (std::size_t i = 0; i < n; ++i) {
            const auto [fl, fr] = by_frame.process(l[i], r[i]);
            // Both paths must agree bit for bit; a tolerance would hide a glide step or switch
            // landing on a different frame.
            ASSERT_EQ(fl, bl[i]) << round << " " << i;
            ASSERT_EQ(fr, br[i]) << round << " " << i;
        }
    }
}

}  // namespace
