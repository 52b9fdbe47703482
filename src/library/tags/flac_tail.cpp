#include "library/tags/flac_tail.hpp"

#include <array>
#include <cstddef>
#include <optional>

namespace ks_library::tags {

namespace {

struct FrameHeader {
    bool variable = false;     // the coded number is a sample number, not a frame number
    std::uint64_t number = 0;  // frame number (fixed block size) or first sample (variable)
    std::uint32_t block = 0;   // samples in this frame
};

constexpr std::array<std::uint8_t, 256> crc8_table = [] {
    std::array<std::uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
        auto c = static_cast<std::uint8_t>(i);
        for (int b = 0; b < 8; ++b) c = static_cast<std::uint8_t>((c & 0x80) ? (c << 1) ^ 0x07 : c << 1);
        t[static_cast<std::size_t>(i)] = c;
    }
    return t;
}();

// The frame header starting at `at`, when the bytes there are one: the
// sync code, no reserved values, and a matching CRC-8.
std::optional<FrameHeader> header_at(std::span<const std::uint8_t> d, std::size_t at) {
    const std::size_t n = d.size();
    if (at + 6 > n) return std::nullopt;
    const auto* p = d.data() + at;
    if (p[0] != 0xFF || (p[1] & 0xFE) != 0xF8) return std::nullopt;
    FrameHeader h;
    h.variable = (p[1] & 0x01) != 0;
    const unsigned block_code = p[2] >> 4;
    const unsigned rate_code = p[2] & 0x0F;
    const unsigned channels = p[3] >> 4;
    const unsigned sample_size = (p[3] >> 1) & 0x07;
    if (block_code == 0 || rate_code == 15 || channels > 10 || sample_size == 3 || (p[3] & 0x01) != 0)
        return std::nullopt;
    std::size_t i = 4;
    // The coded number, in UTF-8's way of writing up to 36 bits.
    const std::uint8_t lead = p[i++];
    int extra = 0;
    std::uint64_t v = 0;
    if (lead < 0x80) {
        v = lead;
    } else if ((lead & 0xE0) == 0xC0) {
        v = lead & 0x1F, extra = 1;
    } else if ((lead & 0xF0) == 0xE0) {
        v = lead & 0x0F, extra = 2;
    } else if ((lead & 0xF8) == 0xF0) {
        v = lead & 0x07, extra = 3;
    } else if ((lead & 0xFC) == 0xF8) {
        v = lead & 0x03, extra = 4;
    } else if ((lead & 0xFE) == 0xFC) {
        v = lead & 0x01, extra = 5;
    } else if (lead == 0xFE) {
        extra = 6;
    } else {
        return std::nullopt;
    }
    if (!h.variable && extra > 5) return std::nullopt;  // a frame number has at most 31 bits
    for (int k = 0; k < extra; ++k) {
        if (at + i >= n || (p[i] & 0xC0) != 0x80) return std::nullopt;
        v = (v << 6) | (p[i++] & 0x3F);
    }
    h.number = v;
    if (block_code == 1) {
        h.block = 192;
    } else if (block_code <= 5) {
        h.block = 576u << (block_code - 2);
    } else if (block_code == 6) {
        if (at + i + 1 > n) return std::nullopt;
        h.block = p[i++] + 1u;
    } else if (block_code == 7) {
        if (at + i + 2 > n) return std::nullopt;
        h.block = ((static_cast<std::uint32_t>(p[i]) << 8) | p[i + 1]) + 1u;
        i += 2;
    } else {
        h.block = 256u << (block_code - 8);
    }
    if (rate_code == 12) {
        i += 1;
    } else if (rate_code == 13 || rate_code == 14) {
        i += 2;
    }
    if (at + i + 1 > n) return std::nullopt;
    std::uint8_t crc = 0;
    for (std::size_t k = 0; k < i; ++k) crc = crc8_table[crc ^ p[k]];
    if (crc != p[i]) return std::nullopt;
    return h;
}

}  // namespace

bool flac_tail_ends_at(std::span<const std::uint8_t> tail, std::uint64_t total_samples) {
    if (total_samples == 0 || tail.size() < 6) return false;
    // The last frame header, then (for a stream of fixed block size) the
    // one before it, which gives the block size every frame but the last has.
    std::optional<FrameHeader> last;
    std::size_t at = tail.size() - 6 + 1;
    while (at-- > 0) {
        if (auto h = header_at(tail, at)) {
            last = h;
            break;
        }
    }
    if (!last) return false;
    if (last->variable) return last->number + last->block == total_samples;
    if (last->number == 0) return last->block == total_samples;
    while (at-- > 0) {
        auto h = header_at(tail, at);
        if (!h || h->variable || h->number + 1 != last->number) continue;
        return last->number * h->block + last->block == total_samples;
    }
    return false;
}

}  // namespace ks_library::tags
