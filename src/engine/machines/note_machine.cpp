/*
 * Gathers keys, arpeggio notes, pattern steps and auditions into one list of events in frame order
 * and has the synth render the block from it. live_note and audition only queue; the next render
 * takes them at frame 0. render first settles the input filter, the sound and the arpeggiator,
 * then walks the block frame by frame, and finally publishes what the voices and LFOs are doing.
 * Notes that end by themselves wait in timed_ under a tag that ties the end to its start. The
 * setters hand the replaced object back to the caller.
 */
#include "engine/machines/note_machine.hpp"

#include <algorithm>
#include <cmath>

#include "core/live.hpp"
#include "engine/machines/commands.hpp"

namespace ks_engine::machines {

using synth::EventKind;

namespace {
// Hands out plain pointers: tables_ and sample_ remain the owners, so the assets must be set again
// whenever one of them is swapped.
sound::SoundAssets assets_of(const std::array<SharedWavetable, 2>& tables,
                             const SharedSample& sample,
                             std::span<const wavetable::Wavetable> bank) {
    sound::SoundAssets a;
    a.bank = bank;
    a.user = {tables[0].get(), tables[1].get()};
    a.sample = sample.get();
    return a;
}
}  // namespace

NoteMachine::NoteMachine(bool is_bass, MachinesShared& shared, bool delay_ring)
    : is_bass_(is_bass),
      shared_(&shared),
      block_(cell::note_block(is_bass ? 0 : 1)),
      synth_(std::make_unique<synth::Synth>(is_bass, delay_ring)),
      clock_(shared, ClockCells::note(is_bass ? 0 : 1)) {
    synth_->set_bass_keys(is_bass);
    bank_ = wavetable::bank();  // made here, on the thread that makes the rack
    synth_->set_assets(assets_of(tables_, sample_, bank_));
}

void NoteMachine::prepare(std::uint32_t rate) noexcept {
    rate_ = std::max<std::uint32_t>(rate, 1);
    quiet_frames_ = 0;
    synth_->set_sample_rate(rate_);
    // Audition lengths are counted in frames of the old rate, so the list starts empty again.
    timed_count_ = 0;
    pattern_sounding_ = false;
    slide_ = false;
}

std::unique_ptr<NotePattern> NoteMachine::set_pattern(std::size_t index,
                                                      std::unique_ptr<NotePattern> pattern) noexcept {
    // An index out of range gives the new pattern straight back, so in both cases the caller is
    // left with the one not in use.
    if (index >= PATTERN_SLOTS) return pattern;
    clock_.pattern_changed(index);
    std::swap(patterns_[index], pattern);
    return pattern;
}

SharedWavetable NoteMachine::set_wavetable(std::size_t index, SharedWavetable table) noexcept {
    if (index > 1) return table;
    std::swap(tables_[index], table);
    // The synth gets the new pointers before the old table goes back to the caller, who may then
    // release it.
    synth_->set_assets(assets_of(tables_, sample_, bank_));
    return table;
}

SharedSample NoteMachine::set_sample(SharedSample sample) noexcept {
    std::swap(sample_, sample);
    synth_->set_assets(assets_of(tables_, sample_, bank_));
    return sample;
}

// Velocity 0 is a release. Notes beyond the size of the queue are dropped until the next render
// empties it.
void NoteMachine::live_note(std::uint8_t note, std::uint8_t velocity) noexcept {
    if (live_count_ < live_.size()) live_[live_count_++] = {static_cast<std::uint8_t>(note & 127),
                                                           static_cast<std::uint8_t>(velocity & 127)};
}

// Replaces an audition that hasn't been taken yet. The bass plays the note alone, the synth a
// chord held within the MIDI range: note 125 with a step of 7 gives 127, not 132.
void NoteMachine::audition(std::uint8_t note, std::uint8_t chord) noexcept {
    audition_count_ = 0;
    if (is_bass_) {
        audition_notes_[audition_count_++] = note & 127;
    } else {
        for (const std::uint8_t step : chord_steps(chord))
            audition_notes_[audition_count_++] =
                static_cast<std::uint8_t>(std::min(127, (note & 127) + step));
    }
    audition_pending_ = true;
}

void NoteMachine::emit(std::uint32_t offset, std::uint8_t note, std::uint8_t velocity,
                       std::uint8_t channel, EventKind kind, std::uint32_t tag) noexcept {
    if (event_count_ < MAX_EVENTS)
        events_[event_count_++] = {offset, note, velocity, channel, kind, tag};
}

void NoteMachine::start_timed(std::uint32_t offset, std::uint8_t note, std::uint8_t velocity,
                              double end_beat, std::int64_t frames) noexcept {
    // Both lists need room before anything changes; otherwise an entry could wait to end a note
    // that never started.
    if (timed_count_ == MAX_TIMED || event_count_ == MAX_EVENTS) return;
    // When the counter wraps round, 0 is passed over, so no timed note carries tag 0.
    if (++next_tag_ == 0) next_tag_ = 1;
    emit(offset, note, velocity, 0, EventKind::Timed, next_tag_);
    // Negative frames mark a pattern note, which ends at end_beat. An audition counts its frames
    // down and ignores the beat.
    timed_[timed_count_++] = {note, end_beat, frames, next_tag_};
}

void NoteMachine::render(const MachineClock& clock, std::span<const MachineEvent> events,
                         float* left, float* right, std::size_t frames) noexcept {
    event_count_ = 0;
    if (!is_bass_) {
        // A note whose voice a later note took over has nothing left to end.
        std::size_t kept = 0;
        for (std::size_t k = 0; k < timed_count_; ++k)
            if (synth_->plays_tag(timed_[k].tag)) timed_[kept++] = timed_[k];
        timed_count_ = kept;
    }
    const InputFilter filter =
        input_filter(shared_->f32(block_ + cell::INPUT), shared_->f32(block_ + cell::INPUT_CHANNEL));
    // Keys held under the old filter may have their releases refused by the new one and would
    // hang, so they are let go here and the arpeggiator is emptied with them.
    if (filter != filter_) {
        filter_ = filter;
        emit(0, 0, 0, 0, EventKind::KeysOff);
        if (arp_.held() > 0) {
            std::array<arp::ArpEvent, arp::MAX_EVENTS> offs{};
            const std::size_t n = arp_.clear(offs);
            for (std::size_t k = 0; k < n; ++k) emit(0, offs[k].note, 0, 0, EventKind::Key);
        }
    }
    for (std::size_t i = 0; i < values_.size(); ++i) values_[i] = shared_->f32(block_ + i);
    synth_->set_sound(values_);
    const sound::ArpSettings arp = sound::plan::arp_settings(values_);
    std::array<arp::ArpEvent, arp::MAX_EVENTS> arp_out{};
    // Once the arpeggiator is off it is no longer ticked and couldn't end its own notes, so the
    // ones clear reports are released here.
    if (arp_was_on_ && !arp.on) {
        const std::size_t n = arp_.clear(arp_out);
        for (std::size_t k = 0; k < n; ++k) emit(0, arp_out[k].note, 0, 0, EventKind::Key);
    }
    arp_was_on_ = arp.on;

    std::uint32_t hits = 0;
    for (std::size_t k = 0; k < live_count_; ++k) {
        // These notes don't go through filter_, which is asked only about incoming events.
        const auto [note, velocity] = live_[k];
        if (arp.on)
            arp_.note(note, velocity, arp.latch);
        else
            emit(0, note, velocity, 0, EventKind::Key);
        // Counts note starts, not releases. The notes an arpeggiator makes of a key aren't counted
        // again.
        if (velocity > 0) ++hits;
    }
    live_count_ = 0;
    if (audition_pending_) {
        audition_pending_ = false;
        // A quarter second for the bass, a third for the synth.
        const std::int64_t length = is_bass_ ? rate_ / 4 : rate_ / 3;
        for (std::size_t k = 0; k < audition_count_; ++k)
            start_timed(0, audition_notes_[k], 0, 0.0, length);
    }

    // The pattern code below goes by this answer of the pattern clock, while the arpeggiator is
    // given the transport's own clock.running.
    const bool running =
        clock_.begin_block(patterns_, clock.running, clock.jumped, clock.position);
    if (!running) {
        // Pattern notes end with the patterns.
        std::size_t kept = 0;
        for (std::size_t k = 0; k < timed_count_; ++k) {
            // Without a running beat end_beat would not be reached, so pattern notes end now;
            // auditions count frames and play on.
            if (timed_[k].frames < 0)
                emit(0, timed_[k].note, 0, 0, EventKind::TimedEnd, timed_[k].tag);
            else
                timed_[kept++] = timed_[k];
        }
        timed_count_ = kept;
        if (is_bass_ && pattern_sounding_) {
            bool audition = false;
            for (std::size_t k = 0; k < timed_count_; ++k) audition = audition || timed_[k].frames >= 0;
            // The pattern may release the bass only if nothing else uses it: no audition, no entry
            // on the bass stack and no arpeggiator.
            if (!audition && synth_->bass_stack() == 0 && !arp.on)
                emit(0, 0, 0, 0, EventKind::BassRelease);
            pattern_sounding_ = false;
            slide_ = false;
        }
    }

    std::size_t next = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        const auto at = static_cast<std::uint32_t>(i);
        // Worked out from the block's start on each frame, so no rounding error adds up along the
        // block.
        const double b = clock.position + static_cast<double>(i) * clock.beats_per_frame;
        // The events must be sorted by offset: one that is out of order waits behind the one
        // before it.
        for (; next < events.size() && events[next].offset <= i; ++next) {
            const MachineEvent& e = events[next];
            if (!filter_.passes(e.source, e.channel)) continue;
            if (arp.on)
                arp_.note(e.note & 127, e.velocity & 127, arp.latch);
            else
                emit(at, e.note & 127, e.velocity & 127, e.channel & 15, EventKind::Key);
            if (e.velocity > 0) ++hits;
        }
        if (arp.on) {
            // Runs after this frame's keys have been handed over, so a key can be played on the
            // frame it arrives.
            const std::size_t n = arp_.tick(arp, b, clock.beats_per_frame, clock.running, arp_out);
            for (std::size_t k = 0; k < n; ++k)
                emit(at, arp_out[k].note, arp_out[k].velocity, 0, EventKind::Key);
        }
        if (running) {
            // Calls the function for the steps due at beat b, with the step's number, its start
            // beat and the steps per beat. The count it returns goes into the hits.
            hits += static_cast<std::uint32_t>(clock_.due(
                patterns_, b,
                [&](const NotePattern* p, std::uint32_t k, double start, std::uint32_t per_beat) {
                    if (p == nullptr) return;
                    const double step_beats = 1.0 / static_cast<double>(per_beat);
                    if (is_bass_) {
                        const NoteStep& step = p->steps[k];
                        // A rest cuts the sounding note at once and ends a slide, so the step
                        // after it starts a new note.
                        if (step.on == 0) {
                            if (pattern_sounding_) emit(at, 0, 0, 0, EventKind::BassRelease);
                            pattern_sounding_ = false;
                            slide_ = false;
                            return;
                        }
                        const std::uint8_t note = step.note & 127;
                        // A slide into this step moves the sounding note to the new pitch. If that
                        // note has already ended, the step starts afresh.
                        if (slide_ && pattern_sounding_)
                            emit(at, note, 0, 0, EventKind::BassGlide);
                        else
                            emit(at, note, step.accent != 0 ? 100 : 0, 0, EventKind::BassStep);
                        // A plain step sounds for half its length. One with a slide runs 2 % over,
                        // so the next step still finds pattern_sounding_ true and can glide. With
                        // 4 steps a beat, a step at beat 2 ends at 2.125, or at 2.255 with a
                        // slide.
                        note_end_ = start + (step.slide != 0 ? 1.02 : 0.5) * step_beats;
                        slide_ = step.slide != 0;
                        pattern_sounding_ = true;
                        return;
                    }
                    std::size_t started = 0;
                    // Held to the size of the array, so a count that is too large can't read past
                    // it.
                    const std::size_t count = std::min<std::uint64_t>(p->poly_count, NotePattern::POLY);
                    for (std::size_t j = 0; j < count && started < 64; ++j) {
                        const PolyNote& n = p->poly[j];
                        if (n.step != k) continue;
                        const auto note = static_cast<std::uint8_t>(std::min<int>(n.note, 127));
                        const auto velocity =
                            static_cast<std::uint8_t>(std::clamp<int>(n.velocity, 1, 127));
                        // The 4 % left over ends a note before the next one on the same pitch
                        // begins: 2 steps at 4 a beat last 0.48 of 0.5 beats. A length of 0 counts
                        // as 1.
                        const double length = std::max<int>(n.length, 1) * step_beats * 0.96;
                        start_timed(at, note, velocity, start + length, -1);
                        ++started;
                    }
                }));
        }
        // Ends: pattern notes by beat, auditions by frames.
        std::size_t kept = 0;
        // Ends follow the starts of the same frame, so the tag is what keeps an end from hitting a
        // new note of the same pitch. The list is packed in place and keeps its order.
        for (std::size_t k = 0; k < timed_count_; ++k) {
            Timed& t = timed_[k];
            bool ends = false;
            if (t.frames < 0) {
                ends = running && b >= t.end_beat;
            } else {
                // The starting frame counts too: a length of 12000 begun at frame 0 ends at frame
                // 11999.
                ends = --t.frames <= 0;
            }
            if (ends)
                emit(at, t.note, 0, 0, EventKind::TimedEnd, t.tag);
            else
                timed_[kept++] = t;
        }
        timed_count_ = kept;
        // Ends a bass step whose time is up, under the same conditions as when the patterns stop.
        // Clearing pattern_sounding_ keeps the release from being sent again on each later frame.
        if (is_bass_ && pattern_sounding_ && b >= note_end_ && synth_->bass_stack() == 0 &&
            !arp.on) {
            bool audition = false;
            for (std::size_t k = 0; k < timed_count_; ++k) audition = audition || timed_[k].frames >= 0;
            if (!audition) {
                emit(at, 0, 0, 0, EventKind::BassRelease);
                pattern_sounding_ = false;
                slide_ = false;
            }
        }
    }
    // Events of frames past the block's end (none normally) still count.
    for (; next < events.size(); ++next) {
        const MachineEvent& e = events[next];
        if (filter_.passes(e.source, e.channel) && !arp.on)
            emit(static_cast<std::uint32_t>(frames), e.note & 127, e.velocity & 127, e.channel & 15,
                 EventKind::Key);
    }

    sound::MachineControls controls;
    // Taken from filter_ and not from the cells, so the controls match the filter this block's
    // events went through.
    controls.input_source = static_cast<float>(filter_.source);
    controls.input_channel = static_cast<float>(filter_.channel);
    controls.mod_wheel = shared_->f32(block_ + cell::MOD_WHEEL);
    controls.pitch_bend = shared_->f32(block_ + cell::PITCH_BEND);
    // A wheel or bend that is NaN or infinite counts as 0 and so can't reach the voices.
    if (!std::isfinite(controls.mod_wheel)) controls.mod_wheel = 0.0f;
    if (!std::isfinite(controls.pitch_bend)) controls.pitch_bend = 0.0f;
    const sound::TransportState transport{clock.position, clock.beats_per_frame, clock.running};
    const sound::PerformanceContext ctx = sound::plan::performance_context(
        controls, transport, synth_->core().plan().bend_range, ks_core::live::controller_tables());
    const float level = shared_->f32(block_ + cell::LEVEL);
    // A machine with no voice, no event, an output that has stayed below
    // -100 dB for half a second and nothing left in its delay or reverb
    // that could still come out adds nothing audible: it sleeps until
    // something plays. (An echo can follow a longer silence than that.)
    const bool asleep = quiet_frames_ >= rate_ / 2 && event_count_ == 0 && synth_->sounding() == 0 &&
                        synth_->core().effects().tails_silent(synth_->core().plan().effects);
    if (!asleep) {
        synth_->render(ctx, std::span(events_.data(), event_count_),
                       std::isfinite(level) ? level : 0.0f, std::span(left, frames),
                       std::span(right, frames));
        float peak = 0.0f;
        for (std::size_t i = 0; i < frames; ++i)
            peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
        // One block at or above 1e-5, or with a voice still sounding, starts the count from 0
        // again.
        const bool quiet = peak < 1e-5f && synth_->sounding() == 0;
        quiet_frames_ = quiet ? quiet_frames_ + static_cast<std::uint32_t>(frames) : 0;
    }
    // One addition a block, whatever the number of notes.
    if (hits > 0) shared_->add_u32(block_ + cell::HITS, hits);
    publish();
}

// Called while the machine sleeps as well, so the cells don't keep the state of its last sound.
void NoteMachine::publish() noexcept {
    const auto put = [&](std::size_t i, float v) {
        // A value that isn't finite is left out and the cell keeps its last one.
        if (std::isfinite(v)) shared_->set_f32(block_ + i, v);
    };
    const sound::voice::Voice* shown = synth_->shown_voice();
    // A routing shows where it acts: one that moves a voice parameter as the
    // shown voice has it (0 with no voice), one that moves an effect
    // parameter as the machine level has it; a slot not in use shows 0.
    const auto machine = synth_->core().routing_outputs();
    std::array<float, sound::layout::ROUTING_SLOTS> levels{};
    for (const sound::matrix::ModRoute& r : synth_->core().plan().matrix.active()) {
        if (r.destination < sound::layout::FIRST_EFFECT_PARAM)
            levels[r.slot] = shown != nullptr ? shown->slot_outputs()[r.slot] : 0.0f;
        else
            levels[r.slot] = machine[r.slot];
    }
    for (std::size_t s = 0; s < sound::layout::ROUTING_SLOTS; ++s)
        put(cell::ROUTE_LEVELS + s, levels[s]);
    // With no voice to show, the machine's own LFOs take its place.
    const auto lfos = shown != nullptr ? shown->lfos() : synth_->core().machine_lfos();
    for (std::size_t k = 0; k < 4; ++k) {
        put(cell::LFO_PHASES + k, static_cast<float>(lfos[k].phase));
        put(cell::LFO_OUTPUTS + k, lfos[k].out);
    }
    for (std::size_t k = 0; k < 3; ++k) {
        float position = 0.0f;
        if (shown != nullptr) {
            const auto& e = shown->envelopes()[k];
            // The whole part is the stage and the fraction how far it has come: stage 2 half way
            // through gives 2.5. The limit of 0.999 keeps a finished stage from reading as the
            // start of the next.
            position = static_cast<float>(e.stage) + std::min(e.progress, 0.999f);
        }
        put(cell::ENV_STAGES + k, position);
    }
}

}  // namespace ks_engine::machines
