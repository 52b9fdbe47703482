// Wavetables: the built-in bank's band limits, tables made from imported
// audio, reading, warping, and the frame size a WAV file declares.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include "engine/machines/wavetable.hpp"
#include "spectrum.hpp"

namespace {

using namespace ks_engine::machines::wavetable;

TEST(Wavetables, NoLevelCarriesAHarmonicAboveItsLimit) {
    const auto tables = bank();
    ASSERT_EQ(tables.size(), 9u);
    for (std::size_t t = 0; t < tables.size(); ++t) {
        ASSERT_EQ(tables[t].frames(), 16u);
        for (const std::size_t frame : {0u, 5u, 15u})
            for (std::size_t level = 0; level < LEVELS; ++level) {
                const auto run = tables[t].run(frame, level);
                ASSERT_EQ(run.size(), run_length(level) + 1);
                EXPECT_EQ(run.back(), run.front());  // the stored copy
                const auto m = ks_test::magnitudes(run.first(run.size() - 1));
                const double top = *std::max_element(m.begin(), m.end());
                const std::size_t h = highest_harmonic(level);
                for (std::size_t k = h + 1; k < m.size(); ++k)
                    ASSERT_LT(m[k], 1e-4 * top + 1e-4) << "table " << t << " frame " << frame
                                                       << " level " << level << " bin " << k;
                EXPECT_LT(m[0], 1e-3 * static_cast<double>(run.size() - 1));  // no DC
            }
    }
}

TEST(Wavetables, BuiltInFramesPeakAtOneAndBasicRunsFromSineToSquare) {
    for (const auto& table : bank())
        for (std::size_t f = 0; f < 16; ++f) {
            const auto run = table.run(f, 0);
            float peak = 0.0f;
            for (const float v : run) peak = std::max(peak, std::fabs(v));
            EXPECT_NEAR(peak, 1.0f, 1e-4f);
        }
    const Wavetable& basic = bank()[0];
    const auto sine = basic.run(0, 0);
    for (std::size_t n = 0; n < 2048; n += 64)
        EXPECT_NEAR(sine[n], std::sin(2.0 * std::numbers::pi * n / 2048.0), 1e-4) << n;
    // Frame 15 is a square of 512 harmonics: odd harmonics at 1/k.
    const auto m = ks_test::magnitudes(basic.run(15, 0).first(2048));
    EXPECT_NEAR(m[3] / m[1], 1.0 / 3.0, 1e-3);
    EXPECT_NEAR(m[511] / m[1] * 511.0, 1.0, 0.2);  // sampled edges lift the top harmonics a little
    EXPECT_LT(m[2] / m[1], 1e-4);
    // Level 9 of any frame is its first harmonic alone.
    const auto top = ks_test::magnitudes(bank()[8].run(9, 9).first(64));
    for (std::size_t k = 2; k < top.size(); ++k) EXPECT_LT(top[k], 1e-4 * top[1]);
}

TEST(Wavetables, ReadingInterpolatesFramesAndPhases) {
    const Wavetable& basic = bank()[0];
    // Position 1 reads the last frame alone.
    const auto last = basic.run(15, 2);
    EXPECT_EQ(basic.sample(1.0f, 2, 0.25f), last[128]);
    // Halfway between frames 0 and 1 is the mean of both.
    const float a = basic.run(0, 0)[512], b = basic.run(1, 0)[512];
    EXPECT_NEAR(basic.sample(0.5f / 15.0f, 0, 0.25f), 0.5f * (a + b), 1e-6f);
    // The preview's last point reads phase 0.9999 with the warp and 1.0,
    // the run's copy of its first sample, without.
    const auto plain = preview_point(56, false, 0, 0.0f, 0.0f, basic, 0, 0, 56, 1);
    EXPECT_NEAR(plain.y, -basic.run(0, 3)[256], 1e-6f);
    EXPECT_FLOAT_EQ(plain.x, 56.0f);
    const auto warped = preview_point(56, true, 0, 0.0f, 0.0f, basic, 0, 0, 56, 1);
    EXPECT_FLOAT_EQ(warped.y, -basic.sample(0.0f, 3, 0.9999f));
}

TEST(Wavetables, WarpModes) {
    struct Case {
        std::uint8_t mode;
        float phase, amount, fm, expected;
    };
    const Case cases[] = {
        {0, 0.3f, 1.0f, 0.0f, 0.3f},        {1, 0.3f, 1.0f, 0.0f, 0.4f},
        {2, 0.25f, 1.0f, 0.0f, 0.7071068f}, {3, 0.5f, 1.0f, 0.0f, 0.0625f},
        {4, 0.01f, 1.0f, 0.0f, 0.25f},      {4, 0.51f, 1.0f, 0.0f, 0.75f},
        {5, 0.2f, 1.0f, -0.5f, 0.45f},      {5, 0.9f, 1.0f, 0.5f, 0.65f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(warp_phase(c.phase, c.mode, c.amount, c.fm), c.expected, 1e-5f) << int(c.mode);
}

std::vector<float> cycles(std::size_t count, std::size_t length, bool scaled) {
    std::vector<float> out;
    for (std::size_t i = 0; i < count; ++i)
        for (std::size_t n = 0; n < length; ++n)
            out.push_back((scaled ? static_cast<float>(i + 1) : 1.0f) *
                          std::sin(2.0f * std::numbers::pi_v<float> * n / length));
    return out;
}

TEST(UserWavetables, FramesFromTheImportedAudio) {
    EXPECT_FALSE(Wavetable::from_audio(std::vector<float>(7, 0.5f), 2048));
    EXPECT_FALSE(build_wavetable(std::vector<float>(3, 0.5f), 2048));
    // 8 to C samples: one frame of everything.
    EXPECT_EQ(Wavetable::from_audio(std::vector<float>(8, 0.5f), 2048)->frames(), 1u);
    EXPECT_EQ(Wavetable::from_audio(cycles(1, 2048, false), 2048)->frames(), 1u);
    // 20,580 samples with a hint of 2048: 10 frames, the last 100 unused.
    auto audio = cycles(10, 2048, true);
    audio.resize(20580, 0.25f);
    const auto t1 = Wavetable::from_audio(audio, 2048);
    ASSERT_TRUE(t1);
    EXPECT_EQ(t1->frames(), 10u);
    std::fill(audio.end() - 100, audio.end(), -0.9f);
    const auto t2 = Wavetable::from_audio(audio, 2048);
    EXPECT_TRUE(std::equal(t1->samples().begin(), t1->samples().end(), t2->samples().begin()));
    // Hints below 16 and above 65536 are held there.
    EXPECT_EQ(Wavetable::from_audio(std::vector<float>(1000, 0.1f), 4)->frames(), 62u);
    EXPECT_EQ(Wavetable::from_audio(std::vector<float>(70000, 0.1f), 100000)->frames(), 1u);
    EXPECT_EQ(Wavetable::from_audio(std::vector<float>(140000, 0.1f), 100000)->frames(), 2u);
}

TEST(UserWavetables, AThousandCyclesGive256FramesSpreadEvenlyWithTheirLevelsKept) {
    const auto t = Wavetable::from_audio(cycles(1000, 16, true), 16);
    ASSERT_TRUE(t);
    ASSERT_EQ(t->frames(), 256u);
    const auto peak = [&](std::size_t f) {
        float p = 0.0f;
        for (const float v : t->run(f, 0)) p = std::max(p, std::fabs(v));
        return p;
    };
    // Frame j is cycle floor(j x 999 / 255): 0, 3, 7, ... 999; one factor
    // for the whole table keeps their sizes relative to each other.
    EXPECT_NEAR(peak(255), 1.0f, 1e-4f);
    EXPECT_NEAR(peak(0), 1.0f / 1000.0f, 1e-5f);
    EXPECT_NEAR(peak(1), 4.0f / 1000.0f, 1e-5f);
    EXPECT_NEAR(peak(2), 8.0f / 1000.0f, 1e-5f);
    // Silence gives a table of zeros.
    const auto silent = Wavetable::from_audio(std::vector<float>(4096, 0.0f), 2048);
    for (const float v : silent->samples()) ASSERT_EQ(v, 0.0f);
}

// A RIFF/WAVE byte string from chunks (id, data), sizes as given or taken
// from the data.
std::vector<std::uint8_t> riff(const std::vector<std::pair<std::string, std::string>>& chunks,
                               std::int64_t last_size = -1) {
    std::string b("RIFF\x04\x00\x00\x00WAVE", 12);
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        const auto& [id, data] = chunks[i];
        b += id;
        const std::uint32_t size = i + 1 == chunks.size() && last_size >= 0
                                       ? static_cast<std::uint32_t>(last_size)
                                       : static_cast<std::uint32_t>(data.size());
        for (int k = 0; k < 4; ++k) b.push_back(static_cast<char>((size >> (8 * k)) & 0xFF));
        b += data;
        if (data.size() % 2) b.push_back('\0');
    }
    return {b.begin(), b.end()};
}

TEST(WavFrameSize, ReadsTheDigitsAfterTheMarkerOfTheFirstClmChunk) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::optional<std::uint32_t> expected;
    };
    const std::string fmt(16, '\x01');
    const Case cases[] = {
        {"2048 and a blank", riff({{"fmt ", fmt}, {"clm ", "<!>2048 10000000 wavetable"}}), 2048},
        {"8 is too small", riff({{"clm ", "<!>8"}}), std::nullopt},
        {"16 is enough", riff({{"clm ", "xx<!>16"}}), 16},
        {"no clm chunk", riff({{"fmt ", fmt}, {"data", "abcd"}}), std::nullopt},
        {"no marker", riff({{"clm ", "2048"}}), std::nullopt},
        {"no digits", riff({{"clm ", "<!> 2048"}}), std::nullopt},
        {"only the first clm counts", riff({{"clm ", "<!>8"}, {"clm ", "<!>2048"}}), std::nullopt},
        {"after an odd chunk's pad byte", riff({{"junk", "abc"}, {"clm ", "<!>1024"}}), 1024},
        {"a size past the end reads what is there", riff({{"clm ", "<!>4096"}}, 1000000), 4096},
        {"a marker cut by the chunk's end", riff({{"clm ", "<!"}, {"data", ">2048"}}),
         std::nullopt},
        {"a huge number saturates", riff({{"clm ", "<!>99999999999999999999999999"}}), 0xFFFFFFFFu},
        {"not RIFF", {'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, std::nullopt},
        {"too short", {'R', 'I', 'F', 'F'}, std::nullopt},
        {"empty", {}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(wav_frame_size(c.bytes), c.expected) << c.what;
    // A first chunk that claims 4 GB ends the walk without reading past the end.
    auto huge = riff({{"data", "ab"}, {"clm ", "<!>2048"}});
    huge[16] = huge[17] = huge[18] = huge[19] = 0xFF;
    EXPECT_EQ(wav_frame_size(huge), std::nullopt);
}

}  // namespace
