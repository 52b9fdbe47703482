/*
 * Paints small icons, buttons, chips and glyphs straight onto a painter, sized either from a given
 * rect or in fixed points. The button functions share one path: take a response for the rect,
 * describe the widget to the context, pick fill, border and ink from the active palette, then
 * paint and attach the hover text. The two icon buttons send their box and icon through one helper
 * that keys the drawing on the bytes of its look. On/off state is passed in and the click goes
 * back in the response, so nothing here remembers what a button controls.
 */
#include "app/ui/painters.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <string>

#include "app/ui/theme/colours.hpp"
#include "app/ui/theme/palette.hpp"

namespace kestruneplayer::ui {

namespace gui = ks_platform::gui;
using gui::Colour;
using gui::Pos2;
using gui::Rect;

namespace {

constexpr float PI = std::numbers::pi_v<float>;

// Screen y grows downwards, so an angle whose sine is added to y turns clockwise: -90 degrees
// points straight up and 90 straight down.
float radians(float degrees) {
    return degrees * PI / 180.0f;
}

// The calls in this file list the corners clockwise as seen on screen; keep that winding in new
// ones.
void triangle(const gui::Painter& p, Pos2 a, Pos2 b, Pos2 c, Colour colour) {
    const std::array<Pos2, 3> points = {a, b, c};
    p.convex_polygon(points, colour);
}

// A box with a 1-point outline inside it.
void box(const gui::Painter& p, Rect r, float rounding, Colour fill, Colour border) {
    p.rect(r, rounding, fill, {1.0f, border}, gui::StrokeKind::Inside);
}

// Midi gives a ring with five dots and a small bar at its foot, sized by the smaller side. Any
// other value falls through to a horizontal line with four upright bars below it, which stretches
// with the rect.
void paint_toggle_icon(const gui::Painter& p, Rect r, ToggleIcon icon, Colour colour) {
    const float w = r.width();
    const float h = r.height();
    const Pos2 c = r.center();
    if (icon == ToggleIcon::Midi) {
        const float m = std::min(w, h);
        const float rad = 0.32f * m;
        p.circle_stroke(c, rad, {1.3f, colour});
        // The sine is subtracted, so the dots run over the upper half from left to right. The 0.9
        // flattens the arc and the 1.0 lowers it a point. In a 40 by 40 rect, rad is 12.8, the
        // outer dots sit 7.9 points to either side and the top one 6.1 above the centre.
        for (float deg : {180.0f, 135.0f, 90.0f, 45.0f, 0.0f}) {
            const float a = radians(deg);
            p.circle_filled({c.x + 0.62f * rad * std::cos(a), c.y + 1.0f - 0.9f * 0.62f * rad * std::sin(a)},
                            1.3f, colour);
        }
        // The bar's lower edge lies on the ring's radius and its upper edge 2 points inside it.
        p.rect_filled({{c.x - 0.08f * m, c.y + rad - 2.0f}, {c.x + 0.08f * m, c.y + rad}}, 1.0f,
                      colour);
        return;
    }
    // The bars stop 3 points below this line. With h = 32 the line lies 9.28 down and the bars run
    // from 22.72 up to 12.28.
    const float y_top = r.min.y + 0.29f * h;
    p.line_segment({r.min.x + 0.25f * w - 2.0f, y_top}, {r.min.x + 0.75f * w + 2.0f, y_top},
                   {1.2f, colour});
    for (float fx : {0.3125f, 0.4375f, 0.5625f, 0.6875f}) {
        const float x = r.min.x + fx * w;
        p.line_segment({x, r.min.y + 0.71f * h}, {x, y_top + 3.0f}, {2.4f, colour});
    }
}


// Which icon buttons draw a kept box: their icons' numbers overlap.
enum class IconBox : std::uint32_t { transport = 1, toggle = 2 };

// A button's box and its icon as one kept group, with all it is drawn from:
// the button mostly looks as it did the frame before.
template <class PaintIcon>
void kept_icon_box(const gui::Painter& p, Rect rect, float rounding, IconBox kind, std::uint32_t icon,
                   Colour fill, Colour border, Colour ink, const PaintIcon& paint_icon) {
    // The raw bytes of this struct are the key of the kept group, so whatever changes the picture
    // has to be a field here. A new input that the drawing uses but the struct lacks would not
    // change the key.
    struct Look {
        float x0, y0, x1, y1, rounding;
        IconBox kind;
        std::uint32_t icon;
        Colour fill, border, ink;
    };
    // Five floats, two 32-bit numbers and three 4-byte colours make 20 + 8 + 12 = 40 bytes, which
    // leaves no room for padding. Padding bytes have no set value and could make two equal looks
    // differ.
    static_assert(sizeof(Look) == 40);
    const Look look{rect.min.x, rect.min.y, rect.max.x, rect.max.y, rounding, kind, icon,
                    fill,       border,     ink};
    // The lambda may draw from nothing but what look holds; the icon painter the caller hands in
    // is told apart by kind and icon.
    p.kept_group({reinterpret_cast<const char*>(&look), sizeof look}, {}, [&] {
        box(p, rect, rounding, fill, border);
        paint_icon(p, rect, ink);
    });
}

}  // namespace

void paint_transport_icon(const gui::Painter& p, Rect r, TransportIcon icon, Colour colour) {
    const float w = r.width();
    const float h = r.height();
    const Pos2 c = r.center();
    // The unit for the four symmetric icons. A rect of 30 by 24 gives 0.24 * 24 = 5.76, so Play is
    // 11.52 points high and 1.7 * 5.76 = 9.79 wide.
    const float u = 0.24f * std::min(w, h);
    switch (icon) {
        case TransportIcon::Play:
            // The base is 0.7u from the centre and the tip a full u, which puts the centre of area
            // 0.13u left of the middle. A triangle from -u to u would be off by 0.33u and look
            // shifted.
            triangle(p, {c.x - 0.7f * u, c.y - u}, {c.x + u, c.y}, {c.x - 0.7f * u, c.y + u}, colour);
            break;
        case TransportIcon::Pause:
            // Bars 0.55u wide centred at half a unit to either side leave a gap of 0.45u.
            for (float dx : {-0.5f * u, 0.5f * u})
                p.rect_filled(Rect::from_center_size({c.x + dx, c.y}, {0.55f * u, 2.0f * u}), 1.0f,
                              colour);
            break;
        case TransportIcon::Previous:
            // The bar ends 0.825u left of the centre and the triangle's tip is at 0.7u, so a slit
            // of 0.125u stays between them. Next mirrors these numbers.
            p.rect_filled(Rect::from_center_size({c.x - u, c.y}, {0.35f * u, 1.8f * u}), 0.0f, colour);
            triangle(p, {c.x + u, c.y - 0.9f * u}, {c.x + u, c.y + 0.9f * u}, {c.x - 0.7f * u, c.y},
                     colour);
            break;
        case TransportIcon::Next:
            triangle(p, {c.x - u, c.y - 0.9f * u}, {c.x + 0.7f * u, c.y}, {c.x - u, c.y + 0.9f * u},
                     colour);
            p.rect_filled(Rect::from_center_size({c.x + u, c.y}, {0.35f * u, 1.8f * u}), 0.0f, colour);
            break;
        case TransportIcon::Window: {
            const float x0 = r.min.x + 0.22f * w;
            const float x1 = r.min.x + 0.78f * w;
            p.rect_stroke({{x0, r.min.y + 0.25f * h}, {x1, r.min.y + 0.75f * h}}, 2.0f,
                          {1.2f, colour}, gui::StrokeKind::Inside);
            // The filled strip is 0.15h tall in a frame of 0.5h, so it covers the top 30 percent
            // of it.
            p.rect_filled({{x0, r.min.y + 0.25f * h}, {x1, r.min.y + 0.40f * h}}, 1.0f, colour);
            break;
        }
        case TransportIcon::Keyboard: {
            const Rect kb{{r.min.x + 0.2f * w, r.min.y + 0.225f * h},
                          {r.min.x + 0.8f * w, r.min.y + 0.775f * h}};
            p.rect_stroke(kb, 1.0f, {1.1f, colour}, gui::StrokeKind::Inside);
            // The frame spans 0.2w to 0.8w, so lines at 0.4w and 0.6w cut it into three keys of
            // equal width. The filled bar centred on each line covers 0.33h of the frame's 0.55h,
            // the upper 60 percent.
            for (float fx : {0.4f, 0.6f}) {
                const float x = r.min.x + fx * w;
                p.line_segment({x, kb.min.y}, {x, kb.max.y}, {1.0f, colour});
                p.rect_filled({{x - 0.055f * w, kb.min.y}, {x + 0.055f * w, r.min.y + 0.555f * h}},
                              1.0f, colour);
            }
            break;
        }
    }
}

// A disabled button asks for hover sense in place of click sense, so it can still light up and
// show its tooltip while its icon is muted.
gui::Response transport_icon_button(gui::Ui& ui, Rect rect, TransportIcon icon,
                                    std::string_view tooltip, bool highlight, bool enabled) {
    gui::Response r =
        ui.allocate_rect(rect, enabled ? gui::Sense::click_only() : gui::Sense::hover());
    // The button has no text of its own, so the tooltip serves as its described name too.
    ui.ctx().describe({r.id, gui::WidgetKind::Button, std::string(tooltip), enabled, {}, {}});
    const theme::Palette& pal = theme::active_palette();
    const Colour ink = enabled ? pal.text : theme::muted_text(pal);
    Colour fill;
    Colour border;
    if (highlight) {
        const Colour d = theme::deck_colour(pal, 0);
        const theme::Tint t = theme::tinted_fill(pal, d);
        fill = r.hovered ? t.hover : t.fill;
        // On hover the border goes from the tint's stroke to the full deck colour.
        border = r.hovered ? d : t.stroke;
    } else {
        fill = r.hovered ? pal.panel_hi : pal.panel;
        border = pal.line;
    }
    // Inside the lambda r is the rect that kept_icon_box passes on, not the response of the same
    // name outside.
    kept_icon_box(ui.painter(), rect, 5.0f, IconBox::transport, static_cast<std::uint32_t>(icon),
                  fill, border, ink, [&](const gui::Painter& p, Rect r, Colour c) {
                      paint_transport_icon(p, r, icon, c);
                  });
    r.on_hover_text(tooltip);
    return r;
}

gui::Response icon_toggle_button(gui::Ui& ui, Rect rect, ToggleIcon icon, bool on,
                                 std::string_view label, std::string_view tooltip) {
    gui::Response r = ui.allocate_rect(rect, gui::Sense::click_only());
    ui.ctx().describe({r.id, gui::WidgetKind::Button, std::string(label), true, on, {}});
    const theme::Palette& pal = theme::active_palette();
    Colour fill;
    Colour border;
    Colour ink = pal.text;
    // On is tested before hover, so a button that is on keeps the accent fill under the pointer.
    if (on) {
        fill = border = pal.accent;
        ink = theme::contrast_text(pal.accent);
    } else if (r.hovered) {
        fill = theme::hover_fill(pal);
        border = pal.text_dim;
    } else {
        fill = pal.panel_hi;
        border = pal.line;
    }
    kept_icon_box(ui.painter(), rect, 4.0f, IconBox::toggle, static_cast<std::uint32_t>(icon), fill,
                  border, ink, [&](const gui::Painter& p, Rect r, Colour c) {
                      paint_toggle_icon(p, r, icon, c);
                  });
    r.on_hover_text(tooltip);
    return r;
}

void rating_star(const gui::Painter& p, Pos2 c, float radius, std::optional<Colour> fill,
                 Colour outline) {
    std::array<Pos2, 10> points;
    for (int k = 0; k < 10; ++k) {
        // Ten corners, 36 degrees apart, start at the top and alternate between the outer radius
        // and 0.46 of it. With radius 10, corner 0 is 10 above the centre and corner 1, at -54
        // degrees and 4.6 out, lies 2.70 right and 3.72 up.
        const float a = radians(-90.0f + 36.0f * static_cast<float>(k));
        const float rr = k % 2 == 0 ? radius : 0.46f * radius;
        points[static_cast<std::size_t>(k)] = {c.x + rr * std::cos(a), c.y + rr * std::sin(a)};
    }
    // A star is not convex, so it is filled as a fan of ten triangles around its centre instead of
    // as a convex polygon.
    if (fill) {
        // Kept between calls: a playlist draws many stars a frame.
        thread_local gui::Mesh mesh;
        // The mesh outlives the call, so the last star's vertices and indices have to go first;
        // the indices below count from 0.
        mesh.clear();
        const Pos2 uv = gui::white_uv();
        mesh.vertices.push_back({c, uv, *fill});
        for (Pos2 q : points) mesh.vertices.push_back({q, uv, *fill});
        // Vertex 0 is the centre and 1 to 10 are the corners. Triangle 3 is {0, 3, 4}, and the
        // last one wraps round to {0, 10, 1}.
        for (std::uint32_t i = 1; i <= 10; ++i)
            mesh.indices.insert(mesh.indices.end(), {0u, i, i == 10 ? 1u : i + 1});
        p.mesh(mesh);
    }
    p.polyline(points, {outline.a == 0 ? 0.0f : 1.0f, outline}, true);
}

// The label gets 18 points of padding and the arrow 14 more: 40.3 becomes 72 with an arrow and 58
// without. toggle_chip takes its own width from here, so a layout worked out beforehand agrees
// with it.
float toggle_chip_width(float label_width, bool arrow) {
    return std::round(label_width + 18.0f + (arrow ? 14.0f : 0.0f));
}

gui::Response toggle_chip(gui::Ui& ui, std::string_view label, bool on, bool enabled, bool arrow,
                          std::optional<std::string_view> tooltip, std::optional<float> label_width) {
    const gui::FontId font{gui::SEMIBOLD, 11.5f};
    const float w = label_width ? *label_width : gui::Painter::text_size(font, label).x;
    gui::Response r = ui.allocate_exact_size({toggle_chip_width(w, arrow), 24.0f},
                                             enabled ? gui::Sense::click_only() : gui::Sense::hover());
    ui.ctx().describe({r.id, gui::WidgetKind::Button, std::string(label), enabled, on, {}, r.rect});
    const theme::Palette& pal = theme::active_palette();
    Colour fill;
    Colour border;
    Colour ink = pal.text;
    // The order decides mixed states: a chip that is on looks on even when disabled, and a
    // disabled one that is off ignores the pointer.
    if (on) {
        fill = border = pal.accent;
        ink = theme::contrast_text(pal.accent);
    } else if (!enabled) {
        fill = pal.panel;
        border = pal.line;
        ink = theme::muted_text(pal);
    } else if (r.hovered) {
        fill = theme::hover_fill(pal);
        border = pal.text_dim;
    } else {
        fill = pal.panel_hi;
        border = pal.line;
    }
    const gui::Painter p = ui.painter();
    const Rect rect = r.rect;
    const Pos2 c = rect.center();
    // Half of the arrow's 14 points shifts the label left to make room. In a chip 72 wide, a 40.3
    // label is centred at 29 and ends near 49, and the arrow spans 56 to 64.
    const float a = arrow ? 14.0f : 0.0f;
    p.labelled_rect(rect, 4.0f, fill, {1.0f, border}, gui::StrokeKind::Inside, {c.x - a / 2.0f, c.y},
                    gui::Align2::center_center(), label, font, ink);
    if (arrow)
        triangle(p, {rect.max.x - 16.0f, c.y - 1.5f}, {rect.max.x - 8.0f, c.y - 1.5f},
                 {rect.max.x - 12.0f, c.y + 3.5f}, ink);
    if (tooltip && r.hovered) r.on_hover_text(*tooltip);
    return r;
}

// The sums are taken wider than 8 bits and may pass 255: 200 and 101 add up to 301 and give 150.
// The alpha of both colours is left out.
Colour mix_theme_colours(const theme::Palette& pal) {
    auto half = [](std::uint8_t a, std::uint8_t b) {
        return static_cast<std::uint8_t>((unsigned{a} + unsigned{b}) / 2);
    };
    return Colour::rgb(half(pal.panel.r, pal.bg.r), half(pal.panel.g, pal.bg.g),
                       half(pal.panel.b, pal.bg.b));
}

Colour mix_theme_colours() {
    return mix_theme_colours(theme::active_palette());
}

// The glyph has a fixed size in points, from 3.7 above the given point to 4.2 below it, and does
// not scale.
void draw_icon(const gui::Painter& p, Pos2 pt, Colour colour) {
    p.rect_filled({{pt.x - 1.7f, pt.y - 3.7f}, {pt.x + 1.7f, pt.y + 1.7f}}, 2.0f, colour);
    std::array<Pos2, 9> holder;
    for (int i = 0; i < 9; ++i) {
        // Nine points in steps of 22.5 degrees go from 0 to 180, the lower half circle from right
        // to left. Its lowest point is at -0.6 + 3.2 = 2.6 below pt, just where the stem starts.
        const float a = radians(22.5f * static_cast<float>(i));
        holder[static_cast<std::size_t>(i)] = {pt.x + 3.2f * std::cos(a),
                                               pt.y - 0.6f + 3.2f * std::sin(a)};
    }
    // A fully transparent colour sets both strokes to width 0.
    const float width = colour.a == 0 ? 0.0f : 1.2f;
    p.polyline(holder, {width, colour});
    p.line_segment({pt.x, pt.y + 2.6f}, {pt.x, pt.y + 4.2f}, {width, colour});
}

}  // namespace kestruneplayer::ui
