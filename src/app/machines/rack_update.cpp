/*
 * Keeps the machines rack in step with the settings, once a frame, from the thread that owns
 * RackState. Update_rack hands the rack over, shapes and sends everything on its first run,
 * applies what the loader has brought, then writes levels, switches and knobs into the float cells
 * of the shared block. Patterns, clips and delay rings go through the command port instead; what
 * it refuses is marked in `unsent` and goes again on a later frame. Files take a round trip:
 * request_load stamps a generation and queues a decode, and the result comes back through
 * apply_loader_result, which drops it when a newer request has been made.
 */
#include "app/machines/rack_update.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

#include "core/audio_wake.hpp"
#include "app/machines/assets.hpp"
#include "app/machines/demo.hpp"
#include "app/machines/drums.hpp"
#include "app/machines/looper.hpp"
#include "app/machines/note_patterns.hpp"
#include "app/machines/rack_setup.hpp"
#include "app/machines/sounds.hpp"
#include "app/sounds/browser.hpp"
#include "app/sounds/keyboard.hpp"
#include "core/overloaded.hpp"
#include "core/settings/settings.hpp"
#include "core/text.hpp"
#include "engine/machines/effect_params.hpp"
#include "engine/machines/rack.hpp"
#include "engine/machines/sound/matrix.hpp"

namespace kestruneplayer::machines {

namespace st = ks_core::settings;
namespace cell = ks_engine::machines::cell;
namespace command = ks_engine::machines::command;
using ks_engine::machines::MachinesShared;
using note_machines::NoteMachineKey;

namespace {

// Time in which a light falls to about 0.37 of its level. A frame of 1/60 s multiplies it by
// exp(-0.0167 / 0.12), about 0.87.
constexpr float LIGHT_SECONDS = 0.12f;
constexpr std::uint64_t MAX_CLOCK_LATENCY_NS = 1'000'000'000;
// The order is that of `state.notes`, `unsent.note_patterns` and cell::note_block (0 bass, 1
// synth, 2 sequencer); another order would write one machine's settings into another's cells.
constexpr NoteMachineKey NOTE_KEYS[] = {NoteMachineKey::Bass, NoteMachineKey::Synth,
                                        NoteMachineKey::Seq};

// A NaN or infinite setting leaves the cell at its last value, so it does not reach the rack.
void set_finite(MachinesShared& sh, std::size_t i, float v) {
    if (std::isfinite(v)) sh.set_f32(i, v);
}

float flag(bool on) { return on ? 1.0f : 0.0f; }

// The source as one cell value: 254 for any, 255 for the sequencer, otherwise the port's number
// for this run. A port without a number gives 0, as does a kind not listed here.
float input_source(RackContext& ctx, const st::MidiInputSource& source) {
    switch (source.kind) {
        case st::MidiInputSourceKind::Any: return 254.0f;
        case st::MidiInputSourceKind::Sequencer: return 255.0f;
        case st::MidiInputSourceKind::Port:
            return static_cast<float>(ctx.services.input_port_id(source.port));
        default: return 0.0f;
    }
}

void write_input(RackContext& ctx, const st::MidiInput& input, std::size_t source_cell,
                 std::size_t channel_cell) {
    auto& sh = *ctx.state.shared;
    sh.set_f32(source_cell, input_source(ctx, input.source));
    sh.set_f32(channel_cell, static_cast<float>(std::min<std::uint8_t>(input.channel, 16)));
}

// A follow-on report taken in one exchange: 1 to 40 names the pattern the
// machine moved on to by itself.
void take_follow_on(RackContext& ctx, std::size_t report_cell, std::uint64_t& pattern) {
    // The exchange reads and clears at once, so a report is taken a single time and one arriving
    // meanwhile is not wiped unread. A 7 selects pattern index 6; 0 means no report. Callers do
    // this before they write the pattern cell, or the old choice would be written back over the
    // machine's own move.
    const std::uint32_t v = ctx.state.shared->exchange_u32(report_cell, 0);
    if (v >= 1 && v <= PATTERNS) {
        pattern = v - 1;
        ctx.services.settings_changed();
    }
}

void light(float& level, std::uint32_t& seen, std::uint32_t hits, float decay) {
    // Tested with != and not >, so a counter that wraps round still lights. Several hits between
    // two frames light it once.
    if (hits != seen) {
        level = 1.0f;
        seen = hits;
    } else {
        level *= decay;
    }
}

float bend_cell(const std::array<std::int8_t, 2>& steps) {
    // Only the sign of the sum counts: steps 1 and 1 give 1.04 and not 1.08, 1 and -1 cancel to
    // 1.0, -1 and 0 give 0.96.
    const int sum = steps[0] + steps[1];
    return 1.0f + 0.04f * static_cast<float>((sum > 0) - (sum < 0));
}

void first_update(RackContext& ctx) {
    auto& rack = ctx.settings.rack;
    // Must come first: the loops below index 32 looper slots directly, and only the normalized
    // list is sure to have them.
    normalize_rack(rack, ctx.settings.midi.mappings);
    for (std::size_t c = 0; c < DRUM_CHANNELS; ++c) apply_drum_channel(ctx, c);
    for (std::size_t p = 0; p < PATTERNS; ++p) send_drum_pattern(ctx, p);
    for (std::size_t s = 0; s < LOOP_SLOTS; ++s)
        if (const auto& path = rack.looper.slots[s].path) request_load(ctx, 1, s, *path);
    // Each machine is normalized before its patterns and files go out. Together with the drums
    // this offers the ring 160 patterns in one frame, so refusals are to be expected here and are
    // left to send_unsent.
    for (const NoteMachineKey m : NOTE_KEYS) {
        note_machines::normalize_machine(ctx, m);
        for (std::size_t p = 0; p < PATTERNS; ++p) note_machines::send_pattern(ctx, m, p);
        sounds::load_sound_assets(ctx, m);
    }
}

void apply_load(RackContext& ctx, LoadResult r) {
    auto& state = ctx.state;
    const std::size_t target = r.kind == 0 ? drum_target(r.index) : loop_target(r.index);
    // The range test guards the array read. A stale result returns before the loading mark is
    // cleared, because the newer request for that slot is still under way and clears it itself.
    if (target >= LOAD_TARGETS || (*state.generations)[target].load() != r.generation) return;
    auto& rack = ctx.settings.rack;
    if (r.kind == 1) {
        const std::size_t s = r.index;
        state.loading.reset(s);
        if (s >= rack.looper.slots.size()) return;
        // A failed load keeps the path in the settings and empties only the run-time side: label,
        // length and clip.
        if (!r.sample) {
            ctx.services.error_notice(load_notice(r.path, r.sample.error()));
            state.slot_labels[s].clear();
            state.loop_seconds[s] = 0.0;
            // The loop the slot held before does not play on under the new
            // path.
            state.loop_clips[s].reset();
            send_loop_slot(ctx, s);
            return;
        }
        const SharedSample& clip = *r.sample;
        // A rate of 0 counts as 1 to avoid dividing by zero. The samples hold two values per
        // frame, so 96000 values at 48000 make 1.0 second.
        const double rate = clip->rate == 0 ? 1.0 : static_cast<double>(clip->rate);
        const double seconds = static_cast<double>(clip->samples.size()) / 2.0 / rate;
        auto& slot = rack.looper.slots[s];
        // Written as a negation so that NaN counts as unset too. A length already in the settings
        // is kept; otherwise one is worked out from the file name, the seconds and the tempo, and
        // saved.
        if (!(slot.beats > 0.0)) {
            // The tempo the rack reports is preferred; the bpm of the settings stands in while
            // that cell is still 0.
            const float used = state.shared->f32(cell::TEMPO_USED);
            const double tempo = used > 0.0f ? used : static_cast<double>(rack.bpm);
            slot.beats = loop_length(r.path.stem().string(), seconds, tempo);
            ctx.services.settings_changed();
        }
        state.slot_labels[s] = r.path.stem().string();
        state.loop_seconds[s] = seconds;
        // Stored before sending, since send_loop_slot takes the clip from the state, both now and
        // when a refused command is repeated.
        state.loop_clips[s] = clip;
        send_loop_slot(ctx, s);
        return;
    }
    const std::size_t c = r.index;
    if (c >= DRUM_CHANNELS) return;
    if (!r.sample) {
        ctx.services.error_notice(load_notice(r.path, r.sample.error()));
        // A channel whose file fails falls back to the kit voice of its own number, with the kit
        // held to 0-4, so it still has a sound to send.
        state.drum_sounds[c] =
            KitVoiceRef{static_cast<std::size_t>(std::min<std::uint64_t>(rack.drum.kit, 4)), c};
    } else {
        state.channel_labels[c] = r.path.stem().string();
        state.drum_sounds[c] = *r.sample;
    }
    send_drum_sound(ctx, c);
}


// Sends the bass's (0) or the synth's (1) delay ring, made here; false when
// the command ring refused it (it is made and sent again next frame).
bool send_delay_ring(RackContext& ctx, std::size_t machine) {
    auto& state = ctx.state;
    if (!state.commands) return false;
    // The ring is built for this one push. When the push is refused the returned command is
    // dropped with its ring, and `delay_ring_sent` stays false so that a later frame builds
    // another.
    command::SetDelayRing c{ks_engine::machines::effects::make_delay_ring(),
                            static_cast<std::uint8_t>(machine)};
    const bool taken = state.commands->push(std::move(c)).has_value();
    state.notes[machine].delay_ring_sent = taken;
    return taken;
}

// The rack's cells of a sound whose delay has no ring yet: its switch off,
// and no routing reaching it.
void held_delay_off(MachinesShared& sh, std::size_t block, std::span<const float> knobs) {
    namespace layout = ks_engine::machines::sound::layout;
    using ks_engine::machines::effects::DELAY_SWITCH;
    // Overwrites cells that update_rack has just filled from the knobs, so it has to run after
    // that loop.
    sh.set_f32(block + cell::SOUND + DELAY_SWITCH, 0.0f);
    // Routes are read from the knobs, not from the cells. A routing takes five cells and the one
    // at offset 2 is zeroed: for slot 3 that is ROUTINGS + 17.
    const auto routes = ks_engine::machines::sound::matrix::collect_routes(knobs);
    for (const auto& r : routes.active())
        if (r.destination == DELAY_SWITCH)
            sh.set_f32(block + cell::SOUND + layout::ROUTINGS + 5 * r.slot + 2, 0.0f);
}

// What the command ring refused before goes again.
void send_unsent(RackContext& ctx) {
    Unsent& u = ctx.state.unsent;
    if (!u.any()) return;
    // A copy, because the senders change the marks as they go: send_loop_slot clears or sets its
    // own bit. The loops follow the marks as they stood at the start and try each item once.
    const Unsent was = u;
    for (std::size_t p = 0; p < PATTERNS; ++p)
        if (was.drum_patterns[p]) send_drum_pattern(ctx, p);
    for (std::size_t m = 0; m < NOTE_MACHINES; ++m)
        for (std::size_t p = 0; p < PATTERNS; ++p)
            if (was.note_patterns[m][p]) note_machines::send_pattern(ctx, NOTE_KEYS[m], p);
    for (std::size_t c = 0; c < DRUM_CHANNELS; ++c)
        if (was.drum_sounds[c]) send_drum_sound(ctx, c);
    for (std::size_t s = 0; s < LOOP_SLOTS; ++s)
        if (was.loop_slots[s]) send_loop_slot(ctx, s);
    for (std::size_t m = 0; m < 2; ++m)
        for (std::size_t a = 0; a < 3; ++a)
            if (was.assets[m][a]) sounds::send_asset(ctx, m, a);
    sounds::send_pending_releases(ctx);
}

}  // namespace

void apply_loader_result(RackContext& ctx, LoaderResult result) {
    // Each alternative of LoaderResult needs a handler here; a new one without it does not
    // compile.
    std::visit(ks_core::Overloaded{
                   [&](LoadResult& r) { apply_load(ctx, std::move(r)); },
                   [&](SoundAssetResult& r) { sounds::apply_asset_result(ctx, std::move(r)); },
                   [&](LibraryListing& r) { apply_library_listing(ctx, std::move(r)); },
                   [&](SoundFileRead& r) { sounds::apply_sound_file(ctx, std::move(r)); },
                   [&](SoundFilesListing& r) {
                       sounds::apply_sound_files(ctx, r.generation, std::move(r.entries));
                   },
                   [&](DemoLoopsCut& r) { apply_demo_loops(ctx, std::move(r)); },
                   [&](SoundSaved& r) {
                       sounds::apply_sound_saved(ctx, r.m, r.meta, std::move(r.outcome));
                   },
               },
               result);
}

// Takes the beats from a time signature coded as beats x 100 + unit: 304 gives 3 and 608 gives 6.
// Anything else falls back to 4, such as 1704 (more than 16 beats), 405 (unit not 2, 4, 8 or 16),
// 0 or NaN.
std::uint32_t beats_per_bar(float code) {
    const float rounded = std::isfinite(code) ? std::round(code) : 0.0f;
    const auto t = static_cast<std::uint32_t>(std::clamp(rounded, 0.0f, 10000.0f));
    const std::uint32_t n = std::min<std::uint32_t>(t / 100, 255);
    const std::uint32_t d = t - 100 * n;
    if (n >= 1 && n <= 16 && (d == 2 || d == 4 || d == 8 || d == 16)) return n;
    return 4;
}

// Below 4 the quantum is taken in beats as it is; from 4 up it counts in bars of four and is
// scaled to the real bar. With 304, 4 becomes 3 and 8 becomes 6, while 1 stays 1. A NaN passes
// through and is stopped by set_finite in update_rack.
float launch_quantum(float q, float code) {
    if (q < 4.0f) return q;
    return static_cast<float>(beats_per_bar(code)) * q / 4.0f;
}

void request_load(RackContext& ctx, std::uint8_t kind, std::size_t index,
                  const std::filesystem::path& path) {
    const std::size_t target = kind == 0 ? drum_target(index) : loop_target(index);
    // An index out of range is dropped before a generation is used up or a mark is set.
    if ((kind == 0 && index >= DRUM_CHANNELS) || (kind == 1 && index >= LOOP_SLOTS)) return;
    auto& state = ctx.state;
    // Numbers start at 1 and the stored ones at 0, so nothing matches a target never asked for.
    // Storing the new number makes earlier jobs and results for this target stale. The job holds
    // the array through a shared pointer and copies the rest, because its thread may outlive the
    // rack's state.
    const std::uint64_t generation = state.next_generation++;
    (*state.generations)[target].store(generation);
    // Loop slots alone have this mark. It is cleared by apply_load when the newest result arrives,
    // whether it succeeded or failed.
    if (kind == 1) state.loading.set(index);
    // When no loader thread can start, the request is dropped: the slot or
    // channel stays without its file until it is asked for again.
    const bool queued = state.loader.run(
        [kind, index, path, generation, wanted = state.generations,
         target]() -> std::optional<LoaderResult> {
            // Saves the decode when a newer request came while the job was queued. One that comes
            // during the decode is caught by the same comparison in apply_load.
            if ((*wanted)[target].load() != generation) return std::nullopt;
            LoadResult r{kind, index, path, generation, std::unexpected(std::string())};
            // Every load ends in a result, a failed allocation too: the slot
            // would otherwise wait for it for ever.
            try {
                auto decoded = read_audio_file(path);
                if (decoded)
                    r.sample = std::make_shared<const ks_engine::machines::sample::Sample>(
                        std::move(*decoded));
                else
                    r.sample = std::unexpected(std::move(decoded.error()));
            } catch (const std::bad_alloc&) {
                // Reported like a file that cannot be read, so apply_load shows the notice and
                // clears the mark.
                r.sample = std::unexpected(ks_core::text::tr("not enough memory"));
            }
            return r;
        });
    // No job means no result, so without this the slot would show as loading until asked for
    // again.
    if (!queued && kind == 1) state.loading.reset(index);
}

void send_loop_slot(RackContext& ctx, std::size_t s) {
    auto& state = ctx.state;
    const auto& slots = ctx.settings.rack.looper.slots;
    // Without a command port nothing is sent and no mark is set.
    if (s >= LOOP_SLOTS || s >= slots.size() || !state.commands) return;
    // The clip comes from the state and its playing values from the settings. With no clip the
    // command keeps its default values and empties the slot.
    command::SetLoopSlot c{s, state.loop_clips[s]};
    if (c.clip) {
        const auto& slot = slots[s];
        c.beats = slot.beats;
        c.offset = slot.offset;
        c.gain = slot.gain;
        c.reverse = slot.reverse;
        c.one_shot = slot.one_shot;
    }
    const bool taken = state.commands->push(std::move(c)).has_value();
    // Sets the mark on a refusal and clears it once taken. A repeat builds the command afresh, so
    // it carries the values of that moment and not those first refused.
    state.unsent.loop_slots.set(s, !taken);
}

void update_rack(RackContext& ctx, float dt) {
    auto& state = ctx.state;
    if (!state.shared) return;
    // The move leaves `rack_source` null, so the handover happens once.
    if (state.rack_source) ctx.services.set_machines_source(std::move(state.rack_source));
    if (!state.ready) {
        state.ready = true;
        first_update(ctx);
    }
    auto& sh = *state.shared;
    auto& rack = ctx.settings.rack;

    // 1 and 4. What the loader has brought, in the order it came.
    for (LoaderResult& result : state.loader.take_results()) apply_loader_result(ctx, std::move(result));

    // 2.
    const float decay = std::exp(-std::max(dt, 0.0f) / LIGHT_SECONDS);

    // Gathered over the note machines and the drum machine, then acted on once, after the last of
    // their switch cells is written.
    bool switched = false;  // a machine switched on or off

    // 3. The note machines.
    for (std::size_t i = 0; i < NOTE_MACHINES; ++i) {
        auto& m = note_machines::machine_settings(rack, NOTE_KEYS[i]);
        auto& ms = state.notes[i];
        const std::size_t b = cell::note_block(i);
        // Changes the pattern in the settings themselves, so the pattern cell written further down
        // already carries the machine's own move.
        take_follow_on(ctx, b + cell::FOLLOW, m.pattern);
        write_input(ctx, m.input, b + cell::INPUT, b + cell::INPUT_CHANNEL);
        // A machine switched on may sound at once: a resting output starts
        // again (the rack rests while nothing is on to play its patterns).
        if (sh.f32(b + cell::ON) != flag(m.on)) switched = true;
        // Has to follow the comparison above, which would find no difference after this write.
        sh.set_f32(b + cell::ON, flag(m.on));
        set_finite(sh, b + cell::LEVEL, m.level);
        sh.set_f32(b + cell::PATTERN, static_cast<float>(std::min<std::uint64_t>(m.pattern, 39)));
        // Knobs as the cells already have them are left alone (nothing else
        // writes these cells). The delay's ring reaches the rack in the
        // command ring before the sound that switches the delay on; until
        // the ring takes it, the switch stays off in the rack's cells.
        const auto& block = state.shared;
        // True when both pointers share one owner. Unlike comparing addresses, this cannot mistake
        // a new block at a reused address for the old one, and the empty pointer of the first
        // frame does not match.
        const bool same_block = !ms.knobs_block.owner_before(block) && !block.owner_before(ms.knobs_block);
        // Bits are compared, not values: a NaN knob equals itself and does not force a rewrite
        // each frame, while 0.0 changed to -0.0 counts as a change. The test for an empty list
        // keeps null pointers away from memcmp.
        const bool sent = same_block && ms.knobs_sent.size() == m.knobs.size() &&
                          (m.knobs.empty() || std::memcmp(ms.knobs_sent.data(), m.knobs.data(),
                                                          m.knobs.size() * sizeof(float)) == 0);
        if (!sent) {
            const std::size_t n = std::min<std::size_t>(m.knobs.size(), 576);
            // The order of the tests matters, as the last one makes and pushes a ring. It is
            // reached only for a bass or synth whose sound wants the delay and whose ring has not
            // gone yet.
            const bool delay_ready = i >= 2 || ms.delay_ring_sent ||
                                     !ks_engine::machines::effects::delay_wanted(m.knobs) ||
                                     send_delay_ring(ctx, i);
            for (std::size_t k = 0; k < n; ++k) set_finite(sh, b + cell::SOUND + k, m.knobs[k]);
            if (delay_ready) {
                // The knobs are remembered only when the cells took them with the delay let
                // through.
                ms.knobs_sent = m.knobs;
                ms.knobs_block = block;
            } else {
                held_delay_off(sh, b, m.knobs);
                // Forgetting them makes the next frame differ, so the ring is tried again even if
                // no knob moves.
                ms.knobs_sent.clear();
            }
        }
        light(ms.light, ms.hits_seen, sh.u32(b + cell::HITS), decay);
    }

    // 5. Rack-wide values.
    // The rack's clock started (or made to follow another): a resting
    // output starts again.
    const bool clock_moved = sh.f32(cell::RUN) != flag(state.running) ||
                             sh.f32(cell::EXTERNAL) != flag(rack.external) ||
                             sh.f32(cell::INTERNAL) != flag(rack.internal);
    // The old values of these cells were compared just above; writing any of them earlier would
    // hide a change from `clock_moved`.
    sh.set_f32(cell::INTERNAL, flag(rack.internal));
    sh.set_f32(cell::EXTERNAL, flag(rack.external));
    set_finite(sh, cell::TEMPO, rack.bpm);
    sh.set_f32(cell::RUN, flag(state.running));
    // Called after the cells are set, so that an output starting again finds the new values.
    if (clock_moved) ks_core::audio_wake::wake();
    const auto& sig = ctx.settings.playback.time_sig;
    // Three beats of unit 4 become 304, the form beats_per_bar takes apart.
    sh.set_f32(cell::TIME_SIG, static_cast<float>(sig.beats * 100 + sig.unit));
    // The indices 0, 1 and 2 are those of BendTarget: clock, drum, looper.
    sh.set_f32(cell::CLOCK_BEND, bend_cell(state.bends[0]));
    sh.set_f32(cell::DRUM_BEND, bend_cell(state.bends[1]));
    sh.set_f32(cell::LOOP_BEND, bend_cell(state.bends[2]));
    for (std::size_t i = 0; i < NOTE_MACHINES; ++i)
        sh.set_f32(cell::note_block(i) + cell::BEND, bend_cell(state.notes[i].bend));

    // 6.
    auto& drum = rack.drum;
    write_input(ctx, drum.input, cell::DRUM_INPUT, cell::DRUM_INPUT_CHANNEL);

    // 7. The outside clock is read as late as the output plays.
    if (const std::uint64_t latency = ctx.services.output_latency_ns(); latency > 0)
        ctx.services.set_clock_latency_ns(std::min(latency, MAX_CLOCK_LATENCY_NS));

    // 8. Machines placed in the rack go through its chain.
    const st::MachineView* views[] = {&rack.drum_view, &rack.looper_view, &rack.bass_view,
                                      &rack.synth_view};
    // The cells follow the order of `views`: drum, looper, bass, synth. It is not the order of the
    // note machines, and the sequencer has no entry.
    for (std::size_t i = 0; i < 4; ++i)
        sh.set_f32(cell::IN_RACK + i, flag(views[i]->place == st::PanelPlace::Rack));

    // 9. The drum machine.
    if (sh.f32(cell::DRUM_ON) != flag(drum.on)) switched = true;
    sh.set_f32(cell::DRUM_ON, flag(drum.on));
    // Covers the note machines' switches of step 3 as well as the drum machine's.
    if (switched) ks_core::audio_wake::wake();
    set_finite(sh, cell::DRUM_LEVEL, drum.level);
    take_follow_on(ctx, cell::DRUM_FOLLOW, drum.pattern);
    sh.set_f32(cell::DRUM_PATTERN, static_cast<float>(std::min<std::uint64_t>(drum.pattern, 39)));

    // 10. Its channels.
    for (std::size_t c = 0; c < std::min(drum.channels.size(), DRUM_CHANNELS); ++c) {
        const auto& ch = drum.channels[c];
        // Each channel has its own run of DRUM_CHANNEL_CELLS cells; the hit counter read in step
        // 12 lies in the same run.
        const std::size_t b = cell::DRUMS + cell::DRUM_CHANNEL_CELLS * c;
        set_finite(sh, b + cell::CH_LEVEL, ch.level);
        set_finite(sh, b + cell::CH_PAN, ch.pan);
        set_finite(sh, b + cell::CH_PITCH, ch.pitch);
        set_finite(sh, b + cell::CH_DECAY, ch.decay);
        sh.set_f32(b + cell::CH_MUTE, flag(ch.mute));
        sh.set_f32(b + cell::CH_SOLO, flag(ch.solo));
    }

    // 11. The looper.
    const auto& looper = rack.looper;
    set_finite(sh, cell::LOOPER_LEVEL, looper.level);
    // Uses the time signature from the TIME_SIG_USED cell and not the one in the settings, so a
    // quantum of 4 is written as 3 while that cell holds 304.
    set_finite(sh, cell::LOOP_QUANTUM,
               launch_quantum(looper.quantize, sh.f32(cell::TIME_SIG_USED)));
    sh.set_f32(cell::LOOP_LEGATO, flag(looper.legato));
    for (std::size_t c = 0; c < LOOP_COLUMNS; ++c) {
        // A column missing from a short list plays at 0.8, unmuted and not soloed, the same values
        // normalize_rack fills in.
        set_finite(sh, cell::LOOP_LEVEL + c, c < looper.col_level.size() ? looper.col_level[c] : 0.8f);
        sh.set_f32(cell::LOOP_MUTE + c, flag(c < looper.col_mute.size() && looper.col_mute[c]));
        sh.set_f32(cell::LOOP_SOLO + c, flag(c < looper.col_solo.size() && looper.col_solo[c]));
    }

    // 12. The channels' lights.
    for (std::size_t c = 0; c < DRUM_CHANNELS; ++c)
        light(state.channel_lights[c], state.channel_hits_seen[c],
              sh.u32(cell::DRUMS + cell::DRUM_CHANNEL_CELLS * c + cell::CH_HITS), decay);

    // What the command ring refused before: the launches, stops and hits
    // first, in their order.
    send_kept_commands(ctx);
    send_unsent(ctx);

    // 13.
    if (state.commands) state.commands->collect_garbage();
}

// True while a refused command still waits for a further update_rack. Without a port it is false,
// since nothing could be sent.
bool rack_waits_to_send(const RackContext& ctx) {
    return ctx.state.commands && (!ctx.state.kept_commands.empty() || ctx.state.unsent.any());
}

bool rack_active(const RackContext& ctx) {
    // A closed rack counts as inactive even while it runs.
    if (!ctx.settings.rack.open || !ctx.state.shared) return false;
    if (ks_engine::machines::on(ctx.state.shared->f32(cell::RUNNING))) return true;
    // The decay only approaches zero, so a threshold ends it: a light at 1.0 drops below 0.01
    // after about 0.12 x ln(100), or 0.55 seconds.
    const auto lit = [](float v) { return v > 0.01f; };
    if (std::any_of(ctx.state.channel_lights.begin(), ctx.state.channel_lights.end(), lit))
        return true;
    return std::any_of(ctx.state.notes.begin(), ctx.state.notes.end(),
                       [&](const NoteMachineState& m) { return lit(m.light); });
}

}  // namespace kestruneplayer::machines
