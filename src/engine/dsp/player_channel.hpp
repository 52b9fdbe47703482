#pragma once
// The player's channel processing, frame by frame: filter, equalizer,
// compressor. Settings arrive as real-time commands and every change is
// smoothed or crossfaded on the audio side.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <expected>
#include <span>
#include <tuple>
#include <utility>

#include "engine/dsp/channel_filter.hpp"
#include "engine/dsp/equalizer.hpp"
#include "engine/dsp/player_settings.hpp"
#include "engine/dsp/setting_error.hpp"

namespace ks_engine::render {

class PlayerFilter {
  public:
    explicit PlayerFilter(float sample_rate);

    // Value and resonance are clamped to [0, 1] and become the smoothing
    // targets. A new kind or steepness fades the sounding stages out first
    // and switches while silent. A value or resonance that is not finite,
    // or an unknown kind, is refused and nothing changes.
    std::expected<void, dsp::SettingError> set(const FilterSetting& setting) noexcept;
    // Checks a setting the way set does, for the sending side.
    static std::expected<void, dsp::SettingError> check(const FilterSetting& setting) noexcept;

    std::pair<float, float> process(float left, float right) noexcept;
    // True when the stages are silent, cleared and stay so, and the knob's
    // values stand on their targets: process would pass every frame of a
    // block as it is and change nothing (it settles the stages' targets as
    // process does).
    bool passes_block() noexcept;

    FilterKind kind() const noexcept { return kind_; }
    bool steep() const noexcept { return steep_; }
    float stage_level(int stage) const noexcept { return stage == 0 ? a_.level : b_.level; }
    float stage_target(int stage) const noexcept { return stage == 0 ? a_.target : b_.target; }
    float stage_cutoff(int stage) const noexcept {
        return stage == 0 ? a_.filter.cutoff() : b_.filter.cutoff();
    }
    const ChannelFilter& stage_filter(int stage) const noexcept {
        return stage == 0 ? a_.filter : b_.filter;
    }

  private:
    struct FilterStage {
        ChannelFilter filter;
        float level = 0.0f;
        float target = 0.0f;
        float last_u = -1.0f;  // knob position the cutoff was last computed for
        float cutoff = 20.0f;
    };

    void settle_targets() noexcept;
    void apply_kind() noexcept;
    std::pair<float, float> run(FilterStage& s, float u, float left, float right) noexcept;

    float rate_;
    float smooth_;  // 10 ms one-pole
    float step_;    // 20 ms linear ramp
    float value_ = 0.0f, value_target_ = 0.0f;
    float res_ = 0.0f, res_target_ = 0.0f;
    FilterKind kind_ = FilterKind::HighPass;
    bool steep_ = true;
    bool on_ = true;
    bool has_pending_ = false;
    FilterKind pending_kind_ = FilterKind::HighPass;
    bool pending_steep_ = true;
    bool cleared_ = true;
    FilterStage a_;
    FilterStage b_;
};

// A peak compressor with a soft knee, faded in and out over 20 ms.
class Compressor {
  public:
    explicit Compressor(float sample_rate);

    // Takes the compressor's part of the dynamics (comp_on and the numbers
    // up to makeup_db). Ratio is held at 1 or more, knee at 0 or more;
    // attack and release times become one-pole coefficients. Any of these
    // numbers that is not finite is refused and nothing changes.
    std::expected<void, dsp::SettingError> set(const Dynamics& setting) noexcept;
    // Checks the compressor's part the way set does, for the sending side.
    static std::expected<void, dsp::SettingError> check(const Dynamics& setting) noexcept;

    std::pair<float, float> process(float left, float right) noexcept;
    // When the compressor is faded out and stays so: process would pass
    // every frame as it is; then the state it leaves is set and true.
    bool pass_block() noexcept;

    // The current gain change in dB (0 or below, before makeup).
    float gain_change_db() const noexcept { return change_; }
    // Largest reduction in dB since the last call (the meter), then resets.
    float take_reduction_db() noexcept {
        const float r = max_reduction_;
        max_reduction_ = 0.0f;
        return r;
    }
    float level() const noexcept { return level_; }

  private:
    float wanted_change(float envelope) const noexcept;

    float rate_;
    float threshold_ = -18.0f;
    float ratio_ = 4.0f;
    float knee_ = 6.0f;
    float slope_ = 1.0f / 4.0f - 1.0f;  // 1 / ratio - 1
    float knee_start_;                  // linear peak where the knee begins
    float attack_;
    float release_;
    float makeup_target_ = 0.0f;
    float makeup_ = 0.0f;
    float smooth20_;  // 20 ms one-pole for the makeup
    float level_ = 0.0f, target_ = 0.0f, step_;
    float envelope_ = 0.0f;
    float env_release_;    // 50 ms peak release
    float change_ = 0.0f;  // smoothed gain change, dB
    float max_reduction_ = 0.0f;
};

// Filter, equalizer and compressor of the player, in that order.
class PlayerChannel {
  public:
    explicit PlayerChannel(float sample_rate)
        : filter(sample_rate), equalizer(sample_rate), compressor(sample_rate) {}

    // Processes min(left.size(), right.size()) frames in place.
    void process(std::span<float> left, std::span<float> right) noexcept;

    PlayerFilter filter;
    Equalizer equalizer;
    Compressor compressor;
};

// ---- per-frame code ----

namespace detail {
// One-pole smoothing that lands on the target where float steps would
// otherwise stall just short of it.
inline float approach(float value, float target, float coefficient) noexcept {
    const float next = value + (target - value) * coefficient;
    return next == value ? target : next;
}
}  // namespace detail

inline std::pair<float, float> PlayerFilter::run(FilterStage& s, float u, float left,
                                                 float right) noexcept {
    s.level = detail::ramp(s.level, s.target, step_);
    if (s.level <= 0.0f) {
        s.filter.clear();
        return {left, right};
    }
    if (u != s.last_u) {
        s.last_u = u;
        s.cutoff = 20.0f * std::pow(750.0f, u);
    }
    s.filter.set(rate_, s.cutoff, res_, steep_);
    const auto [fl, fr] = s.filter.process(left, right, steep_);
    return {left + s.level * (fl - left), right + s.level * (fr - right)};
}

inline std::pair<float, float> PlayerFilter::process(float left, float right) noexcept {
    value_ = detail::approach(value_, value_target_, smooth_);
    res_ = detail::approach(res_, res_target_, smooth_);
    if (a_.level <= 0.0f && b_.level <= 0.0f) {
        if (!cleared_) {
            a_.filter.clear();
            b_.filter.clear();
            cleared_ = true;
        }
        if (has_pending_) apply_kind();
        settle_targets();
        if (a_.target <= 0.0f && b_.target <= 0.0f) return {left, right};
    }
    cleared_ = false;
    const float v = std::clamp(value_, 0.0f, 1.0f);
    const float ua = kind_ == FilterKind::Dj ? std::min(2.0f * v, 1.0f) : v;
    std::tie(left, right) = run(a_, ua, left, right);
    if (b_.level > 0.0f || b_.target > 0.0f) {
        const float ub = std::clamp((v - 0.5f) * 2.0f, 0.0f, 1.0f);
        std::tie(left, right) = run(b_, ub, left, right);
    }
    return {left, right};
}

inline bool PlayerFilter::passes_block() noexcept {
    if (!(a_.level <= 0.0f && b_.level <= 0.0f) || !cleared_ || has_pending_) return false;
    if (detail::approach(value_, value_target_, smooth_) != value_ ||
        detail::approach(res_, res_target_, smooth_) != res_)
        return false;
    settle_targets();
    return a_.target <= 0.0f && b_.target <= 0.0f;
}

inline bool Compressor::pass_block() noexcept {
    if (!(level_ <= 0.0f) || detail::ramp(level_, target_, step_) != level_) return false;
    envelope_ = 0.0f;
    change_ = 0.0f;
    makeup_ = makeup_target_;
    return true;
}

inline float Compressor::wanted_change(float e) const noexcept {
    if (e <= knee_start_) return 0.0f;
    const float over = 20.0f * std::log10(e) - threshold_;
    if (knee_ > 0.0f && knee_ >= 2.0f * std::fabs(over)) {
        const float x = over + knee_ * 0.5f;
        return x * x * slope_ / (2.0f * knee_);
    }
    return over > 0.0f ? over * slope_ : 0.0f;
}

inline std::pair<float, float> Compressor::process(float left, float right) noexcept {
    level_ = detail::ramp(level_, target_, step_);
    if (level_ <= 0.0f) {
        envelope_ = 0.0f;
        change_ = 0.0f;
        makeup_ = makeup_target_;
        return {left, right};
    }
    const float peak = std::max(std::fabs(left), std::fabs(right));
    envelope_ = peak > envelope_ ? peak : envelope_ * env_release_;
    const float d = wanted_change(envelope_);
    change_ += (d - change_) * (d < change_ ? attack_ : release_);
    makeup_ += (makeup_target_ - makeup_) * smooth20_;
    max_reduction_ = std::max(max_reduction_, -change_);
    const float db = change_ + makeup_;
    // 10^(db/20), skipped when nothing changes the level.
    const float g = db == 0.0f ? 1.0f : std::exp(db * 0.11512925f);
    const float gain = 1.0f + level_ * (g - 1.0f);
    return {left * gain, right * gain};
}

inline void PlayerChannel::process(std::span<float> left, std::span<float> right) noexcept {
    const std::size_t n = std::min(left.size(), right.size());
    float* l = left.data();
    float* r = right.data();
    if (n == 0) return;
    // Stage by stage over the block: the same result as frame by frame. A
    // stage switched off and at rest passes the block untouched.
    if (!filter.passes_block())
        for (std::size_t i = 0; i < n; ++i) std::tie(l[i], r[i]) = filter.process(l[i], r[i]);
    equalizer.process_block(left.first(n), right.first(n));
    if (!compressor.pass_block())
        for (std::size_t i = 0; i < n; ++i) std::tie(l[i], r[i]) = compressor.process(l[i], r[i]);
}

}  // namespace ks_engine::render
