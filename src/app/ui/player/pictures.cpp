/*
 * Draws the two pictures pixel by pixel and turns them into textures that the caller's cache
 * keeps. On a cache miss the path is fixed: draw, trim to the visible box, tint when the logo
 * stands on a light theme, then make the texture from the result. Drawing depends on nothing but
 * the picture number, so the pixels come out the same each time. The only lasting state is the
 * cache's entry list, where a new texture replaces the earlier entry of the same picture.
 */
#include "app/ui/player/pictures.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include "app/ui/theme/palette.hpp"

namespace kestruneplayer::ui {

namespace gui = ks_platform::gui;

namespace {

struct Point {
    float x;
    float y;
};

// The wave mark's outline on a 91 × 121 canvas: a flat line with a few
// sharp peaks up and down.
constexpr std::array<Point, 16> WAVE{{{4, 60},   {18, 60}, {24, 38},  {30, 84},
                                      {36, 60},  {40, 60}, {45, 6},   {51, 114},
                                      {57, 60},  {61, 60}, {66, 28},  {71, 92},
                                      {75, 60},  {79, 60}, {83, 50},  {87, 60}}};

// Projects p onto the line through a and b and holds the result to the segment, so beyond an end
// the distance is to that end. From (0, 60) to the segment (4, 60)–(18, 60), t is -56 / 196, held
// to 0, and the distance is 4. A segment of no length counts as the point a.
float segment_distance(Point p, Point a, Point b) {
    const float dx = b.x - a.x;
    const float dy = b.y - a.y;
    const float len = dx * dx + dy * dy;
    float t = len > 0.0f ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len : 0.0f;
    t = std::clamp(t, 0.0f, 1.0f);
    const float ex = p.x - (a.x + t * dx);
    const float ey = p.y - (a.y + t * dy);
    return std::sqrt(ex * ex + ey * ey);
}

void blend_pixel(RgbaImage& img, std::uint32_t x, std::uint32_t y, std::array<std::uint8_t, 3> rgb,
                 float coverage) {
    if (x >= img.width || y >= img.height || coverage <= 0.0f) return;
    std::uint8_t* px = img.pixels.data() + 4 * (static_cast<std::size_t>(y) * img.width + x);
    const auto a = static_cast<std::uint8_t>(std::lround(std::min(coverage, 1.0f) * 255.0f));
    if (a <= px[3]) return;
    px[0] = rgb[0];
    px[1] = rgb[1];
    px[2] = rgb[2];
    px[3] = a;
}

// The wave mark in white, scaled by `s` with its canvas's corner at (ox, oy).
void draw_wave(RgbaImage& img, float ox, float oy, float s) {
    const float half = 2.6f * s;
    const auto x_end = static_cast<std::uint32_t>(std::min<float>(img.width, ox + 91.0f * s + 1.0f));
    const auto y_end = static_cast<std::uint32_t>(std::min<float>(img.height, oy + 121.0f * s + 1.0f));
    for (auto y = static_cast<std::uint32_t>(std::max(oy, 0.0f)); y < y_end; ++y)
        for (auto x = static_cast<std::uint32_t>(std::max(ox, 0.0f)); x < x_end; ++x) {
            const Point p{(static_cast<float>(x) + 0.5f - ox) / s, (static_cast<float>(y) + 0.5f - oy) / s};
            float d = 1e9f;
            for (std::size_t i = 0; i + 1 < WAVE.size(); ++i)
                d = std::min(d, segment_distance(p, WAVE[i], WAVE[i + 1]));
            // d is in canvas units and half in pixels, hence d * s. The edge fades over one pixel:
            // at scale 1 a distance of 2.1 gives full coverage, 2.6 gives half and 3.1 none.
            blend_pixel(img, x, y, {255, 255, 255}, half + 0.5f - d * s);
        }
}

// Letters of 5 × 7 cells, rows from the top, the leftmost cell the high bit.
struct Glyph {
    char c;
    std::array<std::uint8_t, 7> rows;
};
constexpr std::array<Glyph, 11> GLYPHS{{
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}},
    {'E', {0x1f, 0x10, 0x10, 0x1e, 0x10, 0x10, 0x1f}},
    {'S', {0x0f, 0x10, 0x10, 0x0e, 0x01, 0x01, 0x1e}},
    {'T', {0x1f, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'R', {0x1e, 0x11, 0x11, 0x1e, 0x14, 0x12, 0x11}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0e}},
    {'N', {0x11, 0x19, 0x15, 0x13, 0x11, 0x11, 0x11}},
    {'P', {0x1e, 0x11, 0x11, 0x1e, 0x10, 0x10, 0x10}},
    {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1f}},
    {'A', {0x0e, 0x11, 0x11, 0x1f, 0x11, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x0a, 0x04, 0x04, 0x04, 0x04}},
}};

// A fixed pseudo-random value in 0..1 per pixel, for the worn look.
float wear(std::uint32_t x, std::uint32_t y) {
    std::uint32_t h = x * 374761393u + y * 668265263u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return static_cast<float>((h ^ (h >> 16)) & 0xffff) / 65535.0f;
}

// A word of cells `cell` points square from (ox, oy); `colour` of a row.
template <typename ColourOf>
void draw_word(RgbaImage& img, std::string_view word, float ox, float oy, float cell,
               ColourOf colour_of) {
    float x0 = ox;
    for (char c : word) {
        const auto g = std::ranges::find(GLYPHS, c, &Glyph::c);
        if (g != GLYPHS.end())
            for (int row = 0; row < 7; ++row)
                for (int col = 0; col < 5; ++col) {
                    if (!(g->rows[static_cast<std::size_t>(row)] & (0x10 >> col))) continue;
                    const float cx = x0 + static_cast<float>(col) * cell;
                    const float cy = oy + static_cast<float>(row) * cell;
                    // Both ends of a cell are truncated alike, so cells of 7 from a whole origin
                    // cover 7 × 7 pixels and meet without a gap.
                    for (auto y = static_cast<std::uint32_t>(cy); y < static_cast<std::uint32_t>(cy + cell); ++y)
                        for (auto x = static_cast<std::uint32_t>(cx); x < static_cast<std::uint32_t>(cx + cell); ++x) {
                            if (wear(x, y) < 0.14f) continue;
                            blend_pixel(img, x, y, colour_of(y), 1.0f);
                        }
                }
        // Five cells of letter and one of space; a character without a glyph still takes this room
        // and stays blank.
        x0 += 6.0f * cell;
    }
}

RgbaImage blank(std::uint32_t w, std::uint32_t h) {
    return {w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4, 0)};
}

}  // namespace

RgbaImage draw_picture(std::uint8_t picture) {
    if (picture == 0) {
        RgbaImage img = blank(91, 121);
        draw_wave(img, 0.0f, 0.0f, 1.0f);
        return img;
    }
    RgbaImage img = blank(512, 256);
    draw_wave(img, 14.0f, 38.0f, 1.45f);
    // The name in two words: the first in shades from red to pink, the
    // second in white.
    const float cell = 7.0f;
    const float top = 70.0f;
    // t runs from 0 at the word's top to 1 at its foot, 7 rows × 7 pixels lower, taking the shade
    // from (226, 36, 64) to near (255, 130, 174) on the last row.
    draw_word(img, "KESTRUNE", 160.0f, top, cell, [&](std::uint32_t y) {
        const float t = std::clamp((static_cast<float>(y) - top) / (7.0f * cell), 0.0f, 1.0f);
        return std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(226 + 29 * t),
                                           static_cast<std::uint8_t>(36 + 94 * t),
                                           static_cast<std::uint8_t>(64 + 110 * t)};
    });
    draw_word(img, "PLAYER", 160.0f, top + 9.0f * cell, cell,
              [](std::uint32_t) { return std::array<std::uint8_t, 3>{255, 255, 255}; });
    return img;
}

RgbaImage trim_picture(const RgbaImage& image) {
    std::uint32_t x0 = image.width;
    std::uint32_t y0 = image.height;
    std::uint32_t x1 = 0;
    std::uint32_t y1 = 0;
    bool any = false;
    for (std::uint32_t y = 0; y < image.height; ++y)
        for (std::uint32_t x = 0; x < image.width; ++x)
            if (image.at(x, y)[3] >= 9) {
                any = true;
                x0 = std::min(x0, x);
                y0 = std::min(y0, y);
                x1 = std::max(x1, x);
                y1 = std::max(y1, y);
            }
    // With no visible pixel x0 is still the width and x1 still 0, and the unsigned sizes below
    // could wrap around.
    if (!any) return image;
    RgbaImage out = blank(x1 - x0 + 1, y1 - y0 + 1);
    for (std::uint32_t y = 0; y < out.height; ++y)
        std::copy_n(image.at(x0, y0 + y), 4 * out.width,
                    out.pixels.data() + 4 * static_cast<std::size_t>(y) * out.width);
    return out;
}

void tint_picture(RgbaImage& image, gui::Colour text) {
    for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
        std::uint8_t* px = image.pixels.data() + i;
        const int hi = std::max({px[0], px[1], px[2]});
        const int lo = std::min({px[0], px[1], px[2]});
        // Black has hi 0 and would divide by zero; it goes on as colourless and ends with alpha 0.
        // The first word's pinkest shade still spreads 125 of 255, or 49 %, and keeps its colour.
        if (hi != 0 && static_cast<float>(hi - lo) / static_cast<float>(hi) >= 0.35f) continue;
        // Brightness moves into alpha: an opaque grey of 128 becomes the text colour at alpha 128,
        // and white keeps its alpha.
        const long alpha = std::lround(static_cast<double>(px[3]) * hi / 255.0);
        px[0] = text.r;
        px[1] = text.g;
        px[2] = text.b;
        px[3] = static_cast<std::uint8_t>(std::clamp(alpha, 0L, 255L));
    }
}

std::optional<PictureTexture> embedded_picture_texture(PictureCache& cache, std::uint8_t picture) {
    const theme::Palette pal = theme::active_palette();
    return embedded_picture_texture(cache, picture, pal.text, pal.dark);
}

std::optional<PictureTexture> embedded_picture_texture(PictureCache& cache, std::uint8_t picture,
                                                       gui::Colour text, bool dark) {
    const bool tinted = picture == 1 && !dark;
    // The colour counts only for a tinted picture; otherwise a theme with a new text colour still
    // finds the old texture.
    for (const PictureEntry& e : cache.entries)
        if (e.picture == picture && e.tinted == tinted && (!tinted || e.colour == text))
            return PictureTexture{e.texture, e.width, e.height};
    if (!cache.textures.make) return std::nullopt;
    RgbaImage image = trim_picture(draw_picture(picture));
    if (tinted) tint_picture(image, text);
    const gui::TextureId texture = cache.textures.make(image.width, image.height, image.pixels);
    if (!texture) return std::nullopt;
    // The earlier texture goes only after the new one exists, so a failed make leaves the old
    // entry in place. Picture 1 has one entry at a time, so each change between a light and a dark
    // theme draws it anew.
    std::erase_if(cache.entries, [&](const PictureEntry& e) {
        if (e.picture != picture) return false;
        if (cache.textures.free) cache.textures.free(e.texture);
        return true;
    });
    cache.entries.push_back({tinted, tinted ? text : gui::Colour{}, picture, texture, image.width,
                             image.height});
    return PictureTexture{texture, image.width, image.height};
}

}  // namespace kestruneplayer::ui
