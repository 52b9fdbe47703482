#pragma once
// The sound editor's undo history: snapshots of a machine's sound (its
// values and identity), the sound as last recorded, and the steps back and
// forth. The editor records at the end of each frame; a whole gesture (a
// knob dragged over many frames) becomes one step once the pointer is let
// go. At most 100 steps are kept; the history belongs to one machine at a
// time and starts again when the editor shows the other.

#include <cstddef>
#include <optional>
#include <vector>

#include "core/settings/records/midi_target.hpp"
#include "core/settings/records/rack_settings.hpp"

namespace kestruneplayer::machines {
struct RackContext;
}

namespace kestruneplayer::sounds {

using ks_core::settings::NoteMachineKey;

inline constexpr std::size_t HISTORY_STEPS = 100;

struct SoundSnapshot {
    std::vector<float> values;
    ks_core::settings::SoundMeta meta;
};

struct SoundHistory {
    std::vector<SoundSnapshot> undo;  // newest last
    std::vector<SoundSnapshot> redo;  // newest last
    std::optional<SoundSnapshot> baseline;
    std::optional<NoteMachineKey> machine;
};

// Equal values (a NaN always differs) and an equal identity.
bool same_sound(const SoundSnapshot& a, const SoundSnapshot& b);

// The end of an editor frame for machine m, whose sound is now `now`: a
// history of the other machine starts again from `now`; while a pointer
// button is held nothing is recorded; else a sound that differs from the
// one last recorded becomes a step (the oldest dropped past 100) and the
// steps forward are forgotten.
void record_sound(SoundHistory& history, NoteMachineKey m, SoundSnapshot now, bool pointer_down);

// Machine m's sound as a snapshot.
SoundSnapshot snapshot(const machines::RackContext& ctx, NoteMachineKey m);

// One step back or forth for machine m: the sound left goes onto the
// other list, the step's sound is put in (apply_sound) and recorded as the
// baseline so that putting it in is no new step. Nothing without a step.
void undo_sound(machines::RackContext& ctx, SoundHistory& history, NoteMachineKey m);
void redo_sound(machines::RackContext& ctx, SoundHistory& history, NoteMachineKey m);

}  // namespace kestruneplayer::sounds
