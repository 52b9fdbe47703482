/*
 * Changes a note machine's current sound, keeps it in numbered slots and works out its label. The
 * sound lives in the saved rack settings as values plus meta (name, category, file paths), while
 * the current slot and bank live in the rack's running state. A change is made in the settings
 * first and then announced through settings_changed. Loading a slot or a factory sound goes on
 * into the sounds code, which fetches the wavetables and the sample that the meta names, so the
 * meta must be in place before that call.
 */
#include "app/machines/sound_presets.hpp"

#include <algorithm>
#include <cmath>

#include "app/machines/sounds.hpp"
#include "core/settings/settings.hpp"
#include "engine/machines/sound/layout.hpp"

namespace kestruneplayer::machines {

namespace st = ks_core::settings;
namespace layout = ks_engine::machines::sound::layout;
using note_machines::NoteMachineKey;

namespace {

// The cast goes by number, so both enums must keep the same values in the same order.
ks_engine::machines::NoteMachineKey engine_key(NoteMachineKey m) {
    return static_cast<ks_engine::machines::NoteMachineKey>(m);
}

// The finite test comes first because floor leaves infinity unchanged, which would otherwise pass
// as whole.
bool whole(float v) { return std::isfinite(v) && std::floor(v) == v; }

}  // namespace

void set_sound_param(RackContext& ctx, NoteMachineKey m, std::size_t n, float x) {
    auto& knobs = note_machines::machine_settings(ctx.settings.rack, m).knobs;
    const auto entries = layout::entries(engine_key(m));
    if (n < knobs.size()) {
        if (n < entries.size()) {
            const auto& e = entries[n];
            // NaN keeps the stored value, since clamp cannot bring it into range. With a range of
            // 0 to 4 and no choices, 2.6 becomes 3; with 0 to 1 it becomes 1, and 0.6 stays 0.6.
            float v = std::isnan(x) ? knobs[n] : std::clamp(x, e.min, e.max);
            if (!e.choices.empty() || (whole(e.min) && whole(e.max) && e.max - e.min >= 4.0f))
                v = std::round(v);
            knobs[n] = v;
        } else {
            knobs[n] = x;
        }
    }
    ctx.services.settings_changed();
}

const std::vector<ks_engine::machines::factory::FactorySound>& factory_sounds(NoteMachineKey m) {
    // Static, because the function returns a reference that must outlive the call.
    static const std::vector<ks_engine::machines::factory::FactorySound> none;
    if (m == NoteMachineKey::Bass) return ks_engine::machines::factory::bass_sounds();
    if (m == NoteMachineKey::Synth) return ks_engine::machines::factory::synth_sounds();
    return none;
}

void load_sound_preset(RackContext& ctx, NoteMachineKey m,
                       const ks_engine::machines::factory::FactorySound& sound) {
    // Starts from an empty meta, so no file path of the sound before is carried over.
    st::SoundMeta meta;
    meta.name = sound.name;
    meta.category = sound.category;
    sounds::apply_sound(ctx, m, sound.values, std::move(meta));
}

}  // namespace kestruneplayer::machines

namespace kestruneplayer::note_machines {

namespace st = ks_core::settings;

namespace {

// Exact comparison: the smallest turn of a knob counts as a change. The size test also keeps equal
// from reading past the end of b.
bool same_values(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

}  // namespace

bool preset_slot_filled(const RackContext& ctx, NoteMachineKey m, std::size_t slot) {
    return machine_settings(ctx.settings.rack, m).presets.contains(machines::preset_slot_name(slot));
}

void load_preset_slot(RackContext& ctx, NoteMachineKey m, std::size_t slot) {
    // Set before the lookup, so an empty slot becomes current too and the next store_preset writes
    // there; the sound itself then stays as it is.
    ctx.state.notes[static_cast<std::size_t>(m)].preset_slot = slot;
    auto& s = machine_settings(ctx.settings.rack, m);
    const std::string name = machines::preset_slot_name(slot);
    const auto found = s.presets.find(name);
    if (found == s.presets.end()) return;
    s.knobs = found->second;
    const auto meta = s.preset_meta.find(name);
    // A slot stored without meta clears the old name, so the label does not keep naming the
    // previous sound.
    s.meta = meta == s.preset_meta.end() ? st::SoundMeta{} : meta->second;
    normalize_machine(s, m);
    ctx.services.settings_changed();
    sounds::load_sound_assets(ctx, m);
}

void step_preset(RackContext& ctx, NoteMachineKey m, int direction) {
    std::vector<std::size_t> filled;
    for (std::size_t slot = 0; slot < machines::PRESET_SLOTS; ++slot)
        if (preset_slot_filled(ctx, m, slot)) filled.push_back(slot);
    if (filled.empty()) return;
    auto& ms = ctx.state.notes[static_cast<std::size_t>(m)];
    std::size_t next = filled.front();
    if (ms.preset_slot) {
        const auto at = std::find(filled.begin(), filled.end(), *ms.preset_slot);
        if (at != filled.end()) {
            const auto count = static_cast<long>(filled.size());
            const long i = at - filled.begin();
            // Adding count before the second remainder keeps a step below zero in range. With
            // slots 2, 5 and 9 filled, -1 from slot 2 gives (-1 + 3) % 3 = 2, slot 9; +1 from slot
            // 9 gives 3 % 3 = 0, slot 2.
            next = filled[static_cast<std::size_t>(((i + direction) % count + count) % count)];
        }
    }
    // The bank follows the slot, eight to a bank: slot 17 lies in bank 2.
    ms.preset_bank = static_cast<std::uint8_t>(std::min<std::size_t>(next / 8, 4));
    load_preset_slot(ctx, m, next);
}

void store_preset(RackContext& ctx, NoteMachineKey m) {
    auto& ms = ctx.state.notes[static_cast<std::size_t>(m)];
    // With no current slot, bank 2 stores into slot 16, which then stays current for the next
    // store.
    const std::size_t slot = ms.preset_slot.value_or(8u * ms.preset_bank);
    ms.preset_slot = slot;
    auto& s = machine_settings(ctx.settings.rack, m);
    const std::string name = machines::preset_slot_name(slot);
    s.presets[name] = s.knobs;
    s.preset_meta[name] = s.meta;
    ctx.services.settings_changed();
}

std::string current_sound_name(const RackContext& ctx, NoteMachineKey m) {
    const auto& s = machine_settings(ctx.settings.rack, m);
    if (!s.meta.name.empty()) {
        if (const auto& slot = ctx.state.notes[static_cast<std::size_t>(m)].preset_slot) {
            const std::string name = machines::preset_slot_name(*slot);
            const auto values = s.presets.find(name);
            const auto meta = s.preset_meta.find(name);
            // The stored values count only while the slot still holds a sound of this name. After
            // a factory sound is loaded the old slot stays current, but the names differ and the
            // plain name is shown.
            if (values != s.presets.end() && meta != s.preset_meta.end() &&
                meta->second.name == s.meta.name)
                return same_values(values->second, s.knobs) ? s.meta.name : s.meta.name + " *";
        }
        return s.meta.name;
    }
    // Must come before the defaults test, which knows only bass or not bass and would measure the
    // sequencer against the wrong defaults.
    if (m == NoteMachineKey::Seq) return "EDITED";
    // Untouched since a fresh start: no factory sound of the bass has its
    // defaults, and "EDITED" would say it was changed.
    if (same_values(s.knobs, ks_engine::machines::sound::layout::default_params(m == NoteMachineKey::Bass)))
        return "INIT";
    for (const auto& sound : machines::factory_sounds(m))
        if (same_values(sound.values, s.knobs)) return sound.name;
    return "EDITED";
}

}  // namespace kestruneplayer::note_machines
