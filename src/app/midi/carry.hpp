#pragma once
// Carrying out a matched MIDI mapping on the player and the playlists: a
// press becomes the player action of its target, a value sets the quantity
// its target names, relative movement of the list moves the selection by
// whole rows. Targets of parts that do not take MIDI here yet do nothing.

#include <optional>
#include <utility>
#include <vector>

#include "app/playback/actions.hpp"
#include "control/midi/value.hpp"
#include "core/settings/records/midi_settings.hpp"

namespace kestruneplayer::midi {

// What carrying out keeps between messages: the value last set through MIDI
// per target and the part-steps of relative movement per target.
struct CarryState {
    std::vector<std::pair<ks_core::settings::MidiTarget, float>> last_set;
    std::vector<std::pair<ks_core::settings::MidiTarget, double>> remainders;
};

// The narrow port: the playlists (with the settings and the engine) and the
// master controls.
struct MidiTargets {
    playback::Playlists& playlists;
    playback::MasterControls& master;
};

// The target's current value 0..1 (continuous targets this side knows; 0
// for the others).
float target_value(MidiTargets& to, const ks_core::settings::MidiTarget& target);

void apply_midi_control(MidiTargets& to, CarryState& state,
                        const ks_core::settings::MidiMapping& mapping,
                        ks_control::midi::MidiValue value);

}  // namespace kestruneplayer::midi
