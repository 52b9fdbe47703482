#pragma once
// The drum machine: ten channels, each a sample (a synthesized kit voice or
// a file) played by at most two voices (the newest hit and the one it
// replaced, fading out over 3 ms), hit by its 40 patterns of up to 128 steps
// and by MIDI notes 36 to 45. Audio thread only; voices hold a reference to
// their sample but the last reference is always held elsewhere, so nothing
// is freed here.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "engine/machines/commands.hpp"
#include "engine/machines/events.hpp"
#include "engine/machines/pattern_clock.hpp"
#include "engine/machines/transport.hpp"

namespace ks_engine::machines {

inline constexpr std::size_t DRUM_CHANNELS = 10;

struct DrumVoice {
    SharedSample sample;  // none while the slot is free
    double position = 0.0;
    double step = 1.0;
    float gain_left = 0.0f;
    float gain_right = 0.0f;
    float envelope = 1.0f;
    float decay = 1.0f;
    float fade = 1.0f;
    float fade_step = 0.0f;  // 0 while not fading
};

// The gain of a velocity class: 0.42, 0.7, 1.0 for 1, 2, 3; 0 for others.
float velocity_gain(std::uint8_t velocity_class) noexcept;
// The class of a MIDI velocity: 1 below 51, 3 above 100, else 2.
std::uint8_t velocity_class(std::uint8_t velocity) noexcept;

class DrumMachine {
  public:
    explicit DrumMachine(MachinesShared& shared) noexcept;

    // Not on the audio thread: every voice stops, dropping its sample.
    void prepare() noexcept;

    // The channel's sample (channel below 10); gives back the one replaced,
    // which the caller drops (its sender still holds it).
    SharedSample set_sample(std::size_t channel, SharedSample sample) noexcept;
    std::unique_ptr<DrumPattern> set_pattern(std::size_t index,
                                             std::unique_ptr<DrumPattern> pattern) noexcept;

    // Starts a hit of `channel` with velocity class 1-3 at output `rate`.
    void trigger(std::size_t channel, std::uint8_t velocity_class, double rate) noexcept;

    // Adds `frames` frames into `left` and `right`.
    void render(const MachineClock& clock, std::span<const MachineEvent> events, double rate,
                float* left, float* right, std::size_t frames) noexcept;

    const std::array<DrumVoice, 2>& voices(std::size_t channel) const noexcept {
        return voices_[channel];
    }
    const PatternClock<DrumPattern>& clock() const noexcept { return clock_; }

  private:
    MachinesShared* shared_;
    PatternClock<DrumPattern> clock_;
    std::array<std::unique_ptr<DrumPattern>, PATTERN_SLOTS> patterns_{};
    std::array<SharedSample, DRUM_CHANNELS> samples_{};
    std::array<std::array<DrumVoice, 2>, DRUM_CHANNELS> voices_{};
};

}  // namespace ks_engine::machines
