#pragma once
// Points, sizes, rectangles and colours of the UI layer, in points (the
// layer's logical unit: one point is one pixel at a content scale of 1).
// Light on purpose: palette and widget headers include it everywhere.

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace ks_platform::gui {

struct Vec2 {
    float x = 0.0f;
    float y = 0.0f;

    constexpr Vec2 operator+(Vec2 o) const { return {x + o.x, y + o.y}; }
    constexpr Vec2 operator-(Vec2 o) const { return {x - o.x, y - o.y}; }
    constexpr Vec2 operator*(float f) const { return {x * f, y * f}; }
    constexpr Vec2 operator/(float f) const { return {x / f, y / f}; }
    constexpr Vec2 operator-() const { return {-x, -y}; }
    constexpr bool operator==(const Vec2&) const = default;
};

// A point is a position; the same two coordinates as a size.
using Pos2 = Vec2;

// The direction of an angle in radians (x to the right, y downward).
inline Vec2 direction(float angle) {
    return {std::cos(angle), std::sin(angle)};
}

// A rectangle from its top-left corner `min` to its bottom-right corner `max`.
struct Rect {
    Pos2 min;
    Pos2 max;

    static constexpr Rect from_min_max(Pos2 a, Pos2 b) { return {a, b}; }
    static constexpr Rect from_min_size(Pos2 a, Vec2 size) { return {a, a + size}; }
    static constexpr Rect from_center_size(Pos2 c, Vec2 size) {
        return {c - size / 2.0f, c + size / 2.0f};
    }

    constexpr float width() const { return max.x - min.x; }
    constexpr float height() const { return max.y - min.y; }
    constexpr Vec2 size() const { return max - min; }
    constexpr Pos2 center() const { return {(min.x + max.x) / 2.0f, (min.y + max.y) / 2.0f}; }
    constexpr Pos2 left_top() const { return min; }
    constexpr Pos2 right_top() const { return {max.x, min.y}; }
    constexpr Pos2 left_bottom() const { return {min.x, max.y}; }
    constexpr Pos2 right_bottom() const { return max; }
    constexpr bool contains(Pos2 p) const {
        return p.x >= min.x && p.x <= max.x && p.y >= min.y && p.y <= max.y;
    }
    constexpr bool is_positive() const { return max.x > min.x && max.y > min.y; }
    // Grown by `d` on every side (shrunk when negative).
    constexpr Rect expand(float d) const {
        return {{min.x - d, min.y - d}, {max.x + d, max.y + d}};
    }
    constexpr Rect shrink(float d) const { return expand(-d); }
    constexpr Rect translate(Vec2 d) const { return {min + d, max + d}; }
    constexpr Rect intersect(const Rect& o) const {
        return {{std::max(min.x, o.min.x), std::max(min.y, o.min.y)},
                {std::min(max.x, o.max.x), std::min(max.y, o.max.y)}};
    }
    constexpr bool operator==(const Rect&) const = default;
};

// An 8-bit RGBA colour with premultiplied alpha (an opaque colour has
// a = 255 and is the same either way). The painter turns it into the
// straight-alpha colour ImGui blends with.
struct Colour {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 0;

    static constexpr Colour rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        return {r, g, b, 255};
    }
    // 0xRRGGBB, opaque.
    static constexpr Colour hex(std::uint32_t rgb) {
        return {static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
                static_cast<std::uint8_t>(rgb), 255};
    }
    static constexpr Colour transparent() { return {0, 0, 0, 0}; }
    static constexpr Colour white() { return {255, 255, 255, 255}; }
    static constexpr Colour black() { return {0, 0, 0, 255}; }

    constexpr bool is_opaque() const { return a == 255; }
    constexpr bool operator==(const Colour&) const = default;
};

// Where a text or shape is anchored: 0 is left (top), 0.5 the centre, 1 the
// right (bottom).
struct Align2 {
    float x = 0.0f;
    float y = 0.0f;

    static constexpr Align2 left_top() { return {0.0f, 0.0f}; }
    static constexpr Align2 left_center() { return {0.0f, 0.5f}; }
    static constexpr Align2 left_bottom() { return {0.0f, 1.0f}; }
    static constexpr Align2 center_top() { return {0.5f, 0.0f}; }
    static constexpr Align2 center_center() { return {0.5f, 0.5f}; }
    static constexpr Align2 center_bottom() { return {0.5f, 1.0f}; }
    static constexpr Align2 right_top() { return {1.0f, 0.0f}; }
    static constexpr Align2 right_center() { return {1.0f, 0.5f}; }
    static constexpr Align2 right_bottom() { return {1.0f, 1.0f}; }
};

}  // namespace ks_platform::gui
