/*
 * Turns the steps of the current mono pattern into note-on and note-off events, block by block.
 * Render reads its settings once per block, lets the pattern clock call back for steps that fall
 * due, and then ends notes whose gate has run out. The one sounding note, its channel, slide flag
 * and end beat persist between blocks, so a note may start in one block and end in a later one.
 */
#include "engine/machines/sequencer.hpp"

#include <algorithm>
#include <cmath>

namespace ks_engine::machines {

namespace {
float finite_or(float v, float fallback) {
    return std::isfinite(v) ? v : fallback;
}
}  // namespace

Sequencer::Sequencer(MachinesShared& shared) noexcept
    : shared_(&shared), block_(cell::SEQ), clock_(shared, ClockCells::note(2)) {}

std::unique_ptr<NotePattern> Sequencer::set_pattern(std::size_t index,
                                                    std::unique_ptr<NotePattern> pattern) noexcept {
    // An index out of range hands the caller's own pattern back unchanged; otherwise the swap
    // returns the old one, so nothing is freed here.
    if (index >= PATTERN_SLOTS) return pattern;
    clock_.pattern_changed(index);
    std::swap(patterns_[index], pattern);
    return pattern;
}

std::uint8_t Sequencer::out_channel() const noexcept {
    // Cell values 1 to 16 become 0 to 15: 3.4 rounds to 3 and gives 2, and a value that is not
    // finite gives 0.
    const float ch = std::round(finite_or(shared_->f32(block_ + 2), 1.0f));
    return static_cast<std::uint8_t>(std::clamp(ch, 1.0f, 16.0f) - 1.0f);
}

void Sequencer::render(const MachineClock& clock, std::size_t frames,
                       EventList<SEQUENCER_EVENTS>& out) noexcept {
    const float gate = std::clamp(finite_or(shared_->f32(block_ + 0), 0.5f), 0.05f, 1.0f);
    const float octave = std::clamp(std::round(finite_or(shared_->f32(block_ + 1), 0.0f)), -3.0f, 3.0f);
    const std::uint8_t channel = out_channel();
    std::uint32_t note_ons = 0;
    const auto send = [&](std::size_t offset, std::uint8_t ch, std::uint8_t note, std::uint8_t vel) {
        out.push({offset, SEQUENCER_SOURCE, ch, note, vel});
        if (vel > 0) ++note_ons;
    };

    const bool running = clock_.begin_block(patterns_, clock.running, clock.jumped, clock.position);
    if (!running) {
        // The note-off goes to the channel the note began on, even if the setting has changed
        // since.
        if (sounding_) send(0, channel_, note_, 0);
        sounding_ = false;
        return;
    }
    for (std::size_t i = 0; i < frames; ++i) {
        const double b = clock.position + static_cast<double>(i) * clock.beats_per_frame;
        clock_.due(patterns_, b,
                   [&](const NotePattern* p, std::uint32_t k, double start, std::uint32_t per_beat) {
                       if (p == nullptr) return;
                       const NoteStep& step = p->steps[k];
                       if (step.on == 0) {
                           if (sounding_) send(i, channel_, note_, 0);
                           sounding_ = false;
                           return;
                       }
                       const int shifted = static_cast<int>(step.note & 127) +
                                           12 * static_cast<int>(octave);
                       const auto n = static_cast<std::uint8_t>(std::clamp(shifted, 0, 127));
                       // Velocity 0 means note-off in these events, so a step that is on sends at
                       // least 1.
                       const auto v = static_cast<std::uint8_t>(
                           std::clamp<int>(step.velocity == 0 ? 1 : step.velocity, 1, 127));
                       if (!sounding_) {
                           send(i, channel, n, v);
                       } else if (slide_ && n == note_ && channel == channel_) {
                           // tied on: nothing is sent
                       } else if (slide_) {
                           // On before off makes the two notes overlap, which carries the slide;
                           // without a slide the old note ends first, so a repeated note isn't cut
                           // by its own note-off.
                           send(i, channel, n, v);
                           send(i, channel_, note_, 0);
                       } else {
                           send(i, channel_, note_, 0);
                           send(i, channel, n, v);
                       }
                       sounding_ = true;
                       note_ = n;
                       channel_ = channel;
                       slide_ = step.slide != 0;
                       // At gate 0.5 and 4 steps per beat, a step starting at beat 2 ends at
                       // 2.125.
                       end_ = start + static_cast<double>(gate) / static_cast<double>(per_beat);
                   });
        // Tested after the due steps, so a new step has already replaced the end beat; a sliding
        // note is held for the next step.
        if (sounding_ && !slide_ && b >= end_) {
            send(i, channel_, note_, 0);
            sounding_ = false;
        }
    }
    if (note_ons > 0) shared_->add_u32(block_ + cell::HITS, note_ons);
}

}  // namespace ks_engine::machines
