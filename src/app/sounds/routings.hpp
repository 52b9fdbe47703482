#pragma once
// What the sound editor's widgets read of a sound and write into it: a
// parameter's value (the layout default where the list is short), the
// modulation routings in use, a routing made by dropping a source on a
// knob, the routing menus' writes, the names of the sources, the short
// knob labels, choice steps, the macros' names and the effect order.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/settings/records/midi_target.hpp"
#include "core/settings/records/rack_settings.hpp"
#include "engine/machines/sound/layout.hpp"

namespace kestruneplayer::machines {
struct RackContext;
}

namespace kestruneplayer::sounds {

using ks_core::settings::NoteMachineKey;
using ks_core::settings::SoundMeta;
using ks_engine::machines::sound::SoundParam;

std::span<const SoundParam> layout_of(NoteMachineKey m);

// Parameter p as the widgets read it: the stored value, else the layout
// default inside the layout, else 0.
float param_value(std::span<const float> knobs, NoteMachineKey m, std::size_t p);

// One routing slot in use.
struct ModRouting {
    std::size_t slot = 0;
    std::size_t target = 0;
    float amount = 0.0f;
    float curve = 0.0f;
    std::uint8_t source = 0;
    std::uint8_t via = 0;
    bool operator==(const ModRouting&) const = default;
};
inline constexpr std::size_t ROUTING_BASE = 188;
inline constexpr std::size_t ROUTING_SLOTS = 16;

// The slots whose source reads non-zero, in slot order (a value the list
// lacks reads 0).
std::vector<ModRouting> routings(std::span<const float> knobs);

// A ring a knob draws for a routing that moves it, as places on the knob's
// sweep (0 its minimum, 1 its maximum): the arc from the knob's place to
// where the routing's amount takes it, kept within the sweep, and the dot
// where the routing's present output puts it.
struct KnobRing {
    std::size_t slot = 0;
    float from = 0.0f;
    float to = 0.0f;
    float dot = 0.0f;
    bool operator==(const KnobRing&) const = default;
};
inline constexpr std::size_t KNOB_RINGS = 3;
// The rings of the knob of parameter `target` at place `pos` (0..1): the
// first three routings onto it, in slot order; `live` holds each slot's
// present output (a slot it lacks reads 0).
std::vector<KnobRing> knob_rings(std::span<const float> knobs, std::size_t target, float pos,
                                 std::span<const float> live);

// The slot a drop of `source` on parameter `target` fills: the first free
// one, none when that routing exists already or every slot is in use.
std::optional<std::size_t> drop_slot(std::span<const float> knobs, std::uint8_t source,
                                     std::size_t target);
// Makes that routing (source, target, amount 0.5, curve 0, via 0).
void drop_routing(machines::RackContext& ctx, NoteMachineKey m, std::uint8_t source, std::size_t target);

// Writes all five values of a slot, in order: the source, target and via as
// whole numbers, amount and curve clamped to -1..1.
void write_routing(machines::RackContext& ctx, NoteMachineKey m, const ModRouting& r);
// Five zeros.
void remove_routing(machines::RackContext& ctx, NoteMachineKey m, std::size_t slot);

// "—", "ENV 1" ... "MACRO 4"; a macro with a name that is not blank shows
// it in upper case. Past 18: "?".
std::string mod_source_name(const SoundMeta& meta, std::size_t source);

// The knob grid's label: "F1 CUT" → "CUT", "SUB" → "LEVEL", "GLIDE MODE"
// stays.
std::string short_label(std::string_view name);

// A choice button's click (Shift: the one before; both wrap) and the
// wheel's steps (no wrap).
std::size_t clicked_choice(std::size_t shown, std::size_t count, bool shift);
std::size_t wheeled_choice(std::size_t shown, std::size_t count, int steps);
// An OFF/ON switch is lit while on.
bool choice_lit(const SoundParam& param, std::size_t shown);

// The chip of macro i: its name in upper case when it is not blank and
// does not begin with "MACRO ", else "M1" ... "M4".
std::string macro_chip_label(const SoundMeta& meta, std::size_t i);
// The naming menu keeps exactly four names.
void keep_four_macros(SoundMeta& meta);

// The effect order as shown: values 537-545 rounded into 0-8; 0-8 in order
// when any repeats.
std::array<std::size_t, 9> effect_order(std::span<const float> knobs);
// Swaps positions p and p + step of `order` and writes all nine back;
// nothing past either end.
void move_effect(machines::RackContext& ctx, NoteMachineKey m, std::array<std::size_t, 9> order,
                 std::size_t position, int step);
// An effect's on switch and knobs (DIST 140 ... COMP 181).
std::size_t effect_switch(std::size_t effect);
std::vector<std::size_t> effect_knobs(std::size_t effect);
std::string_view effect_name(std::size_t effect);

// The destination menu's sections: name and [first, last) parameters.
struct Section {
    std::string_view name;
    std::size_t first = 0;
    std::size_t last = 0;
};
std::span<const Section> destination_sections();

}  // namespace kestruneplayer::sounds
