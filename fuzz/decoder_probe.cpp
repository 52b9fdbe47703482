// Fuzz target: the decoder's probing and first reads on any file. The first
// byte picks the name's extension (FFmpeg's hint), the rest is the file; it
// is opened, and when it opens, read a little, seeked into and read again.
// Nothing crashes, and an opened file gives finite samples at a rate that is
// not 0.
// KS_FUZZ_LINK: ks_core

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/decode.hpp"
#include "run_folder.hpp"

namespace {

constexpr std::array<const char*, 14> EXTENSIONS{".mp3", ".flac", ".m4a", ".ogg", ".opus",
                                                 ".wav", ".aiff", ".aac", ".mka", ".webm",
                                                 ".wv",  ".ac3",  ".caf", ""};

const std::filesystem::path& folder() {
    static const ks_fuzz::RunFolder dir("ks-decode-fuzz-");
    return dir.path();
}

void read_some(ks_core::decode::Decoder& d) {
    std::vector<float> out;
    for (int i = 0; i < 4; ++i) {
        auto n = d.read(out, 4096);
        if (!n || *n == 0) break;
    }
    for (const float s : out)
        if (!std::isfinite(s)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::filesystem::path file = folder() / (std::string("audio") + EXTENSIONS[data[0] % EXTENSIONS.size()]);
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
    }
    auto d = ks_core::decode::Decoder::open(file);
    if (d) {
        if (d->sample_rate() == 0) __builtin_trap();
        read_some(*d);
        if (d->seek(d->sample_rate() / 2)) read_some(*d);
    }
    std::error_code ec;
    std::filesystem::remove(file, ec);
    return 0;
}
