/*
 * Turns requested characters into coverage bitmaps with stb_truetype and answers small questions
 * about font files. rasterise_glyphs tries the preferred fonts in order, asks font_covering only
 * for a character they all lack, and groups the bitmaps by the font they came from. Font bytes are
 * read through open_face, whose result points into the mapped file, so the mapping has to live as
 * long as the face is used. State shared between calls is the table of mapped files, under its own
 * lock, and Inter's line, worked out once.
 */
#include "app/ui/theme/glyph_raster.hpp"

#include <stb/stb_truetype.h>

#include <map>
#include <mutex>
#include <utility>

namespace kestruneplayer::ui::theme {

namespace {

// A face of a font file as stb_truetype reads it; none when it cannot.
std::optional<stbtt_fontinfo> open_face(std::span<const std::uint8_t> bytes, std::uint32_t face) {
    // stb_truetype gets a bare pointer and no length, so an empty span has to be turned away
    // before the first read.
    if (bytes.empty()) return std::nullopt;
    const int offset = stbtt_GetFontOffsetForIndex(bytes.data(), static_cast<int>(face));
    // The offset is negative for a face the file does not have.
    if (offset < 0 || static_cast<std::size_t>(offset) >= bytes.size()) return std::nullopt;
    stbtt_fontinfo info{};
    if (stbtt_InitFont(&info, bytes.data(), offset) == 0) return std::nullopt;
    // The result keeps a pointer into `bytes`, not a copy of them.
    return info;
}

// Inter's line in ems (the value of the installed file, else Inter 4's).
float inter_line_em() {
    // Worked out at the first call and kept, so latin_fonts() is consulted for it once.
    static const float line = [] {
        const auto inter = latin_fonts().find("inter");
        if (inter != latin_fonts().end())
            if (const auto l = line_em(inter->second->contents(), 0)) return *l;
        return 1.2099609375f;
    }();
    return line;
}

// A font being tried for the request's characters.
struct Candidate {
    FontGlyphs glyphs;
    // Points into the bytes of glyphs.file, which keeps them mapped.
    stbtt_fontinfo info{};
};

GlyphBitmap bitmap_of(const stbtt_fontinfo& info, int glyph, float em_pixels) {
    GlyphBitmap b;
    const float scale = stbtt_ScaleForMappingEmToPixels(&info, em_pixels);
    int advance = 0;
    int bearing = 0;
    stbtt_GetGlyphHMetrics(&info, glyph, &advance, &bearing);
    b.advance = static_cast<float>(advance) * scale;
    int x1 = 0;
    int y1 = 0;
    stbtt_GetGlyphBitmapBox(&info, glyph, scale, scale, &b.x0, &b.y0, &x1, &y1);
    b.width = std::max(0, x1 - b.x0);
    b.height = std::max(0, y1 - b.y0);
    b.alpha.assign(static_cast<std::size_t>(b.width) * static_cast<std::size_t>(b.height), 0);
    // A space has an empty box: only its advance counts and there is nothing to draw.
    if (!b.alpha.empty())
        stbtt_MakeGlyphBitmap(&info, b.alpha.data(), b.width, b.height, b.width, scale, scale,
                              glyph);
    return b;
}

}  // namespace

std::optional<float> line_em(std::span<const std::uint8_t> bytes, std::uint32_t face) {
    const auto info = open_face(bytes, face);
    if (!info) return std::nullopt;
    int ascent = 0;
    int descent = 0;
    int gap = 0;
    stbtt_GetFontVMetrics(&*info, &ascent, &descent, &gap);
    const float per_unit = stbtt_ScaleForMappingEmToPixels(&*info, 1.0f);
    // Written as a negation so that a NaN scale is refused too.
    if (!(per_unit > 0.0f) || ascent <= descent) return std::nullopt;
    // With ascent 1900, descent -500 and 2000 units to the em this is 2400 / 2000 = 1.2.
    return static_cast<float>(ascent - descent) * per_unit;
}

bool has_any_glyph(std::span<const std::uint8_t> bytes, std::uint32_t face,
                   const std::uint16_t* ranges) {
    if (ranges == nullptr) return false;
    const auto info = open_face(bytes, face);
    if (!info) return false;
    // The counter is an int because a 16-bit one would wrap at a range ending in 0xFFFF and never
    // finish.
    for (; ranges[0] != 0; ranges += 2)
        for (int c = ranges[0]; c <= ranges[1]; ++c)
            if (stbtt_FindGlyphIndex(&*info, c) != 0) return true;
    return false;
}

std::shared_ptr<const ks_platform::memory::MappedFile> mapped_font(const std::string& path) {
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<const ks_platform::memory::MappedFile>> files;
    std::lock_guard lock(mutex);
    if (const auto it = files.find(path); it != files.end()) return it->second;
    auto file = ks_platform::memory::MappedFile::open(path);
    // A failed open is not remembered, so the next call for that path tries again.
    if (file) files.emplace(path, file);
    return file;
}

float fallback_em_pixels(float size, float pixels_per_point) {
    // At 14 points, 2 pixels per point and a line of 1.21 em, the em is 28 / 1.21, about 23.1
    // pixels.
    return size * pixels_per_point / inter_line_em();
}

GlyphBatch rasterise_glyphs(const GlyphRequest& request) {
    GlyphBatch out;
    out.pixels_per_point = request.pixels_per_point;
    std::vector<Candidate> fonts;
    // Returns the font already in the list, or opens and appends it. The pointer holds only until
    // the next append, which may move the vector's elements.
    const auto add_font =
        [&](const std::string& path, std::uint32_t face,
            std::shared_ptr<const ks_platform::memory::MappedFile> file) -> Candidate* {
        for (Candidate& c : fonts)
            if (c.glyphs.path == path && c.glyphs.face == face) return &c;
        if (!file) return nullptr;
        const auto info = open_face(file->bytes(), face);
        if (!info) return nullptr;
        Candidate c;
        c.glyphs.path = path;
        c.glyphs.face = face;
        c.glyphs.file = std::move(file);
        c.info = *info;
        fonts.push_back(std::move(c));
        return &fonts.back();
    };
    for (const SharedFontData& data : request.preferred)
        if (data) add_font(data->path, data->face, data->file);
    // Fonts appended later lie past this index: they are reached through font_covering, not by the
    // search in order.
    const std::size_t preferred = fonts.size();

    std::array<float, FALLBACK_SIZES.size()> em{};
    for (std::size_t i = 0; i < em.size(); ++i)
        em[i] = fallback_em_pixels(FALLBACK_SIZES[i], request.pixels_per_point);
    for (const char32_t c : request.chars) {
        Candidate* found = nullptr;
        int glyph = 0;
        for (std::size_t i = 0; i < preferred && found == nullptr; ++i)
            if ((glyph = stbtt_FindGlyphIndex(&fonts[i].info, static_cast<int>(c))) != 0)
                found = &fonts[i];
        if (found == nullptr)
            if (const auto covering = font_covering(c)) {
                found = add_font(covering->first, covering->second, mapped_font(covering->first));
                if (found != nullptr)
                    glyph = stbtt_FindGlyphIndex(&found->info, static_cast<int>(c));
            }
        // The covering font is asked again through stb_truetype, and a glyph of 0 there still
        // counts as not found.
        if (found == nullptr || glyph == 0) {
            out.unfound.push_back(c);
            continue;
        }
        std::array<GlyphBitmap, FALLBACK_SIZES.size()> bitmaps;
        for (std::size_t i = 0; i < em.size(); ++i)
            bitmaps[i] = bitmap_of(found->info, glyph, em[i]);
        // Both lists grow together, so one index serves a character and its bitmaps.
        found->glyphs.chars.push_back(c);
        found->glyphs.bitmaps.push_back(std::move(bitmaps));
    }
    for (Candidate& c : fonts)
        if (!c.glyphs.chars.empty()) out.fonts.push_back(std::move(c.glyphs));
    return out;
}

}  // namespace kestruneplayer::ui::theme
