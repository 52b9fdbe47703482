// The streaming decoder against fixtures made at test time with the ffmpeg
// and sox command-line tools. They are made once into the fixture cache and
// read there; a test that changes a file works on a copy in a folder of its own.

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

#include "common/fixture_cache.hpp"
#include "common/memory_limit.hpp"
#include "common/test_env.hpp"

namespace fs = std::filesystem;
using ks_core::decode::DecodeError;
using ks_core::decode::Decoder;

namespace {

using ks_test::TempDir;

// Three seconds of a stereo signal whose channels differ.
const char* STEREO_SOURCE =
    "-f lavfi -i \"aevalsrc='0.6*sin(2*PI*440*t)+0.2*sin(2*PI*3000*t)|0.5*sin(2*PI*660*t+1)':s=44100:d=3\"";

// The same with gliding pitches, so that no stretch of it repeats: audio
// from the wrong place never matches.
const char* GLIDING_SOURCE =
    "-f lavfi -i "
    "\"aevalsrc='0.5*sin(2*PI*(200+150*t)*t)+0.1*sin(2*PI*(2500+300*t)*t)|0.5*sin(2*PI*(660-50*t)*t+1)':s=44100:d=3\"";

std::string quote(const fs::path& p) { return ks_test::sh_quote(p.string()); }

// The file `recipe` makes ({out} stands for it), from the fixture cache: read it, never change it.
fs::path made(const std::string& recipe, const std::string& ext) {
    auto file = ks_test::fixture(recipe, ext);
    if (!file) throw std::runtime_error(file.error());
    return *file;
}

// A file of the three-second stereo signal above, written by ffmpeg with
// `options` (codec options, or the output format and redirection).
fs::path stereo(const std::string& options, const std::string& ext) {
    return made("ffmpeg -nostdin -y -loglevel error " + std::string(STEREO_SOURCE) + " " + options + " {out}",
                ext);
}

// The same for the gliding signal.
fs::path gliding(const std::string& options, const std::string& ext) {
    return made("ffmpeg -nostdin -y -loglevel error " + std::string(GLIDING_SOURCE) + " " + options + " {out}",
                ext);
}

std::string extension_of(const char* name) { return fs::path(name).extension().string().substr(1); }

std::vector<float> read_f32(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> out(bytes.size() / sizeof(float));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
    return out;
}

// FFmpeg's own decoding of the cached `file` to stereo f32, with `channels`
// (default: keep two channels as they are).
std::vector<float> reference(const fs::path& file, const std::string& channels = "-ac 2") {
    return read_f32(
        made("ffmpeg -nostdin -y -loglevel error -i " + quote(file) + " " + channels + " -f f32le {out}", "f32"));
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
    const char* encode;     // ffmpeg output options
    bool lossy;
    bool declares_length;  // the file states its length to the frame
};

const FormatCase FORMATS[] = {
    {"wav", "a.wav", "-c:a pcm_s16le", false, true},
    {"wav_float", "f.wav", "-c:a pcm_f32le", false, true},
    {"aiff", "a.aiff", "-c:a pcm_s16be", false, true},
    {"flac", "a.flac", "-c:a flac", false, true},
    {"alac", "a.m4a", "-c:a alac", false, true},
    {"mp3", "a.mp3", "-c:a libmp3lame -b:a 192k", true, true},
    {"aac", "a.m4a", "-c:a aac -b:a 160k", true, true},
    {"vorbis", "a.ogg", "-c:a libvorbis -q:a 5", true, true},
    {"opus_ogg", "a.opus", "-c:a libopus -b:a 128k", true, true},
    // Matroska counts time in milliseconds.
    {"opus_webm", "a.webm", "-c:a libopus -b:a 128k", true, false},
    {"mka_flac", "a.mka", "-c:a flac", false, true},
    {"mka_aac", "a.mka", "-c:a aac -b:a 160k", true, false},
};

class DecodeFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(DecodeFormat, DecodesLikeFfmpeg) {
    const FormatCase& c = GetParam();
    const fs::path file = stereo(c.encode, extension_of(c.file));
    const auto want = reference(file);

    Decoder d = open_ok(file);
    EXPECT_GT(d.sample_rate(), 0u);
    EXPECT_EQ(d.channels(), 2);
    const auto got = decode_all(d, 4000);
    ASSERT_EQ(got.size(), want.size()) << "frames " << got.size() / 2 << " vs " << want.size() / 2;
    EXPECT_LE(max_diff(got.data(), want.data(), got.size()), 1e-6);
    // A declared length is the length delivered, priming and padding that
    // the codec trims or keeps included.
    if (c.declares_length) {
        EXPECT_TRUE(d.frames().has_value());
    }
    if (d.frames()) {
        EXPECT_EQ(*d.frames(), got.size() / 2);
    }
}

TEST_P(DecodeFormat, SeekMatchesDecodingFromStart) {
    const FormatCase& c = GetParam();
    const fs::path file = gliding(c.encode, extension_of(c.file));
    Decoder full = open_ok(file);
    const auto all = decode_all(full);
    const std::size_t total = all.size() / 2;
    ASSERT_GT(total, 100000u);

    // Seeks on a fresh decoder, and on one that has read to the end (some
    // demuxers keep state from the last page they met).
    Decoder fresh = open_ok(file);
    const double tolerance = c.lossy ? 1e-4 : 1e-7;
    for (Decoder* d : {&fresh, &full}) {
        SCOPED_TRACE(d == &fresh ? "fresh decoder" : "after reading to the end");
        for (std::uint64_t f : {std::uint64_t(100), std::uint64_t(44100 + 37), std::uint64_t(total / 2 + 1),
                                std::uint64_t(5000), std::uint64_t(0), std::uint64_t(total - 300),
                                std::uint64_t(total - 1), std::uint64_t(total), std::uint64_t(total + 1000)}) {
            ASSERT_TRUE(d->seek(f).has_value()) << f;
            std::vector<float> got;
            auto n = d->read(got, 2048);
            ASSERT_TRUE(n.has_value());
            const std::size_t expect = f < total ? std::min<std::size_t>(2048, total - f) : 0;
            ASSERT_EQ(*n, expect) << c.name << " seek to " << f;
            EXPECT_LE(max_diff(got.data(), all.data() + 2 * f, 2 * expect), tolerance)
                << c.name << " seek to " << f;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, DecodeFormat, ::testing::ValuesIn(FORMATS),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Decode, MonoIsDoubledAndSixChannelsKeepTheFirstTwo) {
    struct Case {
        const char* file;
        const char* source;
        const char* pan;
        std::uint16_t channels;
    } cases[] = {
        {"mono.wav", "-f lavfi -i \"sine=frequency=440:sample_rate=22050:duration=1\" -c:a pcm_s16le",
         "pan=stereo|c0=c0|c1=c0", 1},
        {"mono.mp3", "-f lavfi -i \"sine=frequency=440:sample_rate=22050:duration=1\" -c:a libmp3lame",
         "pan=stereo|c0=c0|c1=c0", 1},
        {"six.flac",
         "-f lavfi -i \"aevalsrc='0.1*sin(2*PI*100*t)|0.2*sin(2*PI*200*t)|0.3*sin(2*PI*300*t)|"
         "0.4*sin(2*PI*400*t)|0.5*sin(2*PI*500*t)|0.6*sin(2*PI*600*t)':s=48000:d=1:c=5.1\" -c:a flac",
         "pan=stereo|c0=c0|c1=c1", 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path file =
            made("ffmpeg -nostdin -y -loglevel error " + std::string(c.source) + " {out}", extension_of(c.file));
        const auto want = reference(file, std::string("-af \"") + c.pan + "\"");
        Decoder d = open_ok(file);
        EXPECT_EQ(d.channels(), c.channels);
        const auto got = decode_all(d);
        ASSERT_EQ(got.size(), want.size());
        EXPECT_LE(max_diff(got.data(), want.data(), got.size()), 1e-6);
        if (c.channels == 1) {
            for (std::size_t i = 0; i < got.size(); i += 2) ASSERT_EQ(got[i], got[i + 1]);
        }
    }
}

TEST(Decode, ChunksOfAnySize) {
    const fs::path file = made("sox -r 44100 -n -c 2 -b 16 {out} synth 10000s sine 440 sine 550 vol 0.5", "wav");
    Decoder d = open_ok(file);
    ASSERT_EQ(d.frames(), std::optional<std::uint64_t>(10000));

    std::vector<float> out{7.0f};  // reading appends, never clears
    auto zero = d.read(out, 0);
    ASSERT_TRUE(zero.has_value());
    EXPECT_EQ(*zero, 0u);
    EXPECT_EQ(out.size(), 1u);

    std::vector<std::size_t> counts;
    for (int i = 0; i < 4; ++i) counts.push_back(d.read(out, 4096).value());
    EXPECT_EQ(counts, (std::vector<std::size_t>{4096, 4096, 1808, 0}));
    EXPECT_EQ(out.size(), 1 + 2 * 10000u);
    EXPECT_EQ(out[0], 7.0f);
    EXPECT_EQ(d.read(out, 1).value(), 0u);  // the end stays the end

    // Small odd chunks give the same samples; the end is usable for seeking.
    ASSERT_TRUE(d.seek(0).has_value());
    std::vector<float> small;
    while (d.read(small, 37).value() > 0) {
    }
    ASSERT_EQ(small.size(), 2 * 10000u);
    EXPECT_TRUE(std::equal(small.begin(), small.end(), out.begin() + 1));

    // read_into fills caller memory the same way.
    ASSERT_TRUE(d.seek(9000).has_value());
    std::vector<float> block(2 * 4096, -1.0f);
    EXPECT_EQ(d.read_into(block).value(), 1000u);
    EXPECT_TRUE(std::equal(block.begin(), block.begin() + 2000, out.begin() + 1 + 2 * 9000));
}

TEST(Decode, FilesWithoutADeclaredLengthReadToTheirEnd) {
    // A WAV written to a pipe carries no data size; an MP3 without its
    // information frame and a raw AAC stream only let FFmpeg guess a length.
    struct Case {
        const char* file;
        std::string make;
    } cases[] = {
        {"piped.wav", "-f wav - >"},
        {"bare.mp3", "-c:a libmp3lame -write_xing 0"},
        {"raw.aac", "-c:a aac"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path file = stereo(c.make, extension_of(c.file));
        Decoder d = open_ok(file);
        EXPECT_EQ(d.frames(), std::nullopt);
        const auto want = reference(file);
        const auto got = decode_all(d);
        ASSERT_EQ(got.size(), want.size());
        EXPECT_LE(max_diff(got.data(), want.data(), got.size()), 1e-6);
        ASSERT_TRUE(d.seek(50000).has_value());
        std::vector<float> part;
        ASSERT_EQ(d.read(part, 1000).value(), 1000u);
        EXPECT_LE(max_diff(part.data(), got.data() + 2 * 50000, part.size()), 1e-4);
    }
}

TEST(Decode, SeekPastTheEndReadsNothing) {
    const fs::path file = made("sox -r 44100 -n -c 2 {out} synth 5000s sine 440 vol 0.5", "flac");
    Decoder d = open_ok(file);
    auto s = d.seek(1'000'000);
    if (s) {
        std::vector<float> out;
        EXPECT_EQ(d.read(out, 4096).value(), 0u);
    } else {
        EXPECT_EQ(s.error().kind(), DecodeError::Kind::Decode);
    }
    ASSERT_TRUE(d.seek(4990).has_value());
    std::vector<float> out;
    EXPECT_EQ(d.read(out, 4096).value(), 10u);
}

TEST(Decode, TruncatedFilesEndCleanly) {
    TempDir dir;
    for (const char* name : {"cut.wav", "cut.flac", "cut.mp3", "cut.m4a", "cut.ogg"}) {
        SCOPED_TRACE(name);
        const fs::path source = stereo("", extension_of(name));
        Decoder whole = open_ok(source);
        const auto all = decode_all(whole);
        const fs::path file = dir / name;
        fs::copy_file(source, file);
        fs::resize_file(file, fs::file_size(file) * 6 / 10);

        auto d = Decoder::open(file);
        if (!d) {
            // A container whose index sits at its end cannot be opened cut.
            EXPECT_EQ(d.error().kind(), DecodeError::Kind::Unsupported) << d.error().display();
            continue;
        }
        std::vector<float> got;
        for (;;) {
            auto n = d->read(got, 4096);
            ASSERT_TRUE(n.has_value()) << n.error().display();
            if (*n == 0) break;
        }
        EXPECT_GT(got.size(), all.size() / 3);
        EXPECT_LT(got.size(), all.size());
        if (std::string(name) == "cut.wav") {
            EXPECT_EQ(max_diff(got.data(), all.data(), got.size()), 0.0);
        }
    }
}

TEST(Decode, DamagedPacketInTheMiddleIsSkipped) {
    TempDir dir;
    const fs::path source = stereo("-c:a libmp3lame", "mp3");
    Decoder whole = open_ok(source);
    const auto all = decode_all(whole);
    const fs::path file = dir / "damaged.mp3";
    fs::copy_file(source, file);
    {
        std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(fs::file_size(file) / 2));
        const std::string junk(700, '\x5a');
        f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    }
    Decoder d = open_ok(file);
    const auto got = decode_all(d);
    EXPECT_GT(got.size(), all.size() * 9 / 10);
    EXPECT_LE(got.size(), all.size());
    // The audio after the damage is delivered as it was, moved earlier by
    // the packets lost (the decoder's end trimming may cut the very end).
    const std::size_t len = 2 * 8192;
    const std::size_t at = got.size() - 2 * 20000;
    double best = 1e9;
    for (std::size_t lost = 0; lost <= 8 * 1152; ++lost)
        best = std::min(best, max_diff(got.data() + at, all.data() + at + 2 * lost, len));
    EXPECT_LE(best, 1e-6);
}

// Overwrites `runs` stretches of `len` pseudo-random bytes in the middle
// half of `file`.
void damage(const fs::path& file, int runs, std::size_t len, std::uint32_t seed) {
    const std::size_t size = fs::file_size(file);
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    std::uint32_t x = seed;
    auto next = [&] {
        x = x * 1664525u + 1013904223u;
        return x >> 8;
    };
    for (int r = 0; r < runs; ++r) {
        f.seekp(static_cast<std::streamoff>(size / 4 + next() % (size / 2)));
        for (std::size_t i = 0; i < len; ++i) f.put(static_cast<char>(next()));
    }
}

TEST(Decode, DamagedAacPacketsAreSkipped) {
    // The AAC decoder reports some damage with codes other than "invalid
    // data" (seeds 2, 18 and 21 of this set once stopped decoding with
    // "Operation not permitted"); every one of them drops the packet and
    // decoding goes on.
    TempDir dir;
    const fs::path source = stereo("-c:a aac -b:a 160k", "m4a");
    Decoder whole = open_ok(source);
    const std::size_t total = decode_all(whole).size() / 2;
    for (std::uint32_t seed = 1; seed <= 24; ++seed) {
        SCOPED_TRACE(seed);
        const fs::path file = dir / "damaged.m4a";
        fs::copy_file(source, file, fs::copy_options::overwrite_existing);
        damage(file, 3, 200, seed);
        Decoder d = open_ok(file);
        std::vector<float> got;
        for (;;) {
            auto n = d.read(got, 65536);
            ASSERT_TRUE(n.has_value()) << n.error().display();
            if (*n == 0) break;
        }
        // At most the packets hit by the three stretches are lost.
        EXPECT_GE(got.size() / 2, total - 3 * 3 * 1024);
        EXPECT_LE(got.size() / 2, total);
    }
}

TEST(Decode, NamesWithoutExtensionAreProbed) {
    TempDir dir;
    const fs::path source = stereo("-t 1", "flac");
    Decoder original = open_ok(source);
    const auto want = decode_all(original);
    // No extension, a name whose only dot leads, and a misleading extension.
    for (const char* name : {"track", ".wav", "misnamed.mp3"}) {
        SCOPED_TRACE(name);
        fs::copy_file(source, dir / name);
        Decoder d = open_ok(dir / name);
        EXPECT_EQ(decode_all(d), want);
    }
}

TEST(Decode, BadFilesGiveTheirErrorTexts) {
    TempDir dir;
    const fs::path missing = dir / "missing.mp3";
    const fs::path empty = dir / "empty.mp3";
    const fs::path garbage = dir / "garbage.mp3";
    const fs::path garbage_plain = dir / "garbage";
    const fs::path text = dir / "notes.wav";
    std::ofstream(empty, std::ios::binary).flush();
    {
        std::ofstream g(garbage, std::ios::binary);
        std::uint32_t x = 12345;
        for (int i = 0; i < 20000; ++i) {
            x = x * 1664525u + 1013904223u;
            g.put(static_cast<char>(x >> 24));
        }
    }
    fs::copy_file(garbage, garbage_plain);
    std::ofstream(text) << "just some words, no audio at all\n";

    auto m = Decoder::open(missing);
    ASSERT_FALSE(m.has_value());
    EXPECT_EQ(m.error().kind(), DecodeError::Kind::Open);
    EXPECT_EQ(m.error().display(), "cannot open the file: No such file or directory");

    auto folder = Decoder::open(dir.path());
    ASSERT_FALSE(folder.has_value());
    EXPECT_EQ(folder.error().kind(), DecodeError::Kind::Open);

    for (const fs::path& p : {empty, garbage, garbage_plain, text}) {
        SCOPED_TRACE(p.filename().string());
        auto d = Decoder::open(p);
        if (d) {
            // A probe may accept anything that looks remotely like its
            // format; then reading must still end without harm.
            std::vector<float> out;
            for (int i = 0; i < 1000; ++i) {
                auto n = d->read(out, 4096);
                if (!n || *n == 0) break;
            }
            continue;
        }
        EXPECT_EQ(d.error().kind(), DecodeError::Kind::Unsupported);
        EXPECT_EQ(d.error().display().rfind("unsupported or corrupt audio: ", 0), 0u) << d.error().display();
        EXPECT_FALSE(d.error().why().empty());
    }
}

// Files of zeros (sparse: they take no disk space) and of junk are probed
// within bounds: each is opened, and read to its end when it opens, in a
// child that may take at most 256 MiB more address space than it started
// with. Before, a 2 GB file of zeros named .mp3 was read and held whole
// before "no audio track".
TEST(Decode, HostileFilesAreRefusedInBoundedMemory) {
    TempDir dir;
    const auto zeros = [&](const char* name, std::uintmax_t size) {
        std::ofstream(dir / name, std::ios::binary).flush();
        fs::resize_file(dir / name, size);
        return dir / name;
    };
    // A real song followed by a gigabyte of zeros: the song plays, the
    // zeros end it.
    const fs::path tail = dir / "tail.mp3";
    fs::copy_file(stereo("-c:a libmp3lame -b:a 192k", "mp3"), tail);
    fs::resize_file(tail, 1ull << 30);
    {
        std::ofstream junk(dir / "junk.mp3", std::ios::binary);
        std::uint32_t x = 7;
        for (int i = 0; i < 64 << 20; ++i) {
            x = x * 1664525u + 1013904223u;
            junk.put(static_cast<char>(x >> 24));
        }
    }
    struct Case {
        fs::path file;
        bool opens;
        const char* why;  // the error's reason when it does not
    };
    const Case cases[] = {
        {zeros("zeros.mp3", 2ull << 30), false, "no audio track"},
        {zeros("zeros.aac", 1ull << 30), false, nullptr},
        {zeros("zeros.flac", 1ull << 30), false, nullptr},
        {zeros("zeros", 1ull << 30), false, nullptr},
        {dir / "junk.mp3", false, nullptr},
        {tail, true, nullptr},
    };
    constexpr std::uint64_t LIMIT = 256ull << 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.filename().string());
        const auto run = ks_test::with_memory_limit(LIMIT, [&] {
            auto d = Decoder::open(c.file);
            if (!d) {
                if (d.error().kind() != DecodeError::Kind::Unsupported) return 2;
                if (c.why && d.error().why() != c.why) return 3;
                return 1;
            }
            std::vector<float> out;
            std::size_t frames = 0;
            for (;;) {
                out.clear();
                auto n = d->read(out, 65536);
                if (!n || *n == 0) break;
                frames += *n;
            }
            // Three seconds, and not a gigabyte of silence after them.
            return frames >= 3 * 44100 && frames < 4 * 44100 ? 0 : 4;
        });
        EXPECT_FALSE(run.timed_out);
        EXPECT_EQ(run.status, c.opens ? 0 : 1) << "105: out of memory; signal " << run.signal;
        EXPECT_LT(run.peak_rss, LIMIT);
    }
}

TEST(Decode, NeverOpensFilesNamedInsideTheFile) {
    TempDir dir;
    // FFmpeg's own tools follow this playlist to the segment beside it.
    const auto segment = ks_test::fixture_copy("ffmpeg -nostdin -y -loglevel error -f lavfi -i sine=d=2 -c:a aac -f adts {out}",
                                               dir / "seg.aac");
    ASSERT_TRUE(segment.has_value()) << segment.error();
    std::ofstream(dir / "list.m3u8") << "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\n"
                                     << (dir / "seg.aac").string() << "\n#EXT-X-ENDLIST\n";
    auto d = Decoder::open(dir / "list.m3u8");
    ASSERT_FALSE(d.has_value());
    EXPECT_EQ(d.error().kind(), DecodeError::Kind::Unsupported);
}

TEST(Decode, ErrorTexts) {
    EXPECT_EQ(DecodeError::open(std::make_error_code(std::errc::permission_denied)).display(),
              "cannot open the file: Permission denied");
    EXPECT_EQ(DecodeError::unsupported("no audio track").display(), "unsupported or corrupt audio: no audio track");
    EXPECT_EQ(DecodeError::decode("Invalid data found when processing input").display(),
              "decoding failed: Invalid data found when processing input");
}

}  // namespace
