// The ascent and line height of an OpenType or TrueType face, read with a
// bounds check on every access (font files come from outside).
#include <cstring>

#include "app/ui/theme/fonts.hpp"

namespace kestruneplayer::ui::theme {

namespace {

// Finds a face's table directory, at the file's start or through a collection's offset list, then
// takes the em from head and the vertical metrics from OS/2 or hhea. Bytes decodes big-endian
// fields and gives nullopt for a read past the end, which font_metrics turns into nullopt for the
// whole face. Offsets count from the start of the file, even inside a collection.
struct Bytes {
    std::span<const std::uint8_t> data;

    bool has(std::uint64_t offset, std::uint64_t count) const {
        // Adding offset and count could wrap round for a huge offset; the first test keeps the
        // subtraction from going below zero.
        return offset <= data.size() && count <= data.size() - offset;
    }
    std::optional<std::uint16_t> u16(std::uint64_t at) const {
        if (!has(at, 2)) return std::nullopt;
        return static_cast<std::uint16_t>(data[at] << 8 | data[at + 1]);
    }
    std::optional<std::int16_t> i16(std::uint64_t at) const {
        const auto v = u16(at);
        if (!v) return std::nullopt;
        // The same bits taken as two's complement: 0xFF38 becomes -200.
        return static_cast<std::int16_t>(*v);
    }
    std::optional<std::uint32_t> u32(std::uint64_t at) const {
        if (!has(at, 4)) return std::nullopt;
        return static_cast<std::uint32_t>(data[at]) << 24 |
               static_cast<std::uint32_t>(data[at + 1]) << 16 |
               static_cast<std::uint32_t>(data[at + 2]) << 8 | data[at + 3];
    }
    bool tag_is(std::uint64_t at, const char (&tag)[5]) const {
        return has(at, 4) && std::memcmp(data.data() + at, tag, 4) == 0;
    }
};

struct Table {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

}  // namespace

std::optional<FontMetrics> font_metrics(std::span<const std::uint8_t> data, std::uint32_t face) {
    const Bytes b{data};
    std::uint64_t directory = 0;
    if (b.tag_is(0, "ttcf")) {
        // A collection: its face count first, so that a face beyond it is
        // refused rather than read from whatever follows the offsets.
        const auto count = b.u32(8);
        if (!count || face >= *count) return std::nullopt;
        // The offsets start at byte 12, four bytes each: face 2 is read at byte 20.
        const auto offset = b.u32(12 + 4ull * face);
        if (!offset) return std::nullopt;
        directory = *offset;
    }
    const auto tables = b.u16(directory + 4);
    if (!tables) return std::nullopt;
    std::optional<Table> head, hhea, os2;
    for (std::uint32_t i = 0; i < *tables; ++i) {
        // Records of 16 bytes follow a 12-byte header; in each the tag comes first.
        const std::uint64_t record = directory + 12 + 16ull * i;
        const auto offset = b.u32(record + 8);
        const auto length = b.u32(record + 12);
        if (!offset || !length) return std::nullopt;
        const Table t{*offset, *length};
        if (b.tag_is(record, "head")) head = t;
        if (b.tag_is(record, "hhea")) hhea = t;
        if (b.tag_is(record, "OS/2")) os2 = t;
    }
    if (!head || !hhea) return std::nullopt;
    const auto units = b.u16(head->offset + 18);
    if (!units || *units == 0) return std::nullopt;

    std::optional<std::int16_t> ascent, descent, gap;
    bool typo = false;
    if (os2) {
        // The selection flags end at byte 64; a shorter OS/2 refuses the face instead of falling
        // back to hhea.
        if (os2->length < 64) return std::nullopt;
        const auto selection = b.u16(os2->offset + 62);
        if (!selection) return std::nullopt;
        if (*selection & (1u << 7)) {  // USE_TYPO_METRICS
            if (os2->length < 74) return std::nullopt;
            ascent = b.i16(os2->offset + 68);
            descent = b.i16(os2->offset + 70);
            gap = b.i16(os2->offset + 72);
            typo = true;
        }
    }
    if (!typo) {
        ascent = b.i16(hhea->offset + 4);
        descent = b.i16(hhea->offset + 6);
        gap = b.i16(hhea->offset + 8);
    }
    if (!ascent || !descent || !gap) return std::nullopt;
    const float em = *units;
    // Descent is negative below the baseline, so subtracting it adds its depth: 900, -300 and 100
    // at 1000 units give ascent 0.9 and line height 1.3.
    return FontMetrics{static_cast<float>(*ascent) / em,
                       static_cast<float>(*ascent - *descent + *gap) / em};
}

}  // namespace kestruneplayer::ui::theme
