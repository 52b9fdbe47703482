/*
 * Appends solid quads straight to a painter's draw list, under the painter's clip rectangle. Space
 * is reserved a batch at a time as quads arrive, and destruction trims the unused tail. Nothing
 * else may draw into that list while a batch is open.
 */
#include "platform/gui/quad_writer.hpp"

#include <imgui.h>

#include <algorithm>

namespace ks_platform::gui {

namespace {

// ImGui indexes with 16 bits: a batch stays well inside one vertex run.
constexpr std::size_t MAX_BATCH = 16000;

}  // namespace

QuadWriter::QuadWriter(const Painter& painter, std::size_t quads)
    : list_(painter.draw_list()), uv_(white_uv()), expected_(std::max<std::size_t>(quads, 1)) {
    const Rect clip = painter.clip_rect();
    list_->PushClipRect({clip.min.x, clip.min.y}, {clip.max.x, clip.max.y}, true);
}

QuadWriter::~QuadWriter() {
    // The tail goes back before the pop: PrimUnreserve takes its indices off the current draw
    // command, which the pop may change.
    give_back();
    list_->PopClipRect();
}

void QuadWriter::reserve(std::size_t quads) {
    // A full batch takes 16000 * 4 = 64000 vertices, below the 65536 that 16-bit indices reach.
    room_ = std::min(quads, MAX_BATCH);
    used_ = 0;
    list_->PrimReserve(static_cast<int>(room_ * 6), static_cast<int>(room_ * 4));
}

void QuadWriter::give_back() {
    if (room_ > used_)
        list_->PrimUnreserve(static_cast<int>((room_ - used_) * 6), static_cast<int>((room_ - used_) * 4));
    room_ = used_ = 0;
}

void QuadWriter::quad(float x0, float y0, float x1, float y1, Colour colour) {
    // Also true before the first quad (0 == 0); expected_ is at least 1, so a new batch has room.
    if (used_ == room_) {
        give_back();
        reserve(expected_);
    }
    const ImU32 col = straight_(colour);
    const ImVec2 uv{uv_.x, uv_.y};
    ImDrawVert* v = list_->_VtxWritePtr;
    v[0] = {{x0, y0}, uv, col};
    v[1] = {{x1, y0}, uv, col};
    v[2] = {{x0, y1}, uv, col};
    v[3] = {{x1, y1}, uv, col};
    const auto first = static_cast<ImDrawIdx>(list_->_VtxCurrentIdx);
    ImDrawIdx* i = list_->_IdxWritePtr;
    i[0] = first;
    i[1] = static_cast<ImDrawIdx>(first + 1);
    i[2] = static_cast<ImDrawIdx>(first + 2);
    i[3] = static_cast<ImDrawIdx>(first + 2);
    i[4] = static_cast<ImDrawIdx>(first + 1);
    i[5] = static_cast<ImDrawIdx>(first + 3);
    list_->_VtxWritePtr = v + 4;
    list_->_IdxWritePtr = i + 6;
    list_->_VtxCurrentIdx += 4;
    ++used_;
}

}  // namespace ks_platform::gui
