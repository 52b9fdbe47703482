/*
 * Builds a layout and input layer on ImGui's current window, using its internals for ids, cursor,
 * clipping and the active item. The layout position stays in ImGui: the allocating calls move its
 * cursor past an area, then pass the rectangle and an automatic id to interact, which turns
 * ImGui's hover and active state into a Response. A Row hands out rectangles between two edges of
 * its own and settles the layout when destroyed. FontScope swaps ImGui's global font and sizes,
 * and puts them back at its end.
 */
#include "platform/gui/ui.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

#include "platform/gui/tooltip.hpp"

namespace ks_platform::gui {

namespace {

ImVec2 im(Pos2 p) {
    return {p.x, p.y};
}
Pos2 pos(ImVec2 p) {
    return {p.x, p.y};
}
ImRect im_rect(Rect r) {
    return {im(r.min), im(r.max)};
}

}  // namespace

// --- Response -------------------------------------------------------------------

Response& Response::on_hover_text(std::string_view text) {
    if (!hovered) return *this;
    // The text is kept even while the left button is down; only the tooltip is held back then.
    hover_text.assign(text);
    if (!text.empty() && !ImGui::IsMouseDown(ImGuiMouseButton_Left)) show_tooltip(text);
    return *this;
}

// A purely geometric test: neither clipping nor an active item elsewhere changes the answer,
// unlike hovered.
bool Response::contains_pointer() const {
    const ImVec2 p = ImGui::GetIO().MousePos;
    return ImGui::IsMousePosValid(&p) && rect.contains(pos(p));
}

// --- Ui -------------------------------------------------------------------------

Ui::Ui() : ctx_(&Context::current()) {}

Ui::Ui(Context& ctx) : ctx_(&ctx) {}

Id Ui::id() const {
    return ImGui::GetCurrentWindow()->IDStack.back();
}

Id Ui::next_auto_id() const {
    return ctx_->next_auto_id(id());
}

Pos2 Ui::cursor() const {
    return pos(ImGui::GetCursorScreenPos());
}

Vec2 Ui::available_size() const {
    const ImVec2 a = ImGui::GetContentRegionAvail();
    // ImGui reports a negative rest once the cursor has passed the content region; callers get
    // zero instead.
    return {std::max(a.x, 0.0f), std::max(a.y, 0.0f)};
}

Rect Ui::available_rect() const {
    return Rect::from_min_size(cursor(), available_size());
}

Rect Ui::clip_rect() const {
    const ImRect r = ImGui::GetCurrentWindow()->ClipRect;
    return {pos(r.Min), pos(r.Max)};
}

Vec2 Ui::spacing() const {
    return {GImGui->Style.ItemSpacing.x, GImGui->Style.ItemSpacing.y};
}

Response Ui::allocate_exact_size(Vec2 size, Sense sense) {
    return allocate_rect(Rect::from_min_size(cursor(), size), sense);
}

Response Ui::allocate_rect(Rect rect, Sense sense) {
    advance_cursor_after_rect(rect);
    return interact(rect, next_auto_id(), sense);
}

// ItemSize measures from the cursor, so the size passed runs from there to the rect's far corner,
// gap included. With the cursor at (10, 20) and a rect ending at (110, 50) the item is 100 by 30.
void Ui::advance_cursor_after_rect(Rect rect) {
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    const ImVec2 c = w->DC.CursorPos;
    // The cursor never moves back up: an area above it only widens the
    // window's content.
    if (rect.max.y > c.y)
        ImGui::ItemSize(ImVec2{std::max(rect.max.x - c.x, 0.0f), rect.max.y - c.y});
    w->DC.CursorMaxPos.x = std::max(w->DC.CursorMaxPos.x, rect.max.x);
    w->DC.CursorMaxPos.y = std::max(w->DC.CursorMaxPos.y, rect.max.y);
}

Response Ui::interact(Rect rect, Id id, Sense sense, bool enabled) {
    ImGuiContext& g = *GImGui;
    Response r;
    r.id = id;
    r.rect = rect;
    r.sense = sense;
    r.enabled = enabled;
    const ImRect bb = im_rect(rect);
    // ImGui marks an id alive when a window makes it; ours are hashed by the
    // layer, so an active (pressed, dragged) area is kept alive here.
    ImGui::KeepAliveID(id);
    if (!ImGui::ItemAdd(bb, id)) return r;  // clipped away and not active

    // Such an area never reaches ButtonBehavior, so it cannot become the active item and all its
    // click and drag fields stay false.
    if (!enabled || !sense.interactive()) {
        r.hovered = ImGui::ItemHoverable(bb, id);
        if (r.hovered) r.interact_pointer_pos = pos(g.IO.MousePos);
        return r;
    }

    // Read before ButtonBehavior, which may change ActiveId on a press or release; drag_stopped
    // needs both states.
    const bool was_active = g.ActiveId == id;
    bool hovered = false;
    bool held = false;
    const bool pressed =
        ImGui::ButtonBehavior(bb, id, &hovered, &held, ImGuiButtonFlags_MouseButtonLeft);
    r.hovered = hovered;
    const bool is_active = g.ActiveId == id;
    // Tests the furthest distance since the press and, unlike IsMouseDragging, still answers in
    // the release frame, where clicked is decided. Moving away and back is therefore no click.
    const bool dragged_far = ImGui::IsMouseDragPastThreshold(ImGuiMouseButton_Left);

    r.clicked = pressed && sense.click && !(sense.drag && dragged_far);
    // Reported on the second press, not its release: the area has just become active in this
    // frame.
    r.double_clicked = is_active && g.ActiveIdIsJustActivated && sense.click &&
                       g.IO.MouseDoubleClicked[ImGuiMouseButton_Left];
    if (sense.drag) {
        r.drag_started = is_active && g.ActiveIdIsJustActivated;
        r.dragged = held;
        r.drag_stopped = was_active && !is_active;
        // The frame of the press moves nothing: the pointer's way to where
        // it pressed (read with the press in one go) is no drag.
        const bool just_pressed = is_active && g.ActiveIdIsJustActivated;
        if (held && !just_pressed) r.drag_delta = {g.IO.MouseDelta.x, g.IO.MouseDelta.y};
    }
    if (hovered) {
        r.secondary_clicked = ImGui::IsMouseReleased(ImGuiMouseButton_Right);
        r.middle_clicked = ImGui::IsMouseReleased(ImGuiMouseButton_Middle);
    }
    // A drag keeps reporting the pointer outside the area. Once released out there, the area is
    // neither hovered nor active, so the frame with drag_stopped carries no position.
    if ((hovered || held || is_active) && ImGui::IsMousePosValid(&g.IO.MousePos))
        r.interact_pointer_pos = pos(g.IO.MousePos);
    return r;
}

Painter Ui::painter() const {
    return Painter(ImGui::GetWindowDrawList(), clip_rect());
}

std::optional<Pos2> Ui::pointer_pos() const {
    const ImVec2 p = GImGui->IO.MousePos;
    if (!ImGui::IsMousePosValid(&p)) return std::nullopt;
    return pos(p);
}

Vec2 Ui::pointer_delta() const {
    return {GImGui->IO.MouseDelta.x, GImGui->IO.MouseDelta.y};
}

bool Ui::shift() const {
    return GImGui->IO.KeyShift;
}
bool Ui::ctrl() const {
    return GImGui->IO.KeyCtrl;
}
bool Ui::alt() const {
    return GImGui->IO.KeyAlt;
}

// --- Row ------------------------------------------------------------------------

Row::Row(Ui& ui, Direction direction, float height, float spacing)
    : ui_(ui), direction_(direction) {
    origin_ = ui.cursor();
    width_ = ui.available_size().x;
    height_ = height > 0.0f ? height : ImGui::GetFrameHeight();
    spacing_ = spacing >= 0.0f ? spacing : ui.spacing().x;
    left_ = origin_.x;
    right_ = origin_.x + width_;
}

Row::Row(Ui& ui, Direction direction, Rect area, float spacing)
    : ui_(ui), direction_(direction) {
    origin_ = area.min;
    // A rect turned inside out counts as empty, so right_ never starts left of left_.
    width_ = std::max(area.width(), 0.0f);
    height_ = std::max(area.height(), 0.0f);
    spacing_ = spacing >= 0.0f ? spacing : ui.spacing().x;
    left_ = origin_.x;
    right_ = origin_.x + width_;
}

Row::~Row() {
    // place() left the cursor at the last item; the advance measures from the cursor, so it must
    // stand at the row's origin first.
    ImGui::SetCursorScreenPos(im(origin_));
    ui_.advance_cursor_after_rect(Rect::from_min_size(origin_, {width_, height_}));
}

// Takes the item's width plus one spacing off the free part, without checking that it fits. Right
// to left with right_ at 210, a width of 50 and a spacing of 8, the item starts at 160 and right_
// becomes 152. In a row 30 high an item 20 high sits 5 below the top; a taller item sticks out
// equally on both sides.
Rect Row::place(Vec2 size) {
    const float y = origin_.y + (height_ - size.y) / 2.0f;
    Rect r;
    if (direction_ == Direction::LeftToRight) {
        r = Rect::from_min_size({left_, y}, size);
        left_ += size.x + spacing_;
    } else {
        r = Rect::from_min_size({right_ - size.x, y}, size);
        right_ -= size.x + spacing_;
    }
    ImGui::SetCursorScreenPos(im(r.min));
    return r;
}

Response Row::allocate(Vec2 size, Sense sense) {
    const Rect r = place(size);
    ImGuiWindow* w = ImGui::GetCurrentWindow();
    // Only the content extent grows here; advancing the layout per item would break the row, so
    // that waits for the destructor.
    w->DC.CursorMaxPos.x = std::max(w->DC.CursorMaxPos.x, r.max.x);
    w->DC.CursorMaxPos.y = std::max(w->DC.CursorMaxPos.y, r.max.y);
    return ui_.interact(r, ui_.next_auto_id(), sense);
}

void Row::add_space(float amount) {
    if (direction_ == Direction::LeftToRight)
        left_ += amount;
    else
        right_ -= amount;
}

Rect Row::remaining() const {
    // Overfull rows have left_ beyond right_; the result is then zero wide, not negative.
    return Rect::from_min_max({left_, origin_.y}, {std::max(left_, right_), origin_.y + height_});
}

// --- FontScope -------------------------------------------------------------------

FontScope::FontScope(FontId font) {
    ImGuiContext& g = *GImGui;
    // Saved before PushFont, which overwrites both fields.
    saved_base_ = g.FontBaseSize;
    saved_size_ = g.FontSize;
    const FontChoice f = Context::current().font(font);
    ImGui::PushFont(f.font != nullptr ? f.font : ImGui::GetFont());
    // PushFont sizes the font as it was baked; ImGui reads the size from
    // these fields until the matching PopFont.
    g.FontBaseSize = f.size;
    // CalcFontSize applies the window's own font scale to the base size just set, so that base
    // must be written first.
    g.FontSize = g.CurrentWindow ? g.CurrentWindow->CalcFontSize() : f.size;
    // Draw lists take their default text size from this copy, which must match g.FontSize.
    g.DrawListSharedData.FontSize = g.FontSize;
}

// Scopes must end in reverse order, because PopFont drops the newest font whichever scope calls
// it.
FontScope::~FontScope() {
    ImGuiContext& g = *GImGui;
    ImGui::PopFont();
    // PopFont sizes the outer font as baked: an outer scope's size comes back.
    g.FontBaseSize = saved_base_;
    g.FontSize = saved_size_;
    g.DrawListSharedData.FontSize = saved_size_;
}

}  // namespace ks_platform::gui
