/*
 * Turns a set of held keys into timed note-ons and note-offs. note() edits the held list; tick()
 * reads it each frame, ends notes whose gate has run out and, once the position reaches next_,
 * plays the notes of step_ and sets the following next_. Started notes go into playing_, from
 * which end_playing() later makes their note-offs. clear() drops the keys and ends the sounding
 * notes at once.
 */
#include "engine/machines/arp.hpp"

#include <algorithm>
#include <cmath>

namespace ks_engine::machines::arp {

void Arp::note(std::uint8_t note, std::uint8_t velocity, bool latch) noexcept {
    note &= 127;
    if (velocity > 0) {
        if (latch && keys_down_ == 0) held_count_ = 0;  // a new chord replaces the latched one
        ++keys_down_;
        // A key already in the list keeps its place and first velocity; keys_down_ has still
        // counted the press, so that presses and releases balance.
        for (std::size_t i = 0; i < held_count_; ++i)
            if (held_[i].note == note) return;
        if (held_count_ == MAX_HELD) return;
        held_[held_count_++] = {note, velocity};
        return;
    }
    if (keys_down_ > 0) --keys_down_;
    if (latch) return;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < held_count_; ++i)
        if (held_[i].note != note) held_[kept++] = held_[i];
    held_count_ = kept;
}

// A step plays at most 16 notes, so its 16 starts and the 16 ends before them fit in the 64
// places.
std::size_t Arp::end_playing(std::span<ArpEvent, MAX_EVENTS> out, std::size_t n) noexcept {
    for (std::size_t i = 0; i < playing_count_ && n < MAX_EVENTS; ++i) out[n++] = {playing_[i], 0};
    playing_count_ = 0;
    return n;
}

std::size_t Arp::clear(std::span<ArpEvent, MAX_EVENTS> out) noexcept {
    held_count_ = 0;
    keys_down_ = 0;
    running_ = false;
    return end_playing(out, 0);
}

std::size_t Arp::tick(const ArpSettings& settings, double beat, double beats, bool transport,
                      std::span<ArpEvent, MAX_EVENTS> out) noexcept {
    std::size_t n = 0;
    position_ = transport ? beat : position_ + beats;
    if (playing_count_ > 0 && position_ >= note_end_) {
        n = end_playing(out, n);
        if (held_count_ == 0) {
            running_ = false;
            return n;
        }
    }
    if (held_count_ == 0) {
        running_ = false;
        return end_playing(out, n);
    }
    const double e = std::max(settings.step, 0.001);
    // Swing adds at most half a step, so next_ normally lies within 1.5 steps; more than 2 means
    // the position went back or the step shrank, and the pattern starts afresh from here.
    if (!running_ || next_ - e > position_ + e) {
        running_ = true;
        step_ = 0;
        start_ = next_ = position_;
    } else if (position_ < next_ - 1e-9) {  // (a hair of rounding is not early)
        return n;
    }
    n = end_playing(out, n);

    // The sequence: held notes (ascending, or in press order) over the octaves.
    std::array<std::uint8_t, MAX_HELD> notes{};
    for (std::size_t i = 0; i < held_count_; ++i) notes[i] = held_[i].note;
    if (settings.mode != Order) std::sort(notes.begin(), notes.begin() + held_count_);
    std::array<std::uint8_t, MAX_PLAYING> seq{};
    std::size_t len = 0;
    const std::size_t octaves = std::clamp<std::size_t>(settings.octaves, 1, 4);
    // Keys 60 and 64 over two octaves give 60, 64, 72, 76; notes past 127 are left out.
    for (std::size_t j = 0; j < octaves; ++j)
        for (std::size_t i = 0; i < held_count_ && len < MAX_PLAYING; ++i) {
            const unsigned v = notes[i] + 12u * static_cast<unsigned>(j);
            if (v <= 127) seq[len++] = static_cast<std::uint8_t>(v);
        }
    if (len == 0) return n;
    const std::uint8_t velocity = held_[held_count_ - 1].velocity;
    const std::uint64_t k = step_;

    const auto play = [&](std::size_t index) {
        const std::uint8_t note = seq[std::min(index, len - 1)];
        if (n < MAX_EVENTS) out[n++] = {note, velocity};
        if (playing_count_ < MAX_PLAYING) playing_[playing_count_++] = note;
    };
    switch (settings.mode) {
        case Down:
            play(len - 1 - static_cast<std::size_t>(k % len));
            break;
        case UpDown:
            if (len == 1) {
                play(0);
            } else {
                // Four notes give c = 6 and the indexes 0 1 2 3 2 1, without doubling the ends.
                // One note would make c zero, hence the case above.
                const std::uint64_t c = 2 * len - 2;
                const std::uint64_t r = k % c;
                play(static_cast<std::size_t>(r < len ? r : c - r));
            }
            break;
        case Random: {
            // A xorshift generator: from zero it would stay at zero. Scaling by 2^-32 gives a
            // fraction below 1.
            seed_ ^= seed_ << 13;
            seed_ ^= seed_ >> 17;
            seed_ ^= seed_ << 5;
            const auto i = static_cast<std::size_t>(static_cast<double>(seed_) * 0x1p-32 *
                                                    static_cast<double>(len));
            play(std::min(len - 1, i));
            break;
        }
        case Chord: {
            const std::size_t m = std::min(len, held_count_);
            const std::size_t o = static_cast<std::size_t>(k % octaves);
            for (std::size_t i = 0; i < m; ++i) play(o * m + i);
            break;
        }
        default:  // UP and ORDER
            play(static_cast<std::size_t>(k % len));
            break;
    }
    note_end_ = position_ + static_cast<double>(std::clamp(settings.gate, 0.05f, 1.0f)) * e;
    ++step_;
    // Swing delays the step after an even one: from start 0 with step 0.25 and swing 1, steps fall
    // at 0, 0.375, 0.5.
    const double swing =
        k % 2 == 0 ? static_cast<double>(std::clamp(settings.swing, 0.0f, 1.0f)) * 0.5 * e : 0.0;
    // With the transport the grid place comes from the beat, so a jump forward skips steps instead
    // of playing them in a rush.
    const double t = transport ? std::floor((beat - start_) / e) + 1.0 : static_cast<double>(step_);
    next_ = start_ + e * t + swing;
    return n;
}

}  // namespace ks_engine::machines::arp
