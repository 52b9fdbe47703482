// The decoder on WAV files whose INFO list claims sizes the file does not
// hold. FFmpeg's reader of the list allocates and zeroes each entry's
// claimed size before reading it, bounded only by the list's own size field:
// a 1.8 KB file claiming a 1.6 GB entry took 1.9 GB and 18 s to refuse.
// Each file is opened (and read to its end when it opens) in a child with a
// memory limit; what it took beyond what the process held before must stay
// small.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/memory_limit.hpp"
#include "common/test_env.hpp"
#include "core/decode.hpp"

namespace fs = std::filesystem;
using ks_core::decode::DecodeError;
using ks_core::decode::Decoder;

namespace {

void put32(std::string& s, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put16(std::string& s, std::uint16_t v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>(v >> 8));
}

std::string chunk(const char* tag, const std::string& body, std::uint32_t claimed) {
    std::string s(tag, 4);
    put32(s, claimed);
    s += body;
    if (body.size() % 2) s.push_back('\0');
    return s;
}
std::string chunk(const char* tag, const std::string& body) {
    return chunk(tag, body, static_cast<std::uint32_t>(body.size()));
}

// 8 kHz mono 16-bit PCM.
std::string fmt_chunk() {
    std::string f;
    put16(f, 1);
    put16(f, 1);
    put32(f, 8000);
    put32(f, 16000);
    put16(f, 2);
    put16(f, 16);
    return chunk("fmt ", f);
}

// An INFO list whose size field claims `list_claim` bytes, holding a real
// artist entry and then one whose size field claims `entry_claim` bytes
// followed by a few bytes of junk: the shape of what the fuzzer found.
std::string hostile_list(std::uint32_t list_claim, std::uint32_t entry_claim) {
    std::string body = "INFO" + chunk("IART", "Kestrune!");
    body += "ENTY";
    put32(body, entry_claim);
    for (int i = 0; i < 200; ++i) body.push_back(static_cast<char>(0x65 + i * 7));
    return chunk("LIST", body, list_claim);
}

std::string riff(const std::string& chunks) {
    std::string s = "RIFF";
    put32(s, static_cast<std::uint32_t>(4 + chunks.size()));
    return s + "WAVE" + chunks;
}

// `frames` frames of a quiet ramp.
std::string data_chunk(int frames) {
    std::string d;
    for (int i = 0; i < frames; ++i) put16(d, static_cast<std::uint16_t>((i % 200) * 10));
    return chunk("data", d);
}

std::uint64_t rss_now() {
    std::ifstream status("/proc/self/status");
    std::string key;
    std::uint64_t kb = 0;
    while (status >> key) {
        if (key == "VmRSS:") {
            status >> kb;
            return kb * 1024;
        }
        status.ignore(1 << 16, '\n');
    }
    return 0;
}

TEST(DecodeRiff, HugeInfoEntriesAreNeverAllocated) {
    ks_test::TempDir dir;
    constexpr std::uint32_t FOUND_LIST = 0xA700003A;   // 2.8 GB
    constexpr std::uint32_t FOUND_ENTRY = 1701245847;  // 1.6 GB
    constexpr std::uint32_t BELOW_THE_LIMIT = 400u << 20;
    struct Case {
        const char* name;
        std::string bytes;
        int frames;  // read to the end; -1: refused as unsupported
    };
    const Case cases[] = {
        // The fuzzer's find: no audio after the list.
        {"found.wav", riff(fmt_chunk() + hostile_list(FOUND_LIST, FOUND_ENTRY)), -1},
        // An entry the child could allocate within its limit.
        {"entry.wav", riff(fmt_chunk() + hostile_list(FOUND_LIST, BELOW_THE_LIMIT)), -1},
        // Near 4 GiB, the size FFmpeg takes for "no size".
        {"huge.wav", riff(fmt_chunk() + hostile_list(0xFFFFFFFE, 0xFFFFFF00)), -1},
        // After the audio the list costs nothing and the audio plays.
        {"tail.wav",
         riff(fmt_chunk() + data_chunk(8000) + hostile_list(FOUND_LIST, BELOW_THE_LIMIT)), 8000},
    };
    constexpr std::uint64_t LIMIT = 512ull << 20;
    constexpr std::uint64_t ALLOWED = 64ull << 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir / c.name;
        std::ofstream(file, std::ios::binary) << c.bytes;
        const std::uint64_t before = rss_now();
        const auto run = ks_test::with_memory_limit(LIMIT, [&] {
            auto d = Decoder::open(file);
            if (!d) return d.error().kind() == DecodeError::Kind::Unsupported ? 1 : 2;
            std::vector<float> out;
            int frames = 0;
            for (;;) {
                auto n = d->read(out, 4096);
                if (!n) return 3;
                if (*n == 0) break;
                frames += static_cast<int>(*n);
            }
            if (!d->seek(100)) return 4;
            return frames == c.frames ? 0 : 5;
        });
        EXPECT_FALSE(run.timed_out);
        EXPECT_EQ(run.status, c.frames < 0 ? 1 : 0) << "105: out of memory; signal " << run.signal;
        EXPECT_LT(run.peak_rss, before + ALLOWED);
    }
}

}  // namespace
