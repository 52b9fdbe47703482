/*
 * Turns stored sizes, the room at hand and the pointer into panel sizes and drop places; the only
 * lasting state is the caps array, which the caller owns. update_side_caps must run before
 * side_width and grip_width, since both take a cap as their upper limit. drop_place reads its side
 * target from dock_targets, so the two share one geometry.
 */
#include "app/ui/dock/dock_layout.hpp"

#include <algorithm>
#include <cmath>

namespace kestruneplayer::ui::dock {

namespace gui = ks_platform::gui;

namespace {

constexpr float CENTRAL_KEEP = 420.0f;

float preferred(SideKind kind, float stored) {
    const SideRange r = side_range(kind);
    return std::clamp(stored, r.low, r.high);
}

}  // namespace

SideRange side_range(SideKind kind) {
    switch (kind) {
        case SideKind::Chat:
            return {300.0f, 860.0f, 200.0f};
        case SideKind::Lyrics:
            return {240.0f, 720.0f, 200.0f};
        case SideKind::Devices:
            return {340.0f, 960.0f, 340.0f};
    }
    return {300.0f, 860.0f, 200.0f};
}

void update_side_caps(SideCaps& caps, float width, std::span<const SideEntry> shown) {
    if (shown.empty()) return;
    const float room = std::max(width - CENTRAL_KEEP, 0.0f);
    float sum_p = 0.0f;
    float sum_f = 0.0f;
    for (const SideEntry& e : shown) {
        const float p = preferred(e.kind, e.stored_width);
        sum_p += p;
        sum_f += std::min(side_range(e.kind).floor, p);
    }
    // How far the caps go from floors to preferred widths. A width of 1000 leaves room 580; Chat
    // at 400 and Lyrics at 300 give r = (580 - 400) / 300 = 0.6, so caps 320 and 260. The divisor
    // of at least 1 covers panels already at their floors. With less room than the floors need, r
    // is 0 and the central view gets under 420.
    const float r = std::clamp((room - sum_f) / std::max(sum_p - sum_f, 1.0f), 0.0f, 1.0f);
    for (const SideEntry& e : shown) {
        const float p = preferred(e.kind, e.stored_width);
        const float f = std::min(side_range(e.kind).floor, p);
        caps[static_cast<std::size_t>(e.kind)] = sum_p <= room ? room - sum_p + p : f + (p - f) * r;
    }
}

float side_width(SideKind kind, float stored_width, float cap) {
    return std::round(std::min(preferred(kind, stored_width), cap));
}

float grip_width(SideKind kind, float right_edge, float pointer_x, float grab_offset, float cap) {
    const SideRange r = side_range(kind);
    // Capping both ends keeps lo at or below hi, as std::clamp requires; a cap of 250 pins Chat at
    // 250.
    const float lo = std::min(cap, r.low);
    const float hi = std::min(cap, r.high);
    return std::round(std::clamp(right_edge - (pointer_x - grab_offset), lo, hi));
}

HeightRange mixer_range(float available_height, float leave) {
    const float room = std::floor(std::max(available_height - leave, 0.0f));
    const float max = std::min(room, 820.0f);
    // With 188 left above, a height of 600 gives 330 to 412, and 400 gives 212 for both ends.
    return {std::min(MIXER_CONTENT_HEIGHT, max), max};
}

float mixer_start_height(float stored_height, float available_height, float leave) {
    const HeightRange r = mixer_range(available_height, leave);
    // The range applies last, so a stored 500 starts at 412 in a height of 600.
    return std::clamp(std::round(std::clamp(stored_height, MIXER_CONTENT_HEIGHT, 820.0f)), r.min, r.max);
}

bool is_machine(DockPanel panel) {
    return panel != DockPanel::Rack && panel != DockPanel::Devices;
}

std::vector<DockTarget> dock_targets(gui::Rect area, std::optional<gui::Rect> rack) {
    const float s = area.max.x - std::min(area.width() * 0.5f, 380.0f);
    std::vector<DockTarget> out{
        {DockPlace::Main, {{area.min.x, area.min.y}, {s - 6.0f, area.max.y}}},
        {DockPlace::Side, {{s, area.min.y}, {area.max.x, area.max.y}}},
    };
    // Stays last because drop_place takes the side target by index 1.
    if (rack) out.push_back({DockPlace::Rack, *rack});
    return out;
}

std::optional<DockPlace> drop_place(gui::Pos2 pointer, gui::Rect area,
                                    std::optional<gui::Rect> rack_shown) {
    const std::vector<DockTarget> targets = dock_targets(area, std::nullopt);
    if (targets[1].rect.contains(pointer)) return DockPlace::Side;
    if (area.contains(pointer) && !(rack_shown && rack_shown->contains(pointer)))
        return DockPlace::Main;
    return std::nullopt;
}

bool target_hovered(const DockTarget& target, std::optional<gui::Pos2> pointer,
                    std::optional<gui::Rect> rack_offered) {
    if (!pointer || !target.rect.contains(*pointer)) return false;
    if (target.place == DockPlace::Rack) return true;
    return !(rack_offered && rack_offered->contains(*pointer));
}

}  // namespace kestruneplayer::ui::dock
