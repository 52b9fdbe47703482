#pragma once
// A note machine of the rack (the bass or the synthesizer) around its
// Synth: its MIDI input filter, arpeggiator, 40 patterns under a pattern
// clock, auditions and live notes, turned into the timed events the Synth
// plays within the block; and the display values it publishes. Audio
// thread only, fixed-size.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "engine/machines/arp.hpp"
#include "engine/machines/commands.hpp"
#include "engine/machines/events.hpp"
#include "engine/machines/pattern_clock.hpp"
#include "engine/machines/synth.hpp"
#include "engine/machines/transport.hpp"

namespace ks_engine::machines {

class NoteMachine {
  public:
    static constexpr std::size_t MAX_EVENTS = 1024;
    static constexpr std::size_t MAX_TIMED = 64;

    // The bass (machine 0) or the synthesizer (1) on the shared block; its
    // delay's ring made now with `delay_ring`, else handed over later.
    NoteMachine(bool is_bass, MachinesShared& shared, bool delay_ring = true);
    NoteMachine(const NoteMachine&) = delete;
    NoteMachine& operator=(const NoteMachine&) = delete;

    // Not on the audio thread: a new output rate.
    void prepare(std::uint32_t rate) noexcept;

    std::unique_ptr<NotePattern> set_pattern(std::size_t index,
                                             std::unique_ptr<NotePattern> pattern) noexcept;
    // Oscillator A or B's user table (index 0 or 1), oscillator C's sample;
    // each gives back the reference it replaces.
    SharedWavetable set_wavetable(std::size_t index, SharedWavetable table) noexcept;
    SharedSample set_sample(SharedSample sample) noexcept;

    // A note from the application's keyboard, played at the next block.
    void live_note(std::uint8_t note, std::uint8_t velocity) noexcept;
    // The bass plays `note` for a quarter second; the synth the chord's
    // notes for a third of a second.
    void audition(std::uint8_t note, std::uint8_t chord) noexcept;

    // Adds `frames` frames into `left` and `right`, which hold zeros (its
    // output is measured there to let a silent machine sleep).
    void render(const MachineClock& clock, std::span<const MachineEvent> events, float* left,
                float* right, std::size_t frames) noexcept;

    synth::Synth& synth() noexcept { return *synth_; }
    const synth::Synth& synth() const noexcept { return *synth_; }
    const PatternClock<NotePattern>& clock() const noexcept { return clock_; }
    // The events the last block played (for tests).
    std::span<const synth::NoteEvent> last_events() const noexcept {
        return {events_.data(), event_count_};
    }

  private:
    struct Timed {
        std::uint8_t note = 0;
        double end_beat = 0.0;      // pattern notes
        std::int64_t frames = -1;  // auditions: frames left
        std::uint32_t tag = 0;     // ties the end to the voice the note started
    };

    void emit(std::uint32_t offset, std::uint8_t note, std::uint8_t velocity, std::uint8_t channel,
              synth::EventKind kind, std::uint32_t tag = 0) noexcept;
    // Starts a voice that only its own end lets go (a pattern note when
    // `frames` is -1, else an audition lasting `frames`); a note whose end
    // there is no room to keep is not started.
    void start_timed(std::uint32_t offset, std::uint8_t note, std::uint8_t velocity,
                     double end_beat, std::int64_t frames) noexcept;
    void publish() noexcept;

    bool is_bass_;
    MachinesShared* shared_;
    std::size_t block_;
    std::unique_ptr<synth::Synth> synth_;
    PatternClock<NotePattern> clock_;
    std::array<std::unique_ptr<NotePattern>, PATTERN_SLOTS> patterns_{};
    std::array<SharedWavetable, 2> tables_{};
    SharedSample sample_;
    std::span<const wavetable::Wavetable> bank_;
    arp::Arp arp_;
    bool arp_was_on_ = false;
    InputFilter filter_{};
    std::array<float, sound::layout::ENGINE_VALUES> values_{};

    std::array<synth::NoteEvent, MAX_EVENTS> events_{};
    std::size_t event_count_ = 0;
    std::array<Timed, MAX_TIMED> timed_{};
    std::size_t timed_count_ = 0;
    std::uint32_t next_tag_ = 0;
    // Live notes and auditions waiting for the next block.
    std::array<std::array<std::uint8_t, 2>, 64> live_{};
    std::size_t live_count_ = 0;
    std::array<std::uint8_t, 4> audition_notes_{};
    std::size_t audition_count_ = 0;
    bool audition_pending_ = false;
    // The bass's pattern note.
    bool slide_ = false;
    bool pattern_sounding_ = false;
    double note_end_ = 0.0;
    std::uint32_t rate_ = 48000;
    std::uint32_t quiet_frames_ = 0;  // frames of silence without a voice
};

}  // namespace ks_engine::machines
