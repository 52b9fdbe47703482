#pragma once
// The arithmetic of the dock layer: how wide the side panels may be, the
// resize grip's width rule, the mixer panel's height range, the docking
// targets and where a dragged panel lands. Pure.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/gui/geometry.hpp"

namespace kestruneplayer::ui::dock {

// The side panels, outermost first.
enum class SideKind : std::uint8_t { Chat, Lyrics, Devices };
inline constexpr std::size_t SIDE_KINDS = 3;

struct SideRange {
    float low;
    float high;
    float floor;
};
SideRange side_range(SideKind kind);

// A side panel shown this frame with its stored width.
struct SideEntry {
    SideKind kind;
    float stored_width;
};

// The width each side panel may have this frame, by kind. Kinds not shown
// keep their old caps (and so does every kind when none is shown).
using SideCaps = std::array<float, SIDE_KINDS>;

// Updates `caps` for the panels shown in a dock area `width` wide: 420
// points stay for the central view; when the preferred widths fit, each
// panel may take all the room left, else all shrink in proportion between
// their floors and their preferred widths.
void update_side_caps(SideCaps& caps, float width, std::span<const SideEntry> shown);

// A side panel's width: its stored width within its range, at most its cap,
// in whole points.
float side_width(SideKind kind, float stored_width, float cap);

// The width a grip drag asks for: the panel's right edge minus the pointer
// (less where it took the grip), within the range and the cap, whole points.
float grip_width(SideKind kind, float right_edge, float pointer_x, float grab_offset, float cap);

// What the mixer panel leaves the playlist above it: its tab row, toolbar,
// header and three rows.
inline constexpr float MIXER_LEAVES = 188.0f;
// The height the mixer panel's contents are laid out for at the least; in
// less room they scroll.
inline constexpr float MIXER_CONTENT_HEIGHT = 330.0f;

// The mixer panel's height range in an area `available_height` high that
// leaves `leave` above it: from MIXER_CONTENT_HEIGHT to 820 points, both at
// most the room left (none when nothing is left); and its starting height
// from the stored one.
struct HeightRange {
    float min;
    float max;
};
HeightRange mixer_range(float available_height, float leave = MIXER_LEAVES);
float mixer_start_height(float stored_height, float available_height, float leave = MIXER_LEAVES);

// Where a dockable panel can go.
enum class DockPanel : std::uint8_t { Rack, Drum, Looper, Bass, Synth, Seq, Devices };
enum class DockPlace : std::uint8_t { Main, Side, Rack };

bool is_machine(DockPanel panel);

struct DockTarget {
    DockPlace place;
    ks_platform::gui::Rect rect;
};

// The docking targets of `area` in drawing order: the playlist's place on
// the left, the side on the right (at most half the area and 380 points,
// 6 points apart), and the rack's rectangle when it is offered.
std::vector<DockTarget> dock_targets(ks_platform::gui::Rect area,
                                     std::optional<ks_platform::gui::Rect> rack);

// Where a panel dropped at `pointer` goes: the side target, else the
// playlist's place when inside the dock area (the gap too) and not over the
// rack's rectangle; none elsewhere.
std::optional<DockPlace> drop_place(ks_platform::gui::Pos2 pointer, ks_platform::gui::Rect area,
                                    std::optional<ks_platform::gui::Rect> rack_shown);

// Which target the pointer hovers: the rack's wins over the two others.
bool target_hovered(const DockTarget& target, std::optional<ks_platform::gui::Pos2> pointer,
                    std::optional<ks_platform::gui::Rect> rack_offered);

}  // namespace kestruneplayer::ui::dock
