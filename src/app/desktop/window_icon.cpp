/*
 * Draws the window icon pixel by pixel from signed distances. window_icon samples each pixel at
 * its centre in a unit square, gets the distance to each outline from the shape functions, turns
 * it into coverage and stacks the coloured layers with over. The order of the layers counts: the
 * tile first, then the two rings, the triangle on top. Shapes are sized as fractions of the side,
 * so one set of numbers serves every size.
 */
#include "app/desktop/window_icon.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace kestruneplayer::desktop {

namespace {

// Straight colour, not premultiplied: over weighs the channels by alpha itself and divides the
// result by the combined alpha.
struct Rgba {
    float r, g, b, a;
};

// Signed distances (negative inside) in a unit square with (0, 0) at the
// top left corner.
float rounded_square(float x, float y, float half, float radius) {
    // With half 0.47 and radius 0.2, the point (0.97, 0.5) gives qx 0.2 and qy -0.27, so the sum
    // is 0.2 + 0 - 0.2 = 0, right on the edge.
    const float qx = std::abs(x - 0.5f) - half + radius;
    const float qy = std::abs(y - 0.5f) - half + radius;
    const float outside = std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f));
    return outside + std::min(std::max(qx, qy), 0.0f) - radius;
}

float ring(float x, float y, float radius, float width) {
    return std::abs(std::hypot(x - 0.5f, y - 0.5f) - radius) - width / 2.0f;
}

// A triangle pointing right, its corners rounded by `round`.
float play_triangle(float x, float y, float round) {
    const std::array<std::array<float, 2>, 3> v{{{0.42f, 0.34f}, {0.42f, 0.66f}, {0.68f, 0.5f}}};
    float d = 1e9f;
    float sign = 1.0f;
    for (std::size_t i = 0, j = 2; i < 3; j = i++) {
        const float ex = v[j][0] - v[i][0];
        const float ey = v[j][1] - v[i][1];
        const float wx = x - v[i][0];
        const float wy = y - v[i][1];
        // Holding t within the edge makes points past its ends measure to the corner itself, which
        // is why subtracting `round` later gives round corners.
        const float t = std::clamp((wx * ex + wy * ey) / (ex * ex + ey * ey), 0.0f, 1.0f);
        d = std::min(d, std::hypot(wx - ex * t, wy - ey * t));
        // Crossing count for the inside test.
        const bool c1 = y >= v[i][1];
        const bool c2 = y < v[j][1];
        const bool c3 = ex * wy > ey * wx;
        if ((c1 && c2 && c3) || (!c1 && !c2 && !c3)) sign = -sign;
    }
    return sign * d - round;
}

// Coverage of a shape at a pixel from its distance in pixels.
float coverage(float distance_px) {
    // On the outline half the pixel is covered; half a pixel further in gives 1, half a pixel
    // further out 0.
    return std::clamp(0.5f - distance_px, 0.0f, 1.0f);
}

Rgba over(Rgba below, Rgba above, float amount) {
    const float a = above.a * amount;
    const float out_a = a + below.a * (1.0f - a);
    // Two fully transparent layers would otherwise divide by zero in mix.
    if (out_a <= 0.0f) return {0, 0, 0, 0};
    const auto mix = [&](float top, float bottom) {
        return (top * a + bottom * below.a * (1.0f - a)) / out_a;
    };
    return {mix(above.r, below.r), mix(above.g, below.g), mix(above.b, below.b), out_a};
}

std::uint8_t byte(float v) {
    return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
}

}  // namespace

ks_platform::window::Image window_icon(int size) {
    // Zero and negative sizes become 16 too, which keeps px finite; the image can thus be larger
    // than asked.
    size = std::max(size, 16);
    ks_platform::window::Image image;
    image.width = size;
    image.height = size;
    image.rgba.resize(static_cast<std::size_t>(size) * static_cast<std::size_t>(size) * 4);
    const float px = 1.0f / static_cast<float>(size);
    for (int iy = 0; iy < size; ++iy) {
        for (int ix = 0; ix < size; ++ix) {
            const float x = (static_cast<float>(ix) + 0.5f) * px;
            const float y = (static_cast<float>(iy) + 0.5f) * px;
            // The tile: deep blue, lighter towards the top.
            const Rgba tile{0.10f + 0.08f * (1.0f - y), 0.12f + 0.10f * (1.0f - y),
                            0.22f + 0.16f * (1.0f - y), 1.0f};
            // Dividing by px turns unit distances into pixels, so edges blend over about one pixel
            // at any size.
            Rgba c = over({0, 0, 0, 0}, tile, coverage(rounded_square(x, y, 0.47f, 0.2f) / px));
            // The record: an outer ring and a thin inner groove.
            c = over(c, {0.86f, 0.89f, 0.95f, 0.95f}, coverage(ring(x, y, 0.33f, 0.035f) / px));
            c = over(c, {0.86f, 0.89f, 0.95f, 0.45f}, coverage(ring(x, y, 0.255f, 0.012f) / px));
            // The play triangle in a kestrel's warm brown-orange.
            c = over(c, {0.95f, 0.55f, 0.22f, 1.0f}, coverage(play_triangle(x, y, 0.025f) / px));
            std::uint8_t* out =
                image.rgba.data() + (static_cast<std::size_t>(iy) * static_cast<std::size_t>(size) +
                                     static_cast<std::size_t>(ix)) *
                                        4;
            out[0] = byte(c.r);
            out[1] = byte(c.g);
            out[2] = byte(c.b);
            out[3] = byte(c.a);
        }
    }
    return image;
}

}  // namespace kestruneplayer::desktop
