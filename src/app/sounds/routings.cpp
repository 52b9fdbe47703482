/*
 * Reads and edits modulation routings and the effect order, both kept as plain floats in a
 * machine's knob list. Reads go through stored, which gives 0 past the end of a short list, and
 * round the number before using it as a source, target or effect. Writes go value by value through
 * set_sound_param. A routing slot counts as free when its source reads 0, and routings, drop_slot
 * and remove_routing all rely on that. The remaining functions work out labels, choice steps and
 * parameter ranges for the widgets.
 */
#include "app/sounds/routings.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "app/machines/note_patterns.hpp"
#include "app/machines/sound_presets.hpp"
#include "core/settings/settings.hpp"
#include "core/text_case.hpp"

namespace kestruneplayer::sounds {

namespace sound = ks_engine::machines::sound;

namespace {

float stored(std::span<const float> knobs, std::size_t i) { return i < knobs.size() ? knobs[i] : 0.0f; }

std::uint8_t source_number(float v) {
    const float r = std::round(v);
    // Written as a negated test so that NaN also gives 0. Capping at 255 keeps the cast in range:
    // 0.4 gives 0, 2.6 gives 3 and 300 gives 255.
    if (!(r > 0.0f)) return 0;
    return static_cast<std::uint8_t>(std::min(r, 255.0f));
}

bool blank(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

constexpr std::array<std::string_view, 9> EFFECT_NAMES = {"DIST",   "OTT",    "CHORUS", "PHASER", "FLANGER",
                                                         "DELAY",  "REVERB", "EQ",     "COMP"};
// The on switch of each effect, in the order of EFFECT_NAMES. The tenth entry is no effect but the
// end of COMP's range, which lets effect_knobs read entry e + 1 for the last effect too.
constexpr std::array<std::size_t, 10> EFFECT_SWITCHES = {140, 145, 150, 155, 160, 165, 171, 176, 181, 187};

// The ranges join without gaps from 0 to 188, where the routing slots begin. FX A and FX B meet at
// 165, the DELAY switch.
constexpr std::array<Section, 19> SECTIONS = {{
    {"OSC A", 0, 16},    {"OSC B", 16, 32},   {"OSC C", 32, 44},   {"SUB / NOISE", 44, 52},
    {"FILTER 1", 52, 60}, {"FILTER 2", 60, 69}, {"VOICE", 69, 79},  {"ENV 1", 79, 85},
    {"ENV 2", 85, 91},   {"ENV 3", 91, 97},   {"LFO 1", 97, 105},  {"LFO 2", 105, 113},
    {"LFO 3", 113, 121}, {"LFO 4", 121, 129}, {"MACROS", 129, 133}, {"ARP", 133, 140},
    {"FX A", 140, 165},  {"FX B", 165, 187},  {"OUTPUT", 187, 188},
}};

}  // namespace

std::span<const SoundParam> layout_of(NoteMachineKey m) {
    // The settings and the engine have separate key types; the cast carries the number over, so
    // both must number the machines alike.
    return sound::layout::entries(static_cast<ks_engine::machines::NoteMachineKey>(m));
}

float param_value(std::span<const float> knobs, NoteMachineKey m, std::size_t p) {
    if (p < knobs.size()) return knobs[p];
    const auto entries = layout_of(m);
    return p < entries.size() ? entries[p].def : 0.0f;
}

std::vector<ModRouting> routings(std::span<const float> knobs) {
    std::vector<ModRouting> out;
    for (std::size_t s = 0; s < ROUTING_SLOTS; ++s) {
        // Five values per slot: slot 2 starts at 188 + 10 = 198, with source 198, target 199,
        // amount 200, curve 201 and via 202.
        const std::size_t b = ROUTING_BASE + 5 * s;
        const std::uint8_t source = source_number(stored(knobs, b));
        if (source == 0) continue;
        const float t = std::round(stored(knobs, b + 1));
        out.push_back({s, t > 0.0f ? static_cast<std::size_t>(t) : 0, stored(knobs, b + 2),
                       stored(knobs, b + 3), source, source_number(stored(knobs, b + 4))});
    }
    return out;
}

std::vector<KnobRing> knob_rings(std::span<const float> knobs, std::size_t target, float pos,
                                 std::span<const float> live) {
    std::vector<KnobRing> out;
    for (const ModRouting& r : routings(knobs)) {
        if (r.target != target) continue;
        if (out.size() == KNOB_RINGS) break;
        // A negative amount puts end below pos, hence the min and max below. With pos 0.25 and
        // amount -0.5, end is 0 and the arc runs from 0 to 0.25.
        const float end = std::clamp(pos + r.amount, 0.0f, 1.0f);
        // live is indexed by routing slot, not by the ring's place in the result.
        const float now = r.slot < live.size() ? live[r.slot] : 0.0f;
        out.push_back({r.slot, std::min(pos, end), std::max(pos, end), std::clamp(pos + now, 0.0f, 1.0f)});
    }
    return out;
}

std::optional<std::size_t> drop_slot(std::span<const float> knobs, std::uint8_t source, std::size_t target) {
    const auto used = routings(knobs);
    // The used slots are searched for the same pair before a free slot is looked for, so a
    // repeated drop does not take a second slot. The via source plays no part in the match.
    for (const auto& r : used)
        if (r.source == source && r.target == target) return std::nullopt;
    for (std::size_t s = 0; s < ROUTING_SLOTS; ++s)
        if (source_number(stored(knobs, ROUTING_BASE + 5 * s)) == 0) return s;
    return std::nullopt;
}

void drop_routing(machines::RackContext& ctx, NoteMachineKey m, std::uint8_t source, std::size_t target) {
    const auto& knobs = note_machines::machine_settings(ctx.settings.rack, m).knobs;
    const auto slot = drop_slot(knobs, source, target);
    if (!slot) return;
    write_routing(ctx, m, {*slot, target, 0.5f, 0.0f, source, 0});
}

void write_routing(machines::RackContext& ctx, NoteMachineKey m, const ModRouting& r) {
    const std::size_t b = ROUTING_BASE + 5 * r.slot;
    // NaN needs its own test, as std::clamp would return it unchanged.
    const auto clamp1 = [](float v) { return std::isnan(v) ? 0.0f : std::clamp(v, -1.0f, 1.0f); };
    machines::set_sound_param(ctx, m, b, static_cast<float>(r.source));
    machines::set_sound_param(ctx, m, b + 1, static_cast<float>(r.target));
    machines::set_sound_param(ctx, m, b + 2, clamp1(r.amount));
    machines::set_sound_param(ctx, m, b + 3, clamp1(r.curve));
    machines::set_sound_param(ctx, m, b + 4, static_cast<float>(r.via));
}

void remove_routing(machines::RackContext& ctx, NoteMachineKey m, std::size_t slot) {
    // The zero source is what frees the slot; clearing the rest leaves no old amount or curve
    // behind.
    for (std::size_t k = 0; k < 5; ++k) machines::set_sound_param(ctx, m, ROUTING_BASE + 5 * slot + k, 0.0f);
}

std::string mod_source_name(const SoundMeta& meta, std::size_t source) {
    // Sources 15 to 18 are macros 0 to 3, so source 16 shows macros[1] if that has a name.
    // Otherwise the engine's own name is used.
    if (source >= 15 && source <= 18) {
        const std::size_t i = source - 15;
        if (i < meta.macros.size() && !blank(meta.macros[i])) {
            return ks_core::upper_case(meta.macros[i]);
        }
    }
    const std::string_view name = sound::mod_source_name(source);
    return name.empty() ? std::string("?") : std::string(name);
}

std::string short_label(std::string_view name) {
    // These two have no space, so the prefix rule below would return them unchanged.
    if (name == "SUB" || name == "NOISE") return "LEVEL";
    static constexpr std::array<std::string_view, 24> PREFIXES = {
        "A",  "B",  "C",   "F1",  "F2",  "E1",  "E2",  "E3",  "L1",  "L2",   "L3",   "L4",
        "EQ", "SUB", "OTT", "CHO", "PHA", "FLA", "DLY", "REV", "ARP", "DIST", "COMP", "NOISE"};
    const auto space = name.find(' ');
    if (space == std::string_view::npos) return std::string(name);
    const std::string_view first = name.substr(0, space);
    // A first word that is not in the list belongs to the label, so the name is kept whole.
    // Otherwise the cut is at the first space and later words stay.
    if (std::find(PREFIXES.begin(), PREFIXES.end(), first) == PREFIXES.end()) return std::string(name);
    return std::string(name.substr(space + 1));
}

std::size_t clicked_choice(std::size_t shown, std::size_t count, bool shift) {
    if (count == 0) return 0;
    // Adding count before taking 1 away keeps the unsigned sum from going below zero: from 0 of 4,
    // Shift gives 3 % 4 = 3.
    return shift ? (shown + count - 1) % count : (shown + 1) % count;
}

std::size_t wheeled_choice(std::size_t shown, std::size_t count, int steps) {
    if (count == 0) return 0;
    // Signed arithmetic lets the sum go below zero before the clamp: shown 1 with -3 steps gives
    // -2, then 0.
    const long long v = static_cast<long long>(shown) + steps;
    return static_cast<std::size_t>(std::clamp<long long>(v, 0, static_cast<long long>(count) - 1));
}

bool choice_lit(const SoundParam& p, std::size_t shown) {
    return p.choices.size() == 2 && p.choices[1] == "ON" && shown == 1;
}

std::string macro_chip_label(const SoundMeta& meta, std::size_t i) {
    if (i < meta.macros.size()) {
        const std::string& name = meta.macros[i];
        // The prefix test is case-sensitive: "MACRO 2" gives the short form, while "Macro 2"
        // counts as a given name.
        if (!blank(name) && !name.starts_with("MACRO ")) {
            return ks_core::upper_case(name);
        }
    }
    return "M" + std::to_string(i + 1);
}

// A shorter list is filled with empty names, which the label functions treat as blank; a longer
// one loses its tail.
void keep_four_macros(SoundMeta& meta) { meta.macros.resize(4); }

std::array<std::size_t, 9> effect_order(std::span<const float> knobs) {
    std::array<std::size_t, 9> order{};
    std::array<bool, 9> seen{};
    bool repeated = false;
    for (std::size_t k = 0; k < 9; ++k) {
        const float v = std::round(stored(knobs, sound::layout::EFFECT_ORDER + k));
        // NaN and negatives become 0 and large values 8, so e is a valid index into seen.
        const std::size_t e = v > 0.0f ? static_cast<std::size_t>(std::min(v, 8.0f)) : 0;
        order[k] = e;
        repeated = repeated || seen[e];
        seen[e] = true;
    }
    // Nine values from 0 to 8 without a repeat hold every effect once. An empty list reads as nine
    // zeros, which repeat, and so gives the plain order.
    if (repeated)
        for (std::size_t k = 0; k < 9; ++k) order[k] = k;
    return order;
}

void move_effect(machines::RackContext& ctx, NoteMachineKey m, std::array<std::size_t, 9> order,
                 std::size_t position, int step) {
    const long long to = static_cast<long long>(position) + step;
    if (position > 8 || to < 0 || to > 8) return;
    std::swap(order[position], order[static_cast<std::size_t>(to)]);
    // Writing the whole order, not just the swapped pair, also replaces stored values that
    // effect_order had rounded or rejected.
    for (std::size_t k = 0; k < 9; ++k)
        machines::set_sound_param(ctx, m, sound::layout::EFFECT_ORDER + k, static_cast<float>(order[k]));
}

std::size_t effect_switch(std::size_t effect) { return EFFECT_SWITCHES[std::min<std::size_t>(effect, 8)]; }

std::vector<std::size_t> effect_knobs(std::size_t effect) {
    const std::size_t e = std::min<std::size_t>(effect, 8);
    std::vector<std::size_t> out;
    // Starts just after the switch and stops before the next one: DIST gives 141 to 144, COMP 182
    // to 186.
    for (std::size_t p = EFFECT_SWITCHES[e] + 1; p < EFFECT_SWITCHES[e + 1]; ++p) out.push_back(p);
    return out;
}

std::string_view effect_name(std::size_t effect) { return EFFECT_NAMES[std::min<std::size_t>(effect, 8)]; }

std::span<const Section> destination_sections() { return SECTIONS; }

}  // namespace kestruneplayer::sounds
