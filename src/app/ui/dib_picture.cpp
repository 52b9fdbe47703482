/*
 * Reads the few bitmap header fields that decide where the pixels start, checks them against the
 * bytes at hand, then writes a new file header in front of an unchanged copy of the input.
 */
#include "app/ui/dib_picture.hpp"

#include <limits>

namespace kestruneplayer {

namespace {

constexpr std::size_t FILE_HEADER = 14;
constexpr std::uint32_t INFO_HEADER = 40;
constexpr std::uint32_t BI_BITFIELDS = 3;
constexpr std::uint64_t BIT_FIELD_MASKS = 12;

// Little-endian and byte by byte, so neither alignment nor the machine's byte order matters; the
// caller makes sure that `at + 3` is inside.
std::uint32_t u32_at(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

std::uint16_t u16_at(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

}  // namespace

std::optional<std::vector<std::uint8_t>> bmp_file_from_dib(std::span<const std::uint8_t> dib) {
    // Makes the fixed reads below valid: the furthest one ends at byte 35.
    if (dib.size() < INFO_HEADER) return std::nullopt;
    // Every field comes from outside: the sums are made in 64 bits and
    // checked against the bytes there are.
    const std::uint64_t header_size = u32_at(dib, 0);
    if (header_size < INFO_HEADER) return std::nullopt;
    const std::uint16_t bit_count = u16_at(dib, 14);
    const std::uint32_t compression = u32_at(dib, 16);
    const std::uint64_t colours_used = u32_at(dib, 32);
    std::uint64_t entries = colours_used;
    if (entries == 0 && bit_count <= 8) entries = std::uint64_t{1} << bit_count;
    // An 8-bit picture with a 40-byte header and 0 colours used has 256 entries: 14 + 40 + 1024
    // puts the pixels at 1078.
    std::uint64_t offset = FILE_HEADER + header_size + 4 * entries;
    // Larger headers hold the masks within their own size.
    if (header_size == INFO_HEADER && compression == BI_BITFIELDS) offset += BIT_FIELD_MASKS;
    const std::uint64_t file_size = FILE_HEADER + std::uint64_t{dib.size()};
    // Has to come before the casts below: with `offset` no larger than `file_size`, both then fit
    // 32 bits.
    if (file_size > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    if (offset > file_size) return std::nullopt;

    std::vector<std::uint8_t> file;
    file.reserve(static_cast<std::size_t>(file_size));
    file.push_back('B');
    file.push_back('M');
    put_u32(file, static_cast<std::uint32_t>(file_size));
    put_u32(file, 0);
    put_u32(file, static_cast<std::uint32_t>(offset));
    file.insert(file.end(), dib.begin(), dib.end());
    return file;
}

}  // namespace kestruneplayer
