// The files the rack and the sounds name, decoded on the loader's threads:
// only regular files of a bounded size are read (a device, a pipe or a
// huge file is refused at once), a wavetable's frame size comes from its
// "clm " chunk found through the chunk headers, a sample's overview has 160
// peaks.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>

#include "app/machines/assets.hpp"
#include "common/shell.hpp"
#include "common/test_env.hpp"
#include "engine/machines/wavetable.hpp"
#include "wav_bytes.hpp"

namespace {

namespace km = kestruneplayer::machines;
namespace fs = std::filesystem;
namespace sample = ks_engine::machines::sample;
using ks_test::wav_bytes;

TEST(SampleOverview, HundredFramesGiveHundredSixtyPeaks) {
    sample::Sample s;
    s.rate = 48000;
    for (int f = 0; f < 100; ++f) {
        s.samples.push_back(f == 10 ? -3.0f : 0.01f * static_cast<float>(f % 10));
        s.samples.push_back(f == 50 ? std::nanf("") : 0.0f);
    }
    const auto o = km::sample_overview(s);
    ASSERT_EQ(o.size(), 160u);
    // Each bucket holds one frame at least: frame 10 covers buckets 16 and
    // 17 (160 x 10 / 100 to 160 x 11 / 100), and is louder than 1.0.
    EXPECT_EQ(o[16], 1.0f);
    EXPECT_EQ(o[17], 1.0f);
    EXPECT_FLOAT_EQ(o[0], 0.0f);
    EXPECT_FLOAT_EQ(o[159], 0.09f);
    for (float v : o) EXPECT_TRUE(v >= 0.0f && v <= 1.0f);  // NaN ignored
    EXPECT_EQ(km::sample_overview(sample::Sample{}).size(), 160u);
}

TEST(Wavetables, TheFrameSizeComesFromTheClmChunkElse2048) {
    const ks_test::TempDir dir("ks-wavetables");
    const std::string clm = "<!>1024 00000000 wavetable";
    const auto write = [&](const char* name, const std::string& bytes) {
        ks_test::write_file(dir.path() / name, bytes);
        return dir.path() / name;
    };
    const auto with = write("with.wav", wav_bytes(8192, &clm));
    const auto after = write("after.wav", wav_bytes(8192, &clm, true));
    const auto without = write("without.wav", wav_bytes(8192, nullptr));
    EXPECT_EQ(km::declared_frame_size(with), 1024u);
    EXPECT_EQ(km::declared_frame_size(after), 1024u);
    EXPECT_FALSE(km::declared_frame_size(without));
    const std::string tiny = "<!>8";
    EXPECT_FALSE(km::declared_frame_size(write("tiny.wav", wav_bytes(64, &tiny))));
    EXPECT_FALSE(km::declared_frame_size(write("text.wav", "not a riff at all")));
    auto a = km::load_wavetable_file(with);
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ((*a)->frames(), 8u);
    auto b = km::load_wavetable_file(without);
    ASSERT_TRUE(b) << b.error();
    EXPECT_EQ((*b)->frames(), 4u);
    auto short_one = km::load_wavetable_file(write("short.wav", wav_bytes(5, nullptr)));
    ASSERT_FALSE(short_one);
    EXPECT_EQ(short_one.error(), "too short");
}

// A device, a pipe with no writer and a 10 GB file are refused at once.
TEST(AudioFiles, OnlyRegularFilesOfABoundedSizeAreRead) {
    const ks_test::TempDir dir("ks-audio-files");
    const fs::path fifo = dir.path() / "pipe.wav";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path huge = dir.path() / "huge.wav";
    {
        std::ofstream f(huge, std::ios::binary);
    }
    ASSERT_EQ(::truncate(huge.c_str(), std::int64_t{10} << 30), 0);
    struct Row {
        fs::path path;
        const char* why;
    };
    const Row rows[] = {{"/dev/zero", "it is not a regular file"},
                        {fifo, "it is not a regular file"},
                        {huge, "it is larger than 1 GB"},
                        {dir.path(), "it is a folder"},
                        {dir.path() / "missing.wav", "No such file or directory"}};
    const auto start = std::chrono::steady_clock::now();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.path.string());
        auto decoded = km::read_audio_file(r.path);
        ASSERT_FALSE(decoded);
        EXPECT_EQ(decoded.error(), r.why);
        EXPECT_FALSE(km::load_wavetable_file(r.path));
        EXPECT_FALSE(km::declared_frame_size(r.path));
    }
    // Refused without reading: a hang would never come back at all.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

}  // namespace
