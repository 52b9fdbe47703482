#pragma once
// What a controller's lamps show of the rack: whether the state a rack
// button switches or selects is on, and the drum machine's running step.

#include <cstdint>
#include <optional>

#include "app/machines/rack_state.hpp"
#include "core/settings/records/midi_target.hpp"

namespace kestruneplayer::machines {

// On while the switch is on or the selection equals the control's number;
// none for momentary actions and indices out of range.
std::optional<bool> rack_control_lit(const RackContext& ctx, const ks_core::settings::RackCtl& control);

// The drum-step lamp `step` (0-15): the drum machine is on and its current
// step, counted in sixteens, is that one.
bool drum_step_lit(const RackContext& ctx, std::uint8_t step);

}  // namespace kestruneplayer::machines
