#pragma once
// Glyphs rasterised for the font atlas outside it: the characters text
// needed and the atlas lacked, each from the first font that has it (the
// interface's own CJK fonts, then whatever fontconfig offers), at the sizes
// the atlas rasterises fallback glyphs at. Pure work on font files mapped
// read-only, with no ImGui state: it runs on the glyph loader's thread, and
// the UI thread only copies the result into the atlas (fonts.hpp).

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/ui/theme/fonts.hpp"
#include "platform/memory/mapped_file.hpp"

namespace kestruneplayer::ui::theme {

// The atlas rasterises fallback glyphs at two sizes, in points, and draws
// every baked size from the smallest at least as large (scaled down).
inline constexpr std::array<float, 2> FALLBACK_SIZES = {14.0f, 24.0f};

// A font's line as ImGui sizes a font by it, hhea's ascent − descent, in
// ems; none when the bytes are not a font stb_truetype reads.
std::optional<float> line_em(std::span<const std::uint8_t> bytes, std::uint32_t face);

// Whether face `face` of a font file has a glyph for at least one character
// of `ranges` (first, last pairs, ended by 0, as ImGui takes them); false
// when the bytes are not a font stb_truetype reads. A font put in the place
// of another (a distribution's substitute) may hold none of the letters it
// was looked up for.
bool has_any_glyph(std::span<const std::uint8_t> bytes, std::uint32_t face,
                   const std::uint16_t* ranges);

// One glyph's coverage, one byte a pixel, and where it lies from the pen on
// the baseline (y grows downwards), in pixels.
struct GlyphBitmap {
    int x0 = 0;
    int y0 = 0;
    int width = 0;
    int height = 0;
    float advance = 0.0f;
    std::vector<std::uint8_t> alpha;
};

// The glyphs found in one font file.
struct FontGlyphs {
    std::string path;
    std::uint32_t face = 0;
    std::shared_ptr<const ks_platform::memory::MappedFile> file;
    std::vector<char32_t> chars;
    // Per character, its bitmap at each of FALLBACK_SIZES.
    std::vector<std::array<GlyphBitmap, FALLBACK_SIZES.size()>> bitmaps;
};

struct GlyphRequest {
    std::vector<char32_t> chars;
    // Pixels per point of the atlas the glyphs are for.
    float pixels_per_point = 1.0f;
    // Fonts tried first, in order (the interface's CJK fonts, whose forms
    // of the shared ideographs are the interface language's).
    std::vector<SharedFontData> preferred;
};

struct GlyphBatch {
    float pixels_per_point = 1.0f;
    std::vector<FontGlyphs> fonts;
    // Characters no installed font has: they stay boxes.
    std::vector<char32_t> unfound;
};

// The file at `path` mapped read-only, shared by every caller for the
// whole process (the atlas reads a font again when it is rebuilt); null
// when it cannot be mapped.
std::shared_ptr<const ks_platform::memory::MappedFile> mapped_font(const std::string& path);

// The pixels of an em at `size` points with `pixels_per_point`: Inter's em
// at that size, which every fallback glyph is drawn at.
float fallback_em_pixels(float size, float pixels_per_point);

// Rasterises the requested characters (any thread; reads font files and
// asks fontconfig).
GlyphBatch rasterise_glyphs(const GlyphRequest& request);

}  // namespace kestruneplayer::ui::theme
