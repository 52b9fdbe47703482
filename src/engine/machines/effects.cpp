/*
 * Runs a stereo signal through nine effects in the order the settings give, either frame by frame
 * or block by block; both ways work on the same filters, rings and envelopes. Before the effects,
 * each way brings the derived coefficients up to date and empties the reverb if it was just
 * switched on, and the effects rely on both steps. Feedback paths replace values that are not
 * finite with 0, since one such value would otherwise circulate forever. The delay and the reverb
 * also count how long what they write has been quiet, which tells a caller when their tails are
 * over.
 */
#include "engine/machines/effects.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "devices/vector_math.hpp"

namespace ks_engine::machines::effects {

namespace {

constexpr float PI = std::numbers::pi_v<float>;
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// Coefficient c of the low-pass y += c * (x - y). The frequency is held to 0.45 of the rate: 20000
// Hz at 44100 becomes 19845 Hz, giving c of about 0.94.
float one_pole(float frequency, float sr) noexcept {
    return 1.0f - std::exp(-2.0f * PI * std::min(frequency, 0.45f * sr) / sr);
}

// Coefficient of a follower that covers about 63 % of a step within `seconds`.
float time_coef(float seconds, float sr) noexcept {
    return 1.0f - std::exp(-1.0f / (sr * seconds));
}

// tanh(0.3), the tube shaper's offset, by the same tanh as the shaper, so
// that silence gives exactly 0.
const float TUBE_OFFSET = ks_devices::vector_math::tanh(0.3f);

// Lengths in samples at 44100 Hz, rescaled in set_sample_rate. The first half of each table serves
// the left channel and the second half the right, where each line is 23 samples longer than its
// left counterpart, so the two sides do not ring alike.
constexpr std::size_t COMB_44K[8] = {1116, 1188, 1277, 1356, 1139, 1211, 1300, 1379};
constexpr std::size_t ALLPASS_44K[4] = {556, 441, 579, 464};

}  // namespace

Effects::Effects(bool delay_ring)
    : up_l_(ks_devices::dsp::halfband_blackman()),
      up_r_(ks_devices::dsp::halfband_blackman()),
      down_l_(ks_devices::dsp::halfband_blackman()),
      down_r_(ks_devices::dsp::halfband_blackman()),
      chorus_(std::make_unique<float[]>(2 * RING)),
      flanger_(std::make_unique<float[]>(2 * RING)),
      delay_(delay_ring ? make_delay_ring() : nullptr),
      combs_(std::make_unique<float[]>(8 * COMB_CAPACITY)),
      allpasses_(std::make_unique<float[]>(4 * ALLPASS_CAPACITY)) {
    set_sample_rate(48000);
}

// Besides deriving the values that depend on the rate, this empties the rings and filter states,
// so any sounding tail is cut. The rate is raised to at least 1 because it is used as a divisor.
void Effects::set_sample_rate(std::uint32_t rate) noexcept {
    rate_ = static_cast<float>(std::max<std::uint32_t>(rate, 1));
    const double sr = rate_;
    // Not a number equals nothing, so the next refresh is forced to recompute.
    cache_.fill(NaN);
    // Makes the first delayed frame jump straight to its target time instead of gliding there from
    // an old one.
    delay_smoothed_ = std::numeric_limits<double>::quiet_NaN();
    delay_glide_ = 1.0 - std::exp(-1.0 / (0.05 * sr));
    // At 48000 Hz the first comb becomes 1116 * 48000 / 44100, cut to 1214 samples. The upper
    // bound keeps a line inside its COMB_CAPACITY slot of the shared buffer, the lower one keeps
    // it from being empty.
    for (std::size_t k = 0; k < 8; ++k)
        comb_length_[k] = std::clamp<std::size_t>(
            static_cast<std::size_t>(static_cast<double>(COMB_44K[k]) * sr / 44100.0), 1,
            COMB_CAPACITY);
    for (std::size_t k = 0; k < 4; ++k)
        allpass_length_[k] = std::clamp<std::size_t>(
            static_cast<std::size_t>(static_cast<double>(ALLPASS_44K[k]) * sr / 44100.0), 1,
            ALLPASS_CAPACITY);
    // Restarted together with the lengths, since an old position could lie past the end of a line
    // that has become shorter.
    comb_pos_.fill(0);
    allpass_pos_.fill(0);
    comb_filter_.fill(0.0f);
    // The OTT crossover at 150 Hz and 2500 Hz (damping 2).
    const float freqs[2] = {150.0f, 2500.0f};
    for (std::size_t f = 0; f < 2; ++f) {
        const float fc = std::clamp(freqs[f], 16.0f, 0.45f * rate_);
        const float g = std::tan(PI * fc / rate_);
        // With damping 2 the denominator is (1 + g) squared, so the filter does not resonate at
        // the crossover.
        const float a1 = 1.0f / (1.0f + g * (g + 2.0f));
        ott_coef_[f] = {a1, g * a1, g * g * a1};
    }
    ott_state_ = {};
    ott_env_ = {};
    for (auto& channel : eq_)
        for (auto& b : channel) {
            b.set_unity();
            b.clear();
        }
    eq_cache_.fill(NaN);
    comp_env_ = 0.0f;
    up_l_.clear();
    up_r_.clear();
    down_l_.clear();
    down_r_.clear();
    crush_hold_ = 0;
    crush_held_ = {};
    tone_ = {};
    phaser_state_ = {};
    phaser_feedback_ = {};
    delay_first_ = delay_second_ = 0.0f;
    std::fill_n(chorus_.get(), 2 * RING, 0.0f);
    std::fill_n(flanger_.get(), 2 * RING, 0.0f);
    if (delay_) delay_->values.fill(0.0f);
    std::fill_n(combs_.get(), 8 * COMB_CAPACITY, 0.0f);
    std::fill_n(allpasses_.get(), 4 * ALLPASS_CAPACITY, 0.0f);
    // Everything was just zeroed, so both counters start full and the tails count as silent at
    // once.
    delay_quiet_ = DELAY_RING;
    reverb_quiet_ = REVERB_MEMORY;
}

// A tail is over when its effect is off or when as many quiet frames in a row were written as its
// memory holds, because nothing audible is then left to read back. A delay without a ring has no
// tail.
bool Effects::tails_silent(const EffectParams& p) const noexcept {
    const bool delay = !p.enabled[static_cast<std::size_t>(EffectKind::Delay)] || !delay_ ||
                       delay_quiet_ >= DELAY_RING;
    const bool reverb =
        !p.enabled[static_cast<std::size_t>(EffectKind::Reverb)] || reverb_quiet_ >= REVERB_MEMORY;
    return delay && reverb;
}

void Effects::refresh(const EffectParams& p) noexcept {
    // Exact comparison: a value that is not a number never matches.
    if (cache_[0] == rate_ && cache_[1] == p.dist_tone && cache_[2] == p.ott_time &&
        cache_[3] == p.delay_tone && cache_[4] == p.comp_attack && cache_[5] == p.comp_release &&
        cache_[6] == p.comp_threshold && cache_[7] == p.comp_gain)
        return;
    // Keeps the exp and pow calls below off the frames where nothing changed. A new setting used
    // by one of these coefficients must be added to both the comparison and this list, or its
    // changes go unnoticed.
    cache_ = {rate_,         p.dist_tone,    p.ott_time,       p.delay_tone,
              p.comp_attack, p.comp_release, p.comp_threshold, p.comp_gain};
    dist_coef_ = one_pole(p.dist_tone, rate_);
    ott_attack_ = time_coef(0.003f, rate_);
    ott_release_ = time_coef(p.ott_time, rate_);
    delay_tone_coef_ = one_pole(p.delay_tone, rate_);
    comp_attack_coef_ = time_coef(p.comp_attack, rate_);
    comp_release_coef_ = time_coef(p.comp_release, rate_);
    // Decibels to linear level: -20 dB gives 0.1.
    threshold_level_ = std::pow(10.0f, p.comp_threshold / 20.0f);
    makeup_ = std::pow(10.0f, p.comp_gain / 20.0f);
}

// While the reverb is off its lines stand still with the old tail in them. Clearing them on the
// change from off to on keeps that tail from sounding again; only the part of each slot in use
// needs clearing.
void Effects::note_reverb_switch(const EffectParams& p) noexcept {
    const bool on = p.enabled[static_cast<std::size_t>(EffectKind::Reverb)];
    if (on && !reverb_on_) {
        for (std::size_t k = 0; k < 8; ++k)
            std::fill_n(combs_.get() + k * COMB_CAPACITY, std::min(comb_length_[k], COMB_CAPACITY), 0.0f);
        for (std::size_t k = 0; k < 4; ++k)
            std::fill_n(allpasses_.get() + k * ALLPASS_CAPACITY, std::min(allpass_length_[k], ALLPASS_CAPACITY),
                        0.0f);
        comb_filter_ = {};
        reverb_quiet_ = REVERB_MEMORY;
    }
    reverb_on_ = on;
}

Stereo Effects::chain(const EffectParams& p, Stereo x, double tempo) noexcept {
    refresh(p);
    note_reverb_switch(p);
    // Entries index `enabled` unchecked, so each must be below EFFECT_COUNT, as from_params
    // ensures.
    for (const std::uint8_t k : p.order) {
        if (!p.enabled[k]) continue;
        switch (static_cast<EffectKind>(k)) {
            case EffectKind::Dist:
                x = distortion(p, x);
                break;
            case EffectKind::Ott:
                x = ott(p, x);
                break;
            case EffectKind::Chorus:
                x = chorus(p, x);
                break;
            case EffectKind::Phaser:
                x = phaser(p, x);
                break;
            case EffectKind::Flanger:
                x = flanger(p, x);
                break;
            case EffectKind::Delay:
                x = delay(p, x, tempo);
                break;
            case EffectKind::Reverb:
                x = reverb(p, x);
                break;
            case EffectKind::Eq:
                x = eq(p, x);
                break;
            case EffectKind::Comp:
                x = compressor(p, x);
                break;
        }
    }
    return x;
}

Stereo Effects::distortion(const EffectParams& p, Stereo in) noexcept {
    Stereo shaped;
    const float d = p.dist_drive;
    if (p.dist_type == 3) {  // CRUSH: both channels, no oversampling
        if (crush_hold_ > 0) {
            shaped = crush_held_;
            --crush_hold_;
        } else {
            // Drive sets the steps per unit of level, from 4096 at 0 down to 4 at 1. At full drive
            // 0.3 becomes round(1.2) / 4 = 0.25.
            const float levels = std::exp2(12.0f - 10.0f * d);
            shaped = {std::round(levels * in.left) / levels,
                      std::round(levels * in.right) / levels};
            crush_held_ = shaped;
            // Number of further frames that repeat this value: 15 at full drive, so 16 equal
            // frames in all; at 0.5 it is 3.75, cut to 3.
            crush_hold_ = static_cast<std::uint32_t>(15.0f * d * d);
        }
    } else {
        // Takes back part of the level the drive adds: at full drive the input gain is 21 and this
        // factor is 0.4.
        const float post = 1.0f / (1.0f + 1.5f * d);
        // Both channels' two oversampled values, shaped at once.
        float y[4];
        up_l_.up(in.left, y[0], y[1]);
        up_r_.up(in.right, y[2], y[3]);
        shape(p.dist_type, 1.0f + 20.0f * d, y, 4);
        shaped = {post * down_l_.down(y[0], y[1]), post * down_r_.down(y[2], y[3])};
    }
    // The tone low-pass acts on the shaped signal alone; the dry part of the mix bypasses it.
    tone_.left += dist_coef_ * (shaped.left - tone_.left);
    tone_.right += dist_coef_ * (shaped.right - tone_.right);
    if (!std::isfinite(tone_.left)) tone_.left = 0.0f;
    if (!std::isfinite(tone_.right)) tone_.right = 0.0f;
    return {in.left + p.dist_mix * (tone_.left - in.left),
            in.right + p.dist_mix * (tone_.right - in.right)};
}

// Applies the curve in place, four values at a time. When fewer than four remain, the spare lanes
// are 0 and are not written back. Type 3 is handled by the callers and does not come here.
void Effects::shape(int type, float gain, float* values, std::size_t n) noexcept {
    using ks_devices::vector_math::V4;
    for (std::size_t i = 0; i < n; i += 4) {
        V4 gy{};
        const std::size_t m = std::min<std::size_t>(4, n - i);
        for (std::size_t k = 0; k < m; ++k) gy[k] = values[i + k] * gain;
        V4 z;
        switch (type) {
            case 1:
                for (int k = 0; k < 4; ++k) z[k] = std::clamp(gy[k], -1.0f, 1.0f);
                break;
            case 2:
                // Folds instead of clipping: an input of 1 gives 1, but 2 gives sin(pi), which is
                // back at about 0.
                for (int k = 0; k < 4; ++k) z[k] = std::sin(gy[k] * (PI * 0.5f));
                break;
            case 4:
                // The shift makes the curve lopsided: loud positive input tends to about 0.71,
                // loud negative input to about -1.29.
                z = ks_devices::vector_math::tanh(gy + 0.3f) - TUBE_OFFSET;
                break;
            default:
                z = ks_devices::vector_math::tanh(gy);
                break;
        }
        for (std::size_t k = 0; k < m; ++k) values[i + k] = z[k];
    }
}

// Does the work of distortion() in runs of up to 64 frames, on the same filter and tone state, so
// the two can alternate on one stream. Each run of m frames becomes 2 * m oversampled values and
// then m again.
void Effects::distortion_block(const EffectParams& p, float* left, float* right,
                               std::size_t n) noexcept {
    if (p.dist_type == 3) {  // CRUSH has no oversampling: frame by frame
        for (std::size_t i = 0; i < n; ++i) {
            const Stereo y = distortion(p, {left[i], right[i]});
            left[i] = y.left;
            right[i] = y.right;
        }
        return;
    }
    constexpr std::size_t RUN = 64;
    const float d = p.dist_drive;
    const float gain = 1.0f + 20.0f * d;
    const float post = 1.0f / (1.0f + 1.5f * d);
    alignas(16) float up[2][2 * RUN];
    alignas(16) float down[2][RUN];
    alignas(16) float scratch[32 + 2 * RUN];
    for (std::size_t at = 0; at < n; at += RUN) {
        const std::size_t m = std::min(RUN, n - at);
        float* in[2] = {left + at, right + at};
        ks_devices::dsp::HalfBand* ups[2] = {&up_l_, &up_r_};
        ks_devices::dsp::HalfBand* downs[2] = {&down_l_, &down_r_};
        for (int c = 0; c < 2; ++c) {
            ups[c]->up_block(in[c], up[c], m, scratch);
            shape(p.dist_type, gain, up[c], 2 * m);
            downs[c]->down_block(up[c], down[c], m, scratch);
        }
        for (std::size_t i = 0; i < m; ++i) {
            tone_.left += dist_coef_ * (post * down[0][i] - tone_.left);
            tone_.right += dist_coef_ * (post * down[1][i] - tone_.right);
            if (!std::isfinite(tone_.left)) tone_.left = 0.0f;
            if (!std::isfinite(tone_.right)) tone_.right = 0.0f;
            // `in` points into the caller's buffers, which still hold the dry signal here because
            // the filters wrote to `up` and `down`.
            in[0][i] += p.dist_mix * (tone_.left - in[0][i]);
            in[1][i] += p.dist_mix * (tone_.right - in[1][i]);
        }
    }
}

// Finishes one effect over the whole block before the next begins. Since each effect keeps its own
// state, it still sees its frames in the same sequence as in chain(). Settings and tempo are fixed
// for the block.
void Effects::chain_block(const EffectParams& p, float* left, float* right, std::size_t n,
                          double tempo) noexcept {
    refresh(p);
    note_reverb_switch(p);
    for (const std::uint8_t k : p.order) {
        if (!p.enabled[k]) continue;
        const auto each = [&](auto&& effect) {
            for (std::size_t i = 0; i < n; ++i) {
                const Stereo y = effect(Stereo{left[i], right[i]});
                left[i] = y.left;
                right[i] = y.right;
            }
        };
        switch (static_cast<EffectKind>(k)) {
            case EffectKind::Dist:
                distortion_block(p, left, right, n);
                break;
            case EffectKind::Ott:
                each([&](Stereo x) { return ott(p, x); });
                break;
            case EffectKind::Chorus:
                each([&](Stereo x) { return chorus(p, x); });
                break;
            case EffectKind::Phaser:
                each([&](Stereo x) { return phaser(p, x); });
                break;
            case EffectKind::Flanger:
                each([&](Stereo x) { return flanger(p, x); });
                break;
            case EffectKind::Delay:
                each([&](Stereo x) { return delay(p, x, tempo); });
                break;
            case EffectKind::Reverb:
                each([&](Stereo x) { return reverb(p, x); });
                break;
            case EffectKind::Eq:
                each([&](Stereo x) { return eq(p, x); });
                break;
            case EffectKind::Comp:
                each([&](Stereo x) { return compressor(p, x); });
                break;
        }
    }
}

Stereo Effects::ott(const EffectParams& p, Stereo in) noexcept {
    // Crossover: per channel the 150 Hz low-pass and the 2500 Hz high-pass.
    float bands[2][3];  // [channel][low, mid, high]
    const float x[2] = {in.left, in.right};
    for (int c = 0; c < 2; ++c) {
        float out[2];
        for (int f = 0; f < 2; ++f) {
            auto& s = ott_state_[c][f];
            const auto& k = ott_coef_[f];
            const float d = x[c] - s[1];
            const float band = k[0] * s[0] + k[1] * d;
            const float low = s[1] + k[1] * s[0] + k[2] * d;
            const float s1 = 2.0f * band - s[0];
            const float s2 = 2.0f * low - s[1];
            // Resets this filter alone and lets its band drop out for the frame, so the bad value
            // does not stay in the state.
            if (!std::isfinite(s1) || !std::isfinite(s2)) {
                s = {0.0f, 0.0f};
                out[f] = 0.0f;
                continue;
            }
            s = {s1, s2};
            // The first filter delivers its low-pass; the second delivers its high-pass, which is
            // the input less the damped band and low parts.
            out[f] = f == 0 ? low : x[c] - 2.0f * band - low;
        }
        bands[c][0] = out[0];
        bands[c][2] = out[1];
        // Taking the middle as the remainder makes the three bands add up to the input, so with
        // all gains at 1 the effect is transparent apart from rounding.
        bands[c][1] = x[c] - out[0] - out[1];
    }
    float gain[3];
    for (int b = 0; b < 3; ++b) {
        // The louder channel sets one gain for both, which keeps the stereo image in place.
        const float level = std::max(std::fabs(bands[0][b]), std::fabs(bands[1][b]));
        float& env = ott_env_[b];
        env += (env < level ? ott_attack_ : ott_release_) * (level - env);
        if (!std::isfinite(env)) env = 0.0f;
        const float e = std::max(env, 0.00001f);
        // Levels are pulled toward 0.2 from both sides. With the knobs at 1, a level of 0.8 gets
        // 0.25 to the power 0.75, about 0.35, and a level of 0.05 gets the square root of 4, which
        // is 2. The boost stops at 8.
        float g = e > 0.2f ? std::pow(0.2f / e, 0.75f * p.ott_down)
                           : std::min(std::pow(0.2f / e, 0.5f * p.ott_up), 8.0f);
        // Fades the boost out toward silence so that faint noise is not pulled up: at 0.0005 a
        // gain of 8 becomes 1 + 7 * 0.5 = 4.5.
        if (e < 0.001f) g = 1.0f + (g - 1.0f) * e / 0.001f;
        gain[b] = 1.0f + (g - 1.0f) * p.ott_depth;
    }
    return {bands[0][0] * gain[0] + bands[0][1] * gain[1] + bands[0][2] * gain[2],
            bands[1][0] * gain[0] + bands[1][1] * gain[1] + bands[1][2] * gain[2]};
}

Stereo Effects::eq(const EffectParams& p, Stereo in) noexcept {
    using ks_devices::dsp::BiquadKind;
    const std::array<float, 4> now = {p.eq_low, p.eq_mid, p.eq_freq, p.eq_high};
    // The filters are designed again only when a setting differs from the last one. After a rate
    // change the cache holds values that are not numbers, so this is true and the new rate is
    // picked up.
    if (now != eq_cache_) {
        eq_cache_ = now;
        for (auto& ch : eq_) {
            ch[0].set(BiquadKind::LowShelf, p.eq_low, std::min(0.45f * rate_, 120.0f), 0.70710677f,
                      rate_);
            ch[1].set(BiquadKind::Peak, p.eq_mid, std::min(p.eq_freq, 0.45f * rate_), 0.9f, rate_);
            ch[2].set(BiquadKind::HighShelf, p.eq_high, std::min(0.45f * rate_, 6000.0f),
                      0.70710677f, rate_);
        }
    }
    float out[2] = {in.left, in.right};
    for (int c = 0; c < 2; ++c) {
        for (auto& b : eq_[c]) out[c] = b.process(out[c]);
        if (!std::isfinite(out[c])) {
            for (auto& b : eq_[c]) b.clear();
            out[c] = 0.0f;
        }
    }
    return {out[0], out[1]};
}

Stereo Effects::compressor(const EffectParams& p, Stereo in) noexcept {
    // The small floor keeps the logarithm below finite on silence.
    const float level = std::max({std::fabs(in.left), std::fabs(in.right), 0.000001f});
    float wanted = 0.0f;
    if (threshold_level_ < level) {
        const float over = 20.0f * std::log10(level) - p.comp_threshold;
        // Reduction in dB: with threshold -20, ratio 4 and a level of 1.0, the signal is 20 dB
        // over and 15 dB are wanted.
        if (over > 0.0f) wanted = over * (1.0f - 1.0f / p.comp_ratio);
    }
    // The envelope follows the reduction in dB, not the level, so attack applies while the
    // reduction grows and release while it shrinks.
    comp_env_ +=
        (wanted - comp_env_) * (wanted > comp_env_ ? comp_attack_coef_ : comp_release_coef_);
    // Snapping to exactly 0 ends the release and lets the gain below use the precomputed makeup_
    // without a pow call.
    if (!std::isfinite(comp_env_) || comp_env_ < 0.00001f) comp_env_ = 0.0f;
    const float gain =
        comp_env_ != 0.0f ? std::pow(10.0f, (p.comp_gain - comp_env_) / 20.0f) : makeup_;
    return {in.left * gain, in.right * gain};
}

namespace {

// Linear read of an 8192-sample ring `delay` samples behind `write`.
float read_ring(const float* ring, std::size_t write, float delay) noexcept {
    constexpr std::size_t N = Effects::RING;
    const float d = std::clamp(delay, 1.0f, 8190.0f);
    // Adding N keeps the position positive for the cast, and the mask then wraps it. With write 10
    // and delay 2.25 the position is 8199.75, which reads between slots 7 and 8 at 0.75.
    const float r = static_cast<float>(write + N) - d;
    const auto i = static_cast<std::size_t>(r);
    const float a = ring[i & (N - 1)];
    const float b = ring[(i + 1) & (N - 1)];
    return a + (b - a) * (r - static_cast<float>(i));
}

double advance(double phase, double step) noexcept {
    phase += step;
    phase -= std::floor(phase);
    // Rounding can leave exactly 1.0, and a phase that is not a number fails both tests; either
    // restarts the cycle at 0.
    return phase < 1.0 && phase >= 0.0 ? phase : 0.0;
}

}  // namespace

Stereo Effects::chorus(const EffectParams& p, Stereo in) noexcept {
    constexpr float TWO_PI = 2.0f * PI;
    chorus_phase_ = advance(chorus_phase_, p.chorus_rate / rate_);
    const float ph = static_cast<float>(chorus_phase_);
    float* left = chorus_.get();
    float* right = chorus_.get() + RING;
    // The delay swings around 12 ms by up to 8 ms, so between 4 and 20 ms at full depth. The right
    // channel runs a quarter cycle ahead.
    const float dl = (std::sin(TWO_PI * ph) * 0.008f * p.chorus_depth + 0.012f) * rate_;
    const float dr = (std::sin(TWO_PI * (ph + 0.25f)) * 0.008f * p.chorus_depth + 0.012f) * rate_;
    const float wl = read_ring(left, chorus_pos_, dl);
    const float wr = read_ring(right, chorus_pos_, dr);
    // The factor 0.85 keeps the loop gain below 1 even with the feedback knob at 1, so echoes die
    // away.
    const float fl = p.chorus_feedback * wl * 0.85f + in.left;
    const float fr = p.chorus_feedback * wr * 0.85f + in.right;
    left[chorus_pos_] = std::isfinite(fl) ? fl : 0.0f;
    right[chorus_pos_] = std::isfinite(fr) ? fr : 0.0f;
    chorus_pos_ = (chorus_pos_ + 1) & (RING - 1);
    const float m = p.chorus_mix;
    return {wl * 0.7f * m + in.left * (1.0f - 0.35f * m),
            wr * 0.7f * m + in.right * (1.0f - 0.35f * m)};
}

Stereo Effects::phaser(const EffectParams& p, Stereo in) noexcept {
    constexpr float TWO_PI = 2.0f * PI;
    phaser_phase_ = advance(phaser_phase_, p.phaser_rate / rate_);
    const float ph = static_cast<float>(phaser_phase_);
    const float x[2] = {in.left, in.right};
    float y[2];
    for (int c = 0; c < 2; ++c) {
        const float cs = std::cos(TWO_PI * (ph + 0.25f * static_cast<float>(c)));
        // At full depth the corner sweeps from 200 Hz to 4000 Hz and back, evenly in pitch.
        const float f = 200.0f * std::pow(20.0f, (0.5f - 0.5f * cs) * p.phaser_depth);
        const float t = std::tan(PI * std::min(f, 0.49f * rate_) / rate_);
        const float a = (t - 1.0f) / (t + 1.0f);
        // Feeds back the output of the previous frame, since this frame's output is not known yet.
        float v = phaser_feedback_[c] * p.phaser_feedback * 0.9f + x[c];
        auto& s = phaser_state_[c];
        // First-order all-pass stages in series: they leave levels alone and turn the phase, and
        // notches arise when the result is mixed with the dry signal.
        for (float& stage : s) {
            const float out = a * v + stage;
            stage = v - a * out;
            v = out;
        }
        if (!std::isfinite(v)) {
            s = {};
            v = 0.0f;
        }
        phaser_feedback_[c] = v;
        y[c] = v;
    }
    const float m = p.phaser_mix;
    return {y[0] * 0.5f * m + in.left * (1.0f - 0.5f * m),
            y[1] * 0.5f * m + in.right * (1.0f - 0.5f * m)};
}

Stereo Effects::flanger(const EffectParams& p, Stereo in) noexcept {
    constexpr float TWO_PI = 2.0f * PI;
    flanger_phase_ = advance(flanger_phase_, p.flanger_rate / rate_);
    const float ph = static_cast<float>(flanger_phase_);
    const float x[2] = {in.left, in.right};
    float v[2];
    for (int c = 0; c < 2; ++c) {
        float* ring = flanger_.get() + c * RING;
        const float cs = std::cos(TWO_PI * (ph + 0.5f * static_cast<float>(c)));
        // Sweeps from 0.6 ms up to 6.6 ms at full depth; the right channel is half a cycle away,
        // so one side is longest when the other is shortest.
        const float d = ((0.5f - 0.5f * cs) * 0.006f * p.flanger_depth + 0.0006f) * rate_;
        v[c] = read_ring(ring, flanger_pos_, d);
        const float w = p.flanger_feedback * v[c] * 0.9f + x[c];
        ring[flanger_pos_] = std::isfinite(w) ? std::clamp(w, -4.0f, 4.0f) : 0.0f;
    }
    flanger_pos_ = (flanger_pos_ + 1) & (RING - 1);
    const float m = p.flanger_mix;
    // The two dry terms add up to exactly the input at any mix, so the knob only adds the delayed
    // signal, at half level when it is 1.
    return {(v[0] + in.left) * 0.5f * m + in.left * (1.0f - 0.5f * m),
            (v[1] + in.right) * 0.5f * m + in.right * (1.0f - 0.5f * m)};
}

Stereo Effects::delay(const EffectParams& p, Stereo in, double tempo) noexcept {
    // Without its ring (not handed over yet) the delay passes its input
    // through and keeps its state as it is.
    if (!delay_) return in;
    constexpr std::size_t N = DELAY_RING;
    // A tempo of 1 or less, or one that is not a number, counts as 120.
    const double bpm = tempo > 1.0 ? tempo : 120.0;
    // With 0.75 beats at 120 and 48000 Hz this is 18000 samples.
    const double target =
        std::clamp(static_cast<double>(rate_) * p.delay_beats * 60.0 / bpm, 1.0, 524286.0);
    // A changed time is approached gradually, because a jump in the read position would click.
    // Close to the target, or with no earlier value, it is taken over directly.
    if (std::isfinite(delay_smoothed_) && std::fabs(target - delay_smoothed_) >= 0.001)
        delay_smoothed_ += (target - delay_smoothed_) * delay_glide_;
    else
        delay_smoothed_ = target;
    float* a = delay_->values.data();
    float* b = delay_->values.data() + N;
    const double r = static_cast<double>(delay_pos_ + N) - delay_smoothed_;
    const auto i = static_cast<std::size_t>(r);
    const float f = static_cast<float>(r - static_cast<double>(i));
    const std::size_t i0 = i & (N - 1), i1 = (i + 1) & (N - 1);
    const float ua = a[i0] + (a[i1] - a[i0]) * f;
    const float ub = b[i0] + (b[i1] - b[i0]) * f;
    const float k = p.delay_feedback * 0.92f;
    const float t = delay_tone_coef_;
    float wa, wb;
    // Ping-pong: the mono input enters the first line only, and each line is fed from the other. A
    // single hit sounds left after one delay time, right after two and left again after three.
    if (p.delay_ping) {
        delay_first_ += t * (ub - delay_first_);
        delay_second_ += t * (ua - delay_second_);
        wa = (in.left + in.right) * 0.5f + k * delay_first_;
        wb = k * delay_second_;
    } else {
        delay_first_ += t * (ua - delay_first_);
        delay_second_ += t * (ub - delay_second_);
        wa = delay_first_ * k + in.left;
        wb = delay_second_ * k + in.right;
    }
    // A value that is not finite resets its path and never enters the ring.
    if (!std::isfinite(wa)) {
        wa = 0.0f;
        delay_first_ = 0.0f;
    }
    if (!std::isfinite(wb)) {
        wb = 0.0f;
        delay_second_ = 0.0f;
    }
    a[delay_pos_] = wa;
    b[delay_pos_] = wb;
    delay_pos_ = (delay_pos_ + 1) & (N - 1);
    // Judges what is written, including the input, so one loud frame restarts the count; the
    // counter stops at the ring length.
    if (std::fabs(wa) >= TAIL_FLOOR || std::fabs(wb) >= TAIL_FLOOR)
        delay_quiet_ = 0;
    else if (delay_quiet_ < N)
        ++delay_quiet_;
    return {in.left + ua * p.delay_mix, in.right + ub * p.delay_mix};
}

Stereo Effects::reverb(const EffectParams& p, Stereo in) noexcept {
    const float damp = 0.05f + 0.6f * p.reverb_damp;
    const float keep = 1.0f - damp;
    // Between 0.72 and 0.98. The filter above passes steady signals unchanged, so this is the
    // highest loop gain and must stay below 1 for the tail to decay.
    const float feedback = 0.72f + 0.26f * p.reverb_size;
    const float input = (in.left + in.right) * 0.5f * 0.03f;
    float sum[2] = {0.0f, 0.0f};
    float loudest = 0.0f;
    for (std::size_t k = 0; k < 8; ++k) {
        float* buf = combs_.get() + k * COMB_CAPACITY;
        std::size_t& pos = comb_pos_[k];
        const float o = buf[pos];
        float& filter = comb_filter_[k];
        filter = filter * damp + keep * o;
        float w = filter * feedback + input;
        if (!std::isfinite(w)) {
            filter = 0.0f;
            w = 0.0f;
        }
        buf[pos] = w;
        loudest = std::max(loudest, std::fabs(w));
        if (++pos >= comb_length_[k]) pos = 0;
        // Combs 0 to 3 feed the left sum, 4 to 7 the right.
        sum[k / 4] += o;
    }
    float wet[2];
    for (int c = 0; c < 2; ++c) {
        float v = sum[c];
        for (int j = 0; j < 2; ++j) {
            const std::size_t k = static_cast<std::size_t>(2 * c + j);
            float* buf = allpasses_.get() + k * ALLPASS_CAPACITY;
            std::size_t& pos = allpass_pos_[k];
            const float b = buf[pos];
            const float w = 0.5f * b + v;
            buf[pos] = std::isfinite(w) ? w : 0.0f;
            loudest = std::max(loudest, std::fabs(buf[pos]));
            if (++pos >= allpass_length_[k]) pos = 0;
            // Must follow the computation of `w`, which needs the stage's input; from here `v` is
            // the input of the next stage.
            v = b - v;
        }
        wet[c] = 3.0f * v;
    }
    if (loudest >= TAIL_FLOOR)
        reverb_quiet_ = 0;
    else if (reverb_quiet_ < REVERB_MEMORY)
        ++reverb_quiet_;
    const float mid = (wet[0] + wet[1]) * 0.5f;
    // Width scales the difference between the sides: at 0 the wet signal is mono, at 1 it is left
    // as it came.
    const float side = (wet[0] - wet[1]) * 0.5f * p.reverb_width;
    const float m = p.reverb_mix;
    return {(mid + side) * m + in.left * (1.0f - 0.4f * m),
            (mid - side) * m + in.right * (1.0f - 0.4f * m)};
}

}  // namespace ks_engine::machines::effects
