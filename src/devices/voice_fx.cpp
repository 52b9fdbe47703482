/*
 * Applies one chosen voice effect to one sample of one channel at a time. set_mode must run before
 * process when the effect or amount changes, since it designs the filters that Telephone, Radio,
 * Whisper and Monster then use. Pitch, Monster and Doubler write to the same delay line of each
 * channel, and the two channels share the robot and doubler phases, the noise source and the
 * cached pitch ratio.
 */
#include "devices/voice_fx.hpp"

#include "devices/vector_math.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ks_devices::voice {

namespace {

constexpr float TWO_PI = 2.0f * std::numbers::pi_v<float>;

// v - floor(v) as the remainder of v by 1, plus 1 when it is negative
// (without a library call for the phases' small values).
inline float frac(float v) noexcept {
    float r;
    // From 2^23 on a float has no fraction bits, and below it the cast to int32_t fits. NaN fails
    // the comparison and takes the other way. For -0.25 the remainder is -0.25 and the result
    // 0.75.
    if (std::fabs(v) < 8388608.0f)
        r = v - static_cast<float>(static_cast<int32_t>(v));
    else
        r = std::fmod(v, 1.0f);  // also NaN
    return r < 0.0f ? r + 1.0f : r;
}

std::size_t delay_samples(float rate) {
    // At 48,000 Hz this is about 5,760 samples, well above the 2,164 that the pitch shifter's
    // longest tap needs.
    return std::max<std::size_t>(dsp::to_count(0.12 * rate), 4);
}

}  // namespace

VoiceFx::VoiceFx(float sample_rate)
    : delays_{dsp::DelayLine(delay_samples(sample_rate)),
              dsp::DelayLine(delay_samples(sample_rate))},
      level_attack_(dsp::one_pole_coef(0.002f, sample_rate)),
      level_release_(dsp::one_pole_coef(0.03f, sample_rate)),
      rate_(sample_rate) {}

void VoiceFx::set_mode(uint32_t effect, float amount) noexcept {
    const float scaled = std::trunc(20.0f * amount);
    // Casting a float that is NaN or out of range to an integer is undefined, so those cases are
    // settled first. Amounts 0.52 and 0.54 both give step 10 and share one design.
    const int32_t step = std::isnan(scaled)         ? 0
                         : scaled >= 2147483647.0f  ? INT32_MAX
                         : scaled <= -2147483648.0f ? INT32_MIN
                                                    : static_cast<int32_t>(scaled);
    if (cache_ && cache_->effect == effect && cache_->step == step) return;
    cache_ = Cache{effect, step};
    float hp = 20.0f, lp = 20000.0f;
    switch (effect) {
        case TELEPHONE:
            hp = 300.0f, lp = 3400.0f;
            break;
        case RADIO:
            hp = 500.0f, lp = 4500.0f;
            break;
        case WHISPER:
            hp = 1800.0f, lp = 12000.0f;
            break;
        case MONSTER:
            // The only cutoff that depends on the amount: from 3,500 Hz at 0 down to 1,500 Hz at
            // 1.
            hp = 40.0f, lp = (1.0f - amount) * 2000.0f + 1500.0f;
            break;
        default:
            break;
    }
    for (std::size_t c = 0; c < 2; ++c) {
        high_pass_[c].set(dsp::BiquadKind::HighPass, 0.0f, hp, 0.7f, rate_);
        low_pass_[c].set(dsp::BiquadKind::LowPass, 0.0f, lp, 0.7f, rate_);
    }
}

float VoiceFx::pitch_shift(uint32_t channel, float x, float semitones) noexcept {
    const uint32_t c = channel & 1u;
    if (semitones != shift_semitones_) {  // the ratio is kept with its input
        shift_semitones_ = semitones;
        shift_ratio_ = std::exp2(semitones / 12.0f);
    }
    const float ratio = shift_ratio_;
    const float window = 0.045f * rate_;
    float& phase = pitch_phase_[c];
    // The phase sets the delay, and its drift sets the pitch: one octave up (ratio 2) shortens the
    // delay by one sample per sample, so the line is read at double speed.
    phase = frac(phase + (1.0f - ratio) / window);
    if (!std::isfinite(phase)) phase = 0.0f;
    const float phase2 = frac(phase + 0.5f);
    dsp::DelayLine& line = delays_[c];
    line.push(x);
    const float top = static_cast<float>(line.size()) - 2.0f;
    const auto tap = [&](float ph) {
        const float d = std::clamp(window * ph + 4.0f, 0.0f, top);
        // Each tap is silent where its phase wraps and its delay jumps. The two gains add up to 1:
        // phases 0.25 and 0.75 give 0.5 each.
        const float gain = 1.0f - std::fabs(2.0f * ph - 1.0f);
        return gain * line.read_fractional(d);
    };
    return tap(phase) + tap(phase2);
}

float VoiceFx::process(uint32_t channel, float x, uint32_t effect, float semitones,
                       float amount) noexcept {
    const uint32_t c = channel & 1u;
    const float a = amount;
    switch (effect) {
        case PITCH:
            // The shifted voice never drops below half level; at amount 0 it is added to the full
            // dry signal.
            return std::max(a, 0.5f) * pitch_shift(c, x, semitones) + (1.0f - a) * x;
        case ROBOT:
            // Multiplies the voice by a sine of 30 to 150 Hz, which both channels share.
            if (c == 0) robot_phase_ = frac(robot_phase_ + (30.0f + 120.0f * a) / rate_);
            return vector_math::tanh(1.6f * x * std::sin(TWO_PI * robot_phase_));
        case TELEPHONE:
            return 0.8f * vector_math::tanh((4.0f * a + 1.0f) *
                                            low_pass_[c].process(high_pass_[c].process(x)));
        case RADIO: {
            const float n = (noise_.next_unit() - 0.5f) * 0.02f * a;
            return 0.8f * (vector_math::tanh((4.0f * a + 1.0f) *
                                             low_pass_[c].process(high_pass_[c].process(x))) +
                           n);
        }
        case DOUBLER: {
            if (c == 0) doubler_phase_ = frac(doubler_phase_ + 0.6f / rate_);
            // The right channel runs a quarter turn ahead, so its two delays, around 12 and 19 ms,
            // sway differently from the left's.
            const float m = std::sin(TWO_PI * (doubler_phase_ + 0.25f * static_cast<float>(c)));
            dsp::DelayLine& line = delays_[c];
            line.push(x);
            const float top = static_cast<float>(line.size()) - 2.0f;
            const float t1 =
                line.read_fractional(std::clamp((0.012f + 0.0015f * m) * rate_, 0.0f, top));
            const float t2 =
                line.read_fractional(std::clamp((0.019f - 0.0015f * m) * rate_, 0.0f, top));
            return (1.0f - 0.5f * a) * x + a * (t1 + t2) * 0.5f;
        }
        case WHISPER: {
            float& level = level_[c];
            const float ax = std::fabs(x);
            level += (ax - level) * (ax > level ? level_attack_ : level_release_);
            if (!std::isfinite(level)) level = 0.0f;
            // Noise takes the place of the voice but follows its loudness through `level`, so
            // silence in soon gives silence out.
            const float w = (2.0f * noise_.next_unit() - 1.0f) * level * 2.5f;
            return (1.0f - a) * x + a * low_pass_[c].process(high_pass_[c].process(w));
        }
        case MONSTER: {
            // Starts 7 semitones below the set shift; a setting of 0 already sounds a fifth lower.
            const float s = pitch_shift(c, x, semitones - 7.0f);
            return vector_math::tanh((3.0f * a + 1.0f) *
                                     low_pass_[c].process(high_pass_[c].process(s)));
        }
        default:
            return x;
    }
}

}  // namespace ks_devices::voice
