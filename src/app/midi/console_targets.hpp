#pragma once
// The mapped MIDI controls of the live input strips and of the MIDI part
// lanes: both live in the settings, which the inputs' upkeep hands to the
// audio side each frame (a lane keeps its volume, mute and solo for the
// parts player).

#include <optional>

#include "core/settings/records/midi_target.hpp"

namespace ks_core::settings {
struct Settings;
}

namespace kestruneplayer::midi {

// A strip's or a lane's target.
bool is_console_target(const ks_core::settings::MidiTarget& target);

// The target's value 0..1 on the scale a control moves it: a strip's gain,
// EQ band, pan and fader (a strip past the eighth reads the eighth, a band
// past the high one the high one), a lane's volume; 0 for the switches.
float console_value(const ks_core::settings::Settings& settings,
                    const ks_core::settings::MidiTarget& target);

// Sets a strip's gain (−24..+24 dB in half dB), EQ band (−15..+15 dB in
// half dB), pan or fader, or a lane's volume, from `value` (clamped 0..1).
// Whether the settings changed.
bool set_console_value(ks_core::settings::Settings& settings,
                       const ks_core::settings::MidiTarget& target, float value);

// A press: a strip in use flips its capture (the first four only), low cut,
// mute, cue or air-only switch; a lane flips its mute or solo. Whether the
// settings changed.
bool press_console(ks_core::settings::Settings& settings, const ks_core::settings::MidiTarget& target);

// Whether the switch a target names is on; none for a target without one
// or past the strips and lanes there are.
std::optional<bool> console_lit(const ks_core::settings::Settings& settings,
                                const ks_core::settings::MidiTarget& target);

}  // namespace kestruneplayer::midi
