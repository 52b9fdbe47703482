#pragma once
// What a controller's lamps show of the rack: whether the state a rack
// button switches or selects is on, and the drum machine's running step;
// and what the rack tells when it gives no sound: what its transport waits
// for, and where the sequencer's notes go.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/machines/rack_state.hpp"
#include "core/settings/records/midi_target.hpp"

namespace kestruneplayer::machines {

// On while the switch is on or the selection equals the control's number;
// none for momentary actions and indices out of range.
std::optional<bool> rack_control_lit(const RackContext& ctx, const ks_core::settings::RackCtl& control);

// The drum-step lamp `step` (0-15): the drum machine is on and its current
// step, counted in sixteens, is that one.
bool drum_step_lit(const RackContext& ctx, std::uint8_t step);

// What a rack switched on but not running waits for.
enum class RackWait { Nothing, Player, MidiClock };

// `run` is the rack's run switch, `running` whether its transport moves;
// `internal` and `external` its clock (neither: the player's).
RackWait rack_waits_for(bool run, bool running, bool internal, bool external);

// The machines and part lanes whose MIDI input is the sequencer, in the
// rack's order and then the lanes': the machines by name ("KESTRUNEBASS"),
// a lane by its part's name, or "lane {n}" (translated) while it has none.
std::vector<std::string> sequencer_listeners(const ks_core::settings::Settings& settings);

}  // namespace kestruneplayer::machines
