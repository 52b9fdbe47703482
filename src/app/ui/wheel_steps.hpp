#pragma once
// The scroll wheel as whole steps for the control under the pointer.

#include <cstdint>

#include "platform/gui/ui.hpp"

namespace kestruneplayer::ui {

// Whole wheel steps for the widget of `response` in this frame, positive
// for scrolling up (away from the user): one per line or page, one per 40
// points of a smooth wheel or touchpad. What is left over is kept per
// widget and counts toward the next step. While the widget is hovered it
// takes the wheel, so the area around it does not scroll as well. Returns
// 0 when the widget is not hovered.
std::int32_t wheel_steps(ks_platform::gui::Ui& ui, const ks_platform::gui::Response& response);

// How long the pointer rests on a control of a scrolled panel, the wheel
// still, before the control takes the wheel.
inline constexpr float WHEEL_REST_SECONDS = 0.4f;

// wheel_steps for a control inside a scrolled panel (a machine's steps and
// knobs): the wheel scrolls the panel, even while the control passes under
// the pointer, until the pointer has rested on the control for
// WHEEL_REST_SECONDS with the wheel still; from then on, while the pointer
// stays on it, the control takes the wheel. The rest is timed by the
// toolkit's frame times from when the pointer came onto the control, or
// moved on it after the wheel last turned (a control the wheel scrolled
// under a still pointer takes it only once the pointer moves), and starts
// again when the pointer leaves.
std::int32_t rested_wheel_steps(ks_platform::gui::Ui& ui, const ks_platform::gui::Response& response);

}  // namespace kestruneplayer::ui
