/*
 * Runs stereo audio through a series of state-variable filters, one per band, and computes the
 * response of the same bands in dB. Both paths take their numbers from coefficients(), so curve
 * and sound agree once a glide has ended. set_band() stores targets; run_band() then ramps the
 * band's level per frame, lets glide() move frequency, gain and Q at intervals, and calls
 * switch_kind() when the level is 0. process_chunk() puts the equalizer's own fade against the dry
 * input around the bands and zeroes their states when that fade reaches 0.
 */
#include "engine/dsp/equalizer.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ks_engine::render {

namespace {

struct Coeffs {
    double g, k, m0, m1, m2;
};

// The filter's prewarped frequency g, damping k and the three output
// weights (input, band, low) of a band.
Coeffs coefficients(BandKind kind, double freq, double gain_db, double q, double rate) {
    // Dividing by 40 instead of 20 makes a the square root of the linear gain, so a * a is the
    // full gain: +6 dB gives a = 1.413 and a * a = 1.995.
    const double a = std::pow(10.0, gain_db / 40.0);
    // The tangent grows without bound toward half the rate, hence the limit: at 48000 Hz a band at
    // 30000 Hz is computed at 23520 Hz.
    double g = std::tan(std::numbers::pi * std::min(freq, 0.49 * rate) / rate);
    const double qq = std::max(q, 0.05);
    double k = 1.0 / qq;
    Coeffs c{};
    switch (kind) {
        case BandKind::LowCut:
            c = {g, k, 1.0, -k, -1.0};
            break;
        case BandKind::LowShelf:
            // Moving g by the root of a puts half of the gain in dB at freq itself; the high shelf
            // moves it the other way for the same result.
            g /= std::sqrt(a);
            c = {g, k, 1.0, k * (a - 1.0), a * a - 1.0};
            break;
        case BandKind::Bell:
            // With a in the damping, a cut is the exact inverse of the boost: +6 dB and -6 dB at
            // the same frequency and Q cancel out.
            k = 1.0 / (qq * a);
            c = {g, k, 1.0, k * (a * a - 1.0), 0.0};
            break;
        case BandKind::HighShelf:
            g *= std::sqrt(a);
            c = {g, k, a * a, k * (1.0 - a) * a, 1.0 - a * a};
            break;
        case BandKind::HighCut:
            c = {g, k, 0.0, 0.0, 1.0};
            break;
        case BandKind::Notch:
            c = {g, k, 1.0, -k, 0.0};
            break;
    }
    return c;
}

}  // namespace

float band_response_db(const EqBand& band, float sample_rate, float frequency) {
    const double sr = sample_rate;
    const Coeffs c = coefficients(band.kind, band.freq, band.gain_db, band.q, sr);
    // Both frequencies are prewarped the same way, so w is 1 at the g of the band.
    const double w =
        std::tan(std::numbers::pi * std::min<double>(frequency, 0.499 * sr) / sr) / c.g;
    const double re_n = c.m0 + c.m2 - c.m0 * w * w;
    const double im_n = (c.k * c.m0 + c.m1) * w;
    const double re_d = 1.0 - w * w;
    const double im_d = c.k * w;
    const double ratio = (im_n * im_n + re_n * re_n) / (im_d * im_d + re_d * re_d);
    // The ratio is a squared magnitude, hence 10 and not 20; the floor turns the zero of a cut or
    // notch into -120 dB instead of minus infinity.
    return static_cast<float>(10.0 * std::log10(std::max(ratio, 1e-12)));
}

float eq_curve_db(const EqSettings& settings, float sample_rate, float frequency) {
    if (!settings.on) return 0.0f;
    // The bands run one after another, so their gains multiply and their dB values add.
    float sum = 0.0f;
    for (const EqBand& b : settings.bands)
        if (b.on) sum += band_response_db(b, sample_rate, frequency);
    return sum;
}

// At 48000 Hz step_ is 1/960 per frame and glide_c_ is 1 - exp(-16/1200), about 0.0132 per glide
// step.
Equalizer::Equalizer(float sample_rate)
    : rate_(sample_rate),
      step_(1.0f / std::max(0.02f * sample_rate, 1.0f)),
      glide_c_(1.0f - std::exp(-16.0f / (0.025f * sample_rate))) {
    const auto& defaults = ks_core::settings::DEFAULT_EQ_BANDS;
    for (std::size_t i = 0; i < EQ_BANDS; ++i) {
        Band& b = bands_[i];
        const EqBand& d = defaults[i];
        b.freq = b.to_freq = d.freq;
        b.gain = b.to_gain = d.gain_db;
        b.q = b.to_q = d.q;
        b.kind = b.to_kind = d.kind;
        b.on = b.to_on = d.on;
        compute(b);
    }
}

std::expected<void, dsp::SettingError> Equalizer::check_band(const EqBand& band) noexcept {
    if (!dsp::usable(band.freq, true))
        return std::unexpected(dsp::SettingError{"Equalizer frequency"});
    if (!dsp::usable(band.gain_db)) return std::unexpected(dsp::SettingError{"Equalizer gain"});
    if (!dsp::usable(band.q, true)) return std::unexpected(dsp::SettingError{"Equalizer Q"});
    // A kind outside the enum would match no case in coefficients(), leaving the output weights at
    // 0 and the band mute.
    if (static_cast<uint8_t>(band.kind) > static_cast<uint8_t>(BandKind::Notch))
        return std::unexpected(dsp::SettingError{"Equalizer band kind"});
    return {};
}

std::expected<void, dsp::SettingError> Equalizer::set_band(std::size_t index,
                                                           const EqBand& band) noexcept {
    // Both checks come before the first write, so a refused band leaves everything as it was.
    if (auto ok = check_band(band); !ok) return ok;
    if (index >= EQ_BANDS) return std::unexpected(dsp::SettingError{"Equalizer band"});
    Band& b = bands_[index];
    b.to_freq = band.freq;
    b.to_gain = band.gain_db;
    b.to_q = band.q;
    b.to_kind = band.kind;
    b.to_on = band.on;
    // The comparison is with the kind now running, not the last one asked for. A new kind waits
    // for level 0, and since bands do not run while the whole equalizer is off, it also waits for
    // that to come back on.
    if (band.kind != b.kind) {
        b.pending = static_cast<uint8_t>(band.kind);
        b.target = 0.0f;
    } else {
        // The same kind again cancels a switch that has not happened yet.
        b.pending = NO_PENDING;
        b.target = band.on ? 1.0f : 0.0f;
    }
    b.on = band.on;
    return {};
}

EqBand Equalizer::band_now(std::size_t index) const noexcept {
    const Band& b = bands_[index];
    return {b.on, b.kind, b.freq, b.gain, b.q};
}

// Uses the current values, not the targets. It has to follow a change of frequency, gain, Q or
// kind, because the filter loops read only the six floats written here; k is already contained in
// a1 and the weights.
void Equalizer::compute(Band& b) const noexcept {
    const Coeffs c = coefficients(b.kind, b.freq, b.gain, b.q, rate_);
    const double a1 = 1.0 / (1.0 + c.g * (c.g + c.k));
    const double a2 = c.g * a1;
    b.a1 = static_cast<float>(a1);
    b.a2 = static_cast<float>(a2);
    b.a3 = static_cast<float>(c.g * a2);
    b.m0 = static_cast<float>(c.m0);
    b.m1 = static_cast<float>(c.m1);
    b.m2 = static_cast<float>(c.m2);
}

void Equalizer::process_block(std::span<float> left, std::span<float> right) noexcept {
    constexpr std::size_t CHUNK = 256;
    const std::size_t n = std::min(left.size(), right.size());
    // 1000 frames run as 256, 256, 256 and 232.
    for (std::size_t start = 0; start < n; start += CHUNK)
        process_chunk(left.data() + start, right.data() + start, std::min(CHUNK, n - start));
}

void Equalizer::process_chunk(float* l, float* r, std::size_t n) noexcept {
    // Sizes the stack buffers below, so it must not be smaller than the chunk of process_block().
    constexpr std::size_t CHUNK = 256;
    // The equalizer's own level per frame. It moves toward its target only,
    // so once it reaches 0 it stays there for the rest of the chunk: the
    // bands run over the frames before that.
    float amounts[CHUNK];
    const bool steady = amount_ == target_;
    std::size_t active = n;
    if (steady) {
        if (amount_ <= 0.0f) active = 0;
    } else {
        float a = amount_;
        for (std::size_t k = 0; k < n; ++k) {
            a = detail::ramp(a, target_, step_);
            amounts[k] = a;
            if (a <= 0.0f && active == n) active = k;
        }
        amount_ = a;
    }
    if (active == 0) {
        // The flag saves zeroing the states again for every chunk while the equalizer stays off.
        if (!cleared_) {
            for (Band& b : bands_) b.clear();
            cleared_ = true;
        }
        return;
    }
    cleared_ = false;

    const bool blend = !steady || amount_ != 1.0f;
    float dry_l[CHUNK];
    float dry_r[CHUNK];
    // The bands overwrite l and r in place, so the dry signal has to be copied before they run.
    if (blend) {
        std::copy_n(l, active, dry_l);
        std::copy_n(r, active, dry_r);
    }
    for (Band& b : bands_) run_band(b, l, r, active);
    if (blend) {
        for (std::size_t k = 0; k < active; ++k) {
            const float a = steady ? amount_ : amounts[k];
            if (a == 1.0f) continue;
            l[k] = dry_l[k] + (l[k] - dry_l[k]) * a;
            r[k] = dry_r[k] + (r[k] - dry_r[k]) * a;
        }
    }
    // The fade-out ended inside this chunk: the frames from active on stay dry, and the next
    // fade-in starts from zero states.
    if (active < n) {
        for (Band& b : bands_) b.clear();
        cleared_ = true;
    }
}

// One band over n frames, with the per-frame rules of process() and the
// band's state held in locals.
void Equalizer::run_band(Band& b, float* l, float* r, std::size_t n) const noexcept {
    // With level and target at 0 the ramp cannot rise, so the audio passes unchanged. A pending
    // kind must still enter the loop, where the switch happens.
    if (b.amount <= 0.0f && b.target <= 0.0f && b.pending == NO_PENDING) {
        b.clear();
        return;
    }
    constexpr float TINY = 1e-18f;
    float s1l = b.s1l, s2l = b.s2l, s1r = b.s1r, s2r = b.s2r;
    float a1 = b.a1, a2 = b.a2, a3 = b.a3, m0 = b.m0, m1 = b.m1, m2 = b.m2;
    float amount = b.amount;
    float target = b.target;
    uint32_t countdown = b.countdown;
    const float step = step_;
    // glide() and switch_kind() write to b, so the local copies are stale after either call.
    auto reload = [&] {
        a1 = b.a1, a2 = b.a2, a3 = b.a3, m0 = b.m0, m1 = b.m1, m2 = b.m2;
        target = b.target;
    };
    for (std::size_t k = 0; k < n; ++k) {
        amount = detail::ramp(amount, target, step);
        if (amount <= 0.0f) {
            s1l = s2l = s1r = s2r = 0.0f;
            // At level 0 the jump in coefficients is inaudible. reload() also fetches the new
            // target, so the level can rise from the next frame.
            if (b.pending != NO_PENDING) {
                switch_kind(b);
                reload();
            }
            continue;
        }
        // Counts only frames with the level above 0 and carries over between blocks, so the glide
        // speed does not depend on the block size.
        if (--countdown == 0) {
            countdown = GLIDE_INTERVAL;
            if (b.freq != b.to_freq || b.gain != b.to_gain || b.q != b.to_q) {
                glide(b);
                reload();
            }
        }
        const float xl = l[k];
        // The offset keeps the states out of denormal numbers; subtracting m0 * TINY below takes
        // its direct share back out of the output.
        const float ul = xl + TINY;
        const float tl = ul - s2l;
        const float bpl = a1 * s1l + a2 * tl;
        const float lpl = s2l + a2 * s1l + a3 * tl;
        s1l = 2.0f * bpl - s1l;
        s2l = 2.0f * lpl - s2l;
        const float yl = m0 * ul + m1 * bpl + m2 * lpl - m0 * TINY;

        const float xr = r[k];
        const float ur = xr + TINY;
        const float tr = ur - s2r;
        const float bpr = a1 * s1r + a2 * tr;
        const float lpr = s2r + a2 * s1r + a3 * tr;
        s1r = 2.0f * bpr - s1r;
        s2r = 2.0f * lpr - s2r;
        const float yr = m0 * ur + m1 * bpr + m2 * lpr - m0 * TINY;

        l[k] = xl + (yl - xl) * amount;
        r[k] = xr + (yr - xr) * amount;
    }
    b.s1l = s1l, b.s2l = s2l, b.s1r = s1r, b.s2r = s2r;
    b.amount = amount;
    b.countdown = countdown;
}

// One glide step. Frequency and Q move by equal ratios, which needs values above zero, as
// check_band() demands; gain moves linearly in dB. From 1000 Hz toward 2000 Hz at a rate of 48000,
// the first step gives about 1009 Hz.
void Equalizer::glide(Band& b) const noexcept {
    auto log_step = [this](float value, float target) {
        const float lv = std::log(value);
        const float lt = std::log(target);
        if (std::fabs(lv - lt) <= 1e-4f * std::max(std::fabs(lt), 1.0f)) return target;
        return std::exp(lv + (lt - lv) * glide_c_);
    };
    b.freq = log_step(b.freq, b.to_freq);
    b.q = log_step(b.q, b.to_q);
    const float before = b.gain;
    b.gain += (b.to_gain - b.gain) * glide_c_;
    // Landing exactly on the target is what ends the glide, since the callers compare with != and
    // would otherwise keep recomputing coefficients.
    if (std::fabs(b.freq - b.to_freq) <= 0.01f) b.freq = b.to_freq;
    if (std::fabs(b.q - b.to_q) <= 1e-4f) b.q = b.to_q;
    if (std::fabs(before - b.to_gain) <= 1e-4f * std::max(std::fabs(b.to_gain), 1.0f))
        b.gain = b.to_gain;
    compute(b);
}

// Call only at level 0: the values jump straight to their targets. pending is read before it is
// reset, and compute() runs once kind and values are in place.
void Equalizer::switch_kind(Band& b) const noexcept {
    b.freq = b.to_freq;
    b.gain = b.to_gain;
    b.q = b.to_q;
    b.kind = static_cast<BandKind>(b.pending);
    b.on = b.to_on;
    compute(b);
    b.target = b.on ? 1.0f : 0.0f;
    b.pending = NO_PENDING;
}

}  // namespace ks_engine::render
