/*
 * Turns note events into sound by sharing out voices, letting them render in short runs and
 * passing their sum through the core's effects. Within a block the core first builds its plan,
 * then events are applied at their frames, since starting a note reads that plan. A slot beside
 * each voice records its note, its start stamp, whether a key holds it and a tag for timed notes.
 * Keys still down sit in two stacks, one for the bass key path and one for other keys, with the
 * newest on top so that a released key can hand the sound back.
 */
#include "engine/machines/synth.hpp"

#include <algorithm>

#include "engine/machines/sound/layout.hpp"
#include "engine/machines/wavetable.hpp"

namespace ks_engine::machines::synth {

using sound::Voicing;

// A bass has a single voice with a fixed number; otherwise the voices are numbered from 1, so that
// their random generators start apart.
Synth::Synth(bool is_bass, bool delay_ring)
    : core_(is_bass, delay_ring), voice_count_(is_bass ? 1 : MAX_VOICES) {
    for (std::size_t i = 0; i < voice_count_; ++i)
        voices_[i] = std::make_unique<sound::voice::Voice>(
            is_bass ? 77u : static_cast<std::uint32_t>(i + 1));
    const auto defaults = sound::layout::default_params(is_bass);
    std::copy(defaults.begin(), defaults.end(), values_.begin());
    assets_.bank = wavetable::bank();
}

// Voices and slots are cleared together, because a slot left marked as held would describe a note
// its reset voice no longer plays.
void Synth::set_sample_rate(std::uint32_t rate) noexcept {
    core_.set_sample_rate(rate);
    for (std::size_t i = 0; i < voice_count_; ++i) voices_[i]->reset();
    slots_ = {};
    stack_size_ = 0;
    bass_stack_size_ = 0;
    bass_sounding_ = false;
}

// Extra values are dropped and missing ones become 0, not the defaults. The new values take effect
// when the next render() hands them to the core.
void Synth::set_sound(std::span<const float> values) noexcept {
    const std::size_t n = std::min(values.size(), values_.size());
    std::copy_n(values.begin(), n, values_.begin());
    std::fill(values_.begin() + static_cast<std::ptrdiff_t>(n), values_.end(), 0.0f);
}

std::size_t Synth::sounding() const noexcept {
    std::size_t n = 0;
    for (std::size_t i = 0; i < voice_count_; ++i) n += voices_[i]->active() ? 1 : 0;
    return n;
}

// Picks the sounding voice with the newest stamp, or null when all are silent.
const sound::voice::Voice* Synth::shown_voice() const noexcept {
    const sound::voice::Voice* shown = nullptr;
    std::uint64_t best = 0;
    for (std::size_t i = 0; i < voice_count_; ++i)
        if (voices_[i]->active() && (shown == nullptr || slots_[i].stamp >= best)) {
            shown = voices_[i].get();
            best = slots_[i].stamp;
        }
    return shown;
}

// Tag 0 means untagged, so it matches nothing. The answer comes from the slot alone, whether or
// not its voice still sounds.
bool Synth::plays_tag(std::uint32_t tag) const noexcept {
    if (tag == 0) return false;
    for (std::size_t i = 0; i < voice_count_; ++i)
        if (slots_[i].tag == tag) return true;
    return false;
}

void Synth::release_slot(std::size_t i) noexcept {
    voices_[i]->release();
    slots_[i].held = false;
}

// Picks a voice, then either retargets it or starts it, and stamps its slot as the newest.
void Synth::start_note(std::uint8_t note, float velocity, std::uint8_t channel) noexcept {
    const sound::SoundPlan& plan = core_.plan();
    // The previous note is read before note_on() is given the new one, so that a glide starts from
    // the old pitch.
    const bool had_last = core_.has_last_note();
    const float from = core_.last_note();
    core_.note_on(static_cast<float>(note), velocity, 0.0f);
    std::size_t chosen = 0;
    bool other_held = false;
    if (plan.voicing == Voicing::Poly && !core_.is_bass()) {
        const std::size_t n = std::min<std::size_t>(plan.voices, voice_count_);
        // Looks at the voices beyond the plan's limit too, since one may still be held after the
        // limit was lowered.
        for (std::size_t i = 0; i < voice_count_; ++i)
            other_held = other_held || voices_[i]->held();
        // Here n stands for "none free". With stamps 5, 3 and 9 on three busy voices, voice 1 is
        // taken over.
        chosen = n;
        for (std::size_t i = 0; i < n; ++i)
            if (!voices_[i]->active()) {
                chosen = i;
                break;
            }
        if (chosen == n) {  // all busy: the oldest note gives way
            chosen = 0;
            for (std::size_t i = 1; i < n; ++i)
                if (slots_[i].stamp < slots_[chosen].stamp) chosen = i;
        }
    } else {
        other_held = voices_[0]->held();
    }
    sound::voice::Voice& v = *voices_[chosen];
    // Legato needs a voice still held: one already releasing starts afresh. A retarget keeps the
    // running envelopes and the earlier velocity.
    if (plan.voicing == Voicing::Legato && other_held) {
        v.retarget(static_cast<float>(note));
    } else {
        const bool glide = plan.glide_on && had_last && (other_held || plan.glide_always);
        // The amount sets how far a soft note is turned down: velocity 0.5 with amount 0.4 gives 1
        // - 0.5 x 0.4 = 0.8, and amount 0 gives full gain throughout.
        const float gain = 1.0f - (1.0f - velocity) * plan.velocity_amount;
        v.start(plan, core_.machine_lfos(), assets_, static_cast<float>(note), glide, from, gain,
                velocity, 0.0f, channel);
    }
    Slot& s = slots_[chosen];
    s.stamp = ++stamp_counter_;
    s.note = note;
    s.held = true;
    s.tag = 0;
}

// An accent raises both gain and velocity: with ACCENT at 0.5 the gain is 1.3 and the velocity 1,
// while a plain note has 1 and 0.75.
void Synth::bass_start(std::uint8_t note, bool accent, std::uint8_t channel) noexcept {
    const sound::SoundPlan& plan = core_.plan();
    const float a =
        accent ? std::clamp(plan.params[sound::layout::param("ACCENT")], 0.0f, 1.0f) : 0.0f;
    const float velocity = accent ? 1.0f : 0.75f;
    const float from = core_.last_note();
    core_.note_on(static_cast<float>(note), 1.0f, a);
    voices_[0]->start(plan, core_.machine_lfos(), assets_, static_cast<float>(note), false, from,
                      1.0f + 0.6f * a, velocity, a, channel);
    slots_[0].stamp = ++stamp_counter_;
    slots_[0].note = note;
    // Bass notes are tracked by bass_sounding_ and the bass stack, so the slot isn't marked as
    // held by a key.
    slots_[0].held = false;
    bass_sounding_ = true;
}

void Synth::bass_glide(std::uint8_t note) noexcept {
    voices_[0]->retarget(static_cast<float>(note));
    slots_[0].note = note;
}

void Synth::bass_release() noexcept {
    if (bass_sounding_) voices_[0]->release();
    bass_sounding_ = false;
    slots_[0].held = false;
}

// Velocity 0 is a key release. With 40 and then 43 down, letting go of 43 returns to 40, while
// letting go of 40 changes nothing audible.
void Synth::bass_key(std::uint8_t note, std::uint8_t velocity, std::uint8_t channel) noexcept {
    note &= 127;
    // Must be read before the note is taken out of the stack below.
    const bool was_top = bass_stack_size_ > 0 && bass_stack_[bass_stack_size_ - 1] == note;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < bass_stack_size_; ++i)
        if (bass_stack_[i] != note) bass_stack_[kept++] = bass_stack_[i];
    bass_stack_size_ = kept;
    const bool legato_voicing = core_.plan().voicing == Voicing::Legato;
    if (velocity > 0) {
        // Tested after the note's own entry is gone, so striking the only held key again restarts
        // it instead of gliding.
        const bool legato = legato_voicing && bass_stack_size_ > 0 && bass_sounding_;
        // When the stack is full the oldest key is forgotten to make room.
        if (bass_stack_size_ == bass_stack_.size()) {
            std::copy(bass_stack_.begin() + 1, bass_stack_.end(), bass_stack_.begin());
            --bass_stack_size_;
        }
        bass_stack_[bass_stack_size_++] = note;
        if (legato)
            bass_glide(note);
        else
            bass_start(note, velocity >= 100, channel);
        return;
    }
    if (!was_top) return;
    if (bass_stack_size_ > 0) {
        const std::uint8_t back = bass_stack_[bass_stack_size_ - 1];
        if (legato_voicing && bass_sounding_)
            bass_glide(back);
        else
            bass_start(back, false, channel);
    } else {
        bass_release();
    }
}

void Synth::apply(const NoteEvent& e) noexcept {
    switch (e.kind) {
        case EventKind::Key:
            if (bass_keys_ && core_.is_bass())
                bass_key(e.note, e.velocity, e.channel);
            else
                note(e.note, e.velocity, e.channel);
            break;
        case EventKind::BassStep:
            bass_start(e.note & 127, e.velocity >= 100, e.channel);
            break;
        case EventKind::BassGlide:
            bass_glide(e.note & 127);
            break;
        case EventKind::BassRelease:
            bass_release();
            break;
        case EventKind::Timed:
            if (core_.is_bass()) {
                bass_start(e.note & 127, e.velocity >= 100, 0);
            } else {
                start_note(e.note & 127,
                           e.velocity > 0 ? static_cast<float>(e.velocity & 127) / 127.0f : 0.8f, 0);
                // Not a key: only its own end lets it go.
                for (std::size_t i = 0; i < voice_count_; ++i)
                    if (slots_[i].stamp == stamp_counter_) {
                        slots_[i].held = false;
                        slots_[i].tag = e.tag;
                    }
            }
            break;
        case EventKind::TimedEnd:
            if (core_.is_bass()) {
                // A key still held keeps the bass sounding past the timed note's end.
                if (bass_stack_size_ == 0) bass_release();
            } else {
                // Only the voice this note started, and only while no
                // other note has taken it over: another note of the same
                // pitch keeps sounding.
                for (std::size_t i = 0; i < voice_count_; ++i)
                    if (e.tag != 0 && slots_[i].tag == e.tag) {
                        voices_[i]->release();
                        slots_[i].tag = 0;
                    }
            }
            break;
        case EventKind::KeysOff:
            if (core_.is_bass() && bass_keys_) {
                bass_stack_size_ = 0;
                bass_release();
            } else {
                for (std::size_t i = 0; i < voice_count_; ++i)
                    if (slots_[i].held) release_slot(i);
                stack_size_ = 0;
            }
            break;
    }
}

// Handles keys outside the bass key path. Removing the note first means that a repeated key moves
// to the top and is never stored twice.
void Synth::note(std::uint8_t note, std::uint8_t velocity, std::uint8_t channel) noexcept {
    note &= 127;
    // Out of the stack wherever it stands.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < stack_size_; ++i)
        if (stack_[i] != note) stack_[kept++] = stack_[i];
    stack_size_ = kept;
    const bool poly = core_.plan().voicing == Voicing::Poly && !core_.is_bass();
    if (velocity > 0) {
        if (stack_size_ == HELD_KEYS) {
            std::copy(stack_.begin() + 1, stack_.end(), stack_.begin());
            --stack_size_;
        }
        stack_[stack_size_++] = note;
        if (poly)
            for (std::size_t i = 0; i < voice_count_; ++i)
                if (slots_[i].held && slots_[i].note == note) release_slot(i);
        start_note(note, static_cast<float>(velocity) / 127.0f, channel);
        return;
    }
    if (poly) {
        for (std::size_t i = 0; i < voice_count_; ++i)
            if (slots_[i].held && slots_[i].note == note) release_slot(i);
        return;
    }
    // With one voice, only releasing the key it plays matters. The newest remaining key takes over
    // with the voice's present velocity, as a release carries none.
    if (slots_[0].held && slots_[0].note == note) {
        if (stack_size_ > 0)
            start_note(stack_[stack_size_ - 1], voices_[0]->velocity(), channel);
        else
            release_slot(0);
    }
}

// Splits the block wherever an event falls, so that notes start on their exact frame. Events are
// expected in order of offset: one placed behind a later event waits for it.
void Synth::render(const sound::PerformanceContext& ctx, std::span<const NoteEvent> events,
                   float level, std::span<float> left, std::span<float> right) noexcept {
    const std::size_t frames = std::min(left.size(), right.size());
    core_.begin_block(values_, ctx, frames);
    const sound::SoundPlan& plan = core_.plan();
    // Gives beats per minute: 2 beats a second at 48000 frames is 2 / 48000 per frame, and x 60 x
    // 48000 makes 120.
    const double tempo = ctx.beats_per_frame * 60.0 * static_cast<double>(core_.sample_rate());
    const float lv = std::clamp(level, 0.0f, 1.0f);
    const float input_gain = core_.is_bass() ? 0.6f : 0.3f;
    const bool twice = plan.oversampling == 2;
    const std::size_t per_frame = twice ? 2 : 1;
    constexpr std::size_t RUN = effects::NoteCore::MAX_RUN;
    // Room for two channels at two samples per frame.
    alignas(16) float in[4 * RUN];
    std::size_t next = 0;
    std::size_t i = 0;
    while (i < frames) {
        while (next < events.size() && events[next].offset <= i) {
            apply(events[next++]);
        }
        // A run up to the next event's frame: each voice renders the whole
        // run, adding into the mix in voice order as frame by frame would.
        std::size_t end = std::min(frames, i + RUN);
        // Events due by frame i are already applied, so the next offset is greater than i and the
        // run has at least one frame.
        if (next < events.size()) end = std::min<std::size_t>(end, events[next].offset);
        const std::size_t n = end - i;
        std::fill_n(in, 2 * per_frame * n, 0.0f);
        double beats[2 * RUN];
        for (std::size_t j = 0; j < per_frame * n; ++j) {
            const double beat =
                ctx.beat + static_cast<double>(i + j / per_frame) * ctx.beats_per_frame;
            // With two samples per frame the second lies half a frame later: j = 3 is frame i + 1
            // plus a half.
            beats[j] = beat + 0.5 * static_cast<double>(j % per_frame) * ctx.beats_per_frame;
        }
        const std::span<const double> run(beats, per_frame * n);
        for (std::size_t v = 0; v < voice_count_; v += sound::voice::Voice::MAX_TOGETHER) {
            sound::voice::Voice* group[sound::voice::Voice::MAX_TOGETHER];
            const std::size_t k = std::min(sound::voice::Voice::MAX_TOGETHER, voice_count_ - v);
            for (std::size_t j = 0; j < k; ++j) group[j] = voices_[v + j].get();
            sound::voice::Voice::render_runs(std::span(group, k), plan, ctx, run, assets_, in);
        }
        // The level is squared, so 0.5 is passed on as 0.25.
        core_.effects_block(in, n, input_gain, lv * lv, tempo, left.data() + i, right.data() + i);
        i = end;
    }
    // Events at or past the block's end still count.
    while (next < events.size()) apply(events[next++]);
}

}  // namespace ks_engine::machines::synth
