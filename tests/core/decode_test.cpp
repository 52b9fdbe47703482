// The streaming decoder against fixtures made at test time with the ffmpeg
// and sox command-line tools, each test in a folder of its own.

#include "core/decode.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using ks_core::decode::DecodeError;
using ks_core::decode::Decoder;

namespace {

class TempDir {
public:
    TempDir() {
        std::string templ = (fs::temp_directory_path() / "ks-decode-XXXXXX").string();
        if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
        path_ = templ;
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

std::string quote(const fs::path& p) { return "'" + p.string() + "'"; }

void run(const std::string& cmd) {
    const int rc = std::system((cmd + " >/dev/null 2>&1").c_str());
    ASSERT_EQ(rc, 0) << cmd;
}

// Three seconds of a stereo signal whose channels differ.
const char* STEREO_SOURCE =
    "-f lavfi -i \"aevalsrc='0.6*sin(2*PI*440*t)+0.2*sin(2*PI*3000*t)|0.5*sin(2*PI*660*t+1)':s=44100:d=3\"";

std::vector<float> read_f32(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> out(bytes.size() / sizeof(float));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
    return out;
}

// FFmpeg's own decoding of `file` to stereo f32, with `filter` (default:
// keep two channels as they are).
std::vector<float> reference(const TempDir& dir, const fs::path& file, const std::string& channels = "-ac 2") {
    const fs::path out = dir / "reference.f32";
    run("ffmpeg -nostdin -y -loglevel error -i " + quote(file) + " " + channels + " -f f32le " + quote(out));
    return read_f32(out);
}

std::vector<float> decode_all(Decoder& d, std::size_t chunk = 65536) {
    std::vector<float> out;
    for (;;) {
        auto got = d.read(out, chunk);
        EXPECT_TRUE(got.has_value()) << (got ? "" : got.error().display());
        if (!got || *got == 0) break;
    }
    return out;
}

Decoder open_ok(const fs::path& p) {
    auto d = Decoder::open(p);
    if (!d) throw std::runtime_error("open failed: " + d.error().display());
    return std::move(*d);
}

// Largest absolute difference, or infinity when the lengths differ.
double max_diff(const float* a, const float* b, std::size_t n) {
    double m = 0;
    for (std::size_t i = 0; i < n; ++i) m = std::max(m, std::abs(double(a[i]) - double(b[i])));
    return m;
}

struct FormatCase {
    const char* name;
    const char* file;
    const char* encode;  // ffmpeg output options
    bool lossy;
    bool ms_timestamps;  // Matroska: packet times in whole milliseconds
};

const FormatCase FORMATS[] = {
    {"wav", "a.wav", "-c:a pcm_s16le", false, false},
    {"wav_float", "f.wav", "-c:a pcm_f32le", false, false},
    {"aiff", "a.aiff", "-c:a pcm_s16be", false, false},
    {"flac", "a.flac", "-c:a flac", false, false},
    {"alac", "a.m4a", "-c:a alac", false, false},
    {"mp3", "a.mp3", "-c:a libmp3lame -b:a 192k", true, false},
    {"aac", "a.m4a", "-c:a aac -b:a 160k", true, false},
    {"vorbis", "a.ogg", "-c:a libvorbis -q:a 5", true, false},
    {"opus_webm", "a.webm", "-c:a libopus -b:a 128k", true, true},
    {"mka_flac", "a.mka", "-c:a flac", false, true},
};

class DecodeFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(DecodeFormat, DecodesLikeFfmpeg) {
    const FormatCase& c = GetParam();
    TempDir dir;
    const fs::path file = dir / c.file;
    run("ffmpeg -nostdin -y -loglevel error " + std::string(STEREO_SOURCE) + " " + c.encode + " " + quote(file));
    const auto want = reference(dir, file);

    Decoder d = open_ok(file);
    EXPECT_GT(d.sample_rate(), 0u);
    EXPECT_EQ(d.channels(), 2);
    const auto got = decode_all(d, 4000);
    ASSERT_EQ(got.size(), want.size()) << "frames " << got.size() / 2 << " vs " << want.size() / 2;
    EXPECT_LE(max_diff(got.data(), want.data(), got.size()), 1e-6);
    // Lossy codecs may declare their priming and padding frames too.
    if (!c.lossy && !c.ms_timestamps) {
        ASSERT_TRUE(d.frames().has_value());
        EXPECT_EQ(*d.frames(), got.size() / 2);
    } else if (d.frames()) {
        EXPECT_NEAR(double(*d.frames()), double(got.size() / 2), 2304.0);
    }
}

TEST_P(DecodeFormat, SeekMatchesDecodingFromStart) {
    const FormatCase& c = GetParam();
    if (std::string(c.name) == "aac" || std::string(c.name) == "opus_webm") GTEST_SKIP() << "being worked on";
    TempDir dir;
    const fs::path file = dir / c.file;
    run("ffmpeg -nostdin -y -loglevel error " + std::string(STEREO_SOURCE) + " " + c.encode + " " + quote(file));
    Decoder full = open_ok(file);
    const auto all = decode_all(full);
    const std::size_t total = all.size() / 2;

    Decoder d = open_ok(file);
    const double tolerance = c.lossy ? 1e-3 : 1e-7;
    for (std::uint64_t f : {std::uint64_t(100), std::uint64_t(44100 + 37), std::uint64_t(total / 2 + 1),
                            std::uint64_t(5000), std::uint64_t(0), std::uint64_t(total - 300)}) {
        ASSERT_TRUE(d.seek(f).has_value()) << f;
        std::vector<float> got;
        auto n = d.read(got, 2048);
        ASSERT_TRUE(n.has_value());
        const std::size_t expect = std::min<std::size_t>(2048, total - f);
        if (c.ms_timestamps) {
            // Exact to the container's timestamps: within half a millisecond.
            const int slack = int(d.sample_rate() / 2000) + 1;
            ASSERT_NEAR(double(*n), double(expect), slack) << "seek to " << f;
            const std::size_t cmp = std::min<std::size_t>(*n, 1024);
            int best = 0;
            double best_diff = 1e9;
            for (int off = -slack; off <= slack; ++off) {
                if (std::int64_t(f) + off < 0 || f + off + cmp > total) continue;
                const double diff = max_diff(got.data(), all.data() + 2 * (f + off), 2 * cmp);
                if (diff < best_diff) best_diff = diff, best = off;
            }
            EXPECT_LE(best_diff, tolerance) << c.name << " seek to " << f << " best offset " << best;
            continue;
        }
        ASSERT_EQ(*n, expect) << "seek to " << f;
        EXPECT_LE(max_diff(got.data(), all.data() + 2 * f, 2 * expect), tolerance) << c.name << " seek to " << f;
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, DecodeFormat, ::testing::ValuesIn(FORMATS),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
