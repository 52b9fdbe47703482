#pragma once
// The program's two own pictures: the small white wave mark that stands in
// for missing cover art (picture 0) and the logo, the wave mark beside the
// program's name (picture 1). Both are drawn in code into RGBA pixels,
// trimmed to their visible part and made into textures on first use; on a
// light theme the logo's white and grey parts take the theme's text colour.

#include <cstdint>
#include <optional>
#include <vector>

#include "app/ui/player/view_state.hpp"
#include "platform/gui/geometry.hpp"

namespace kestruneplayer::ui {

// 8-bit straight-alpha RGBA pixels, top row first.
struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;

    const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const {
        return pixels.data() + 4 * (static_cast<std::size_t>(y) * width + x);
    }
};

// The picture as drawn: 91 × 121 for picture 0, 512 × 256 for picture 1.
RgbaImage draw_picture(std::uint8_t picture);

// Cropped to the smallest rectangle holding every pixel whose alpha is 9
// or more; an image without such a pixel stays whole.
RgbaImage trim_picture(const RgbaImage& image);

// Black, grey and white pixels (no colour: the spread of red, green and
// blue under 35 % of the largest) become `text` with their alpha scaled by
// their brightness; coloured pixels stay as they are.
void tint_picture(RgbaImage& image, ks_platform::gui::Colour text);

struct PictureTexture {
    ks_platform::gui::TextureId texture = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The picture's texture for the theme in force: made on first use (and
// again for a new text colour of a light theme), then taken from the cache.
// None while no textures can be made (no window).
std::optional<PictureTexture> embedded_picture_texture(PictureCache& cache, std::uint8_t picture);
// The same for a given palette text colour and theme brightness.
std::optional<PictureTexture> embedded_picture_texture(PictureCache& cache, std::uint8_t picture,
                                                       ks_platform::gui::Colour text, bool dark);

}  // namespace kestruneplayer::ui
