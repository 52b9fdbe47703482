#pragma once
// Drawing into the current ImGui window's draw list in points with the
// layer's premultiplied colours: rounded rectangles with the stroke inside,
// outside or centred on the edge, circles, segments, polylines, convex
// polygons, triangle meshes, images and text in a named font family.
// A shape ImGui tessellates or a text painted as the frame before painted
// it gets the triangles kept from then, the same as ImGui would make again.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/gui/context.hpp"
#include "platform/gui/geometry.hpp"

struct ImDrawList;

namespace ks_platform::gui {

struct Stroke {
    float width = 1.0f;
    Colour colour;
};

// Where a rectangle's outline lies: wholly inside the rectangle, wholly
// outside it, or centred on its edge.
enum class StrokeKind : std::uint8_t { Inside, Outside, Middle };

struct Vertex {
    Pos2 pos;
    Pos2 uv;
    Colour colour;
};

// A triangle mesh with 32-bit indices, appended to by painters and drawn in
// one go. Shapes without a texture use white_uv().
struct Mesh {
    std::vector<Vertex> vertices;
    std::vector<std::uint32_t> indices;

    void clear() {
        vertices.clear();
        indices.clear();
    }
};

// The texture coordinate of the font atlas's white pixel (for untextured
// mesh vertices). The atlas must be built.
Pos2 white_uv();

// An ImGui texture handle (the window layer's GL texture name).
using TextureId = void*;

// How many painter calls of the current frame so far have put triangles
// kept from an earlier frame into their draw list rather than having ImGui
// make them again (the same triangles: a frame mostly draws what the one
// before drew).
std::size_t reused_calls();

// ImGui's straight-alpha 32-bit colour of a premultiplied colour.
std::uint32_t to_imgui_colour(Colour colour);

class Painter {
  public:
    Painter(ImDrawList* list, Rect clip);

    ImDrawList* draw_list() const { return list_; }
    Rect clip_rect() const { return clip_; }
    // The same painter clipped to the intersection with `clip`.
    Painter with_clip_rect(Rect clip) const;

    void rect_filled(Rect rect, float rounding, Colour fill) const;
    void rect_stroke(Rect rect, float rounding, Stroke stroke,
                     StrokeKind kind = StrokeKind::Inside) const;
    // Fill, then outline.
    void rect(Rect rect, float rounding, Colour fill, Stroke stroke,
              StrokeKind kind = StrokeKind::Inside) const;
    void circle_filled(Pos2 centre, float radius, Colour fill) const;
    void circle_stroke(Pos2 centre, float radius, Stroke stroke) const;
    void line_segment(Pos2 a, Pos2 b, Stroke stroke) const;
    // An open (or closed) line through the points.
    void polyline(std::span<const Pos2> points, Stroke stroke, bool closed = false) const;
    // A filled convex polygon, with an outline when the stroke is wider
    // than 0 and not transparent.
    void convex_polygon(std::span<const Pos2> points, Colour fill, Stroke stroke = {}) const;
    void mesh(const Mesh& mesh) const;
    void image(TextureId texture, Rect rect, Rect uv, Colour tint, float rounding = 0.0f) const;

    // One line of text anchored at `pos`; returns the rectangle it covers.
    // Line breaks and other control characters are drawn as spaces
    // (one_line.hpp), and text_size measures them so.
    Rect text(Pos2 pos, Align2 anchor, std::string_view text, FontId font, Colour colour) const;
    // The size of one line of text (no wrapping).
    static Vec2 text_size(FontId font, std::string_view text);
    // rect() and then text(), as those two calls draw them (a button's face
    // and label); what they drew is kept as one for the frames that draw the
    // same again. Returns the rectangle the text covers.
    Rect labelled_rect(Rect rect, float rounding, Colour fill, Stroke stroke, StrokeKind kind,
                       Pos2 text_pos, Align2 anchor, std::string_view text, FontId font,
                       Colour text_colour) const;

    // A text a kept group draws: noted again as drawn when the group's
    // kept triangles are put in its place.
    struct GroupText {
        FontId font;
        std::string_view text;
    };
    // Runs `draw`, which paints with this painter only (no clip of its own,
    // no ImGui call that starts a command), and keeps what it drew as one
    // call: a later frame's group with the same `what` and texts gets the
    // kept triangles instead of running `draw`. `what` holds the bytes of
    // all that the drawing depends on besides the texts (places, sizes,
    // colours, values); the texts' fonts, the pixel scale, the list and its
    // clip are added here.
    template <class Draw>
    void kept_group(std::string_view what, std::span<const GroupText> texts, const Draw& draw) const {
        kept_group_of(what, texts, [](const void* d) { (*static_cast<const Draw*>(d))(); }, &draw);
    }

  private:
    void kept_group_of(std::string_view what, std::span<const GroupText> texts, void (*run)(const void*),
                       const void* draw) const;

    ImDrawList* list_;
    Rect clip_;
};

}  // namespace ks_platform::gui
