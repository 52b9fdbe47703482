/*
 * Turns a filter plan into coefficients and runs audio through them sample by sample, with
 * separate formulas for the editor's response curve. filter_coeffs fills the part of FilterCoeffs
 * that the chosen type needs; process and process_stereo then apply the drive, hand the sample to
 * filter_channel and blend the result with the dry input. The two channels share one comb write
 * position in FilterState, so the left must run before the right for each sample. The response
 * functions touch no state.
 */
#include "engine/machines/sound/filter.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "devices/vector_math.hpp"

namespace ks_engine::machines::sound {

namespace {

constexpr float PI = std::numbers::pi_v<float>;

// The three formant frequencies of each of the five vowels (Hz).
constexpr float VOWELS[5][3] = {
    {800.0f, 1150.0f, 2900.0f}, {400.0f, 1600.0f, 2700.0f}, {300.0f, 2300.0f, 3000.0f},
    {450.0f, 800.0f, 2830.0f},  {325.0f, 700.0f, 2530.0f},
};

// The tangent prewarps the frequency so that the cutoff lands where asked. `frequency` must stay
// below rate / 2, where the tangent has its pole; the callers clamp to 0.45 rate. At a quarter of
// the rate g is 1, and with k = 2 a1, a2 and a3 all come out as 0.25.
voice::SvfCoeffs svf_coeffs(float frequency, float rate, float k) noexcept {
    const float g = std::tan(PI * frequency / rate);
    voice::SvfCoeffs c;
    c.a1 = 1.0f / (1.0f + g * (g + k));
    c.a2 = g * c.a1;
    c.a3 = g * c.a2;
    c.k = k;
    return c;
}

// One trapezoidal state-variable step. A state that ran away is reset and
// the step reports it, so that the filter gives 0 for this sample.
[[gnu::always_inline]] inline bool svf_tick(std::array<float, 2>& s, const voice::SvfCoeffs& c,
                                            float v, float& lp, float& bp) noexcept {
    // lp and bp are solved together from the old memories in `s`, so the feedback loop has no
    // one-sample delay.
    const float t = v - s[1];
    bp = c.a1 * s[0] + c.a2 * t;
    lp = s[1] + c.a2 * s[0] + c.a3 * t;
    const float s1 = 2.0f * bp - s[0];
    const float s2 = 2.0f * lp - s[1];
    // Both values are checked before either is stored, since a NaN kept here would spoil the
    // following samples. lp and bp may already be bad, so callers must go by the return value.
    if (!std::isfinite(s1) || !std::isfinite(s2)) {
        s[0] = s[1] = 0.0f;
        return false;
    }
    s[0] = s1;
    s[1] = s2;
    return true;
}

}  // namespace

namespace voice {

void FilterState::clear() noexcept {
    svf = {};
    ladder = {};
    comb_damped = {};
    // The lines hold 16384 floats, so they are wiped just when filter_channel has written to them
    // since the last clear.
    if (comb_dirty) {
        for (auto& line : comb) line.fill(0.0f);
        comb_dirty = false;
    }
    comb_write = 0;
}

FilterCoeffs filter_coeffs(const FilterPlan& plan, float pitch, float accent, float rate) noexcept {
    FilterCoeffs c;
    c.on = plan.on;
    c.type = plan.kind;
    c.mix = plan.mix;
    c.drive = plan.drive;
    if (!plan.on) return c;
    // An accent of 1 adds 0.15. The cap at 1 holds the ladder feedback to 3.9 and the comb
    // feedback to 0.97.
    const float r = std::min(plan.resonance + 0.15f * accent, 1.0f);
    // Full key tracking doubles the cutoff per 12 semitones above pitch 60: at 72, 500 Hz becomes
    // 1000 Hz.
    float fc = plan.cutoff_hz * std::exp2(plan.key * (pitch - 60.0f) / 12.0f);
    if (!std::isfinite(fc)) fc = plan.cutoff_hz;
    // Spread is the distance between the channels in octaves: 1 puts a 1000 Hz cutoff at about 707
    // Hz left and 1414 Hz right.
    const float side[2] = {fc * std::exp2(-plan.spread * 0.5f), fc * std::exp2(plan.spread * 0.5f)};
    switch (plan.kind) {
        case FilterType::Ladder:
            for (int ch = 0; ch < 2; ++ch)
                c.ladder[ch] =
                    1.0f - std::exp(-2.0f * PI * std::min(side[ch], 0.42f * rate) / rate);
            c.ladder_feedback = 3.9f * r;
            break;
        case FilterType::CombPlus:
        case FilterType::CombMinus:
            // The delay is one period of the cutoff, 48 samples for 1000 Hz at 48 kHz. At the
            // upper limit the older of the two samples interpolated is the slot about to be
            // overwritten, so a longer delay would not fit the line.
            for (int ch = 0; ch < 2; ++ch)
                c.comb_delay[ch] = std::clamp(rate / std::max(side[ch], 10.0f), 2.0f, 8191.875f);
            c.comb_feedback = 0.97f * std::sqrt(std::max(r, 0.0f));
            if (plan.kind == FilterType::CombMinus) c.comb_feedback = -c.comb_feedback;
            break;
        case FilterType::Formant: {
            // The bands stay resonant even at low settings: r = 0 gives k of about 0.93 and r = 1
            // about 0.16.
            const float k = 2.0f - 1.94f * std::min(0.55f + 0.4f * r, 1.0f);
            for (int ch = 0; ch < 2; ++ch) {
                // The cutoff's place on a logarithmic 20 Hz to 20 kHz scale picks the vowel: about
                // 632 Hz gives x = 0.5 and p = 2, exactly the third row.
                const float x = std::clamp(
                    std::log(std::max(side[ch] / 20.0f, 1.0f)) / std::log(1000.0f), 0.0f, 1.0f);
                const float p = 4.0f * x;
                // Capped at 3 so that row v + 1 exists; at x = 1 this gives v = 3 and t = 1, the
                // last vowel.
                const int v = std::min(static_cast<int>(p), 3);
                const float t = p - static_cast<float>(v);
                for (int b = 0; b < 3; ++b) {
                    const float f = VOWELS[v][b] + (VOWELS[v + 1][b] - VOWELS[v][b]) * t;
                    c.formant[ch][b] = svf_coeffs(std::clamp(f, 16.0f, 0.45f * rate), rate, k);
                }
            }
            break;
        }
        default: {
            const float k1 = 2.0f - 1.94f * std::clamp(r, 0.0f, 1.0f);
            // The second stage gets 0.3 of the resonance, so at r = 1 it has k = 1.418 against
            // 0.06 in the first, and the two peaks do not multiply up.
            const float k2 = 2.0f - 1.94f * std::clamp(0.3f * r, 0.0f, 1.0f);
            for (int ch = 0; ch < 2; ++ch) {
                const float f = std::clamp(side[ch], 16.0f, 0.45f * rate);
                c.svf[0][ch] = svf_coeffs(f, rate, k1);
                c.svf[1][ch] = svf_coeffs(f, rate, k2);
            }
            break;
        }
    }
    return c;
}

namespace {

using ks_devices::vector_math::V4;

// One sample of channel ch after the drive, before the mix. The ladder's
// tanh is the caller's (`v` = tanh(u - feedback y4) for this channel).
[[gnu::always_inline]] inline float filter_channel(FilterState& state, const FilterCoeffs& c,
                                                   int ch, float u, float ladder_v) noexcept {
    auto& pairs = state.svf[ch];
    float lp = 0.0f, bp = 0.0f;
    switch (c.type) {
        case FilterType::Lp12:
            return svf_tick(pairs[0], c.svf[0][ch], u, lp, bp) ? lp : 0.0f;
        case FilterType::Lp24: {
            if (!svf_tick(pairs[0], c.svf[0][ch], u, lp, bp)) return 0.0f;
            float lp2 = 0.0f, bp2 = 0.0f;
            return svf_tick(pairs[1], c.svf[1][ch], lp, lp2, bp2) ? lp2 : 0.0f;
        }
        case FilterType::Hp12:
            // The high-pass is what remains of the input after the damped band-pass and the
            // low-pass are taken away.
            return svf_tick(pairs[0], c.svf[0][ch], u, lp, bp) ? u - c.svf[0][ch].k * bp - lp
                                                               : 0.0f;
        case FilterType::Hp24: {
            if (!svf_tick(pairs[0], c.svf[0][ch], u, lp, bp)) return 0.0f;
            const float hp = u - c.svf[0][ch].k * bp - lp;
            float lp2 = 0.0f, bp2 = 0.0f;
            return svf_tick(pairs[1], c.svf[1][ch], hp, lp2, bp2) ? hp - c.svf[1][ch].k * bp2 - lp2
                                                                  : 0.0f;
        }
        case FilterType::Bp:
            // The band-pass peaks at 1 / k, so the factor k brings the centre back to unity gain.
            return svf_tick(pairs[0], c.svf[0][ch], u, lp, bp) ? c.svf[0][ch].k * bp : 0.0f;
        case FilterType::Notch:
            return svf_tick(pairs[0], c.svf[0][ch], u, lp, bp) ? u - c.svf[0][ch].k * bp : 0.0f;
        case FilterType::Ladder: {
            auto& s = state.ladder[ch];
            const float h = c.ladder[ch];
            s[0] += (ladder_v - s[0]) * h;
            s[1] += (s[0] - s[1]) * h;
            s[2] += (s[1] - s[2]) * h;
            s[3] += (s[2] - s[3]) * h;
            // The stages feed one another within the call, so a bad value in an earlier one has
            // reached s[3] by now and one check covers all four.
            if (!std::isfinite(s[3])) {
                s = {};
                return 0.0f;
            }
            // Makes up part of the level the feedback takes away; the gain is 2.95 at full
            // feedback.
            return (0.5f * c.ladder_feedback + 1.0f) * s[3];
        }
        case FilterType::CombPlus:
        case FilterType::CombMinus: {
            auto& line = state.comb[ch];
            // Adding COMB_LENGTH keeps the read position from going negative before the unsigned
            // cast; the masks below wrap it, which needs a power-of-two length.
            const float r = static_cast<float>(state.comb_write + COMB_LENGTH) - c.comb_delay[ch];
            const auto i = static_cast<std::uint32_t>(r);
            const float f = r - static_cast<float>(i);
            const float a = line[i & (COMB_LENGTH - 1)];
            const float b = line[(i + 1) & (COMB_LENGTH - 1)];
            float& damped = state.comb_damped[ch];
            damped += (a + (b - a) * f - damped) * 0.6f;
            float y = u + damped * c.comb_feedback;
            state.comb_dirty = true;
            if (std::isfinite(y)) {
                // The clamp bounds what recirculates, not the output, which is instead scaled down
                // as feedback rises, to 0.515 at 0.97.
                line[state.comb_write] = std::clamp(y, -8.0f, 8.0f);
                y *= 1.0f - 0.5f * std::fabs(c.comb_feedback);
            } else {
                line[state.comb_write] = 0.0f;
                damped = 0.0f;
                y = 0.0f;
            }
            // Both channels read and write at the same position, so it moves on after the right
            // one.
            if (ch == 1) state.comb_write = (state.comb_write + 1) & (COMB_LENGTH - 1);
            return y;
        }
        default: {  // FORMANT, and any type past it
            static constexpr float WEIGHT[3] = {1.0f, 0.7f, 0.4f};
            float sum = 0.0f;
            bool ok = true;
            for (int b = 0; b < 3; ++b) {
                const SvfCoeffs& k = c.formant[ch][b];
                // A failed band does not stop the loop: the others still advance, and just this
                // sample is silenced.
                if (svf_tick(pairs[b], k, u, lp, bp))
                    sum += WEIGHT[b] * k.k * bp;
                else
                    ok = false;
            }
            return ok ? 1.6f * sum : 0.0f;
        }
    }
}

}  // namespace

float Filter::process(FilterState& state, const FilterCoeffs& c, int ch, float x) noexcept {
    if (!c.on) return x;
    // At drive 0 the formula would still give tanh(x), so the bypass is what keeps an undriven
    // filter linear. At drive 1 it is tanh(9x) / 2.5.
    const float u = c.drive == 0.0f ? x
                                    : ks_devices::vector_math::tanh((8.0f * c.drive + 1.0f) * x) /
                                          (1.5f * c.drive + 1.0f);
    // The feedback taps the fourth stage as the previous sample left it, so this must come before
    // filter_channel updates it.
    const float v = c.type == FilterType::Ladder
                        ? ks_devices::vector_math::tanh(u - c.ladder_feedback * state.ladder[ch][3])
                        : 0.0f;
    const float y = filter_channel(state, c, ch, u, v);
    return x + (y - x) * c.mix;
}

void Filter::process_stereo(FilterState& state, const FilterCoeffs& c, float& left,
                            float& right) noexcept {
    if (!c.on) return;
    float ul = left, ur = right;
    if (c.drive != 0.0f) {
        const float k = 8.0f * c.drive + 1.0f;
        const V4 t = ks_devices::vector_math::tanh(V4{k * left, k * right, 0.0f, 0.0f});
        const float d = 1.5f * c.drive + 1.0f;
        ul = t[0] / d;
        ur = t[1] / d;
    }
    // One vector tanh serves both channels, with the upper two lanes idle. The right ladder's
    // feedback can be read this early because the left channel does not alter it.
    V4 v{};
    if (c.type == FilterType::Ladder)
        v = ks_devices::vector_math::tanh(V4{ul - c.ladder_feedback * state.ladder[0][3],
                                             ur - c.ladder_feedback * state.ladder[1][3], 0.0f,
                                             0.0f});
    const float yl = filter_channel(state, c, 0, ul, v[0]);
    const float yr = filter_channel(state, c, 1, ur, v[1]);
    left += (yl - left) * c.mix;
    right += (yr - right) * c.mix;
}

}  // namespace voice

float filter_response_db(FilterType type, float fc, float q, bool on, float f) noexcept {
    if (!on) return 0.0f;
    const float r = f / fc;
    const float r2 = r * r;
    const float s = r / q;
    const float e = std::sqrt(s * s + (1.0f - r2) * (1.0f - r2));
    const float lp = 1.0f / e;
    const float hp = r2 / e;
    float m = 0.0f;
    switch (type) {
        case FilterType::Lp12:
            m = lp;
            break;
        case FilterType::Lp24:
        case FilterType::Ladder:
            // Below 1 the gain is squared, which doubles the slope; above 1 the second factor
            // takes just 0.3 of the excess, so lp = 2 gives 2.6 rather than 4.
            m = lp * std::min(lp, 0.3f * (lp - 1.0f) + 1.0f);
            break;
        case FilterType::Hp12:
            m = hp;
            break;
        case FilterType::Hp24:
            m = hp * std::min(hp, 1.0f);
            break;
        case FilterType::Notch:
            m = std::fabs(1.0f - r2) / e;
            break;
        case FilterType::CombPlus:
        case FilterType::CombMinus: {
            // The knob's resonance back from the factor 1 / (2 - 1.94 RES).
            const float res = std::clamp((2.0f - 1.0f / q) / 1.94f, 0.0f, 1.0f);
            float d = 0.97f * std::sqrt(res);
            if (type == FilterType::CombMinus) d = -d;
            // One turn per multiple of fc: the positive comb peaks at fc, the negative one halfway
            // between multiples.
            const float th = 2.0f * PI * f / fc;
            const float ds = d * std::sin(th);
            const float dc = 1.0f - d * std::cos(th);
            m = (1.0f - 0.5f * std::fabs(d)) / std::sqrt(ds * ds + dc * dc);
            break;
        }
        default:  // BP and FORMANT
            m = s / e;
            break;
    }
    // Floors the level at -80 dB; written as a negated comparison so that NaN lands here too.
    if (!(m >= 0.0001f)) m = 0.0001f;
    return 20.0f * std::log10(m);
}

modulation::Point filter_response(FilterType type, float cutoff_hz, float q, bool on, float left,
                                  float top, float width, float height, std::size_t i) noexcept {
    const float t = static_cast<float>(i) / 120.0f;
    const float f = 20.0f * std::pow(1000.0f, t);
    const float db = filter_response_db(type, cutoff_hz, q, on, f);
    // The plot runs from 18 dB at the top to -48 dB at the bottom, so 0 dB sits about 0.27 of the
    // way down.
    return modulation::Point{left + width * t,
                             top + std::clamp((18.0f - db) / 66.0f, 0.0f, 1.0f) * height};
}

}  // namespace ks_engine::machines::sound
