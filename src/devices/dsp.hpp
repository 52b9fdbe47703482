#pragma once
// The small signal-processing blocks the built-in devices and the machine
// effects share: a second-order section with its coefficient maker, one-pole
// smoothing, a delay line with fractional reading, a DC blocker, the 31-tap
// half-band filter of 2x up- and down-sampling, and a 32-bit noise source.
// Everything runs in single precision, one sample at a time, and nothing
// allocates once it is made.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace ks_devices::dsp {

// The order is fixed: the machine effects pass these numbers.
enum class BiquadKind : uint8_t {
    LowPass = 0,
    HighPass = 1,
    BandPass = 2,  // constant 0 dB peak gain
    Peak = 3,
    LowShelf = 4,
    HighShelf = 5,
    Notch = 6,
};

// 1 - e^(-1 / (t * rate)): the per-sample coefficient of a one-pole glide
// with time constant `seconds`.
inline float one_pole_coef(float seconds, float rate) noexcept {
    return 1.0f - std::exp(-1.0f / (seconds * rate));
}

// A value that is not finite becomes 0: what enters a state or a delay
// line of a device is always a number.
inline float finite_or_zero(float x) noexcept {
    return std::isfinite(x) ? x : 0.0f;
}

// States smaller than this are flushed to zero.
inline constexpr float DENORMAL_FLOOR = 1e-20f;

// A second-order section in transposed direct form II. The five
// coefficients are already divided by a0; a1 and a2 are the feedback ones.
// A new section passes its input unchanged.
struct Biquad {
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    float z1 = 0.0f, z2 = 0.0f;

    // Writes the coefficients of `kind` (the audio-EQ cookbook's formulas);
    // the states are left as they are. The frequency is held within
    // 0.00001 ... 0.49 of the rate and Q at 0.05 or more; the gain only
    // counts for Peak and the shelves.
    void set(BiquadKind kind, float gain_db, float frequency, float q, float sample_rate) noexcept;

    // The pass-through coefficients (b0 = 1, the rest 0); states kept.
    void set_unity() noexcept {
        b0 = 1.0f;
        b1 = b2 = a1 = a2 = 0.0f;
    }
    void clear() noexcept { z1 = z2 = 0.0f; }

    float process(float x) noexcept {
        const float y = b0 * x + z1;
        float s1 = b1 * x - a1 * y + z2;
        float s2 = b2 * x - a2 * y;
        if (!std::isfinite(y) || !std::isfinite(s1) || !std::isfinite(s2)) {
            // A state that ran away is reset, and this sample is silent.
            z1 = z2 = 0.0f;
            return 0.0f;
        }
        if (std::fabs(s1) < DENORMAL_FLOOR) s1 = 0.0f;
        if (std::fabs(s2) < DENORMAL_FLOOR) s2 = 0.0f;
        z1 = s1;
        z2 = s2;
        return y;
    }
};

struct Smoother {
    float value = 0.0f;
    float coefficient = 0.0f;

    // value += (target - value) * coefficient. Once a step no longer moves
    // the value (the difference is below what a float can add to it), the
    // value is the target: a glide ends on its target.
    float step(float target) noexcept {
        const float next = value + (target - value) * coefficient;
        value =
            next == value || !std::isfinite(next) ? (std::isfinite(target) ? target : 0.0f) : next;
        return value;
    }
};

// A ring of N samples (N >= 1, fixed when made); `position` indexes the
// newest sample.
class DelayLine {
  public:
    explicit DelayLine(std::size_t length);

    std::size_t size() const noexcept { return size_; }

    void push(float x) noexcept {
        if (++position_ == size_) position_ = 0;
        buffer_[position_] = x;
    }

    // The sample `delay` pushes back (0 is the newest), delay < N.
    float read(std::size_t delay) const noexcept {
        if (delay >= size_) delay %= size_;
        return buffer_[position_ >= delay ? position_ - delay : position_ + size_ - delay];
    }

    // Linear interpolation between read(i) and read(i + 1), D = i + f.
    float read_fractional(float delay) const noexcept {
        const float d = delay > 0.0f ? delay : 0.0f;
        const auto i = static_cast<std::size_t>(d);
        const float f = d - static_cast<float>(i);
        const float a = read(i);
        const float b = read(i + 1);
        return a + (b - a) * f;
    }

    void clear() noexcept;

  private:
    std::unique_ptr<float[]> buffer_;
    std::size_t size_;
    std::size_t position_ = 0;
};

// A first-order DC blocker with a 10 Hz corner: y = R y' + x - x'. The
// corner is held below half the rate and R at 0 or more, so that the
// blocker stays stable at any rate (at a few hertz it only takes
// differences).
struct DcBlocker {
    float previous_input = 0.0f;
    float previous_output = 0.0f;
    float r = 0.0f;

    static DcBlocker for_rate(float sample_rate) noexcept {
        DcBlocker d;
        if (!(sample_rate > 0.0f)) return d;
        const float corner = std::min(10.0f, 0.5f * sample_rate);
        d.r = std::max(0.0f, 1.0f - 2.0f * 3.14159265358979f * corner / sample_rate);
        return d;
    }

    float process(float x) noexcept {
        // The input's difference first: adding x before subtracting the
        // previous input would round away a slowly decaying output.
        float y = r * previous_output + (x - previous_input);
        if (!std::isfinite(y)) {
            previous_input = previous_output = 0.0f;
            return 0.0f;
        }
        if (std::fabs(y) < DENORMAL_FLOOR) y = 0.0f;
        previous_input = x;
        previous_output = y;
        return y;
    }
};

inline constexpr std::size_t HALFBAND_TAPS = 31;
using HalfBandTable = std::array<float, HALFBAND_TAPS>;

// The Kaiser-windowed table (beta 8) the distortion uses, and the
// Blackman-windowed one of a machine effect. Each is built by its first
// caller, once for the life of the program (safe when two threads race
// to it), and only read afterwards; both are normalised to sum to 1.
const HalfBandTable& halfband_kaiser() noexcept;
const HalfBandTable& halfband_blackman() noexcept;

// One half-band filter: the last 32 samples and a position. The odd taps
// other than the centre are zero: the output is the centre tap times the
// sample 15 back plus the 16 even taps times the samples 0, 2, ... 30 back,
// which all have the newest sample's parity. So the samples are kept by
// parity, each parity in a ring of 16 written twice (at j and j + 16), and
// the 16 even terms are one run of neighbouring values.
class HalfBand {
  public:
    explicit HalfBand(const HalfBandTable& table) noexcept : centre_(table[15]) {
        // even_[k] pairs with the k-th value of the run: the tap 2 (15 - k).
        for (std::size_t k = 0; k < 16; ++k) even_[k] = table[2 * (15 - k)];
    }

    [[gnu::always_inline]] void push(float x) noexcept {
        position_ = (position_ + 1) & 31u;
        float* ring = rings_[position_ & 1u].data();
        const uint32_t j = position_ >> 1;
        ring[j] = x;
        ring[j + 16] = x;
    }

    [[gnu::always_inline]] float output() const noexcept { return even_run() + centre_term(); }

    // 2x up-sampling of one input: two outputs in time order. For a filter
    // fed by up() alone: every second sample in it is the pushed 0, so the
    // first output's centre term and the second output's even run are 0
    // and are not summed.
    [[gnu::always_inline]] void up(float u, float& y0, float& y1) noexcept {
        push(2.0f * u);
        y0 = even_run();
        push(0.0f);
        y1 = centre_term();
    }

    // 2x down-sampling of two inputs, a then b.
    [[gnu::always_inline]] float down(float a, float b) noexcept {
        push(a);
        push(b);
        return output();
    }

    // n calls of up() at once (out gets 2n values), for a filter fed by up()
    // alone; `scratch` holds 16 + n floats.
    void up_block(const float* u, float* out, std::size_t n, float* scratch) noexcept;
    // n calls of down() at once over 2n inputs; `scratch` holds 32 + 2n floats.
    void down_block(const float* in, float* out, std::size_t n, float* scratch) noexcept;
    // The outputs are the same as call by call, summed in another order.

    void clear() noexcept {
        for (auto& r : rings_) r.fill(0.0f);
        position_ = 0;
    }

  private:
    // The 16 even taps times the samples 0, 2, ... 30 back.
    [[gnu::always_inline]] float even_run() const noexcept {
        const float* run = rings_[position_ & 1u].data() + (position_ >> 1) + 1;  // oldest first
        float sum[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        for (std::size_t k = 0; k < 16; k += 4)
            for (std::size_t v = 0; v < 4; ++v) sum[v] += even_[k + v] * run[k + v];
        return (sum[0] + sum[1]) + (sum[2] + sum[3]);
    }
    // The last 16 values of a parity, oldest first, and putting them back.
    void history(uint32_t parity, uint32_t newest, float* out) const noexcept;
    void set_history(uint32_t parity, uint32_t newest, const float* values) noexcept;
    // out[i] = the even run over values[i + 1 ... i + 16] plus the centre
    // tap times centre[i + 9], for i < n.
    void run_block(const float* values, const float* centre, float* out, std::size_t n,
                   std::size_t stride) const noexcept;

    // The centre tap times the sample 15 back.
    [[gnu::always_inline]] float centre_term() const noexcept {
        const uint32_t back15 = (position_ + 17u) & 31u;
        return centre_ * rings_[back15 & 1u][back15 >> 1];
    }

    alignas(16) std::array<float, 16> even_{};
    alignas(16) std::array<std::array<float, 32>, 2> rings_{};
    float centre_;
    uint32_t position_ = 0;
};

// The 32-bit xorshift generator; users scale its state by 2^-32.
struct Noise {
    uint32_t state = 0;

    uint32_t next() noexcept {
        uint32_t s = state;
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        state = s;
        return s;
    }

    // The next state as a number in [0, 1).
    float next_unit() noexcept { return static_cast<float>(next()) * 2.3283064365386963e-10f; }
};

// The stateless hash of a step number that the tempo-locked random choices
// use (SplitMix64's multipliers with a per-use salt): a number in [0, 1)
// that is the same for the same step and salt on every pass and in every
// run.
inline double step_chance(int64_t step, uint64_t salt) noexcept {
    uint64_t h = static_cast<uint64_t>(step) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 31;
    return static_cast<double>(((h ^ salt) * 0xBF58476D1CE4E5B9ull) >> 40) * 0x1.0p-24;
}

// floor(x) as a whole number: 0 when x is not a number, saturated when huge.
inline int64_t floor_to_int(double x) noexcept {
    if (std::isnan(x)) return 0;
    const double f = std::floor(x);
    if (f >= 9.2233720368547758e18) return INT64_MAX;
    if (f <= -9.2233720368547758e18) return INT64_MIN;
    return static_cast<int64_t>(f);
}

// Truncation toward zero to an unsigned count: negative and NaN give 0,
// huge values saturate.
inline std::size_t to_count(double x) noexcept {
    if (!(x > 0.0)) return 0;
    if (x >= 1.8446744073709552e19) return SIZE_MAX;
    return static_cast<std::size_t>(x);
}

}  // namespace ks_devices::dsp
