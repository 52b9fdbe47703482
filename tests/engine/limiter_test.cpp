/*
 * Feeds stereo frames to a Limiter one at a time and checks the delayed output together with its
 * gain. Each frame leaves lookahead() calls after it entered, which gives the gain time to ramp
 * down before a peak comes out; afterwards it climbs back at the release rate. Both sides share
 * one gain, set by the louder of them. min_gain records the lowest gain until the caller resets
 * it, and Limiter::Run must match plain process calls exactly.
 */
#include "engine/dsp/limiter.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

using ks_engine::dsp::limiter::Limiter;

namespace {

const float CEILING_1DB = std::pow(10.0f, -1.0f / 20.0f);

TEST(Limiter, LookaheadIsOnePointFiveMillisecondsAndAtLeastOneFrame) {
    struct Case {
        float rate;
        std::size_t frames;
    };
    // The frame count is rate * 0.0015 rounded to nearest: 44100 gives 66.15 and so 66, 1000 gives
    // 1.5 and so 2. At 300 the product 0.45 would round to 0, so the minimum of one frame applies,
    // as it does for zero and negative rates.
    for (const Case c : {Case{48000, 72}, Case{44100, 66}, Case{96000, 144}, Case{1000, 2},
                         Case{300, 1}, Case{0, 1}, Case{-5, 1}}) {
        EXPECT_EQ(Limiter(c.rate, -1.0f).lookahead(), c.frames) << c.rate;
    }
}

TEST(Limiter, SignalUnderTheCeilingPassesUnchangedDelayedByTheLookahead) {
    Limiter lim(48000, -1.0f);
    const std::size_t n = lim.lookahead();
    std::mt19937 rng(7);
    // The ceiling of -1 dB is about 0.891, so samples within 0.89 stay just below it and need no
    // reduction.
    std::uniform_real_distribution<float> dist(-0.89f, 0.89f);
    std::vector<float> in_l(4000), in_r(4000);
    for (std::size_t i = 0; i < in_l.size(); ++i) {
        in_l[i] = dist(rng);
        in_r[i] = dist(rng);
    }
    for (std::size_t i = 0; i < in_l.size(); ++i) {
        const auto [l, r] = lim.process(in_l[i], in_r[i]);
        // The first n outputs are the silence the delay starts with. After that the comparison can
        // be exact, because a gain of 1 leaves a sample unaltered.
        if (i < n) {
            ASSERT_EQ(l, 0.0f);
            ASSERT_EQ(r, 0.0f);
        } else {
            ASSERT_EQ(l, in_l[i - n]) << i;
            ASSERT_EQ(r, in_r[i - n]) << i;
        }
    }
    EXPECT_EQ(lim.min_gain, 1.0f);
}

TEST(Limiter, ImpulseGainFallsLinearlyAndReachesTheCeilingAsThePeakLeaves) {
    Limiter lim(48000, -1.0f);
    const std::size_t n = lim.lookahead();
    const float g = lim.ceiling / 1.0f;
    // The impulse enters on call 0; on call t its entry lies N - t frames
    // ahead of the leaving one.
    for (std::size_t t = 0; t <= n; ++t) {
        const auto [l, r] = lim.process(t == 0 ? 1.0f : 0.0f, t == 0 ? -1.0f : 0.0f);
        // A straight line from 1 at t = 0 to g at t = n. With n = 72 and g about 0.891, the
        // halfway point t = 36 gives about 0.946.
        const float expected = g + (1.0f - g) * static_cast<float>(n - t) / static_cast<float>(n);
        EXPECT_NEAR(lim.gain(), expected, 1e-6f) << t;
        if (t < n) {
            EXPECT_EQ(l, 0.0f);
        } else {
            // Exact here, unlike on the ramp: a gain even slightly above g would let the peak out
            // over the ceiling.
            EXPECT_EQ(lim.gain(), g);
            EXPECT_FLOAT_EQ(l, CEILING_1DB);
            EXPECT_FLOAT_EQ(r, -CEILING_1DB);
        }
    }
    // Then the gain recovers with the 80 ms release.
    float gain = g;
    // 4800 frames at 48 kHz are 100 ms, hence exp(-100/80) below: about 0.29 of the reduction
    // remains, and the gain is near 0.969.
    for (int k = 0; k < 4800; ++k) {
        lim.process(0.0f, 0.0f);
        gain += (1.0f - gain) * lim.release;
    }
    EXPECT_NEAR(lim.gain(), gain, 1e-5f);
    EXPECT_NEAR(lim.gain(), 1.0f - (1.0f - g) * std::exp(-100.0f / 80.0f), 2e-3f);
    EXPECT_EQ(lim.min_gain, g);
}

TEST(Limiter, LoudSignalsNeverLeaveAboveTheCeiling) {
    struct Case {
        float rate;
        float ceiling_db;
        float amplitude;
    };
    for (const Case c :
         {Case{48000, -1, 4}, Case{44100, 0, 30}, Case{96000, -6, 2}, Case{8000, -1, 1.5f}}) {
        Limiter lim(c.rate, c.ceiling_db);
        std::mt19937 rng(11);
        std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
        float worst = 0.0f;
        for (int i = 0; i < 48000; ++i) {
            // Bursts of a loud sine over quiet noise, with single spikes.
            const float burst = (i / 3000) % 2 == 0 ? c.amplitude : 0.1f;
            float x = burst * std::sin(0.05f * static_cast<float>(i)) + 0.05f * noise(rng);
            if (i % 977 == 0) x = c.amplitude * 3.0f;
            // The right side is the inverted left at half level, so the left sets the gain, and
            // negative peaks are covered as well.
            const auto [l, r] = lim.process(x, -0.5f * x);
            worst = std::max({worst, std::fabs(l), std::fabs(r)});
        }
        EXPECT_LE(worst, lim.ceiling) << c.rate;
        // A lower bound, since an output that is silent or turned down too far would also pass the
        // ceiling check.
        EXPECT_GT(worst, 0.9f * lim.ceiling) << c.rate;
        EXPECT_LT(lim.min_gain, 1.0f);
    }
}

TEST(Limiter, ConstantOverloadSettlesExactlyAtTheCeiling) {
    Limiter lim(48000, -1.0f);
    std::pair<float, float> out;
    for (int i = 0; i < 1000; ++i) out = lim.process(2.0f, 2.0f);
    EXPECT_FLOAT_EQ(out.first, CEILING_1DB);
    EXPECT_FLOAT_EQ(out.second, CEILING_1DB);
}

TEST(Limiter, MinGainKeepsTheLowestUntilTheOwnerResetsIt) {
    Limiter lim(48000, -1.0f);
    for (int i = 0; i < 200; ++i) lim.process(0.5f, 0.5f);
    EXPECT_EQ(lim.min_gain, 1.0f);
    lim.process(4.0f, 0.0f);
    // 20000 frames cover the 72 of lookahead and roughly five release time constants, so the gain
    // is back near 0.996.
    for (int i = 0; i < 20000; ++i) lim.process(0.5f, 0.5f);
    EXPECT_FLOAT_EQ(lim.min_gain, lim.ceiling / 4.0f);
    lim.min_gain = 1.0f;
    lim.process(0.5f, 0.5f);
    // After the reset min_gain picks up the current gain, which is still slightly short of 1;
    // hence a bound instead of equality.
    EXPECT_GT(lim.min_gain, 0.99f);
}

TEST(Limiter, NanOnOneSideLimitsByTheOtherSide) {
    // The peak on the left, on the right, or (both sides NaN) none.
    struct Case {
        float left, right;
        float gain;  // the gain the frame gets
    };
    // The ceiling is 0 dB, or 1.0, so the gain is 1 / peak: a peak of 2 gives 0.5 and one of 4
    // gives 0.25. A side that was fed NaN has its output left unchecked.
    for (const Case c : {Case{2.0f, NAN, 0.5f}, Case{NAN, -4.0f, 0.25f}, Case{NAN, NAN, 1.0f}}) {
        Limiter lim(48000, 0.0f);
        const std::size_t n = lim.lookahead();
        for (std::size_t i = 0; i <= n; ++i) {
            const auto [l, r] = lim.process(i == 0 ? c.left : 0.0f, i == 0 ? c.right : 0.0f);
            if (i == n) {
                EXPECT_EQ(lim.gain(), c.gain) << c.left << " " << c.right;
                if (!std::isnan(c.left)) {
                    EXPECT_FLOAT_EQ(l, 1.0f);
                }
                if (!std::isnan(c.right)) {
                    EXPECT_FLOAT_EQ(r, -1.0f);
                }
            }
        }
    }
}

TEST(Limiter, ARunOverABlockGivesWhatEachFrameGivesAlone) {
    // Passages over the ceiling, under it, a recovery that comes to rest
    // short of 1, NaNs and a changed release between blocks: a run over each
    // block leaves the samples and the state frame-by-frame processing does,
    // bit for bit.
    Limiter frame_by_frame(48000, -1.0f);
    Limiter by_block(48000, -1.0f);
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    const float levels[] = {1.7f, 0.3f, 0.95f, 0.0f, 3.0f, 0.5f};
    for (int block = 0; block < 240; ++block) {
        // Each level lasts 16 blocks, long enough for the gain to carry over from one block into
        // the next.
        const float level = levels[(block / 16) % 6];
        const std::size_t n = 1 + static_cast<std::size_t>(block * 131 % 700);
        // The release changes before the run is constructed, so no run is open on by_block at that
        // moment.
        if (block == 100) frame_by_frame.release = by_block.release = 0.01f;
        Limiter::Run run(by_block);
        for (std::size_t i = 0; i < n; ++i) {
            float l = dist(rng) * level;
            const float r = dist(rng) * level;
            // Replaced after both draws, so the random sequence stays the same for the samples
            // that follow.
            if (block == 40 && i == 3) l = NAN;
            const auto want = frame_by_frame.process(l, r);
            const auto got = run.process(l, r);
            // Bits are compared because NaN is unequal to itself, and == would also accept -0 for
            // +0.
            ASSERT_EQ(std::bit_cast<std::uint32_t>(got.first),
                      std::bit_cast<std::uint32_t>(want.first))
                << block << " " << i;
            ASSERT_EQ(std::bit_cast<std::uint32_t>(got.second),
                      std::bit_cast<std::uint32_t>(want.second))
                << block << " " << i;
        }
    }
    EXPECT_EQ(by_block.gain(), frame_by_frame.gain());
    EXPECT_EQ(by_block.min_gain, frame_by_frame.min_gain);
}

}  // namespace
