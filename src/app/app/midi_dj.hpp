#pragma once
// Mapped MIDI controls on the DJ mixer: deck buttons and the tempo fader
// through the DJ actions, the channel strips, crossfader and master level
// in the DJ engine's shared controls, the effect units and the clock.

#include "control/midi/value.hpp"
#include "core/settings/records/midi_settings.hpp"

namespace kestruneplayer {
struct App;
}

namespace kestruneplayer::app {

// Whether the target is one of the DJ mixer's.
bool is_dj_target(const ks_core::settings::MidiTarget& target);

// The DJ target's current value 0..1 (0 for those without one, and while
// the DJ engine does not exist).
float dj_target_value(App& app, const ks_core::settings::MidiTarget& target);

// Carries a DJ mapping out: a press becomes the DJ action of its target, a
// value sets the control it names. Nothing while the DJ engine does not
// exist or an index is out of range.
void carry_dj(App& app, const ks_core::settings::MidiMapping& mapping,
              ks_control::midi::MidiValue value);

}  // namespace kestruneplayer::app
