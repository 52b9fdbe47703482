#pragma once
// The MIDI targets that drive the effect chains: the master's bypass toggle
// (fx_on), the n-th master plugin on and off (fx_slot), a slot's bypass
// (fx_bypass), a plugin parameter moved by value (param) or pressed like a
// button (param_press). A DJ effect unit's plugin is reached through the
// unit, not here.

#include <functional>
#include <string>

#include "app/fx/ports.hpp"
#include "core/settings/records/midi_target.hpp"

namespace kestruneplayer::fx {

bool is_fx_target(const ks_core::settings::MidiTarget& target);
// The chain a target's LanePart names; none for a DJ unit or an index out
// of range.
std::optional<ChainId> chain_of_target(const ks_core::settings::LanePart& chain);

// A press (pressed true) or release of a button target.
void press_target(FxContext& c, const ks_core::settings::MidiTarget& target, bool pressed);
// A param target's value 0..1, set as the plugin's own automation.
void set_param_target(FxContext& c, const ks_core::settings::MidiTarget& target, float value);
// A param target's value now (0 for an empty slot).
float param_target_value(FxContext& c, const ks_core::settings::MidiTarget& target);

// A target's label with the names of what it reaches: a strip's own name
// for its controls, "{chain}: {plugin} on / off" for a plugin's switch,
// "{chain} · {device} · {parameter}" for an own device's parameter (the
// parameter's number plus one past the device's table); every other target
// its own label. `unit` gives a DJ effect unit's plugin, when it has one.
std::string target_label(const ks_core::settings::Settings& settings, const Chains& chains,
                         const std::function<const hosted::Hosted*(std::size_t unit)>& unit,
                         const ks_core::settings::MidiTarget& target);

}  // namespace kestruneplayer::fx
