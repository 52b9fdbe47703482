/*
 * Turns filter and compressor settings into the targets and coefficients that the header's
 * per-frame code works from. Each set runs its check before the first write, and process then
 * moves levels, knob values and makeup toward their targets. A change of filter kind is only
 * parked by set: process calls apply_kind once both stage levels are at zero, then settle_targets
 * to fade the new kind in.
 */
#include "engine/dsp/player_channel.hpp"

#include "devices/dsp.hpp"

namespace ks_engine::render {

using ks_devices::dsp::one_pole_coef;

PlayerFilter::PlayerFilter(float sample_rate)
    : rate_(sample_rate),
      smooth_(one_pole_coef(0.01f, sample_rate)),
      step_(1.0f / std::max(0.02f * sample_rate, 1.0f)) {
    apply_kind();
    settle_targets();
}

std::expected<void, dsp::SettingError> PlayerFilter::check(const FilterSetting& s) noexcept {
    if (!dsp::usable(s.value)) return std::unexpected(dsp::SettingError{"Filter cutoff"});
    if (!dsp::usable(s.resonance)) return std::unexpected(dsp::SettingError{"Filter resonance"});
    if (static_cast<uint8_t>(s.kind) > static_cast<uint8_t>(FilterKind::Dj))
        return std::unexpected(dsp::SettingError{"Filter type"});
    return {};
}

std::expected<void, dsp::SettingError> PlayerFilter::set(const FilterSetting& s) noexcept {
    if (auto ok = check(s); !ok) return ok;
    value_target_ = std::clamp(s.value, 0.0f, 1.0f);
    res_target_ = std::clamp(s.resonance, 0.0f, 1.0f);
    on_ = s.on;
    // Asking for the settled kind again cancels a parked switch: stages already fading out turn
    // round and ramp up from their present level.
    if (s.kind == kind_ && s.steep == steep_) {
        has_pending_ = false;
        settle_targets();
    } else {
        has_pending_ = true;
        pending_kind_ = s.kind;
        pending_steep_ = s.steep;
        a_.target = 0.0f;
        b_.target = 0.0f;
    }
    return {};
}

// The stages' on/off targets from the settled kind and the knob's target.
void PlayerFilter::settle_targets() noexcept {
    // The target, not the smoothed value, decides, so a stage starts fading at once while its
    // cutoff still glides.
    const float v = value_target_;
    // The DJ knob runs its low-pass in the first stage and its high-pass in
    // the second; every other kind uses the first stage alone.
    const bool dj = kind_ == FilterKind::Dj;
    const bool a = dj ? dj_filter_low_side(v) : filter_works(kind_, v);
    const bool b = dj && dj_filter_high_side(v);
    a_.target = on_ && a ? 1.0f : 0.0f;
    b_.target = on_ && b ? 1.0f : 0.0f;
}

// Makes the pending kind the settled one; the stages are silent now.
void PlayerFilter::apply_kind() noexcept {
    if (has_pending_) {
        kind_ = pending_kind_;
        steep_ = pending_steep_;
        has_pending_ = false;
    }
    // No default is needed: check keeps unknown kinds out of kind_.
    switch (kind_) {
        case FilterKind::HighPass:
            a_.filter.type = FilterType::HighPass;
            break;
        case FilterKind::LowPass:
        case FilterKind::Dj:
            a_.filter.type = FilterType::LowPass;
            break;
        case FilterKind::BandPass:
            a_.filter.type = FilterType::BandPass;
            break;
        case FilterKind::Notch:
            a_.filter.type = FilterType::Notch;
            break;
    }
    b_.filter.type = FilterType::HighPass;
    a_.filter.invalidate();
    b_.filter.invalidate();
    a_.filter.clear();
    b_.filter.clear();
}

Compressor::Compressor(float sample_rate)
    : rate_(sample_rate),
      knee_start_(std::pow(10.0f, (-18.0f - 3.0f) / 20.0f)),
      attack_(one_pole_coef(0.010f, sample_rate)),
      release_(one_pole_coef(0.150f, sample_rate)),
      smooth20_(one_pole_coef(0.02f, sample_rate)),
      step_(1.0f / std::max(0.02f * sample_rate, 1.0f)),
      env_release_(std::exp(-1.0f / (0.05f * sample_rate))) {}

std::expected<void, dsp::SettingError> Compressor::check(const Dynamics& s) noexcept {
    if (!dsp::usable(s.threshold_db))
        return std::unexpected(dsp::SettingError{"Compressor threshold"});
    if (!dsp::usable(s.ratio)) return std::unexpected(dsp::SettingError{"Compressor ratio"});
    if (!dsp::usable(s.attack_ms)) return std::unexpected(dsp::SettingError{"Compressor attack"});
    if (!dsp::usable(s.release_ms)) return std::unexpected(dsp::SettingError{"Compressor release"});
    if (!dsp::usable(s.knee_db)) return std::unexpected(dsp::SettingError{"Compressor knee"});
    if (!dsp::usable(s.makeup_db)) return std::unexpected(dsp::SettingError{"Compressor gain"});
    return {};
}

std::expected<void, dsp::SettingError> Compressor::set(const Dynamics& s) noexcept {
    if (auto ok = check(s); !ok) return ok;
    threshold_ = s.threshold_db;
    ratio_ = std::max(s.ratio, 1.0f);
    knee_ = std::max(s.knee_db, 0.0f);
    // dB of change per dB over the threshold: ratio 4 gives -0.75, so 10 dB over asks for -7.5 dB;
    // ratio 1 gives 0, no reduction.
    slope_ = 1.0f / ratio_ - 1.0f;
    // Kept linear so wanted_change can turn quiet envelopes away before taking a logarithm.
    knee_start_ = std::pow(10.0f, (threshold_ - knee_ * 0.5f) / 20.0f);
    auto coefficient = [this](float ms) {
        // Milliseconds to seconds, with zero and negative times held at 0.01 ms.
        return one_pole_coef(std::max(ms, 0.01f) * 0.001f, rate_);
    };
    attack_ = coefficient(s.attack_ms);
    release_ = coefficient(s.release_ms);
    makeup_target_ = s.makeup_db;
    target_ = s.comp_on ? 1.0f : 0.0f;
    return {};
}

}  // namespace ks_engine::render
