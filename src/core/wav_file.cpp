/*
 * Builds the whole file in memory: a 58-byte header, its numbers written low byte first, then the
 * samples.
 */
#include "core/wav_file.hpp"

#include <bit>

namespace ks_core::wav {

namespace {

void put(std::string& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

std::string float_stereo_bytes(std::span<const float> interleaved, std::uint32_t rate) {
    const std::uint64_t data_bytes = interleaved.size() * 4;
    std::string out;
    out.reserve(58 + data_bytes);
    out += "RIFF";
    // The RIFF size leaves out its own tag and size field: 58 - 8 = 50.
    put(out, static_cast<std::uint32_t>(50 + data_bytes), 4);
    out += "WAVEfmt ";
    put(out, 18, 4);
    put(out, 3, 2);  // IEEE float
    put(out, 2, 2);
    put(out, rate, 4);
    // Bytes a second: two channels of 4 bytes, so 48000 gives 384000.
    put(out, rate * 8, 4);
    put(out, 8, 2);
    put(out, 32, 2);
    put(out, 0, 2);
    out += "fact";
    put(out, 4, 4);
    // Counts frames, not single samples, hence the half.
    put(out, static_cast<std::uint32_t>(interleaved.size() / 2), 4);
    out += "data";
    put(out, static_cast<std::uint32_t>(data_bytes), 4);
    for (const float v : interleaved) put(out, std::bit_cast<std::uint32_t>(v), 4);
    return out;
}

}  // namespace ks_core::wav
