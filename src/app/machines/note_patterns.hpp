#pragma once
// The note machines' patterns (bass, synthesizer, sequencer): the shape
// every machine's settings are brought to, the default patterns of a fresh
// machine, the actions of mapped controls on the current pattern, random
// patterns, step recording and the fixed-size record the rack plays.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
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
// knobs the file names taken into the values (knob_names.hpp), the values
// as long as the machine's defaults, the factory sounds back in the slots
// `factory_presets` names.
void normalize_machine(ks_core::settings::NoteMachineSettings& machine, NoteMachineKey m);
void normalize_machine(RackContext& ctx, NoteMachineKey m);

// Machine m's settings as the file keeps them, which normalize_machine
// brings back to the same record: no patterns when they are a fresh
// machine's, else without the default steps and patterns at their ends;
// the knobs that differ from the default sound by name, the rest left out;
// the slots holding their factory sound as shipped listed by name in
// `factory_presets` ("all" when every one does) rather than written out
// (a sound of an older format keeps its knobs and presets as they are).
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

// The names settings.toml gives a note machine's knobs. The file keeps the
// knobs that do not hold the sound's default value, each under its name,
// rather than the whole list of the sound's values; the rack takes them
// back into that list when it starts.
//
// A named parameter is named as the layout shows it, in lower case with
// "_" for a space ("F1 CUT" is `f1_cut`, the bass's "ACCENT" `accent`);
// the values past the parameters are `mod_1_source` ... `mod_16_via` (the
// routings: source, target, amount, curve, via), `l1_step_1` ...
// `l4_step_16` (the LFOs' step tables), `l1_path_points` and
// `l1_path_1_x`, `l1_path_1_y`, `l1_path_1_bend` ... (their path shapes),
// `e1_attack_curve` ... `e3_release_curve` and `effect_order_1` ...
// `effect_order_9`.
// One name a value of machine m's sound, in the order of its values.
const std::vector<std::string>& knob_names(NoteMachineKey m);
// The place in the sound's values of the knob named exactly `name`.
std::optional<std::size_t> knob_index(NoteMachineKey m, std::string_view name);

// The file's form of the knobs: those that differ from the default sound
// (bit for bit, so that -0 stays -0) by name, the list left empty. A list
// longer than the names, or a sound of an older layout, stays a list.
void name_knobs(ks_core::settings::NoteMachineSettings& machine, NoteMachineKey m);
// The knobs read by name put into the list (the default sound's values
// where it has none, `knobs_by_name` emptied). A name the machine does not
// know is logged as a setting this version does not know, and left out.
void take_named_knobs(ks_core::settings::NoteMachineSettings& machine, NoteMachineKey m);

}  // namespace kestruneplayer::note_machines
