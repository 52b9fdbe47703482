#pragma once
// The repeat device ("kestrune:repeat"): records its input all the time
// and, while triggered by hand or by the tempo, captures one grid slice at a
// grid boundary and plays it over and over, with optional halving, decay,
// pitch drop, reversal and a filter that closes further on every repeat.
// The captured slice is copied into a buffer of its own, so a repeat held
// for any length keeps playing the same slice. Status word 0 is 1 while it
// repeats.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "devices/device.hpp"
#include "devices/dsp.hpp"

namespace ks_devices::repeat {

enum Param : std::size_t {
    REPEAT = 0,
    MODE,
    INTERVAL,
    OFFSET,
    CHANCE,
    LENGTH,
    GRID,
    VARIATION,
    DECAY,
    PITCH,
    REVERSE,
    FILTER,
    OUTPUT,
    MIX,
    VOLUME,
    PARAM_COUNT
};

enum class Phase : uint32_t { Idle = 0, Armed = 1, Capturing = 2, Repeating = 3 };

inline constexpr uint64_t CHANCE_SALT = 0x7E9;
inline constexpr uint64_t VARIATION_SALT = 0x3141;

// Beats of the "Grid", "Interval" and "Length" choices in a bar of
// `beats_per_bar` beats.
double grid_beats(std::size_t choice, double beats_per_bar) noexcept;
double interval_beats(std::size_t choice, double beats_per_bar) noexcept;
double length_beats(std::size_t choice, double beats_per_bar) noexcept;

class Repeat final : public Device {
  public:
    Repeat(SharedParams params, float sample_rate);

    void process(std::span<float> left, std::span<float> right,
                 const ks_plugins::Transport& transport) noexcept override;

    Phase phase() const noexcept { return phase_; }
    uint64_t repeat_count() const noexcept { return count_; }
    uint64_t slice_length() const noexcept { return slice_length_; }
    std::size_t ring_size() const noexcept { return ring_size_; }

  private:
    void set_filter(uint64_t n, float filter) noexcept;

    std::size_t ring_size_;
    std::array<std::unique_ptr<float[]>, 2> rings_;
    // The captured slice, frame by frame from the grid boundary on.
    std::array<std::unique_ptr<float[]>, 2> slice_;
    std::size_t write_ = 0;
    Phase phase_ = Phase::Idle;
    uint64_t count_ = 0;
    float gain_ = 0.0f;
    uint64_t slice_length_ = 0;
    uint64_t captured_ = 0;
    double play_ = 0.0;
    double play_rate_ = 0.0;
    std::array<dsp::Biquad, 2> filters_{};
    int64_t last_interval_ = INT64_MIN;
    double window_end_;
    float rate_;
    double free_beat_ = 0.0;
    float dry_ = 0.0f;
    float wet_ = 0.0f;
};

}  // namespace ks_devices::repeat
