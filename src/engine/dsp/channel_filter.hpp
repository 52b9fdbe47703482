#pragma once
// The two-pole state-variable filter of the player's filter and of the DJ
// mixer's channel strips, with an optional second stage for a steep slope.

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

namespace ks_engine::render {

enum class FilterType : uint8_t { LowPass = 0, HighPass = 1, BandPass = 2, Notch = 3 };

class ChannelFilter {
  public:
    struct Stage {
        float a1 = 0, a2 = 0, a3 = 0, k = 0;
    };

    FilterType type = FilterType::LowPass;

    // Recomputes the coefficients when `cutoff` or `resonance` differ from
    // the last ones given; the cutoff is held under 0.45 x the rate and the
    // resonance to [0, 1], which runs the quality factor from 0.7071 to 12.
    void set(float sample_rate, float cutoff, float resonance, bool steep) noexcept;

    // Forgets the last cutoff and resonance so that the next set() computes
    // the coefficients again (after a change of type or steepness).
    void invalidate() noexcept { cutoff_ = resonance_ = std::numeric_limits<float>::quiet_NaN(); }

    // Filters one frame through one stage, or through both when steep.
    std::pair<float, float> process(float left, float right, bool steep) noexcept;

    void clear() noexcept { state_ = {}; }

    const Stage& first() const noexcept { return first_; }
    const Stage& second() const noexcept { return second_; }
    float cutoff() const noexcept { return cutoff_; }

  private:
    // s1, s2 of left then right, per stage.
    std::array<float, 8> state_{};
    Stage first_;
    Stage second_;
    float cutoff_ = std::numeric_limits<float>::quiet_NaN();
    float resonance_ = std::numeric_limits<float>::quiet_NaN();

    float run(const Stage& c, float x, float& s1, float& s2) const noexcept {
        x += 1e-18f;  // keeps the states out of denormal numbers
        const float d = x - s2;
        const float b = c.a1 * s1 + c.a2 * d;
        const float l = s2 + c.a2 * s1 + c.a3 * d;
        s1 = 2.0f * b - s1;
        s2 = 2.0f * l - s2;
        switch (type) {
            case FilterType::LowPass:
                return l;
            case FilterType::HighPass:
                return x - c.k * b - l;
            case FilterType::BandPass:
                return c.k * b;
            case FilterType::Notch:
                return x - c.k * b;
        }
        return l;
    }
};

inline std::pair<float, float> ChannelFilter::process(float left, float right,
                                                      bool steep) noexcept {
    float l = run(first_, left, state_[0], state_[1]);
    float r = run(first_, right, state_[2], state_[3]);
    if (steep) {
        l = run(second_, l, state_[4], state_[5]);
        r = run(second_, r, state_[6], state_[7]);
    }
    return {l, r};
}

}  // namespace ks_engine::render
