#pragma once
// Hover texts shown as tooltips that stay whole inside the window: a text
// wider than a tooltip may be wraps onto more lines, at most TOOLTIP_WIDTH
// wide and never wider than the window holds, and the tooltip goes below
// and right of the pointer, moved left or above it where it would pass the
// window's edge.

#include <string>
#include <string_view>

#include "platform/gui/geometry.hpp"

namespace ks_platform::gui {

// The widest a tooltip's lines run, in points.
inline constexpr float TOOLTIP_WIDTH = 420.0f;
// What a tooltip keeps free along the window's edges.
inline constexpr float TOOLTIP_MARGIN = 4.0f;

// The width a tooltip's lines wrap at in a window `viewport_width` wide,
// the tooltip having `padding` inside its frame on each side; at least one
// point.
float tooltip_wrap_width(float viewport_width, float padding);

// Where the top-left corner of a tooltip `size` large goes for the pointer
// at `pointer` in `viewport`: below and right of the pointer; moved left as
// far as keeps it inside the right edge; above the pointer when it would
// pass the bottom edge there, and inside the top edge whatever its height.
// A tooltip wider than the window keeps its left edge inside.
Pos2 tooltip_position(Pos2 pointer, Vec2 size, Rect viewport);

// How a tooltip's text breaks into lines no wider than a width: the lines
// joined by line breaks. The application gives its language's rules;
// without them lines break at spaces.
using TooltipLineBreaker = std::string (*)(std::string_view text, float width);
void set_tooltip_line_breaker(TooltipLineBreaker breaker);

// Shows `text` as this frame's tooltip (in place of one shown earlier in
// the frame) in ImGui's current font, wrapped and placed as above.
void show_tooltip(std::string_view text);

}  // namespace ks_platform::gui
