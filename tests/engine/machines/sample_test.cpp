// Samples: loading whole files (channels, the 120-second limit, files with
// no audio) and the wrapping four-point read.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "common/fixture_cache.hpp"
#include "common/memory_limit.hpp"
#include "common/test_env.hpp"
#include "engine/machines/sample.hpp"

namespace {

using namespace ks_engine::machines::sample;

float catmull_rom(float xm1, float x0, float x1, float x2, float t) {
    return x0 + 0.5f * t *
                    ((x1 - xm1) + t * ((2.0f * xm1 - 5.0f * x0 + 4.0f * x1 - x2) +
                                       t * (3.0f * (x0 - x1) + x2 - xm1)));
}

TEST(SampleRead, WrapsAroundTheEndAndHitsFramesExactly) {
    // Frame k: (k + 1, -(k + 1) x 10).
    std::vector<float> s;
    const int n = 6;
    for (int k = 0; k < n; ++k)
        s.push_back(static_cast<float>(k + 1)), s.push_back(-10.0f * (k + 1));
    struct Case {
        double position;
        int frame;
    };
    for (const Case c : {Case{0, 0}, {3, 3}, {5, 5}, {6, 0}, {13, 1}, {-1, 5}, {-6, 0}, {-7, 5}}) {
        const Frame f = sample_at(s, c.position);
        EXPECT_EQ(f.left, static_cast<float>(c.frame + 1)) << c.position;
        EXPECT_EQ(f.right, -10.0f * (c.frame + 1)) << c.position;
    }
    // n - 0.5 blends the last frame towards frame 0 through frames n-2, n-1, 0, 1.
    const Frame mid = sample_at(s, n - 0.5);
    EXPECT_FLOAT_EQ(mid.left, catmull_rom(5, 6, 1, 2, 0.5f));
    EXPECT_FLOAT_EQ(mid.right, catmull_rom(-50, -60, -10, -20, 0.5f));
    // A one-frame sample reads that frame anywhere; an empty one reads 0.
    const std::vector<float> one = {0.25f, -0.5f};
    for (const double p : {0.0, 0.3, 7.9, -2.2}) {
        EXPECT_FLOAT_EQ(sample_at(one, p).left, 0.25f);
        EXPECT_FLOAT_EQ(sample_at(one, p).right, -0.5f);
    }
    EXPECT_EQ(sample_at({}, 3.0).left, 0.0f);
    EXPECT_EQ(sample_at(std::vector<float>{1.0f}, 0.0).left, 0.0f);
    // Not a number reads frame 0 rather than outside the buffer.
    EXPECT_EQ(sample_at(s, std::nan("")).left, 1.0f);
}

std::filesystem::path fixture(const std::string& recipe, const std::string& ext) {
    auto f = ks_test::fixture(recipe, ext);
    if (!f) ADD_FAILURE() << f.error();
    return f.value_or(std::filesystem::path{});
}

TEST(SampleLoad, MonoFilesGoToBothSidesAndExtraChannelsAreDropped) {
    const auto mono =
        load_sample_file(fixture("sox -n -r 22050 -c 1 {out} synth 0.5 sine 300", "wav"));
    ASSERT_TRUE(mono) << mono.error();
    EXPECT_EQ(mono->rate, 22050u);
    EXPECT_EQ(mono->frames(), 11025u);
    for (std::size_t i = 0; i < mono->frames(); i += 97)
        EXPECT_EQ(mono->samples[2 * i], mono->samples[2 * i + 1]);
    // Six channels: sines of 100 Hz left, 200 Hz right, silence elsewhere.
    const auto six =
        load_sample_file(fixture("sox -n -r 48000 -c 6 {out} synth 0.25 sine 100 sine 200 sine 300 "
                                 "sine 400 sine 500 sine 600",
                                 "wav"));
    ASSERT_TRUE(six) << six.error();
    ASSERT_EQ(six->frames(), 12000u);
    // A quarter period of 100 Hz (120 frames) in, left is at its crest and
    // right at the end of its first half period (near 0).
    EXPECT_NEAR(six->samples[2 * 120], 1.0f, 0.01f);
    EXPECT_NEAR(six->samples[2 * 120 + 1], 0.0f, 0.01f);
}

TEST(SampleLoad, ExactlyOneHundredTwentySecondsLoadsAndOneFrameMoreIsRefused) {
    const auto exact = load_sample_file(
        fixture("sox -r 44100 -c 1 -n -b 8 {out} synth 5292000s square 50", "wav"));
    ASSERT_TRUE(exact) << exact.error();
    EXPECT_EQ(exact->frames(), 5292000u);
    const auto over = load_sample_file(
        fixture("sox -r 44100 -c 1 -n -b 8 {out} synth 5292001s square 50", "wav"));
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), "longer than 120 s");
    // A file that does not declare its length is refused while it is read.
    const auto mp3 =
        load_sample_file(fixture("ffmpeg -nostdin -loglevel error -f lavfi -i "
                                 "sine=frequency=100:sample_rate=8000:duration=121 "
                                 "-c:a libmp3lame -b:a 32k {out}",
                                 "mp3"));
    ASSERT_FALSE(mp3);
    EXPECT_EQ(mp3.error(), "longer than 120 s");
}

// The header of a WAV file of 8-bit mono frames at `rate`, `frames` long;
// the frames themselves follow as the file's zeros.
std::filesystem::path wav_of(const std::filesystem::path& file, std::uint32_t rate, std::uint32_t frames) {
    const auto le32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 24)};
    };
    const std::string header = "RIFF" + le32(36 + frames) + "WAVEfmt " + le32(16) +
                               std::string("\x01\x00\x01\x00", 4) + le32(rate) + le32(rate) +
                               std::string("\x01\x00\x08\x00", 4) + "data" + le32(frames);
    std::ofstream(file, std::ios::binary) << header;
    std::filesystem::resize_file(file, header.size() + frames);
    return file;
}

// The limit counts frames, at 192 kHz at most: a file that declares 10 MHz
// (50 MB of frames, 830 MB once decoded) is refused before it is read, yet
// a short one at that rate loads.
TEST(SampleLoad, TheLimitCountsFramesAtARateOfAtMost192KHz) {
    ks_test::TempDir dir;
    const auto fast = load_sample_file(wav_of(dir / "fast.wav", 10'000'000, 50'000'000));
    ASSERT_FALSE(fast);
    EXPECT_EQ(fast.error(), "longer than 2 s");
    const auto past = load_sample_file(wav_of(dir / "past.wav", 384'000, 120 * LIMIT_RATE + 1));
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error(), "longer than 60 s");
    const auto brief = load_sample_file(wav_of(dir / "brief.wav", 10'000'000, 1000));
    ASSERT_TRUE(brief) << brief.error();
    EXPECT_EQ(brief->rate, 10'000'000u);
    EXPECT_EQ(brief->frames(), 1000u);
}

// A load that can't have the memory for its samples ends with that reason.
TEST(SampleLoad, AFailedAllocationEndsTheLoadWithItsReason) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address checker stops at a failed allocation instead of failing it";
#else
    ks_test::TempDir dir;
    // 100 s at 192 kHz: 154 MB of samples.
    const auto file = wav_of(dir / "long.wav", 192'000, 100 * 192'000);
    const auto run = ks_test::with_memory_limit(64u << 20, [&] {
        const auto loaded = load_sample_file(file);
        return !loaded && loaded.error() == "not enough memory" ? 0 : 1;
    });
    EXPECT_EQ(run.status, 0);
#endif
}

TEST(SampleLoad, FilesWithoutAudioAndMissingFilesGiveTheirReasons) {
    ks_test::TempDir dir;
    // A WAV header with no data.
    const std::string header =
        std::string("RIFF") + std::string("\x24\x00\x00\x00", 4) + "WAVEfmt " +
        std::string("\x10\x00\x00\x00", 4) +
        std::string("\x01\x00\x01\x00\x44\xac\x00\x00\x88\x58\x01\x00\x02\x00\x10\x00", 16) +
        "data" + std::string("\x00\x00\x00\x00", 4);
    std::ofstream(dir / "empty.wav", std::ios::binary) << header;
    const auto empty = load_sample_file(dir / "empty.wav");
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), "no audio");
    const auto missing = load_sample_file(dir / "nothing here.wav");
    ASSERT_FALSE(missing);
    EXPECT_FALSE(missing.error().empty());
    std::ofstream(dir / "text.wav") << "not audio at all";
    EXPECT_FALSE(load_sample_file(dir / "text.wav"));
}

}  // namespace
