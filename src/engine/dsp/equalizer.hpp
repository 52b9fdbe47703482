#pragma once
// The eight-band equalizer of the player and of each live input strip.
// Every band is a state-variable filter whose three outputs are mixed by the
// band's kind; frequency, gain and Q glide, and switching a band, changing
// its kind or switching the whole equalizer fades through 20 ms.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <utility>

#include "core/settings/records/audio_settings.hpp"
#include "engine/dsp/setting_error.hpp"

namespace ks_engine::render {

// Bands are set as the settings store them; a new equalizer has the
// settings' default bands.
using BandKind = ks_core::settings::BandKind;
using EqBand = ks_core::settings::EqBand;
using EqSettings = ks_core::settings::EqSettings;
inline constexpr std::size_t EQ_BANDS = ks_core::settings::EQ_BANDS;

// Magnitude of one band's response at `frequency`, in dB.
float band_response_db(const EqBand& band, float sample_rate, float frequency);

// The summed response of the bands that are on; 0 dB when the equalizer
// is off.
float eq_curve_db(const EqSettings& settings, float sample_rate, float frequency);

class Equalizer {
  public:
    explicit Equalizer(float sample_rate);

    // One stereo frame.
    std::pair<float, float> process(float left, float right) noexcept;

    // min(left.size(), right.size()) frames in place; the same result as
    // process() frame by frame, computed band by band.
    void process_block(std::span<float> left, std::span<float> right) noexcept;

    // Switches the whole equalizer on or off (faded over 20 ms).
    void set_on(bool on) noexcept { target_ = on ? 1.0f : 0.0f; }

    // New values for band `index`: frequency, gain and Q glide toward them;
    // a new kind fades the band out, switches and fades it back in. A band
    // with a frequency, gain or Q that is not finite, or a frequency or Q
    // that is not above zero, is refused and nothing changes.
    std::expected<void, dsp::SettingError> set_band(std::size_t index, const EqBand& band) noexcept;

    // Checks a band's numbers the way set_band does, for the sending side.
    static std::expected<void, dsp::SettingError> check_band(const EqBand& band) noexcept;

    // Read-only views for the owner and for tests.
    float level() const noexcept { return amount_; }
    float band_level(std::size_t index) const noexcept { return bands_[index].amount; }
    EqBand band_now(std::size_t index) const noexcept;
    float sample_rate() const noexcept { return rate_; }

  private:
    struct Band {
        float s1l = 0, s2l = 0, s1r = 0, s2r = 0;  // filter state
        float a1 = 0, a2 = 0, a3 = 0, m0 = 1, m1 = 0, m2 = 0;
        float amount = 0, target = 0;
        uint32_t countdown = GLIDE_INTERVAL;
        float freq = 0, gain = 0, q = 0;  // current values
        BandKind kind = BandKind::Bell;
        bool on = false;
        float to_freq = 0, to_gain = 0, to_q = 0;  // target values
        BandKind to_kind = BandKind::Bell;
        bool to_on = false;
        uint8_t pending = NO_PENDING;

        void clear() noexcept { s1l = s2l = s1r = s2r = 0.0f; }
    };

    static constexpr uint32_t GLIDE_INTERVAL = 16;
    static constexpr uint8_t NO_PENDING = 255;

    void compute(Band& band) const noexcept;
    void glide(Band& band) const noexcept;
    void switch_kind(Band& band) const noexcept;
    void process_chunk(float* left, float* right, std::size_t n) noexcept;
    void run_band(Band& band, float* left, float* right, std::size_t n) const noexcept;

    std::array<Band, EQ_BANDS> bands_;
    float rate_;
    float amount_ = 0.0f;
    float target_ = 0.0f;
    float step_;     // 20 ms linear ramp
    float glide_c_;  // 25 ms time constant, applied every 16 frames
    bool cleared_ = true;
};

namespace detail {
inline float ramp(float value, float target, float step) noexcept {
    if (value < target) return value + step < target ? value + step : target;
    if (value > target) return value - step > target ? value - step : target;
    return value;
}
}  // namespace detail

inline std::pair<float, float> Equalizer::process(float left, float right) noexcept {
    amount_ = detail::ramp(amount_, target_, step_);
    if (amount_ <= 0.0f) {
        if (!cleared_) {
            for (Band& b : bands_) b.clear();
            cleared_ = true;
        }
        return {left, right};
    }
    cleared_ = false;
    constexpr float TINY = 1e-18f;
    float xl = left;
    float xr = right;
    for (Band& b : bands_) {
        b.amount = detail::ramp(b.amount, b.target, step_);
        if (b.amount <= 0.0f) {
            b.clear();
            if (b.pending != NO_PENDING) switch_kind(b);
            continue;
        }
        if (--b.countdown == 0) {
            b.countdown = GLIDE_INTERVAL;
            if (b.freq != b.to_freq || b.gain != b.to_gain || b.q != b.to_q) glide(b);
        }
        const float ul = xl + TINY;
        const float tl = ul - b.s2l;
        const float bpl = b.a1 * b.s1l + b.a2 * tl;
        const float lpl = b.s2l + b.a2 * b.s1l + b.a3 * tl;
        b.s1l = 2.0f * bpl - b.s1l;
        b.s2l = 2.0f * lpl - b.s2l;
        const float yl = b.m0 * ul + b.m1 * bpl + b.m2 * lpl - b.m0 * TINY;

        const float ur = xr + TINY;
        const float tr = ur - b.s2r;
        const float bpr = b.a1 * b.s1r + b.a2 * tr;
        const float lpr = b.s2r + b.a2 * b.s1r + b.a3 * tr;
        b.s1r = 2.0f * bpr - b.s1r;
        b.s2r = 2.0f * lpr - b.s2r;
        const float yr = b.m0 * ur + b.m1 * bpr + b.m2 * lpr - b.m0 * TINY;

        xl += (yl - xl) * b.amount;
        xr += (yr - xr) * b.amount;
    }
    if (amount_ == 1.0f) return {xl, xr};
    return {left + (xl - left) * amount_, right + (xr - right) * amount_};
}

}  // namespace ks_engine::render
