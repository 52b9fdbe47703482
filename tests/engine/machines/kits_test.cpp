// The synthesized drum kits: every voice peaks at 0.9 and starts and ends
// silent, the same kit is the same to the bit, lengths follow the voices'
// settings and the lo-fi kit is kit 0 reduced.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "engine/machines/kits.hpp"

namespace {

using namespace ks_engine::machines;

TEST(DrumKits, EveryVoicePeaksAt09AndFadesAtBothEnds) {
    for (std::size_t kit = 0; kit < drums::KITS; ++kit) {
        const auto samples = drums::synth_kit(kit);
        for (std::size_t v = 0; v < drums::KIT_VOICES; ++v) {
            const auto& s = samples[v];
            SCOPED_TRACE(std::string(drums::KIT_NAMES[kit]) + " " +
                         std::string(drums::VOICE_NAMES[v]));
            EXPECT_EQ(s.rate, 48000u);
            ASSERT_GT(s.frames(), 960u);
            float peak = 0.0f;
            bool same = true;
            for (std::size_t i = 0; i < s.frames(); ++i) {
                peak = std::max({peak, std::fabs(s.samples[2 * i]), std::fabs(s.samples[2 * i + 1])});
                same = same && s.samples[2 * i] == s.samples[2 * i + 1];
            }
            // The lo-fi smoothing runs across the interleaved values, so its
            // sides differ by a step of the smoothing.
            if (kit < 4) {
                EXPECT_TRUE(same);
            }
            EXPECT_FLOAT_EQ(peak, 0.9f);
            EXPECT_EQ(s.samples[0], 0.0f);
            EXPECT_LT(std::fabs(s.samples[2 * s.frames() - 1]), 0.002f);
        }
    }
}

TEST(DrumKits, TheSameKitIsBitIdentical) {
    const auto a = drums::synth_kit(2);
    const auto b = drums::synth_kit(2);
    for (std::size_t v = 0; v < drums::KIT_VOICES; ++v) EXPECT_EQ(a[v].samples, b[v].samples);
    const auto c = drums::synth_kit(1);
    EXPECT_NE(a[1].samples, c[1].samples);
    EXPECT_EQ(drums::synth_kit(9)[0].samples, drums::synth_kit(0)[0].samples);
}

TEST(DrumKits, LengthsFollowTheVoices) {
    const auto k0 = drums::synth_kit(0);
    EXPECT_EQ(k0[0].frames(), 28800u);                    // kick 0.6 s
    EXPECT_EQ(k0[1].frames(), 22080u);                    // snare 0.35 + 0.11 s
    EXPECT_EQ(k0[3].frames(), 5760u);                     // rim
    EXPECT_EQ(k0[4].frames(), 33600u);                    // tom 2 x 0.2 + 0.3 s
    EXPECT_EQ(k0[8].frames(), 43200u);                    // open hat 0.9 s
    EXPECT_EQ(drums::synth_kit(1)[0].frames(), 67200u);   // 808 kick 1.4 s
    EXPECT_EQ(drums::synth_kit(2)[9].frames(), 163200u);  // 909 cymbal 2.5 x 1.2 + 0.4 s
    EXPECT_EQ(drums::synth_kit(4)[0].frames(), k0[0].frames());
}

TEST(DrumKits, LoFiHoldsValuesForFourFrames) {
    const auto lofi = drums::synth_kit(4);
    const auto& kick = lofi[0].samples;
    const auto& clean = drums::synth_kit(0)[0].samples;
    EXPECT_NE(kick, clean);
    // Smoothed toward a value held for 8 interleaved values: within a held
    // stretch the values move one way only.
    int turns = 0;
    for (std::size_t i = 8000; i + 2 < 8008; ++i) {
        const float d1 = kick[i + 1] - kick[i];
        const float d2 = kick[i + 2] - kick[i + 1];
        if (d1 * d2 < 0.0f) ++turns;
    }
    EXPECT_EQ(turns, 0);
}

}  // namespace
