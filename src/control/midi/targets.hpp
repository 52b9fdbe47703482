#pragma once
// What kind of input a MIDI target wants. One predicate decides which
// targets take a value (a knob or fader) rather than a press; learn, the
// dispatch and carrying a mapping out all ask it.

#include "core/settings/records/midi_target.hpp"

namespace ks_control::midi {

// The target takes a continuous value 0..1 rather than a press.
bool is_continuous(const ks_core::settings::MidiTarget& target);

// A jog-wheel target: the jog wheels read these mappings themselves, so the
// dispatch and 14-bit combination pass them over.
bool is_jog_target(const ks_core::settings::MidiTarget& target);

// A jog target that turns or bends (learn takes no notes for these).
bool is_jog_motion(const ks_core::settings::MidiTarget& target);

}  // namespace ks_control::midi
