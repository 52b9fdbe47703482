#pragma once
// The arpeggiator of the bass and the synthesizer: keys collected as held
// notes, played one step at a time on a beat grid with swing, in one of six
// orders over one to four octaves. Ticked once per frame on the audio
// thread; fixed-size, allocation-free.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/machines/sound/plan.hpp"

namespace ks_engine::machines::arp {

using sound::ArpSettings;

enum Mode : std::uint8_t { Up = 0, Down = 1, UpDown = 2, Random = 3, Order = 4, Chord = 5 };

struct ArpEvent {
    std::uint8_t note = 0;
    std::uint8_t velocity = 0;  // 0: note-off
};

inline constexpr std::size_t MAX_HELD = 16;
inline constexpr std::size_t MAX_PLAYING = 64;
inline constexpr std::size_t MAX_EVENTS = 64;

class Arp {
  public:
    // A key press (velocity above 0) or release (0).
    void note(std::uint8_t note, std::uint8_t velocity, bool latch) noexcept;

    // Advances one frame: `beat` is the transport's position, `beats` the
    // beats per frame. Writes at most MAX_EVENTS events into `out` (which
    // holds that many) and returns how many.
    std::size_t tick(const ArpSettings& settings, double beat, double beats, bool transport,
                     std::span<ArpEvent, MAX_EVENTS> out) noexcept;

    // Forgets the held keys and returns note-offs for the notes it plays
    // (the arpeggiator was switched off).
    std::size_t clear(std::span<ArpEvent, MAX_EVENTS> out) noexcept;

    std::size_t held() const noexcept { return held_count_; }
    std::size_t playing() const noexcept { return playing_count_; }
    bool running() const noexcept { return running_; }

  private:
    std::size_t end_playing(std::span<ArpEvent, MAX_EVENTS> out, std::size_t n) noexcept;

    std::array<ArpEvent, MAX_HELD> held_{};
    std::size_t held_count_ = 0;
    std::size_t keys_down_ = 0;
    std::array<std::uint8_t, MAX_PLAYING> playing_{};
    std::size_t playing_count_ = 0;
    bool running_ = false;
    double position_ = 0.0;
    double start_ = 0.0;
    double next_ = 0.0;
    double note_end_ = 0.0;
    std::uint64_t step_ = 0;
    std::uint32_t seed_ = 0x9E3779B9u;  // never 0
};

}  // namespace ks_engine::machines::arp
