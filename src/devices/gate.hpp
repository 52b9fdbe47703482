#pragma once
// The gate device ("kestrune:gate"): chops the signal to the tempo with a
// 16-step pattern or at a plain note rate, or works as a noise gate with
// hysteresis, hold and look-ahead. It publishes the current pattern step in
// status word 0.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "devices/device.hpp"

namespace ks_devices::gate {

enum Param : std::size_t {
    MODE = 0,
    RATE,
    PATTERN,
    DEPTH,
    LENGTH,
    ATTACK,
    RELEASE,
    SWING,
    CHANCE,
    STEREO,
    THRESHOLD,
    HYSTERESIS,
    LOOKAHEAD,
    HOLD,
    MIX,
    STEP_1,
    PARAM_COUNT = STEP_1 + 16
};

enum class Mode : uint8_t { Pattern = 0, Rate = 1, Threshold = 2 };

// The salts of the step hash: whether a step plays at "Chance", and
// whether a "Random" step opens.
inline constexpr uint64_t CHANCE_SALT = 0x6A7E;
inline constexpr uint64_t RANDOM_SALT = 0x51CE;

// The level of step n (0 or 1, or the step parameter's level for "Custom")
// before the chance and the length window; `pattern` is the choice index.
float pattern_level(std::size_t pattern, int64_t step, const float* custom_steps) noexcept;

// The length in beats of a "Rate" choice.
double rate_beats(std::size_t rate) noexcept;

class Gate final : public Device {
  public:
    Gate(SharedParams params, float sample_rate);

    void process(std::span<float> left, std::span<float> right,
                 const ks_plugins::Transport& transport) noexcept override;

    double free_beat() const noexcept { return free_beat_; }

  private:
    void rhythmic(const float* p, float* left, float* right, std::size_t frames,
                  const ks_plugins::Transport& t) noexcept;
    void threshold(const float* p, float* left, float* right, std::size_t frames) noexcept;

    std::size_t ring_size_;
    std::array<std::unique_ptr<float[]>, 2> rings_;
    std::array<std::size_t, 2> write_{};
    std::array<float, 2> envelope_{1.0f, 1.0f};
    double free_beat_ = 0.0;
    float rate_;
    float detector_ = 0.0f;
    float detector_attack_, detector_release_;
    float hold_ = 0.0f;
    bool open_ = false;
};

}  // namespace ks_devices::gate
