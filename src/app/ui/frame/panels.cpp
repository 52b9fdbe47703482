/*
 * Carves the window's rectangle into panels and opens each one as two nested ImGui windows: an
 * outer one for fill and outline, and an inner child for the content. PanelArea holds what is left
 * of the rectangle and each take shortens it, so the order of the takes decides which panel gets a
 * shared corner. begin_panel opens both windows through begin_child and end_panel closes both, so
 * the two calls must pair up. The child names are cached per thread to avoid building strings
 * every frame.
 */
#include "app/ui/frame/panels.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "platform/gui/painter.hpp"

namespace kestruneplayer::ui::frame {

namespace gui = ks_platform::gui;

// The request is clamped to what is left, so the remaining area can't turn inside out: with 30
// points left, asking for 50 returns 30 and leaves a height of 0. The strip is worked out before
// rect_ shrinks because it needs the old bottom edge.
gui::Rect PanelArea::take_bottom(float height) {
    height = std::clamp(height, 0.0f, rect_.height());
    const gui::Rect out{{rect_.min.x, rect_.max.y - height}, rect_.max};
    rect_.max.y -= height;
    return out;
}

gui::Rect PanelArea::take_top(float height) {
    height = std::clamp(height, 0.0f, rect_.height());
    const gui::Rect out{rect_.min, {rect_.max.x, rect_.min.y + height}};
    rect_.min.y += height;
    return out;
}

gui::Rect PanelArea::take_right(float width) {
    width = std::clamp(width, 0.0f, rect_.width());
    const gui::Rect out{{rect_.max.x - width, rect_.min.y}, rect_.max};
    rect_.max.x -= width;
    return out;
}

// Collapses the remainder to its bottom right corner, so any later take gets an empty rectangle
// there.
gui::Rect PanelArea::take_all() {
    const gui::Rect out = rect_;
    rect_.min = rect_.max;
    return out;
}

namespace {

// The name ImGui gives a child window: "<parent>/<str_id>_<ID in 8
// upper-case hex digits>", kept for the few children drawn each frame.
const char* child_name(const char* parent, const char* str_id, ImGuiID id) {
    struct Kept {
        std::string parent;
        std::string str_id;
        ImGuiID id = 0;
        std::string name;
    };
    // A ring of 16 slots. A returned pointer is good until its slot is refilled, 16 new names
    // later at the soonest; begin_child passes it straight to Begin. With more than 16 children in
    // turn the names are still right, only rebuilt more often.
    thread_local std::array<Kept, 16> kept;
    thread_local std::size_t next = 0;
    // An empty name marks a slot not yet filled. The ID is compared first, as the cheapest test.
    for (const Kept& k : kept)
        if (!k.name.empty() && k.id == id && k.parent == parent && k.str_id == str_id)
            return k.name.c_str();
    Kept& k = kept[next];
    next = (next + 1) % kept.size();
    k.parent = parent;
    k.str_id = str_id;
    k.id = id;
    k.name.assign(parent);
    k.name += '/';
    k.name += str_id;
    k.name += '_';
    constexpr std::string_view DIGITS = "0123456789ABCDEF";
    // Shifts 28 down to 0 give eight digits with leading zeros: ID 0x1A2B ends the name as
    // "00001A2B".
    for (int shift = 28; shift >= 0; shift -= 4) k.name += DIGITS[(id >> shift) & 0xFu];
    return k.name.c_str();
}

}  // namespace

bool begin_child(const char* str_id, gui::Vec2 size_arg, int extra_flags) {
    // As ImGui::BeginChild begins a child without a border.
    ImGuiContext& g = *ImGui::GetCurrentContext();
    ImGuiWindow* parent = g.CurrentWindow;
    const ImGuiID id = parent->GetID(str_id);
    const ImGuiWindowFlags flags = extra_flags | ImGuiWindowFlags_NoTitleBar |
                                   ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoSavedSettings |
                                   ImGuiWindowFlags_ChildWindow |
                                   (parent->Flags & ImGuiWindowFlags_NoMove);
    // A size of 0 fills the room available and a negative one leaves that much free: with 300
    // available, -20 gives 280. Neither goes below 4.
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    ImVec2 size = ImFloor(ImVec2(size_arg.x, size_arg.y));
    // Must be read before the next two lines replace the zeros it tests for.
    const int auto_fit = (size.x == 0.0f ? 1 << ImGuiAxis_X : 0) | (size.y == 0.0f ? 1 << ImGuiAxis_Y : 0);
    if (size.x <= 0.0f) size.x = ImMax(avail.x + size.x, 4.0f);
    if (size.y <= 0.0f) size.y = ImMax(avail.y + size.y, 4.0f);
    ImGui::SetNextWindowSize(size);
    const char* name = child_name(parent->Name, str_id, id);
    // Begin reads the border size from the style, so it is zeroed just for that call and put back
    // for the windows that follow.
    const float border = g.Style.ChildBorderSize;
    g.Style.ChildBorderSize = 0.0f;
    const bool open = ImGui::Begin(name, nullptr, flags);
    g.Style.ChildBorderSize = border;
    ImGuiWindow* child = g.CurrentWindow;
    child->ChildId = id;
    child->AutoFitChildAxises = static_cast<ImS8>(auto_fit);
    // Only the first Begin of a frame moves the parent's cursor; appending to the same child later
    // leaves the parent's layout alone.
    if (child->BeginCount == 1) parent->DC.CursorPos = child->Pos;
    // The keyboard's way into the child, at once.
    if (g.NavActivateId == id && !(flags & ImGuiWindowFlags_NavFlattened) &&
        (child->DC.NavLayersActiveMask != 0 || child->DC.NavHasScroll)) {
        ImGui::FocusWindow(child);
        ImGui::NavInitWindow(child, false);
        // Takes the active ID with an arbitrary other value, so the key press that entered the
        // child doesn't also activate an item inside it.
        ImGui::SetActiveID(id + 1, child);
        g.ActiveIdSource = ImGuiInputSource_Nav;
    }
    return open;
}

void begin_panel(std::string_view id, gui::Rect rect, const PanelFrame& frame) {
    ImGui::SetNextWindowPos({rect.min.x, rect.min.y});
    // ImGui takes a size of 0 as a request to fit the content, so an empty panel is given 1 point
    // instead.
    ImGui::SetNextWindowSize({std::max(rect.width(), 1.0f), std::max(rect.height(), 1.0f)});
    // Begin picks up these values, and they are popped right after it so that the panel's content
    // draws with the normal style.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0.0f, 0.0f});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, gui::to_imgui_colour(frame.fill));
    // Begin needs a terminated string, which a string_view doesn't promise.
    const std::string name(id);
    ImGui::Begin(name.c_str(), nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                     ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoScrollWithMouse);
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(3);
    if (frame.stroke) {
        const gui::Painter p(ImGui::GetWindowDrawList(), rect);
        p.rect_stroke(rect, 0.0f, *frame.stroke, gui::StrokeKind::Inside);
    }
    // The inner area: a child without its own background.
    const gui::Rect inner{{rect.min.x + frame.margin.left, rect.min.y + frame.margin.top},
                          {rect.max.x - frame.margin.right, rect.max.y - frame.margin.bottom}};
    ImGui::SetCursorScreenPos({inner.min.x, inner.min.y});
    ImGui::PushStyleColor(ImGuiCol_ChildBg, 0u);
    // The lower bound of 1 matters: margins of 8 and 8 in a panel 10 wide leave -6, which
    // begin_child would read as "all but 6 of the available room".
    begin_child("inner", {std::max(inner.width(), 1.0f), std::max(inner.height(), 1.0f)},
                ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    ImGui::PopStyleColor();
}

// Closes the inner child first, then the outer window. ImGui wants both calls whatever the
// matching begins returned.
void end_panel() {
    ImGui::EndChild();
    ImGui::End();
}

}  // namespace kestruneplayer::ui::frame
