/*
 * Builds device-independent bitmaps byte by byte and checks the BMP file made from each. A Dib
 * gives the header fields and the total size, make() turns it into bytes, and u32() reads numbers
 * back from the result. One test covers bitmaps that get a 14-byte file header in front, the other
 * those that yield no file.
 */
#include "app/ui/dib_picture.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace {

using kestruneplayer::bmp_file_from_dib;

// The defaults describe a valid 24-bit bitmap with 16 bytes of pixels, so a case names only the
// fields it changes.
struct Dib {
    std::uint32_t header_size = 40;
    std::uint16_t bit_count = 24;
    std::uint32_t compression = 0;
    std::uint32_t colours_used = 0;
    std::size_t size = 40 + 16;
};

std::vector<std::uint8_t> make(const Dib& d) {
    std::vector<std::uint8_t> b(d.size, 0);
    const auto put32 = [&](std::size_t at, std::uint32_t v) {
        // Little-endian, lowest byte first; the bound on the size lets a case be shorter than its
        // own header.
        for (int i = 0; i < 4 && at + i < b.size(); ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    put32(0, d.header_size);
    if (b.size() > 15) {
        b[14] = static_cast<std::uint8_t>(d.bit_count);
        b[15] = static_cast<std::uint8_t>(d.bit_count >> 8);
    }
    put32(16, d.compression);
    put32(32, d.colours_used);
    return b;
}

std::uint32_t u32(const std::vector<std::uint8_t>& b, std::size_t at) {
    // The top byte is widened to unsigned before the shift, so 0x80 or more does not land in the
    // sign bit of an int.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

TEST(DibPicture, TheFileHeaderPointsAtThePixels) {
    struct Case {
        const char* name;
        Dib dib;
        std::uint32_t offset;
    };
    // At 8 bits, 0 colours used means the full 256 entries of 4 bytes, 1024 in all; 16 colours
    // take 64. Compression 3 adds three 4-byte masks after a 40-byte header only.
    const std::vector<Case> cases = {
        {"24-bit, no colour table", {}, 14 + 40},
        {"8-bit paletted, colours used 0", {.bit_count = 8, .size = 40 + 1024 + 64}, 14 + 40 + 1024},
        {"8-bit with 16 colours used", {.bit_count = 8, .colours_used = 16, .size = 40 + 64 + 8},
         14 + 40 + 64},
        {"32-bit with bit-field masks", {.bit_count = 32, .compression = 3, .size = 40 + 12 + 4},
         14 + 40 + 12},
        {"a larger header has its masks inside", {.header_size = 124, .bit_count = 32,
                                                  .compression = 3, .size = 124 + 4},
         14 + 124},
    };
    for (const auto& c : cases) {
        const auto dib = make(c.dib);
        const auto file = bmp_file_from_dib(dib);
        ASSERT_TRUE(file) << c.name;
        ASSERT_EQ(file->size(), dib.size() + 14) << c.name;
        EXPECT_EQ((*file)[0], 'B') << c.name;
        EXPECT_EQ((*file)[1], 'M') << c.name;
        EXPECT_EQ(u32(*file, 2), dib.size() + 14) << c.name;
        EXPECT_EQ(u32(*file, 6), 0u) << c.name;
        EXPECT_EQ(u32(*file, 10), c.offset) << c.name;
        EXPECT_TRUE(std::equal(dib.begin(), dib.end(), file->begin() + 14)) << c.name;
    }
}

TEST(DibPicture, HeadersThatDoNotFitTheBytesAreRefused) {
    // The colour count 0xC0000000 times 4 is 0 in 32 bits, which would give the offset 54, inside
    // the data; only wider arithmetic sees that the table does not fit.
    const std::vector<std::pair<const char*, Dib>> cases = {
        {"fewer than 40 bytes", {.size = 39}},
        {"a header smaller than 40 bytes", {.header_size = 12, .size = 64}},
        {"a header larger than the data", {.header_size = 0xFFFFFFF0u, .size = 64}},
        // 14 + 40 + 4 × 0xFFFFFFFF wraps to a small number in 32 bits.
        {"a colour count that would wrap the offset", {.colours_used = 0xC0000000u, .size = 64}},
        {"a paletted bitmap cut before its palette", {.bit_count = 8, .size = 40 + 100}},
    };
    for (const auto& [name, dib] : cases) EXPECT_FALSE(bmp_file_from_dib(make(dib))) << name;
}

}  // namespace
