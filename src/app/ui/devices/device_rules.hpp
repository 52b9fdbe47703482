#pragma once
// The rules the own devices' editor is drawn and operated by, apart from
// the drawing: how many columns a section has and how high it is, a gate
// step's value from the pointer, the step that lights, which choice row is
// the current one, a knob's default position, the repeat pad's presses and
// latch, and the voice looper's state, read-outs and button grid.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "devices/device.hpp"
#include "platform/gui/geometry.hpp"

namespace kestruneplayer::ui::devices {

// --- parameter sections ------------------------------------------------------

inline constexpr float SECTION_CELL = 70.0f;
inline constexpr float SECTION_ROW = 74.0f;

// floor((width − 24) / 70), at least 3 and at most 8.
int section_columns(float width);
// ceil(members / columns) rows of 74 points and 26 for the caption; 0
// members: 0.
float section_height(std::size_t members, int columns);

// Whether parameter `index` of `kind` is drawn in a section (the gate's
// steps, the repeat's pad and the voice's looper buttons are drawn on the
// kind's own page instead).
bool in_sections(ks_devices::DeviceKind kind, std::size_t index);

// What a double-click on the knob of `spec` sets: its default as a
// position, 0 when that is not a number.
float knob_default(const ks_devices::ParamSpec& spec);

// --- the gate's step grid ----------------------------------------------------

inline constexpr float STEP_CELL_HEIGHT = 60.0f;

// A step's value for the pointer at `pointer_y` over a cell whose bottom is
// at `cell_bottom`: the height over the bottom as a share of the cell,
// within 0..1, and 0 below 8 %.
float step_value(float cell_bottom, float pointer_y);
// The step that plays (status value 0), its fraction dropped; a negative
// value or one that is not a number counts as step 0.
std::size_t playing_step(float status);

// --- the choice menu ---------------------------------------------------------

// The row of the current value among the choices of `spec`: the value's
// position within 0..1 read as the parameter's value, its fraction dropped
// (0 when negative or not a number); none when that lies past the last of
// `count` rows.
std::optional<std::size_t> current_choice(const ks_devices::ParamSpec& spec, float position,
                                          std::size_t count);
// The position row `row` records.
float choice_position(const ks_devices::ParamSpec& spec, std::size_t row);

// --- the repeat pad ----------------------------------------------------------

// What the pad remembers between frames: the Shift-click latch and whether
// its own press has switched the repeat on and waits for the release.
struct PadMemory {
    bool latched = false;
    bool holding = false;
};

struct PadInput {
    bool clicked = false;  // pressed and released on the pad this frame
    bool shift = false;
    bool down = false;  // the button pressed on the pad is still held
};

struct PadStep {
    std::optional<float> change;  // the Repeat parameter's new position
    PadMemory memory;
};

// One frame of the pad. Without Shift a press switches the repeat on and
// its release off; a Shift-click latches it on and the next one off; while
// latched, presses without Shift change nothing. The pad only ever answers
// its own press, release and Shift-click: a repeat switched on by MIDI or
// automation is left as it is.
PadStep repeat_pad_step(PadMemory memory, PadInput input);

// --- the voice looper --------------------------------------------------------

struct LooperState {
    std::string_view display;
    ks_platform::gui::Colour colour;
    std::string_view button;
    bool button_lit = false;
    bool empty = false;
};

// The state for status value 0 (codes 0-5, compared exactly; any other
// value is EMPTY).
LooperState looper_state(float code);

// 92 points at 620 and wider (the buttons right of the display), else 172.
float looper_height(float width);
bool looper_wide(float width);
// The small buttons' width: 86 when wide, else min((width − 158) / 2, 86).
float looper_small_width(float width);
// "FREE" for no beats (0 or less, or not a number); else the bars
// round(beats / per_bar) with "BAR" or "BARS", per_bar counting 4 below 1.
std::string looper_length_text(float beats, float per_bar);
// The meter bar's length over `inner` points for `level` (√, within 0..1).
float meter_length(float level, float inner);

}  // namespace kestruneplayer::ui::devices
