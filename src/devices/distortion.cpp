#include "devices/distortion.hpp"

#include <algorithm>
#include <cmath>

namespace ks_devices::distortion {

namespace {

using dsp::BiquadKind;

constexpr float LN2 = 0.693147182f;

struct AmpVoice {
    float frequency, gain_db, added_drive_db;
};
constexpr AmpVoice AMPS[] = {
    {1000.0f, 0.0f, 0.0f},   // Off
    {400.0f, -2.0f, 0.0f},   // Clean
    {800.0f, 3.0f, 6.0f},    // Crunch
    {1000.0f, 4.5f, 12.0f},  // Lead
    {120.0f, 4.0f, 4.0f},    // Bass
};

struct Section {
    bool unity;
    BiquadKind kind;
    float frequency, q, gain_db;
};
constexpr Section U{true, BiquadKind::Peak, 0, 0, 0};
constexpr Section HP(float f, float q) {
    return {false, BiquadKind::HighPass, f, q, 0};
}
constexpr Section LP(float f, float q) {
    return {false, BiquadKind::LowPass, f, q, 0};
}
constexpr Section PK(float f, float q, float g) {
    return {false, BiquadKind::Peak, f, q, g};
}

constexpr Section CABINETS[][4] = {
    {U, U, U, U},                                                          // Off
    {HP(70, 0.7f), PK(110, 1.2f, 3), LP(5500, 0.7f), PK(2500, 1.5f, -3)},  // 1x12 open
    {HP(80, 0.7f), PK(120, 1.2f, 4), LP(4800, 0.8f), PK(1800, 1.0f, 2)},   // 2x12
    {HP(85, 0.7f), PK(100, 1.4f, 5), LP(4000, 0.9f), PK(3200, 1.2f, -4)},  // 4x12 closed
    {HP(40, 0.7f), PK(80, 1.0f, 4), LP(2800, 0.7f), PK(1200, 1.0f, -2)},   // 1x15 bass
    {HP(400, 0.7f), LP(3500, 0.7f), PK(1500, 0.8f, 6), U},                 // Radio
};

// The shaper f and its antiderivative F of each type.
template <Shaper S>
struct Shape;

inline float soft_clip_integral(float a) noexcept {  // ln(cosh(u)) for a = |u|
    return std::log1p(std::exp(-2.0f * a)) + a - LN2;
}

template <>
struct Shape<Shaper::Overdrive> {
    static float f(float u) noexcept { return std::tanh(u); }
    static float F(float u) noexcept { return soft_clip_integral(std::fabs(u)); }
};
template <>
struct Shape<Shaper::Tube> : Shape<Shaper::Overdrive> {};
template <>
struct Shape<Shaper::Distortion> {
    static float f(float u) noexcept { return std::clamp(u, -1.0f, 1.0f); }
    static float F(float u) noexcept {
        const float a = std::fabs(u);
        return a <= 1.0f ? 0.5f * u * u : a - 0.5f;
    }
};
template <>
struct Shape<Shaper::Fuzz> {
    static float f(float u) noexcept { return std::copysign(1.0f - std::exp(-std::fabs(u)), u); }
    static float F(float u) noexcept {
        const float a = std::fabs(u);
        return std::exp(-a) + a - 1.0f;
    }
};
template <>
struct Shape<Shaper::Fold> {
    static float f(float u) noexcept { return std::sin(u); }
    static float F(float u) noexcept { return -std::cos(u); }
};
template <>
struct Shape<Shaper::Tape> {
    static float f(float u) noexcept { return u / (1.0f + std::fabs(u)); }
    static float F(float u) noexcept {
        const float a = std::fabs(u);
        return a - std::log1p(a);
    }
};
template <>
struct Shape<Shaper::Rectify> {
    static float f(float u) noexcept { return std::tanh(std::fabs(u)); }
    static float F(float u) noexcept { return std::copysign(soft_clip_integral(std::fabs(u)), u); }
};

// The shaper anti-aliased through its antiderivative, carrying the
// previous input p and previous antiderivative value P.
template <Shaper S>
inline float antialiased(float v, float& p, float& P) noexcept {
    const float Fv = Shape<S>::F(v);
    const float d = v - p;
    const float y = std::fabs(d) > 0.0001f ? (Fv - P) / d : Shape<S>::f(0.5f * (v + p));
    p = v;
    P = Fv;
    return y;
}

}  // namespace

float dry_delay(Shaper shaper, std::size_t oversampling) noexcept {
    if (shaper == Shaper::Crush) return 0.0f;
    return oversampling == 0 ? 0.5f : oversampling == 1 ? 15.5f : 23.0f;
}

Distortion::Distortion(SharedParams params, float sample_rate)
    : Device(std::move(params)), rate_(sample_rate) {
    (void)dsp::halfband_kaiser();  // built here so that no audio thread builds it
    for (Channel& ch : channels_) ch.dc = dsp::DcBlocker::for_rate(sample_rate);
    gate_gain_ = {1.0f, dsp::one_pole_coef(0.003f, sample_rate)};
    const float c20 = dsp::one_pole_coef(0.02f, sample_rate);
    drive_gain_ = {1.0f, c20};
    output_gain_ = {1.0f, c20};
    mix_ = {1.0f, c20};
    detector_attack_ = dsp::one_pole_coef(0.001f, sample_rate);
    detector_release_ = dsp::one_pole_coef(0.05f, sample_rate);
}

void Distortion::update_filters(const Settings& s) noexcept {
    const AmpVoice& amp = AMPS[s.amp];
    for (Channel& ch : channels_) {
        ch.tight.set(BiquadKind::HighPass, 0.0f, s.tight, 0.7f, rate_);
        ch.color_low.set(BiquadKind::LowShelf, -6.0f * s.color, 500.0f, 0.7f, rate_);
        ch.color_high.set(BiquadKind::HighShelf, 6.0f * s.color, 1500.0f, 0.7f, rate_);
        ch.voicing.set(BiquadKind::Peak, amp.gain_db, amp.frequency, 0.9f, rate_);
        ch.bass.set(BiquadKind::LowShelf, s.bass, 120.0f, 0.7f, rate_);
        ch.mid.set(BiquadKind::Peak, s.mid, 700.0f, 0.8f, rate_);
        ch.treble.set(BiquadKind::HighShelf, s.treble, 3000.0f, 0.7f, rate_);
        ch.presence.set(BiquadKind::HighShelf, 9.0f * s.presence - 3.0f, 5500.0f, 0.7f, rate_);
        for (std::size_t i = 0; i < 4; ++i) {
            const Section& sec = CABINETS[s.cabinet][i];
            if (sec.unity)
                ch.cabinet[i].set_unity();
            else
                ch.cabinet[i].set(sec.kind, sec.gain_db, sec.frequency, sec.q, rate_);
        }
    }
}

void Distortion::process(std::span<float> left, std::span<float> right,
                         const ks_plugins::Transport&) noexcept {
    std::array<float, PARAM_COUNT> p{};
    read_params(*params_, p);
    const auto type = std::min<std::size_t>(choice_index(p[TYPE]), 7);
    const auto amp = std::min<std::size_t>(choice_index(p[AMP]), std::size(AMPS) - 1);
    const auto cabinet = std::min<std::size_t>(choice_index(p[CABINET]), std::size(CABINETS) - 1);
    const auto oversampling = std::min<std::size_t>(choice_index(p[OVERSAMPLING]), 2);

    const Settings settings{p[BASS], p[MID],  p[TREBLE], p[PRESENCE],
                            amp,     cabinet, p[TIGHT],  p[COLOR]};
    if (!cached_ || !(*cached_ == settings)) {
        update_filters(settings);
        cached_ = settings;
    }

    const auto shaper = static_cast<Shaper>(type);
    const float drive_db = p[DRIVE] + AMPS[amp].added_drive_db;
    const float drive_target = std::pow(10.0f, drive_db / 20.0f);
    const float makeup = 2.0f * std::max(std::pow(10.0f, -drive_db / 40.0f), 0.06f);
    const float output_target = std::pow(10.0f, p[OUTPUT] / 20.0f);
    const float mix_target = p[MIX];
    const bool gate_on = p[GATE] > -89.5f;
    const float threshold = std::pow(10.0f, p[GATE] / 20.0f);
    const float bias_factor = shaper == Shaper::Tube ? 0.9f : 0.5f;

    const Block block{shaper,
                      oversampling,
                      amp != 0,
                      p[BIAS] * bias_factor,
                      std::exp2(p[BITS] - 1.0f),
                      std::max(p[DOWNSAMPLE], 1.0f),
                      dry_delay(shaper, oversampling)};

    const std::size_t frames = std::min(left.size(), right.size());
    for (std::size_t start = 0; start < frames; start += CHUNK) {
        const std::size_t n = std::min(CHUNK, frames - start);
        float* l = left.data() + start;
        float* r = right.data() + start;
        for (std::size_t i = 0; i < n; ++i) {
            l[i] = dsp::finite_or_zero(l[i]);
            r[i] = dsp::finite_or_zero(r[i]);
            const float drive = drive_gain_.step(drive_target);
            const float out = output_gain_.step(output_target);
            const float mix = mix_.step(mix_target);
            const float peak = std::max(std::fabs(l[i]), std::fabs(r[i]));
            detector_ +=
                (peak - detector_) * (peak > detector_ ? detector_attack_ : detector_release_);
            float gate_target;
            if (!gate_on || detector_ > threshold)
                gate_target = 1.0f;
            else if (detector_ < 0.5f * threshold)
                gate_target = 0.0f;
            else
                gate_target = gate_gain_.value >= 0.5f ? 1.0f : 0.0f;
            gains_.gate[i] = gate_gain_.step(gate_target);
            gains_.drive[i] = drive;
            gains_.wet[i] = makeup * mix * out;
            gains_.dry[i] = (1.0f - mix) * out;
        }
        run_chunk(block, l, r, n);
    }
}

void Distortion::run_chunk(const Block& b, float* left, float* right, std::size_t n) noexcept {
    const auto run = [&]<Shaper S>() {
        run_channel<S>(channels_[0], b, left, n);
        run_channel<S>(channels_[1], b, right, n);
    };
    switch (b.shaper) {
        case Shaper::Overdrive:
            run.template operator()<Shaper::Overdrive>();
            break;
        case Shaper::Distortion:
            run.template operator()<Shaper::Distortion>();
            break;
        case Shaper::Fuzz:
            run.template operator()<Shaper::Fuzz>();
            break;
        case Shaper::Tube:
            run.template operator()<Shaper::Tube>();
            break;
        case Shaper::Fold:
            run.template operator()<Shaper::Fold>();
            break;
        case Shaper::Tape:
            run.template operator()<Shaper::Tape>();
            break;
        case Shaper::Rectify:
            run.template operator()<Shaper::Rectify>();
            break;
        case Shaper::Crush:
            run.template operator()<Shaper::Crush>();
            break;
    }
}

template <Shaper S>
void Distortion::run_channel(Channel& ch, const Block& b, float* x, std::size_t n) noexcept {
    for (std::size_t i = 0; i < n; ++i) {
        const float in = x[i];
        ch.dry.push(in);
        float s = in * gains_.gate[i];
        s = ch.tight.process(s);
        s = ch.color_low.process(s);
        s = ch.color_high.process(s);
        const float u = s * gains_.drive[i] + b.bias;

        float value;
        if constexpr (S == Shaper::Crush) {
            ch.crush_counter += 1.0f;
            if (ch.crush_counter >= b.downsample) {
                ch.crush_counter -= b.downsample;
                ch.crush_held =
                    std::round(std::clamp(u, -1.0f, 1.0f) * b.crush_step) / b.crush_step;
            }
            value = ch.crush_held;
        } else {
            float& pp = ch.aa_input;
            float& PP = ch.aa_value;
            if (b.oversampling == 0) {
                value = antialiased<S>(u, pp, PP);
            } else if (b.oversampling == 1) {
                float y0, y1;
                ch.up1.up(u, y0, y1);
                const float a0 = antialiased<S>(y0, pp, PP);
                const float a1 = antialiased<S>(y1, pp, PP);
                value = ch.down_final.down(a0, a1);
            } else {
                float y0, y1, z0, z1, z2, z3;
                ch.up1.up(u, y0, y1);
                ch.up2.up(y0, z0, z1);
                ch.up2.up(y1, z2, z3);
                const float a0 = antialiased<S>(z0, pp, PP);
                const float a1 = antialiased<S>(z1, pp, PP);
                const float d0 = ch.down1.down(a0, a1);
                const float a2 = antialiased<S>(z2, pp, PP);
                const float a3 = antialiased<S>(z3, pp, PP);
                const float d1 = ch.down1.down(a2, a3);
                value = ch.down_final.down(d0, d1);
            }
            if (!std::isfinite(pp) || !std::isfinite(PP)) pp = PP = 0.0f;
        }

        float w = ch.dc.process(value);
        w = ch.voicing.process(w);
        if (b.amp_on) {
            w = ch.bass.process(w);
            w = ch.mid.process(w);
            w = ch.treble.process(w);
            w = ch.presence.process(w);
        }
        for (dsp::Biquad& section : ch.cabinet) w = section.process(w);

        const float dry = ch.dry.read_fractional(b.dry_delay);
        const float out = w * gains_.wet[i] + dry * gains_.dry[i];
        x[i] = std::isfinite(out) ? out : 0.0f;
    }
}

}  // namespace ks_devices::distortion
