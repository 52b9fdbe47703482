#pragma once
// The stereo voice effect unit of the voice device: one of seven effects
// (Pitch, Robot, Telephone, Radio, Doubler, Whisper, Monster) one sample at
// a time, with a strength ("Amount") and, for Pitch and Monster, a shift in
// semitones.

#include <array>
#include <cstdint>
#include <optional>

#include "devices/dsp.hpp"

namespace ks_devices::voice {

// The indices of the "Voice" choices.
enum Effect : uint32_t {
    OFF = 0,
    PITCH,
    ROBOT,
    TELEPHONE,
    RADIO,
    DOUBLER,
    WHISPER,
    MONSTER,
    EFFECT_COUNT
};

class VoiceFx {
  public:
    explicit VoiceFx(float sample_rate);

    // Designs the filters of `effect` at `amount` unless the same effect was
    // set at the same twentieth of the amount; filter states are kept.
    void set_mode(uint32_t effect, float amount) noexcept;

    // One sample of channel 0 (left) or 1 (right). Call the left channel
    // first in each frame: the robot's and the doubler's phases advance on
    // it. Effect 0 and numbers above 7 return x and touch nothing.
    float process(uint32_t channel, float x, uint32_t effect, float semitones,
                  float amount) noexcept;

    // The two-tap crossfading delay shifter with a 45 ms window.
    float pitch_shift(uint32_t channel, float x, float semitones) noexcept;

    std::size_t delay_length() const noexcept { return delays_[0].size(); }

  private:
    struct Cache {
        uint32_t effect;
        int32_t step;
    };
    std::optional<Cache> cache_;
    std::array<dsp::DelayLine, 2> delays_;
    std::array<float, 2> pitch_phase_{};
    std::array<dsp::Biquad, 2> high_pass_{};
    std::array<dsp::Biquad, 2> low_pass_{};
    std::array<float, 2> level_{};
    float level_attack_, level_release_;
    float rate_;
    float doubler_phase_ = 0.0f;
    float robot_phase_ = 0.0f;
    dsp::Noise noise_{0x13579bdfu};
    float shift_semitones_ = 0.0f;
    float shift_ratio_ = 1.0f;
};

}  // namespace ks_devices::voice
