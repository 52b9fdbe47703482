// The voice filter: its ten types, their guards, and the editor's response
// plot.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <random>

#include "../signal.hpp"
#include "engine/machines/sound/filter.hpp"

namespace {

using namespace ks_engine::machines::sound;
using voice::Filter;
using voice::FilterState;

// The tests turn a FilterPlan into coefficients with filter_coeffs and then pass samples one at a
// time to Filter::process, giving the channel number with each. The coefficients stay constant
// during a run, while the FilterState collects the history of both channels, so a separate
// measurement needs a new state. The checks cover frequency response, exact bypass, recovery from
// infinite state, and the limits on the comb lines. The plot functions at the end are tested on
// their own: they compute a curve from type, cutoff and Q and need no state.
constexpr float FILTER_RATE = 48000.0f;

// Mix 1 means the filtered signal alone. Key tracking and spread keep their defaults, so tests
// that use them set them on the returned plan.
FilterPlan make(FilterType kind, float cutoff, float res, float drive = 0.0f, float mix = 1.0f) {
    FilterPlan p;
    p.kind = kind;
    p.cutoff_hz = cutoff;
    p.resonance = res;
    p.drive = drive;
    p.mix = mix;
    p.on = true;
    return p;
}

TEST(VoiceFilter, OffReturnsTheInputBitForBit) {
    auto state = std::make_unique<FilterState>();
    // Full resonance and drive are set on purpose: if the switch were ignored, the output would
    // differ clearly from the input.
    FilterPlan p = make(FilterType::Ladder, 300.0f, 1.0f, 1.0f);
    p.on = false;
    const auto c = voice::filter_coeffs(p, 60.0f, 0.0f, FILTER_RATE);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> d(-4.0f, 4.0f);
    for (int i = 0; i < 1000; ++i) {
        const float x = d(rng);
        // Comparing the bits is stricter than comparing floats, for which 0 and -0 are equal.
        EXPECT_EQ(std::bit_cast<std::uint32_t>(Filter::process(*state, c, i & 1, x)),
                  std::bit_cast<std::uint32_t>(x));
    }
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(std::isnan(Filter::process(*state, c, 0, nan)));
}

TEST(VoiceFilter, Lp12WideOpenPassesA100HertzSineAtUnityGain) {
    auto state = std::make_unique<FilterState>();
    const auto c = voice::filter_coeffs(make(FilterType::Lp12, 0.45f * FILTER_RATE, 0.0f), 60.0f,
                                        0.0f, FILTER_RATE);
    const double gain = ks_test::sine_gain_db(
        [&](float l, float r) {
            return std::pair{Filter::process(*state, c, 0, l), Filter::process(*state, c, 1, r)};
        },
        FILTER_RATE, 100.0, 4800, ks_test::whole_cycles(FILTER_RATE, 100.0, 1.0));
    EXPECT_NEAR(gain, 0.0, 0.01);
}

TEST(VoiceFilter, TypesShapeTheSpectrumAsTheirNamesSay) {
    struct Case {
        FilterType type;
        double low_db_max, low_db_min;    // at 100 Hz
        double high_db_max, high_db_min;  // at 8 kHz
    };
    // Cutoff 1 kHz, no resonance.
    const Case cases[] = {
        {FilterType::Lp12, 0.5, -0.5, -20.0, -60.0},
        {FilterType::Lp24, 0.5, -0.5, -40.0, -120.0},
        {FilterType::Hp12, -20.0, -60.0, 0.5, -0.5},
        {FilterType::Hp24, -40.0, -120.0, 0.5, -1.0},
        {FilterType::Ladder, 0.5, -1.0, -30.0, -120.0},
        {FilterType::Notch, 0.5, -0.5, 0.5, -0.5},
    };
    for (const Case& k : cases) {
        const auto c = voice::filter_coeffs(make(k.type, 1000.0f, 0.0f), 60.0f, 0.0f, FILTER_RATE);
        const auto gain = [&](double f) {
            // A new state for each frequency keeps the ringing of the 100 Hz run out of the 8 kHz
            // one.
            auto state = std::make_unique<FilterState>();
            return ks_test::sine_gain_db(
                [&](float l, float r) {
                    return std::pair{Filter::process(*state, c, 0, l),
                                     Filter::process(*state, c, 1, r)};
                },
                FILTER_RATE, f, 9600, ks_test::whole_cycles(FILTER_RATE, f, 0.5));
        };
        const double low = gain(100.0), high = gain(8000.0);
        EXPECT_LE(low, k.low_db_max) << static_cast<int>(k.type);
        EXPECT_GE(low, k.low_db_min) << static_cast<int>(k.type);
        EXPECT_LE(high, k.high_db_max) << static_cast<int>(k.type);
        EXPECT_GE(high, k.high_db_min) << static_cast<int>(k.type);
    }
}

TEST(VoiceFilter, AStateDrivenToInfinityIsSilentForOneSampleThenRunsOn) {
    for (const FilterType type : {FilterType::Lp12, FilterType::Lp24, FilterType::Hp24,
                                  FilterType::Bp, FilterType::Formant}) {
        auto state = std::make_unique<FilterState>();
        const auto c = voice::filter_coeffs(make(type, 2000.0f, 1.0f), 60.0f, 0.0f, FILTER_RATE);
        // A huge input runs the states past the largest float within a few
        // samples: that sample is silent.
        bool silenced = false;
        // The loop ends at the first output of exactly 0, the sign that the guard has acted. If
        // that never happens within 64 samples, the check after it fails.
        for (int i = 0; i < 64 && !silenced; ++i)
            silenced = Filter::process(*state, c, 0, 3e38f) == 0.0f;
        EXPECT_TRUE(silenced) << static_cast<int>(type);
        for (int i = 0; i < 100; ++i)
            ASSERT_TRUE(std::isfinite(Filter::process(*state, c, 0, 0.5f)))
                << static_cast<int>(type);
    }
    // The ladder at full feedback with a stage at infinity.
    auto state = std::make_unique<FilterState>();
    const auto c =
        voice::filter_coeffs(make(FilterType::Ladder, 2000.0f, 1.0f), 60.0f, 0.0f, FILTER_RATE);
    // Full resonance stops at 3.9, just under the feedback of 4 at which a linear four-pole ladder
    // would oscillate without end.
    EXPECT_NEAR(c.ladder_feedback, 3.9f, 1e-6f);
    // The infinity is put straight into the last stage of channel 0. The next call must give 0 and
    // also clear the stage, or it would feed back into each later sample.
    state->ladder[0][3] = std::numeric_limits<float>::infinity();
    EXPECT_EQ(Filter::process(*state, c, 0, 1e30f), 0.0f);
    EXPECT_EQ(state->ladder[0][3], 0.0f);
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(std::isfinite(Filter::process(*state, c, 0, 0.9f)));
}

TEST(VoiceFilter, CombsAtFullResonanceKeepTheirLinesWithinEight) {
    for (const FilterType type : {FilterType::CombPlus, FilterType::CombMinus}) {
        auto state = std::make_unique<FilterState>();
        const auto c = voice::filter_coeffs(make(type, 440.0f, 1.0f), 60.0f, 0.0f, FILTER_RATE);
        // The sign of the feedback differs between the two comb types, so only its size is
        // compared.
        EXPECT_NEAR(std::fabs(c.comb_feedback), 0.97f, 1e-6f);
        for (int i = 0; i < 96000; ++i) {
            // A square wave of 100 samples is 480 Hz, close to the 440 Hz comb. Without a limit, a
            // feedback of 0.97 could build an input of 6 up towards 6 / 0.03 = 200.
            const float x = (i / 50) % 2 ? 6.0f : -6.0f;
            Filter::process(*state, c, 0, x);
            Filter::process(*state, c, 1, -x);
        }
        for (const auto& line : state->comb)
            for (const float v : line) {
                ASSERT_LE(v, 8.0f);
                ASSERT_GE(v, -8.0f);
            }
    }
}

TEST(VoiceFilter, MixZeroGivesTheDryInputEvenWithDrive) {
    for (const FilterType type :
         {FilterType::Lp24, FilterType::Ladder, FilterType::CombPlus, FilterType::Formant}) {
        auto state = std::make_unique<FilterState>();
        const auto c =
            voice::filter_coeffs(make(type, 500.0f, 0.8f, 1.0f, 0.0f), 60.0f, 0.0f, FILTER_RATE);
        for (int i = 0; i < 500; ++i) {
            const float x = std::sin(0.03f * static_cast<float>(i));
            // Exact equality at full drive means that the dry signal is taken before the drive
            // stage, not after it.
            ASSERT_EQ(Filter::process(*state, c, i & 1, x), x) << static_cast<int>(type);
        }
    }
}

TEST(VoiceFilter, KeyTracksAndSpreadSplitsTheChannels) {
    FilterPlan p = make(FilterType::Ladder, 1000.0f, 0.0f);
    p.key = 1.0f;
    p.spread = 1.0f;
    // Tracking counts from note 60: at key 1, note 72 is twelve semitones up and doubles the
    // cutoff.
    const auto c = voice::filter_coeffs(p, 72.0f, 0.0f, FILTER_RATE);  // an octave up: 2 kHz
    const auto coef = [](float f) {
        return 1.0f - std::exp(-2.0f * std::numbers::pi_v<float> * f / FILTER_RATE);
    };
    // Full spread puts the channels an octave apart around the cutoff, with the left at about 1414
    // Hz and the right at about 2828 Hz.
    EXPECT_NEAR(c.ladder[0], coef(2000.0f / std::sqrt(2.0f)), 1e-5f);
    EXPECT_NEAR(c.ladder[1], coef(2000.0f * std::sqrt(2.0f)), 1e-5f);
    // A comb's delay is the rate over the cutoff.
    const auto comb =
        voice::filter_coeffs(make(FilterType::CombMinus, 480.0f, 0.25f), 60.0f, 0.0f, FILTER_RATE);
    EXPECT_NEAR(comb.comb_delay[0], 100.0f, 1e-3f);
    // 0.485 is 0.97 times the square root of 0.25. A linear resonance would give about 0.24, and
    // the minus sign comes from the type.
    EXPECT_NEAR(comb.comb_feedback, -0.485f, 1e-6f);
}

TEST(FilterPlot, Lp12AtItsCutoffWithQOneIsZeroDecibelsAndTheFloorIsMinus80) {
    // At its cutoff a second-order low-pass has a gain equal to its Q, so Q 1 gives 0 dB.
    EXPECT_NEAR(filter_response_db(FilterType::Lp12, 1000.0f, 1.0f, true, 1000.0f), 0.0f, 1e-5f);
    // The fourth argument is the filter's switch: when it is off, the curve is flat at 0 dB for
    // any frequency.
    EXPECT_EQ(filter_response_db(FilterType::Lp24, 1000.0f, 3.0f, false, 5000.0f), 0.0f);
    // 20 Hz is a thousandth of the cutoff, which a 12 dB high-pass would put at -120 dB, so the
    // floor of -80 applies.
    EXPECT_NEAR(filter_response_db(FilterType::Hp12, 20000.0f, 1.0f, true, 20.0f), -80.0f, 1e-4f);
    // Point 0 is 20 Hz at the left; -80 dB is clamped to the bottom edge.
    const auto p =
        filter_response(FilterType::Hp12, 20000.0f, 1.0f, true, 5.0f, 10.0f, 120.0f, 66.0f, 0);
    EXPECT_EQ(p.x, 5.0f);
    // The bottom edge is the top at 10 plus the height of 66.
    EXPECT_EQ(p.y, 76.0f);
    // 0 dB sits 18/66 of the height down.
    const auto q =
        filter_response(FilterType::Lp12, 20000.0f, 0.5f, false, 0.0f, 0.0f, 120.0f, 66.0f, 60);
    EXPECT_NEAR(q.y, 18.0f, 1e-4f);
    // Point 60 lies halfway across the width of 120.
    EXPECT_NEAR(q.x, 60.0f, 1e-4f);
    // A comb at full resonance peaks at multiples of its cutoff.
    const float q1 = 1.0f / (2.0f - 1.94f);
    // 1000 Hz is twice the cutoff and so on a peak, while 750 Hz is midway between two peaks,
    // where the comb cancels most.
    EXPECT_GT(filter_response_db(FilterType::CombPlus, 500.0f, q1, true, 1000.0f),
              filter_response_db(FilterType::CombPlus, 500.0f, q1, true, 750.0f) + 20.0f);
}

}  // namespace
