#pragma once
// The rack's controls as mapped MIDI controls (and the phone's pads) drive
// them: a press or release of a button, a value 0..1 of a knob or fader,
// relative steps through the loop library.

#include <cstdint>

#include "app/machines/rack_state.hpp"
#include "core/settings/records/midi_target.hpp"

namespace kestruneplayer::machines {

// Whether the control takes a value (a knob or fader) rather than a press.
bool takes_value(const ks_core::settings::RackCtl& control);

// A button pressed (true) or let go (false); only the held bends act on
// the release.
void press_rack_control(RackContext& ctx, const ks_core::settings::RackCtl& control, bool pressed);

// A value control set from v (clamped into 0..1).
void set_rack_value(RackContext& ctx, const ks_core::settings::RackCtl& control, float v);

// The value control's current value 0..1 (0 for the others).
float rack_control_value(const RackContext& ctx, const ks_core::settings::RackCtl& control);

// Relative movement of `library_browse` in whole steps.
void step_rack_control(RackContext& ctx, const ks_core::settings::RackCtl& control, int steps);

}  // namespace kestruneplayer::machines
