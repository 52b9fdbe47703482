#pragma once
// A note machine as the rack drives it: notes in, blocks out, the sound's
// plan built once per block. The synthesizer has eight voices (POLY steals
// the oldest note, MONO and LEGATO play the last key held); the bass the
// same with one voice. Their sum goes through the machine's effect chain.
//
// Everything here runs on the audio thread and allocates nothing after the
// machine is made; set_sample_rate clears the voices and effects in place.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "engine/machines/note_core.hpp"
#include "engine/machines/sound/plan.hpp"
#include "engine/machines/sound/voice.hpp"

namespace ks_engine::machines::synth {

inline constexpr std::size_t MAX_VOICES = 8;
inline constexpr std::size_t HELD_KEYS = 16;

// What an event does.
enum class EventKind : std::uint8_t {
    Key = 0,          // a key pressed or let go (velocity 0)
    BassStep = 1,     // a bass pattern step starts the voice (velocity 100 and up: accented)
    BassGlide = 2,    // a bass step after a slide: only the pitch moves
    BassRelease = 3,  // the bass voice is let go
    Timed = 4,        // a voice (velocity 0: at 0.8) that only a later TimedEnd ends
    TimedEnd = 5,     // the voice the Timed event of the same tag started is let go
    KeysOff = 6,      // every voice held by a key is let go, the stack emptied
};

// A note message at a frame of the block; velocity 0 is a note-off.
struct NoteEvent {
    std::uint32_t offset = 0;
    std::uint8_t note = 0;
    std::uint8_t velocity = 0;
    std::uint8_t channel = 0;  // 0-15
    EventKind kind = EventKind::Key;
    // Ties a TimedEnd to the Timed event that started its voice (0: none).
    std::uint32_t tag = 0;
};

class Synth {
  public:
    // The synthesizer (false: eight voices numbered 1 to 8) or the bass
    // (true: one voice numbered 77), with the kind's default sound, at
    // 48000 Hz. Without `delay_ring` its delay has no ring until one is
    // handed over (take_delay_ring).
    explicit Synth(bool is_bass, bool delay_ring = true);
    Synth(const Synth&) = delete;
    Synth& operator=(const Synth&) = delete;

    bool is_bass() const noexcept { return core_.is_bass(); }

    // A new output rate (0 counts as 1): effects cleared, every voice as
    // made, every note forgotten.
    void set_sample_rate(std::uint32_t rate) noexcept;
    std::uint32_t sample_rate() const noexcept { return core_.sample_rate(); }

    // The sound's live values (copied; a shorter list reads as padded with
    // zeros, as the engine reads missing values).
    void set_sound(std::span<const float> values) noexcept;
    // What the sound plays from; the owner keeps the objects alive while the
    // machine may read them.
    void set_assets(const sound::SoundAssets& assets) noexcept { assets_ = assets; }

    // A key pressed (velocity above 0) or let go (0) on `channel`.
    void note(std::uint8_t note, std::uint8_t velocity, std::uint8_t channel) noexcept;

    // The bass's key handling for keys (set by the rack): the last of a
    // stack of eight sounds; velocity 100 and up is accented by the
    // "ACCENT" knob; LEGATO glides while the voice sounds.
    void set_bass_keys(bool on) noexcept { bass_keys_ = on; }
    void bass_key(std::uint8_t note, std::uint8_t velocity, std::uint8_t channel) noexcept;
    // A bass start without glide: accented (output level 1 + 0.6 x ACCENT,
    // velocity 1) or not (level 1, velocity 0.75).
    void bass_start(std::uint8_t note, bool accent, std::uint8_t channel) noexcept;
    void bass_glide(std::uint8_t note) noexcept;
    void bass_release() noexcept;
    bool bass_sounding() const noexcept { return bass_sounding_; }
    std::size_t bass_stack() const noexcept { return bass_stack_size_; }

    // Applies one event now.
    void apply(const NoteEvent& e) noexcept;

    // Adds one block into `left` and `right` (as many frames as the shorter
    // one): the plan is built, each event is played at its offset (events
    // sorted by offset), the voices render at the voice rate and the chain
    // runs once per output frame at the output gain level². The tempo the
    // delay follows is beats per frame x 60 x the sample rate (120 BPM when
    // there is none).
    void render(const sound::PerformanceContext& ctx, std::span<const NoteEvent> events,
                float level, std::span<float> left, std::span<float> right) noexcept;

    const effects::NoteCore& core() const noexcept { return core_; }
    // Takes the delay's ring by move when it has none (see Effects).
    void take_delay_ring(std::unique_ptr<effects::DelayRing>& ring) noexcept {
        core_.effects().take_delay_ring(ring);
    }
    const sound::voice::Voice& voice(std::size_t i) const noexcept { return *voices_[i]; }
    std::size_t voice_count() const noexcept { return voice_count_; }
    // Voices sounding now.
    std::size_t sounding() const noexcept;
    // The sounding voice that started last (ties to the later one), or none.
    const sound::voice::Voice* shown_voice() const noexcept;
    // Whether a voice still belongs to the Timed event of `tag` (it was not
    // taken over by a later note).
    bool plays_tag(std::uint32_t tag) const noexcept;

  private:
    struct Slot {
        std::uint64_t stamp = 0;
        std::uint8_t note = 0;
        bool held = false;  // started by a key that is still down
        std::uint32_t tag = 0;  // the Timed event that started it, 0 for none
    };

    void start_note(std::uint8_t note, float velocity, std::uint8_t channel) noexcept;
    void release_slot(std::size_t i) noexcept;

    effects::NoteCore core_;
    std::array<std::unique_ptr<sound::voice::Voice>, MAX_VOICES> voices_{};
    std::array<Slot, MAX_VOICES> slots_{};
    std::size_t voice_count_;
    std::array<float, sound::layout::ENGINE_VALUES> values_{};
    sound::SoundAssets assets_{};
    std::array<std::uint8_t, HELD_KEYS> stack_{};
    std::size_t stack_size_ = 0;
    std::uint64_t stamp_counter_ = 0;
    bool bass_keys_ = false;
    bool bass_sounding_ = false;
    std::array<std::uint8_t, 8> bass_stack_{};
    std::size_t bass_stack_size_ = 0;
};

}  // namespace ks_engine::machines::synth
