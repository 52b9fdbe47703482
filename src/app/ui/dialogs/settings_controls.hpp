#pragma once
// The pieces the settings' sections are built from: the description
// paragraph under a control or group, the on/off switch, and the card that
// frames one group with its heading. Every text comes already translated.

#include <functional>
#include <string_view>

#include "platform/gui/geometry.hpp"

namespace kestruneplayer::ui::dialogs {

// A paragraph at 12.5 points in the dim text colour, wrapped at the
// available width.
void hint(std::string_view text);

// A 38 × 20 switch, then the label (which does not react to clicks). True in
// the frame in which a click flipped `value`.
bool toggle(bool& value, std::string_view label);

// The colour of the switch's knob when on: white on a dark accent, #111111
// on a light one (luma 299 R + 587 G + 114 B at 141000 or above).
ks_platform::gui::Colour toggle_knob_colour(ks_platform::gui::Colour accent);

// One group in its card (the window's background, a 1-point line border,
// 8-point corners, 14 points inside left and right, 12 top and bottom) as
// wide as the space left: the heading in semibold at 13.5 points and 6
// points of space when there is one, then `content`.
void group_card(std::string_view heading, const std::function<void()>& content);

}  // namespace kestruneplayer::ui::dialogs
