#pragma once
// A note machine's current sound and its forty preset slots: the one
// setter every knob writes through (clamped and rounded by the layout),
// loading, stepping through and storing slots, factory sounds, and the
// label of the current sound.

#include <cstddef>
#include <string>
#include <vector>

#include "app/machines/note_patterns.hpp"
#include "engine/machines/factory.hpp"

namespace kestruneplayer::machines {

// Writes value n of machine m's current sound: inside the layout clamped to
// its range and rounded for choices and for whole ranges of 4 or more;
// beyond the layout as given; an index outside the values is not written.
void set_sound_param(RackContext& ctx, note_machines::NoteMachineKey m, std::size_t index,
                     float value);

// Makes a factory sound the current sound (the current slot stays).
void load_sound_preset(RackContext& ctx, note_machines::NoteMachineKey m,
                       const ks_engine::machines::factory::FactorySound& sound);

// The factory sounds of a machine (none for the sequencer).
const std::vector<ks_engine::machines::factory::FactorySound>& factory_sounds(
    note_machines::NoteMachineKey m);

}  // namespace kestruneplayer::machines

namespace kestruneplayer::note_machines {

bool preset_slot_filled(const RackContext& ctx, NoteMachineKey m, std::size_t slot);
// Makes the slot current and loads its sound when it holds one.
void load_preset_slot(RackContext& ctx, NoteMachineKey m, std::size_t slot);
// The previous (-1) or next (+1) filled slot, wrapping; the first filled
// one when the current slot is not filled.
void step_preset(RackContext& ctx, NoteMachineKey m, int direction);
// STORE: the current sound into the current slot (the bank's first when
// none is current).
void store_preset(RackContext& ctx, NoteMachineKey m);

// The label of the current sound: its name (with " *" once changed since it
// was stored in the current slot), the factory sound it equals, "INIT" for
// the bass or the synthesizer at its defaults, else "EDITED".
std::string current_sound_name(const RackContext& ctx, NoteMachineKey m);

}  // namespace kestruneplayer::note_machines
