#include "platform/gui/painter.hpp"
#include "platform/gui/straight_colours.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace ks_platform::gui {

namespace {

ImVec2 im(Pos2 p) {
    return {p.x, p.y};
}

// Rounds a text origin to whole physical pixels so glyphs stay sharp.
Pos2 snap(Pos2 p) {
    const float ppp = Context::current().pixels_per_point();
    return {std::round(p.x * ppp) / ppp, std::round(p.y * ppp) / ppp};
}

// Pushes the painter's clip rectangle on the draw list for one call.
class ClipScope {
  public:
    ClipScope(ImDrawList* list, Rect clip) : list_(list) {
        list_->PushClipRect(im(clip.min), im(clip.max), true);
    }
    ~ClipScope() { list_->PopClipRect(); }

  private:
    ImDrawList* list_;
};

}  // namespace

Pos2 white_uv() {
    const ImVec2 uv = ImGui::GetIO().Fonts->TexUvWhitePixel;
    return {uv.x, uv.y};
}

std::uint32_t to_imgui_colour(Colour c) {
    if (c.a == 0) return 0;
    if (c.a == 255) return IM_COL32(c.r, c.g, c.b, 255);
    auto straight = [a = c.a](std::uint8_t v) {
        return static_cast<unsigned>(std::min(255, (v * 255 + a / 2) / a));
    };
    return IM_COL32(straight(c.r), straight(c.g), straight(c.b), c.a);
}

Painter::Painter(ImDrawList* list, Rect clip) : list_(list), clip_(clip) {}

Painter Painter::with_clip_rect(Rect clip) const {
    return Painter(list_, clip_.intersect(clip));
}

void Painter::rect_filled(Rect r, float rounding, Colour fill) const {
    if (fill.a == 0) return;
    ClipScope c(list_, clip_);
    list_->AddRectFilled(im(r.min), im(r.max), to_imgui_colour(fill), rounding);
}

void Painter::rect_stroke(Rect r, float rounding, Stroke stroke, StrokeKind kind) const {
    if (stroke.width <= 0.0f || stroke.colour.a == 0) return;
    const float half = stroke.width / 2.0f;
    Rect path = r;
    float radius = rounding;
    switch (kind) {
        case StrokeKind::Inside:
            path = r.shrink(half);
            radius = std::max(rounding - half, 0.0f);
            break;
        case StrokeKind::Outside:
            path = r.expand(half);
            radius = rounding > 0.0f ? rounding + half : 0.0f;
            break;
        case StrokeKind::Middle:
            break;
    }
    ClipScope c(list_, clip_);
    list_->PathRect(im(path.min), im(path.max), radius);
    list_->PathStroke(to_imgui_colour(stroke.colour), ImDrawFlags_Closed, stroke.width);
}

void Painter::rect(Rect r, float rounding, Colour fill, Stroke stroke, StrokeKind kind) const {
    rect_filled(r, rounding, fill);
    rect_stroke(r, rounding, stroke, kind);
}

void Painter::circle_filled(Pos2 centre, float radius, Colour fill) const {
    if (fill.a == 0 || radius <= 0.0f) return;
    ClipScope c(list_, clip_);
    list_->AddCircleFilled(im(centre), radius, to_imgui_colour(fill));
}

void Painter::circle_stroke(Pos2 centre, float radius, Stroke stroke) const {
    if (stroke.width <= 0.0f || stroke.colour.a == 0 || radius <= 0.0f) return;
    ClipScope c(list_, clip_);
    list_->AddCircle(im(centre), radius, to_imgui_colour(stroke.colour), 0, stroke.width);
}

void Painter::line_segment(Pos2 a, Pos2 b, Stroke stroke) const {
    if (stroke.width <= 0.0f || stroke.colour.a == 0) return;
    ClipScope c(list_, clip_);
    list_->AddLine(im(a), im(b), to_imgui_colour(stroke.colour), stroke.width);
}

void Painter::polyline(std::span<const Pos2> points, Stroke stroke, bool closed) const {
    if (points.size() < 2 || stroke.width <= 0.0f || stroke.colour.a == 0) return;
    ClipScope c(list_, clip_);
    for (Pos2 p : points) list_->PathLineTo(im(p));
    list_->PathStroke(to_imgui_colour(stroke.colour), closed ? ImDrawFlags_Closed : 0,
                      stroke.width);
}

void Painter::convex_polygon(std::span<const Pos2> points, Colour fill, Stroke stroke) const {
    if (points.size() < 3) return;
    ClipScope c(list_, clip_);
    if (fill.a != 0) {
        for (Pos2 p : points) list_->PathLineTo(im(p));
        list_->PathFillConvex(to_imgui_colour(fill));
    }
    if (stroke.width > 0.0f && stroke.colour.a != 0) {
        for (Pos2 p : points) list_->PathLineTo(im(p));
        list_->PathStroke(to_imgui_colour(stroke.colour), ImDrawFlags_Closed, stroke.width);
    }
}

void Painter::mesh(const Mesh& mesh) const {
    const auto& v = mesh.vertices;
    const auto& idx = mesh.indices;
    if (v.empty() || idx.size() < 3) return;
    ClipScope c(list_, clip_);
    StraightColours straight;
    auto write_vertex = [&](const Vertex& vert) { list_->PrimWriteVtx(im(vert.pos), im(vert.uv), straight(vert.colour)); };
    const std::size_t triangles = idx.size() / 3;
    // ImGui indexes with 16 bits: a mesh that fits goes in whole (the draw
    // list starts a new vertex run when its current one is full); a larger
    // one goes in triangle by triangle.
    if (v.size() < 0xFFFF) {
        list_->PrimReserve(static_cast<int>(triangles * 3), static_cast<int>(v.size()));
        const auto base = static_cast<ImDrawIdx>(list_->_VtxCurrentIdx);
        // Written through local pointers (what PrimWriteVtx and PrimWriteIdx
        // do one by one), handed back to the list at the end.
        ImDrawVert* out = list_->_VtxWritePtr;
        for (const Vertex& vert : v) {
            out->pos = im(vert.pos);
            out->uv = im(vert.uv);
            out->col = straight(vert.colour);
            ++out;
        }
        list_->_VtxWritePtr = out;
        list_->_VtxCurrentIdx += static_cast<unsigned int>(v.size());
        ImDrawIdx* at = list_->_IdxWritePtr;
        const std::size_t count = v.size();
        for (std::size_t i = 0; i < triangles * 3; ++i) {
            const std::uint32_t k = idx[i] < count ? idx[i] : 0;
            *at++ = static_cast<ImDrawIdx>(base + k);
        }
        list_->_IdxWritePtr = at;
        return;
    }
    for (std::size_t t = 0; t < triangles; ++t) {
        list_->PrimReserve(3, 3);
        const auto base = static_cast<ImDrawIdx>(list_->_VtxCurrentIdx);
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t i = idx[t * 3 + k];
            write_vertex(v[i < v.size() ? i : 0]);
            list_->PrimWriteIdx(static_cast<ImDrawIdx>(base + k));
        }
    }
}

void Painter::image(TextureId texture, Rect r, Rect uv, Colour tint, float rounding) const {
    ClipScope c(list_, clip_);
    if (rounding > 0.0f)
        list_->AddImageRounded(texture, im(r.min), im(r.max), im(uv.min), im(uv.max),
                               to_imgui_colour(tint), rounding);
    else
        list_->AddImage(texture, im(r.min), im(r.max), im(uv.min), im(uv.max),
                        to_imgui_colour(tint));
}

Vec2 Painter::text_size(FontId font, std::string_view text) {
    const FontChoice f = Context::current().font(font);
    if (f.font == nullptr || text.empty()) return {0.0f, f.size};
    const ImVec2 s =
        f.font->CalcTextSizeA(f.size, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
    return {s.x, s.y};
}

Rect Painter::text(Pos2 pos, Align2 anchor, std::string_view text, FontId font,
                   Colour colour) const {
    const FontChoice f = Context::current().font(font);
    // text_size's answer, with the font found once.
    Vec2 size{0.0f, f.size};
    if (f.font != nullptr && !text.empty()) {
        const ImVec2 s = f.font->CalcTextSizeA(f.size, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
        size = {s.x, s.y};
    }
    const Pos2 top_left = snap({pos.x - size.x * anchor.x, pos.y - size.y * anchor.y});
    const Rect covered = Rect::from_min_size(top_left, size);
    if (f.font == nullptr || text.empty() || colour.a == 0) return covered;
    ClipScope c(list_, clip_);
    list_->AddText(f.font, f.size, im(top_left), to_imgui_colour(colour), text.data(),
                   text.data() + text.size());
    return covered;
}

}  // namespace ks_platform::gui
