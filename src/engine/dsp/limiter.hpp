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

    // process() for the frames of one block: the limiter's state stays in
    // the run (in registers) until the run ends, and while nothing is
    // reduced and the gain stands where its next step would leave it, the
    // gain is not stepped. The same samples and the same state as process()
    // frame by frame. The owner changes nothing of the limiter during a run.
    class Run {
      public:
        explicit Run(Limiter& limiter) noexcept;
        ~Run();
        Run(const Run&) = delete;
        Run& operator=(const Run&) = delete;
        std::pair<float, float> process(float left, float right) noexcept;

      private:
        Limiter& limiter_;
        float* frames_;
        float* gains_;
        const float* ramp_;
        std::size_t size_;
        std::size_t pos_;
        std::size_t reducing_;
        float gain_;
        float min_gain_;
        float ceiling_;
        float release_;
        bool resting_;  // a step toward a target of 1 leaves gain_ as it is
    };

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
    // The smallest gain the window asks for, with `pos` the next entry to
    // write (the oldest).
    static float window_target(const float* gains, const float* ramp, std::size_t pos,
                               std::size_t size) noexcept;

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

inline Limiter::Run::Run(Limiter& limiter) noexcept
    : limiter_(limiter),
      frames_(limiter.frames_.get()),
      gains_(limiter.gains_.get()),
      ramp_(limiter.ramp_.get()),
      size_(limiter.size_),
      pos_(limiter.pos_),
      reducing_(limiter.reducing_),
      gain_(limiter.gain_),
      min_gain_(limiter.min_gain),
      ceiling_(limiter.ceiling),
      release_(limiter.release) {
    const float next = gain_ + (1.0f - gain_) * release_;
    resting_ = !(1.0f < gain_) && next == gain_;
}

inline Limiter::Run::~Run() {
    limiter_.pos_ = pos_;
    limiter_.reducing_ = reducing_;
    limiter_.gain_ = gain_;
    limiter_.min_gain = min_gain_;
}

[[gnu::always_inline]] inline std::pair<float, float> Limiter::Run::process(float left,
                                                                           float right) noexcept {
    float& in_gain = gains_[pos_];
    if (in_gain < 1.0f) --reducing_;
    const float a = std::fabs(left);
    const float b = std::fabs(right);
    // Whether the larger side is above the ceiling, without choosing it
    // first: which side is larger changes from frame to frame and would be
    // a branch the processor cannot foresee.
    if (ceiling_ < a || ceiling_ < b) {
        // The larger side, or the other side when one side is NaN
        // (std::fmax, without its call into the maths library).
        const float peak = a >= b || b != b ? a : b;
        in_gain = ceiling_ / peak;
        if (in_gain < 1.0f) ++reducing_;
    } else {
        in_gain = 1.0f;
    }
    frames_[2 * pos_] = left;
    frames_[2 * pos_ + 1] = right;
    if (++pos_ == size_) pos_ = 0;

    // With nothing reduced the target is 1, where a resting gain stays.
    if (reducing_ != 0 || !resting_) {
        const float target = reducing_ != 0 ? window_target(gains_, ramp_, pos_, size_) : 1.0f;
        if (target < gain_)
            gain_ = target;
        else
            gain_ += (target - gain_) * release_;
        const float next = gain_ + (1.0f - gain_) * release_;
        resting_ = !(1.0f < gain_) && next == gain_;
    }
    if (gain_ < min_gain_) min_gain_ = gain_;

    const float c = ceiling_;
    float l = frames_[2 * pos_] * gain_;
    float r = frames_[2 * pos_ + 1] * gain_;
    l = l > c ? c : (l < -c ? -c : l);
    r = r > c ? c : (r < -c ? -c : r);
    return {l, r};
}

inline std::pair<float, float> Limiter::process(float left, float right) noexcept {
    Run run(*this);
    return run.process(left, right);
}

}  // namespace ks_engine::dsp::limiter
