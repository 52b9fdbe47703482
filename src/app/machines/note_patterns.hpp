#pragma once
// The note machines' patterns (bass, synthesizer, sequencer): the shape
// every machine's settings are brought to, the default patterns of a fresh
// machine, the actions of mapped controls on the current pattern, random
// patterns, step recording and the fixed-size record the rack plays.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "app/machines/rack_state.hpp"
#include "core/settings/records/midi_target.hpp"
#include "core/settings/records/rack_settings.hpp"
#include "engine/machines/patterns.hpp"

namespace kestruneplayer::note_machines {

using ks_core::settings::NoteMachineKey;
using machines::RackContext;

struct Scale {
    std::string_view name;
    std::span<const std::uint8_t> offsets;
};
// The ten scales; an index above 9 counts as 9.
const Scale& scale(std::size_t index);
// The semitone offsets of chord `index` (above 13: 13) from a step's note.
std::span<const std::uint8_t> chord_offsets(std::size_t index);

ks_core::settings::NoteMachineSettings& machine_settings(ks_core::settings::RackSettings& rack,
                                                         NoteMachineKey m);
const ks_core::settings::NoteMachineSettings& machine_settings(
    const ks_core::settings::RackSettings& rack, NoteMachineKey m);

// Patterns 0 and 1 of a fresh machine of kind m.
std::array<ks_core::settings::NotePatternSettings, 2> default_patterns(NoteMachineKey m);

// Machine m's settings in the shape the rack plays: an older sound format
// upgraded (user presets each on their own; factory sounds only into empty
// slots when the current sound cannot be kept), the default patterns when
// there are none, 40 patterns of 64 steps, the synthesizer's old chord
// steps turned into poly notes once, the current pattern at most 39, the
// values as long as the machine's defaults, the factory sounds back in the
// slots `factory_presets` names.
void normalize_machine(ks_core::settings::NoteMachineSettings& machine, NoteMachineKey m);
void normalize_machine(RackContext& ctx, NoteMachineKey m);

// Machine m's settings as the file keeps them, which normalize_machine
// brings back to the same record: no patterns when they are a fresh
// machine's, else without the default steps and patterns at their ends;
// the slots holding their factory sound as shipped listed by name in
// `factory_presets` rather than written out (a sound of an older format
// keeps its presets as they are).
void compact_machine(ks_core::settings::NoteMachineSettings& machine, NoteMachineKey m);

// The record of a pattern: steps and poly notes clamped, steps 1-64, 1, 2,
// 4 or 8 steps a beat (else 4), repeats 1-16, a follow-on only below 40, at
// most 256 poly notes.
std::unique_ptr<ks_engine::machines::NotePattern> note_pattern_message(
    const ks_core::settings::NotePatternSettings& pattern);

// Sends pattern p of machine m (nothing when p is not one of its patterns).
void send_pattern(RackContext& ctx, NoteMachineKey m, std::size_t p);

// One action of a mapped control on machine m with the number it carries.
void apply_note_action(RackContext& ctx, NoteMachineKey m, ks_core::settings::NoteCtlKind action,
                       std::uint8_t value);

// Rotates the current pattern's first `steps` steps (and its poly notes) by
// `amount`.
void shift_pattern(RackContext& ctx, NoteMachineKey m, std::int8_t amount);

// A random current pattern from the scale, drawn from `seed` (0 counts as 7).
void random_pattern(RackContext& ctx, NoteMachineKey m, std::uint64_t seed);

// Step recording of a played note (velocity 0: released) while the
// machine's cursor is set.
void record_note(RackContext& ctx, NoteMachineKey m, std::uint8_t note, std::uint8_t velocity);

// The current pattern's length as a control sets it (clamped when sent).
void set_note_pattern_steps(RackContext& ctx, NoteMachineKey m, std::uint8_t steps);

// Step `index` of the current pattern switched on or off, or its note moved
// by `semitones` (within 0-127); the pattern goes to the rack.
void toggle_note_step(RackContext& ctx, NoteMachineKey m, std::size_t index);
void move_step_note(RackContext& ctx, NoteMachineKey m, std::size_t index, int semitones);

}  // namespace kestruneplayer::note_machines
