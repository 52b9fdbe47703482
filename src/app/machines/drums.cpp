/*
 * Turns the drum settings into what the rack plays and carries out the edits made to them. An edit
 * changes the settings, reports the change through the services and pushes commands built from
 * those settings, so the rack follows what is stored. Sounds pass through state.drum_sounds:
 * apply_drum_channel picks what a channel plays there and send_drum_sound pushes it. A refused
 * push leaves a bit set in state.unsent, and an accepted one clears it.
 */
#include "app/machines/drums.hpp"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "app/machines/rack_setup.hpp"
#include "app/machines/rack_update.hpp"
#include "core/settings/settings.hpp"
#include "engine/machines/kits.hpp"

namespace kestruneplayer::machines {

namespace st = ks_core::settings;
namespace drums = ks_engine::machines::drums;
namespace command = ks_engine::machines::command;

namespace {

st::DrumSettings& drum(RackContext& ctx) { return ctx.settings.rack.drum; }

// The pointer goes into d.patterns, so it must not be kept across a resize of that list.
st::PatternSettings* current_pattern(RackContext& ctx) {
    auto& d = drum(ctx);
    return d.pattern < d.patterns.size() ? &d.patterns[d.pattern] : nullptr;
}

void changed(RackContext& ctx) { ctx.services.settings_changed(); }

std::string file_label(const std::filesystem::path& path) { return path.stem().string(); }

// The level a row's character gives: its digit, 3 at most; 0 for others.
std::uint8_t level_of(char c) {
    return c >= '0' && c <= '9' ? static_cast<std::uint8_t>(std::min(c - '0', 3)) : 0;
}

}  // namespace

// Both halves must match a table entry in full; the result holds their positions in KIT_NAMES and
// VOICE_NAMES.
std::optional<KitVoiceRef> named_kit_voice(std::string_view synth) {
    const std::size_t space = synth.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const std::string_view head = synth.substr(0, space);
    const std::string_view tail = synth.substr(space + 1);
    const auto kit = std::find(drums::KIT_NAMES.begin(), drums::KIT_NAMES.end(), head);
    const auto voice = std::find(drums::VOICE_NAMES.begin(), drums::VOICE_NAMES.end(), tail);
    if (kit == drums::KIT_NAMES.end() || voice == drums::VOICE_NAMES.end()) return std::nullopt;
    return KitVoiceRef{static_cast<std::size_t>(kit - drums::KIT_NAMES.begin()),
                       static_cast<std::size_t>(voice - drums::VOICE_NAMES.begin())};
}

// Rows and characters past the message's size are dropped, and a short row leaves its remaining
// steps as a new DrumPattern has them. The settings are not corrected: 200 steps stay stored as
// 200 and go out as 128.
std::unique_ptr<ks_engine::machines::DrumPattern> drum_pattern_message(const st::PatternSettings& p) {
    auto out = std::make_unique<ks_engine::machines::DrumPattern>();
    for (std::size_t r = 0; r < std::min<std::size_t>(p.rows.size(), DRUM_CHANNELS); ++r) {
        const std::string& row = p.rows[r];
        for (std::size_t s = 0; s < std::min<std::size_t>(row.size(), ROW_STEPS); ++s)
            out->rows[r][s] = level_of(row[s]);
    }
    out->shuffle = ks_engine::machines::clamp_shuffle(p.shuffle);
    out->length = p.steps == 0 ? 1 : std::min<std::uint8_t>(p.steps, 128);
    out->per_beat = p.per_beat == 2 || p.per_beat == 8 ? p.per_beat : 4;
    out->repeats = p.repeats == 0 ? 1 : std::min<std::uint8_t>(p.repeats, 16);
    // The number is copied even when it is refused, so has_then decides whether it counts: a
    // stored 45 gives has_then false beside then 45.
    out->has_then = p.then && *p.then < PATTERNS;
    out->then = p.then.value_or(0);
    return out;
}

void send_drum_sound(RackContext& ctx, std::size_t c) {
    if (c >= DRUM_CHANNELS || !ctx.state.commands) return;
    auto& state = ctx.state;
    SharedSample sample;
    if (const auto* loaded = std::get_if<SharedSample>(&state.drum_sounds[c])) {
        sample = *loaded;
    } else if (const auto* voice = std::get_if<KitVoiceRef>(&state.drum_sounds[c])) {
        sample = state.commands->kit_voice(voice->kit, voice->voice);
        if (!sample) {
            // Its kit is still being made: sent once it is there.
            state.unsent.drum_sounds.set(c);
            return;
        }
    } else {
        // There is nothing to play, so the bit is cleared or the channel would stay marked for
        // another attempt.
        state.unsent.drum_sounds.reset(c);
        return;
    }
    // Success clears the bit left by an earlier refusal, and failure sets it.
    const bool taken = state.commands->push(command::SetDrumSound{c, std::move(sample)}).has_value();
    state.unsent.drum_sounds.set(c, !taken);
}

void apply_drum_channel(RackContext& ctx, std::size_t c) {
    auto& d = drum(ctx);
    if (c >= DRUM_CHANNELS || c >= d.channels.size()) return;
    const st::DrumChannelSettings& ch = d.channels[c];
    auto& state = ctx.state;
    if (ch.sample) {
        const std::filesystem::path path(*ch.sample);
        state.channel_labels[c] = file_label(path);
        request_load(ctx, 0, c, path);
        return;
    }
    KitVoiceRef voice{static_cast<std::size_t>(std::min<std::uint64_t>(d.kit, drums::KITS - 1)), c};
    std::string label(drums::VOICE_NAMES[c]);
    if (ch.synth)
        if (auto named = named_kit_voice(*ch.synth)) {
            voice = *named;
            label = *ch.synth;
        }
    // A load still on its way for the channel no longer counts.
    (*state.generations)[drum_target(c)].store(state.next_generation++);
    state.channel_labels[c] = std::move(label);
    // This must be stored before the call below, which reads the channel's sound from the state.
    // It also lets a kit that is not ready be tried again later.
    state.drum_sounds[c] = voice;
    send_drum_sound(ctx, c);
}

// The sample goes because apply_drum_channel would prefer it to the name. The name is stored
// unchecked: one that matches no kit voice stays in the settings, and the channel plays the
// current kit's voice.
void set_drum_voice(RackContext& ctx, std::size_t c, std::string name) {
    auto& d = drum(ctx);
    if (c >= d.channels.size()) return;
    d.channels[c].sample.reset();
    d.channels[c].synth = std::move(name);
    changed(ctx);
    apply_drum_channel(ctx, c);
}

void clear_drum_channel(RackContext& ctx, std::size_t c) {
    auto& d = drum(ctx);
    if (c >= d.channels.size()) return;
    d.channels[c].sample.reset();
    d.channels[c].synth.reset();
    changed(ctx);
    apply_drum_channel(ctx, c);
}

// The kit is written before the loop, since apply_drum_channel reads it for a channel without
// sample or name. The change is reported once, after the loop.
void set_kit(RackContext& ctx, std::uint64_t kit) {
    auto& d = drum(ctx);
    d.kit = std::min<std::uint64_t>(kit, drums::KITS - 1);
    for (std::size_t c = 0; c < std::min(d.channels.size(), DRUM_CHANNELS); ++c) {
        d.channels[c].sample.reset();
        d.channels[c].synth.reset();
        apply_drum_channel(ctx, c);
    }
    changed(ctx);
}

void send_drum_pattern(RackContext& ctx, std::size_t i) {
    auto& d = drum(ctx);
    if (i >= d.patterns.size() || i >= PATTERNS || !ctx.state.commands) return;
    const bool taken =
        ctx.state.commands->push(command::SetDrumPattern{drum_pattern_message(d.patterns[i]), i})
            .has_value();
    ctx.state.unsent.drum_patterns.set(i, !taken);
}

std::uint8_t drum_step(const RackContext& ctx, std::size_t row, std::size_t step) {
    const auto& d = ctx.settings.rack.drum;
    if (d.pattern >= d.patterns.size()) return 0;
    const auto& rows = d.patterns[d.pattern].rows;
    if (row >= rows.size() || step >= rows[row].size()) return 0;
    return level_of(rows[row][step]);
}

// A row is not lengthened: a step past its end is ignored. The level is kept as a digit, so 2 is
// stored as '2' and 9 as '3'.
void set_drum_step(RackContext& ctx, std::size_t row, std::size_t step, std::uint8_t level) {
    st::PatternSettings* p = current_pattern(ctx);
    if (!p || row >= p->rows.size() || step >= p->rows[row].size()) return;
    p->rows[row][step] = static_cast<char>('0' + std::min<std::uint8_t>(level, 3));
    changed(ctx);
    send_drum_pattern(ctx, drum(ctx).pattern);
}

// Just the steps are wiped; length, shuffle, repeats and follow-on stay. Short rows come back at
// full length, which makes their missing steps editable.
void clear_drum_pattern(RackContext& ctx) {
    st::PatternSettings* p = current_pattern(ctx);
    if (!p) return;
    for (auto& row : p->rows) row.assign(ROW_STEPS, '0');
    changed(ctx);
    send_drum_pattern(ctx, drum(ctx).pattern);
}

void copy_pattern_to_next(RackContext& ctx) {
    auto& d = drum(ctx);
    if (d.pattern >= d.patterns.size()) return;
    const std::size_t next = (d.pattern + 1) % PATTERNS;
    if (next >= d.patterns.size()) return;
    d.patterns[next] = d.patterns[d.pattern];
    d.pattern = next;
    changed(ctx);
    send_drum_pattern(ctx, next);
}

namespace {

// Shared path of the setters below: edit, report, send. Without a current pattern the edit is not
// run and nothing is reported.
template <typename Edit>
void edit_pattern(RackContext& ctx, Edit edit) {
    st::PatternSettings* p = current_pattern(ctx);
    if (!p) return;
    edit(*p);
    changed(ctx);
    send_drum_pattern(ctx, drum(ctx).pattern);
}

}  // namespace

// Stored as given; a value such as 3 is kept, and drum_pattern_message sends 4 in its place.
void set_pattern_resolution(RackContext& ctx, std::uint8_t per_beat) {
    edit_pattern(ctx, [&](st::PatternSettings& p) { p.per_beat = per_beat; });
}

void set_pattern_steps(RackContext& ctx, std::uint8_t steps) {
    edit_pattern(ctx, [&](st::PatternSettings& p) { p.steps = steps; });
}

void set_pattern_then(RackContext& ctx, std::uint8_t v) {
    // The control counts from 1 because 0 means none: 1 gives pattern 0, 40 gives 39, and 200
    // gives 39 too.
    edit_pattern(ctx, [&](st::PatternSettings& p) {
        if (v == 0)
            p.then.reset();
        else
            p.then = static_cast<std::uint8_t>(std::min<std::uint8_t>(v, PATTERNS) - 1);
    });
}

void set_pattern_repeats(RackContext& ctx, std::uint8_t repeats) {
    edit_pattern(ctx, [&](st::PatternSettings& p) { p.repeats = repeats; });
}

void set_pattern_shuffle(RackContext& ctx, float shuffle) {
    edit_pattern(ctx, [&](st::PatternSettings& p) { p.shuffle = shuffle; });
}

// The slot is remembered even when it holds no preset, so a later store_drum_preset writes into
// it.
void load_drum_preset(RackContext& ctx, std::size_t slot) {
    ctx.state.drum_preset_slot = slot;
    auto& d = drum(ctx);
    const auto found = d.presets.find(preset_slot_name(slot));
    if (found == d.presets.end()) return;
    const st::DrumPreset preset = found->second;
    d.kit = std::min<std::uint64_t>(preset.kit, drums::KITS - 1);
    if (preset.level > 0.0f) d.level = preset.level;
    d.channels = preset.channels;
    d.channels.resize(DRUM_CHANNELS);
    changed(ctx);
    for (std::size_t c = 0; c < DRUM_CHANNELS; ++c) apply_drum_channel(ctx, c);
}

void store_drum_preset(RackContext& ctx) {
    auto& state = ctx.state;
    // With no slot chosen yet, the first of the current bank is used: bank 2 gives slot 16.
    const std::size_t slot = state.drum_preset_slot.value_or(8u * state.drum_preset_bank);
    state.drum_preset_slot = slot;
    auto& d = drum(ctx);
    const std::string name = preset_slot_name(slot);
    st::DrumPreset preset;
    preset.name = name;
    preset.kit = d.kit;
    preset.level = d.level;
    preset.channels = d.channels;
    preset.channels.resize(DRUM_CHANNELS);
    d.presets[name] = std::move(preset);
    changed(ctx);
}

}  // namespace kestruneplayer::machines
