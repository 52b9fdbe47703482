/*
 * Draws chat avatars, either a stored picture clipped to a circle or a white shape on a coloured
 * disc. draw_avatar tries picture_texture first and falls back to built_in when it gets no
 * texture. The pictures sit in a thread-local list that store_picture replaces whole, so storing
 * and drawing have to happen on the same thread.
 */
#include "app/ui/avatar.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kestruneplayer::ui::avatar {

namespace gui = ks_platform::gui;
using gui::Colour;
using gui::Pos2;
using gui::Vec2;

thread_local Pictures PICTURES;

namespace {

constexpr float PI = std::numbers::pi_v<float>;

Pos2 at(Pos2 c, float radius, float degrees) {
    return c + gui::direction(degrees * PI / 180.0f) * radius;
}

// A regular polygon's corners, the first at `first_degrees`, clockwise on screen.
template <std::size_t N>
std::array<Pos2, N> polygon(Pos2 c, float radius, float first_degrees) {
    std::array<Pos2, N> points;
    for (std::size_t i = 0; i < N; ++i)
        points[i] = at(c, radius, first_degrees + 360.0f * static_cast<float>(i) / N);
    return points;
}

// A star is concave, so it is built as a fan of ten triangles around the centre instead of with
// convex_polygon.
void star(const gui::Painter& p, Pos2 c, float outer, float inner, Colour colour) {
    gui::Mesh mesh;
    mesh.vertices.reserve(11);
    mesh.indices.reserve(30);
    const Pos2 uv = gui::white_uv();
    mesh.vertices.push_back({c, uv, colour});
    for (int k = 0; k < 10; ++k)
        mesh.vertices.push_back(
            {at(c, k % 2 == 0 ? outer : inner, -90.0f + 36.0f * static_cast<float>(k)), uv, colour});
    // Vertex 0 is the centre and 1 to 10 the rim; the tenth triangle wraps to {0, 10, 1} to close
    // the star.
    for (std::uint32_t i = 1; i <= 10; ++i)
        mesh.indices.insert(mesh.indices.end(), {0u, i, i == 10 ? 1u : i + 1});
    p.mesh(mesh);
}

}  // namespace

void store_picture(Pictures pictures) {
    PICTURES = std::move(pictures);
}

// Number 13 gives colour 13 / 8 = 1 and shape 13 % 8 = 5, the star. Picture numbers become 0
// first, as 48 / 8 = 6 would index past the six colours.
BuiltIn built_in(std::uint8_t number) {
    if (number >= FIRST_PICTURE) number = 0;
    return {AVATAR_COLOURS[number / 8], number % 8};
}

std::optional<gui::TextureId> picture_texture(std::uint8_t number) {
    if (number < FIRST_PICTURE) return std::nullopt;
    const std::size_t slot = number - FIRST_PICTURE;
    // The order matters: the slot must be within the list before it is read, and non-null before
    // its texture is.
    if (slot >= PICTURES.size() || !PICTURES[slot] || PICTURES[slot]->texture == nullptr)
        return std::nullopt;
    return PICTURES[slot]->texture;
}

void draw_avatar(const gui::Painter& p, Pos2 c, float s, std::uint8_t number) {
    if (const auto texture = picture_texture(number)) {
        const float rounding = std::min(std::round(s / 2.0f), 255.0f);
        p.image(*texture, gui::Rect::from_center_size(c, {s, s}), {{0, 0}, {1, 1}},
                Colour::white(), rounding);
        return;
    }
    const BuiltIn look = built_in(number);
    p.circle_filled(c, s / 2.0f, look.disc);
    const Colour white = Colour::white();
    // The shapes reach little more than t from the centre, well inside the disc's radius of 2t.
    const float t = s / 4.0f;
    switch (look.shape) {
        case 0: p.circle_filled(c, t, white); break;
        case 1: p.rect_filled(gui::Rect::from_center_size(c, {1.6f * t, 1.6f * t}), 1.0f, white); break;
        case 2: p.convex_polygon(polygon<3>(c + Vec2{0.0f, 0.15f * t}, 1.15f * t, -90.0f), white); break;
        case 3: p.convex_polygon(polygon<4>(c, 1.15f * t, -90.0f), white); break;
        case 4: p.convex_polygon(polygon<6>(c, 1.05f * t, 0.0f), white); break;
        case 5: star(p, c, 1.2f * t, 0.5f * t, white); break;
        case 6: p.circle_stroke(c, 0.95f * t, {s / 8.0f, white}); break;
        default:
            p.rect_filled(gui::Rect::from_center_size(c, {2.0f * t, s / 5.0f}), 0.0f, white);
            p.rect_filled(gui::Rect::from_center_size(c, {s / 5.0f, 2.0f * t}), 0.0f, white);
            break;
    }
}

}  // namespace kestruneplayer::ui::avatar
