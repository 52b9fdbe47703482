#pragma once
// The DJ side's mapped controls: what a control of a deck, a mixer
// channel's repeat, an effect unit or the master clock does when a MIDI
// mapping (or anything else that speaks in targets) reaches it. The MIDI
// dispatcher hands each matched DJ target here with what the control did.

#include <cstdint>
#include <optional>

#include "app/dj/ports.hpp"
#include "core/settings/records/midi_target.hpp"

namespace kestruneplayer::dj {

// What a control did: a button pressed (a value other than 0) or let go (a
// value of 0: held controls need the release too), or a continuous control
// moved to a value 0..1.
struct ControlInput {
    bool pressed = false;
    std::optional<float> value;

    static ControlInput press() { return {true, std::nullopt}; }
    static ControlInput release() { return {false, std::nullopt}; }
    static ControlInput to(float v) { return {true, v}; }
};

// The targets carried out here: `dj_deck` (but its jog roles, which are
// the jog wheels'), `dj_channel` `repeat`, `dj_fx` and `dj_clock`.
bool is_dj_control(const ks_core::settings::MidiTarget& target);

// A continuous control's current value 0..1 (the tempo fader, a stem's
// volume, a unit's mix or knob, the clock's tempo); 0 for the others.
float dj_control_value(const DjContext& c, const ks_core::settings::MidiTarget& target);

// Carries out one control; false when the target is not one of these.
// Held controls (a deck's bend, the clock's bend, a channel's repeat)
// follow press and release; every other button acts on a press only;
// continuous controls act on a value. `clock_bend` is the clock's bend
// held on controllers (-1, 0, +1).
bool apply_dj_control(DjContext& c, std::int8_t& clock_bend,
                      const ks_core::settings::MidiTarget& target, ControlInput input);

// The tempo fader's next range: 0.06, 0.08, 0.16, 0.5, 1.0 and round
// again; any other value steps to 0.08.
float next_tempo_range(float range);

}  // namespace kestruneplayer::dj
