/*
 * Carries MIDI targets to the effect chains and words their labels. Presses, value changes and
 * reads that name a slot go through target_slot, which resolves the chain with chain_of_target and
 * gives nothing unless a plugin sits there, so a target whose plugin is gone has no effect. Bypass
 * changes are handed to the chain operations, parameter changes to the plugin's automation. Labels
 * are built from the settings and chains without changing either.
 */
#include "app/fx/midi_targets.hpp"

#include <algorithm>

#include "app/fx/chain_ops.hpp"
#include "core/settings/settings.hpp"
#include "core/text.hpp"
#include "devices/device.hpp"
#include "devices/plugin_instance.hpp"
#include "plugins/instance.hpp"

namespace kestruneplayer::fx {

using ks_core::settings::LanePart;
using ks_core::settings::LanePartKind;
using ks_core::settings::MidiTarget;
using ks_core::settings::MidiTargetKind;

namespace {

// `chain` is filled even when the slot turns out empty, so callers may dereference it only after
// getting a slot. The pointer leads into c.chains and is meant for use at once.
Slot* target_slot(FxContext& c, const MidiTarget& target, std::optional<ChainId>& chain) {
    chain = chain_of_target(target.chain);
    if (!chain || target.index >= SLOTS) return nullptr;
    Slot& slot = chain_of(c.chains, *chain).slots[target.index];
    return slot.occupied() ? &slot : nullptr;
}

}  // namespace

bool is_fx_target(const MidiTarget& t) {
    using K = MidiTargetKind;
    return t.kind == K::FxOn || t.kind == K::FxSlot || t.kind == K::FxBypass || t.kind == K::Param ||
           t.kind == K::ParamPress;
}

// An index out of range is refused here because ChainId would clamp it: a target for input 8 would
// otherwise act on input 7.
std::optional<ChainId> chain_of_target(const LanePart& chain) {
    switch (chain.kind) {
        case LanePartKind::Master:
            return ChainId::master();
        case LanePartKind::Input:
            if (chain.index >= INPUT_CHAINS) return std::nullopt;
            return ChainId::input(chain.index);
        case LanePartKind::Part:
            if (chain.index >= PART_CHAINS) return std::nullopt;
            return ChainId::part(chain.index);
        case LanePartKind::Drum:
            return ChainId{ChainKind::Drum, 0};
        case LanePartKind::Looper:
            return ChainId{ChainKind::Looper, 0};
        case LanePartKind::Bass:
            return ChainId{ChainKind::Bass, 0};
        case LanePartKind::Synth:
            return ChainId{ChainKind::Synth, 0};
        case LanePartKind::Rack:
            return ChainId{ChainKind::RackBus, 0};
        case LanePartKind::DjUnit:
            return std::nullopt;
    }
    return std::nullopt;
}

// Releases matter only to ParamPress; the other kinds act on the press alone, so one push of a
// button does not switch twice.
void press_target(FxContext& c, const MidiTarget& target, bool pressed) {
    switch (target.kind) {
        case MidiTargetKind::FxOn:
            if (pressed) toggle_master_bypass(c);
            return;
        case MidiTargetKind::FxSlot: {
            if (!pressed) return;
            const Chain& master = chain_of(c.chains, ChainId::master());
            // The target counts plugins, not slots: with plugins in slots 0, 3 and 5, index 1
            // means slot 3.
            const std::vector<std::size_t> occupied = master.occupied_slots();
            if (target.index >= occupied.size()) return;
            const std::size_t slot = occupied[target.index];
            set_master_slot_bypass(c, slot, !master.slots[slot].bypass);
            return;
        }
        case MidiTargetKind::FxBypass: {
            if (!pressed) return;
            std::optional<ChainId> chain;
            if (Slot* slot = target_slot(c, target, chain)) set_slot_bypass(c, *chain, target.index, !slot->bypass);
            return;
        }
        case MidiTargetKind::ParamPress: {
            std::optional<ChainId> chain;
            Slot* slot = target_slot(c, target, chain);
            // Pressing needs the parameter's table to know its kind and choices, which is read
            // here for the program's own devices only.
            if (!slot || !slot->plugin.is_device()) return;
            ks_plugins::Instance* instance = slot->plugin.instance();
            const ks_devices::SharedParams params = instance ? ks_devices::device_params(*instance) : nullptr;
            if (!params) return;
            const auto specs = ks_devices::param_specs(params->kind());
            const std::size_t p = target.value;
            if (p >= specs.size()) return;
            // The first parameter of a Repeat device follows the button: 1 while it is held, 0 on
            // release. Every other parameter changes on the press and keeps its value.
            const bool repeat_trigger = params->kind() == ks_devices::DeviceKind::Repeat && p == 0;
            if (!pressed) {
                if (repeat_trigger) slot->plugin.set_param_automated(target.value, 0.0f);
                return;
            }
            const float v = params->value(p);
            float next = 0.0f;
            if (specs[p].kind == ks_devices::ParamKind::Choice) {
                // At least 1, so that an empty list of choices does not lead to a remainder by
                // zero below.
                const std::size_t count = std::max<std::size_t>(specs[p].choices.size(), 1);
                // The value is turned into a choice number, stepped by one and turned back to the
                // 0..1 scale. With four choices, 1 goes to 2 and 3 wraps around to 0.
                const std::size_t index = ks_devices::choice_index(specs[p].denormalize(v));
                next = specs[p].normalize(static_cast<float>((index + 1) % count));
            } else if (repeat_trigger) {
                next = 1.0f;
            } else {
                // Switches between the two ends: 0.5 and above counts as on and goes to 0,
                // anything lower goes to 1.
                next = v >= 0.5f ? 0.0f : 1.0f;
            }
            slot->plugin.set_param_automated(target.value, std::clamp(next, 0.0f, 1.0f));
            return;
        }
        default:
            return;
    }
}

void set_param_target(FxContext& c, const MidiTarget& target, float value) {
    if (target.kind != MidiTargetKind::Param) return;
    std::optional<ChainId> chain;
    if (Slot* slot = target_slot(c, target, chain))
        slot->plugin.set_param_automated(target.value, std::clamp(value, 0.0f, 1.0f));
}

// A chain or slot index out of range reads as 0 too, so the result alone does not tell a missing
// plugin from a parameter at 0.
float param_target_value(FxContext& c, const MidiTarget& target) {
    std::optional<ChainId> chain;
    Slot* slot = target_slot(c, target, chain);
    return slot ? slot->plugin.param_value(target.value) : 0.0f;
}

// Starts from the target's own label and returns it unchanged whenever a chain, slot, plugin or
// device kind cannot be found, so there is always a text to show.
std::string target_label(const ks_core::settings::Settings& settings, const Chains& chains,
                         const std::function<const hosted::Hosted*(std::size_t unit)>& unit,
                         const MidiTarget& target) {
    const std::string plain = target.label();
    if (target.kind == MidiTargetKind::Strip) {
        const std::size_t n = target.index;
        if (n >= INPUT_CHAINS) return plain;
        const auto& strip = n < ks_core::settings::INPUT_STRIPS
                                ? settings.inputs.slots[n]
                                : settings.inputs.voices[n - ks_core::settings::INPUT_STRIPS];
        const auto colon = plain.find(": ");
        if (!strip.used || colon == std::string::npos) return plain;
        // The strip's name replaces what stands before the first colon: "A: B" on a strip named
        // "Vocals" becomes "Vocals: B".
        return strip.name + plain.substr(colon);
    }
    const bool param = target.kind == MidiTargetKind::Param || target.kind == MidiTargetKind::ParamPress;
    if (target.kind != MidiTargetKind::FxBypass && !param) return plain;
    const hosted::Hosted* plugin = nullptr;
    std::string chain;
    if (target.chain.kind == LanePartKind::DjUnit) {
        // `unit` may be an empty function, which would throw when called, and it may return null
        // for a unit without a plugin, which is caught further down.
        if (target.chain.index >= 4 || !unit) return plain;
        plugin = unit(target.chain.index);
        chain = target.chain.label();
    } else {
        const std::optional<ChainId> id = chain_of_target(target.chain);
        if (!id || target.index >= SLOTS) return plain;
        const Slot& slot = chain_of(chains, *id).slots[target.index];
        if (slot.occupied()) plugin = &slot.plugin;
        chain = chain_label(settings, *id);
    }
    if (!plugin) return plain;
    if (!param) return ks_core::text::fill("{chain}: {plugin} on / off", {{"chain", chain}, {"plugin", plugin->name()}});
    if (!plugin->is_device()) return plain;
    // An own device carries its id in the plugin's path, and the parameter table is found through
    // it without a running instance.
    const auto kind = ks_devices::kind_from_id(plugin->plugin().path.string());
    if (!kind) return plain;
    const auto specs = ks_devices::param_specs(*kind);
    // Parameters count from 0, so value 5 past the end of the table is shown as "6".
    const std::string parameter = target.value < specs.size()
                                      ? std::string(ks_core::text::translate(specs[target.value].name))
                                      : std::to_string(target.value + 1);
    return chain + " \u00b7 " + plugin->name() + " \u00b7 " + parameter;
}

}  // namespace kestruneplayer::fx
