#pragma once
// The brick-wall peak limiter of the audio side: a short look-ahead lets the
// gain come down before a peak arrives, and a final clamp keeps every output
// sample at or under the ceiling.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

namespace ks_engine::dsp::limiter {

class Limiter {
  public:
    // Look-ahead of 1.5 ms (at least one frame) at `sample_rate`, ceiling at
    // `ceiling_db` (a finite level; the engine uses -1 dB, DJ strips 0 dB).
    // Allocates its two rings here and never again.
    Limiter(float sample_rate, float ceiling_db);

    Limiter(Limiter&&) noexcept = default;
    Limiter& operator=(Limiter&&) noexcept = default;

    // Takes the newest frame and returns the frame that entered `lookahead()`
    // frames earlier, with the gain applied and clamped to +-ceiling.
    std::pair<float, float> process(float left, float right) noexcept;

    // The look-ahead N in frames; the output is delayed by exactly N.
    std::size_t lookahead() const noexcept { return lookahead_; }
    // The gain applied to the frame that left last.
    float gain() const noexcept { return gain_; }

    // Set by the owner (the engine's dynamics settings).
    float ceiling = 1.0f;  // largest absolute output value, linear
    float release = 0.0f;  // one-pole coefficient of the gain's recovery
    // Lowest gain since the owner last put it back to 1 (the reduction meter).
    float min_gain = 1.0f;

  private:
    float window_target() const noexcept;

    // The two rings share one position: frames_ holds left, right pairs;
    // gains_ the gain each frame needs on its own. ramp_[i] = i / N.
    std::unique_ptr<float[]> frames_;
    std::unique_ptr<float[]> gains_;
    std::unique_ptr<float[]> ramp_;
    std::size_t size_ = 0;  // N + 1
    std::size_t pos_ = 0;
    std::size_t lookahead_ = 1;  // N
    std::size_t reducing_ = 0;   // entries whose gain is below 1
    float gain_ = 1.0f;
};

inline std::pair<float, float> Limiter::process(float left, float right) noexcept {
    float& in_gain = gains_[pos_];
    if (in_gain < 1.0f) --reducing_;
    // The larger side, or the other side when one side is NaN (std::fmax,
    // without its call into the maths library).
    const float a = std::fabs(left);
    const float b = std::fabs(right);
    const float peak = a >= b || b != b ? a : b;
    if (ceiling < peak) {
        in_gain = ceiling / peak;
        if (in_gain < 1.0f) ++reducing_;
    } else {
        in_gain = 1.0f;
    }
    frames_[2 * pos_] = left;
    frames_[2 * pos_ + 1] = right;
    if (++pos_ == size_) pos_ = 0;

    const float target = reducing_ != 0 ? window_target() : 1.0f;
    if (target < gain_)
        gain_ = target;
    else
        gain_ += (target - gain_) * release;
    if (gain_ < min_gain) min_gain = gain_;

    const float c = ceiling;
    float l = frames_[2 * pos_] * gain_;
    float r = frames_[2 * pos_ + 1] * gain_;
    l = l > c ? c : (l < -c ? -c : l);
    r = r > c ? c : (r < -c ? -c : r);
    return {l, r};
}

}  // namespace ks_engine::dsp::limiter
