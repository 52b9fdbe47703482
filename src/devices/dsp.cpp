/*
 * Turns filter settings into coefficients, clears delay lines, builds the two half-band tap tables
 * and runs the half-band filter over whole blocks. A block call copies the last 16 values of each
 * parity it needs out of the rings, lays the new input behind them in the caller's scratch, and
 * filters that straight run without any wrapping. It then moves the position on and writes the
 * newest 16 values back, so the next call, block or single, carries on from the same state. The
 * filter skips every odd tap but the centre, which works because both tables hold exact zeros
 * there.
 */
#include "devices/dsp.hpp"

#include <algorithm>
#include <numbers>

namespace ks_devices::dsp {

void Biquad::set(BiquadKind kind, float gain_db, float frequency, float q,
                 float sample_rate) noexcept {
    // Coefficients are worked out in double precision and stored as f32.
    const double ratio = std::clamp(static_cast<double>(frequency) / sample_rate, 0.00001, 0.49);
    // A NaN passes through clamp unchanged, since all its comparisons are false, so it is caught
    // here and becomes the lowest ratio.
    const double w = 2.0 * std::numbers::pi * (std::isnan(ratio) ? 0.00001 : ratio);
    const double s = std::sin(w);
    const double c = std::cos(w);
    const double alpha = s / (2.0 * std::max(static_cast<double>(q), 0.05));
    // This is the square root of the linear gain: Peak multiplies by it above and divides by it
    // below, which gives a * a at the centre. At +12 dB a is about 1.995 and the peak about 3.98.
    // At 0 dB a is 1, and for Peak and the shelves numerator and denominator become equal.
    const double a = std::pow(10.0, static_cast<double>(gain_db) / 40.0);
    const double sa = 2.0 * std::sqrt(a) * alpha;

    // These defaults are a pass-through, which is what a number outside the listed kinds ends up
    // with.
    double n0 = 1, n1 = 0, n2 = 0, d0 = 1, d1 = 0, d2 = 0;
    switch (kind) {
        case BiquadKind::LowPass:
            n0 = (1 - c) / 2, n1 = 1 - c, n2 = (1 - c) / 2;
            d0 = 1 + alpha, d1 = -2 * c, d2 = 1 - alpha;
            break;
        case BiquadKind::HighPass:
            n0 = (1 + c) / 2, n1 = -(1 + c), n2 = (1 + c) / 2;
            d0 = 1 + alpha, d1 = -2 * c, d2 = 1 - alpha;
            break;
        case BiquadKind::BandPass:
            n0 = alpha, n1 = 0, n2 = -alpha;
            d0 = 1 + alpha, d1 = -2 * c, d2 = 1 - alpha;
            break;
        case BiquadKind::Peak:
            n0 = 1 + alpha * a, n1 = -2 * c, n2 = 1 - alpha * a;
            d0 = 1 + alpha / a, d1 = -2 * c, d2 = 1 - alpha / a;
            break;
        case BiquadKind::LowShelf:
            n0 = a * ((a + 1) - (a - 1) * c + sa);
            n1 = 2 * a * ((a - 1) - (a + 1) * c);
            n2 = a * ((a + 1) - (a - 1) * c - sa);
            d0 = (a + 1) + (a - 1) * c + sa;
            d1 = -2 * ((a - 1) + (a + 1) * c);
            d2 = (a + 1) + (a - 1) * c - sa;
            break;
        case BiquadKind::HighShelf:
            n0 = a * ((a + 1) + (a - 1) * c + sa);
            n1 = -2 * a * ((a - 1) + (a + 1) * c);
            n2 = a * ((a + 1) + (a - 1) * c - sa);
            d0 = (a + 1) - (a - 1) * c + sa;
            d1 = 2 * ((a - 1) - (a + 1) * c);
            d2 = (a + 1) - (a - 1) * c - sa;
            break;
        case BiquadKind::Notch:
            n0 = 1, n1 = -2 * c, n2 = 1;
            d0 = 1 + alpha, d1 = -2 * c, d2 = 1 - alpha;
            break;
    }
    const float nb0 = static_cast<float>(n0 / d0);
    const float nb1 = static_cast<float>(n1 / d0);
    const float nb2 = static_cast<float>(n2 / d0);
    const float na1 = static_cast<float>(d1 / d0);
    const float na2 = static_cast<float>(d2 / d0);
    // All five are checked before any is stored, so the section never runs on a mix of old and new
    // coefficients. A NaN Q also ends here, because std::max hands it on into alpha.
    if (!std::isfinite(nb0) || !std::isfinite(nb1) || !std::isfinite(nb2) || !std::isfinite(na1) ||
        !std::isfinite(na2)) {
        // A gain that is not a number: the section passes its input.
        set_unity();
        return;
    }
    b0 = nb0, b1 = nb1, b2 = nb2, a1 = na1, a2 = na2;
}

// A length of 0 is raised to 1, so push and the modulo in read always have a cell to work with.
// make_unique zeroes the buffer, so a new line reads as silence.
DelayLine::DelayLine(std::size_t length)
    : buffer_(std::make_unique<float[]>(std::max<std::size_t>(length, 1))),
      size_(std::max<std::size_t>(length, 1)) {}

void DelayLine::clear() noexcept {
    std::fill_n(buffer_.get(), size_, 0.0f);
    position_ = 0;
}

// The parity ring of `parity` holds, at half index j (and j + 16), the
// value pushed at position 2j + parity. `newest` is the position of its
// newest value.
void HalfBand::history(uint32_t parity, uint32_t newest, float* out) const noexcept {
    const float* ring = rings_[parity].data();
    // The mask also covers a caller's position_ - 1 at position 0: the unsigned wrap gives 31,
    // hence j = 15. The run j + 1 ... j + 16 then ends at index 31, still inside the doubled ring.
    const uint32_t j = (newest & 31u) >> 1;
    for (uint32_t k = 0; k < 16; ++k) out[k] = ring[j + 1 + k];
}

void HalfBand::set_history(uint32_t parity, uint32_t newest, const float* values) noexcept {
    float* ring = rings_[parity].data();
    const uint32_t j = (newest & 31u) >> 1;
    for (uint32_t k = 0; k < 16; ++k) {
        // values[15], the newest, lands on j itself and values[0] just after it: with j = 3 they
        // go to 3 and 4. Both copies must be written, or a later run across the middle would read
        // stale values.
        const uint32_t at = (j + 1 + k) & 15u;
        ring[at] = values[k];
        ring[at + 16] = values[k];
    }
}

// Both arrays start with 16 values of history, so the new value i sits at 16 + i. The run for
// output i therefore ends on values[16 + i], and centre[i + 9] is seven values before the new one
// of its parity. The main loop makes four outputs side by side, and the tail handles the remaining
// n % 4.
void HalfBand::run_block(const float* values, const float* centre, float* out, std::size_t n,
                         std::size_t stride) const noexcept {
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        float acc[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        for (std::size_t k = 0; k < 16; ++k)
            for (std::size_t v = 0; v < 4; ++v) acc[v] += even_[k] * values[i + v + 1 + k];
        for (std::size_t v = 0; v < 4; ++v)
            out[(i + v) * stride] = centre_ * centre[i + v + 9] + acc[v];
    }
    for (; i < n; ++i) {
        float acc = 0.0f;
        for (std::size_t k = 0; k < 16; ++k) acc += even_[k] * values[i + 1 + k];
        out[i * stride] = centre_ * centre[i + 9] + acc;
    }
}

// All of u is copied into scratch before out is written, so the two may overlap, but scratch must
// stay apart from out.
void HalfBand::up_block(const float* u, float* out, std::size_t n, float* scratch) noexcept {
    if (n == 0) return;
    // The data values go to the parity of the next position, the zeros to
    // the other; the last up() left its newest data value one position back.
    const uint32_t data = (position_ + 1) & 1u;
    float* values = scratch;  // 16 of history, then the n new ones
    history(data, position_ - 1, values);
    // The doubling makes up for the zeros put between the samples, which halve the level through
    // taps that sum to 1.
    for (std::size_t i = 0; i < n; ++i) values[16 + i] = 2.0f * u[i];
    // y0: the even run over the data; y1: the centre tap times the data
    // value seven back (the zeros add nothing to either).
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        float acc[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        for (std::size_t k = 0; k < 16; ++k)
            for (std::size_t v = 0; v < 4; ++v) acc[v] += even_[k] * values[i + v + 1 + k];
        for (std::size_t v = 0; v < 4; ++v) {
            out[2 * (i + v)] = acc[v];
            out[2 * (i + v) + 1] = centre_ * values[i + v + 9];
        }
    }
    for (; i < n; ++i) {
        float acc = 0.0f;
        for (std::size_t k = 0; k < 16; ++k) acc += even_[k] * values[i + 1 + k];
        out[2 * i] = acc;
        out[2 * i + 1] = centre_ * values[i + 9];
    }
    // Sixteen pairs are one full turn of the 32 positions, so only n % 16 matters: n = 20 moves on
    // by 8, just as 40 & 31 does. The parity of position_ stays the same.
    position_ = (position_ + 2 * static_cast<uint32_t>(n % 16)) & 31u;
    // values + n is the last 16 of the 16 + n values. With n = 5 that is 11 old ones followed by
    // the 5 new ones, so short blocks keep their history.
    set_history(data, position_ - 1, values + n);
    const float zeros[16] = {};
    set_history(data ^ 1u, position_, zeros);
}

// The input is split into scratch before any output is written, so out may be the same buffer as
// in.
void HalfBand::down_block(const float* in, float* out, std::size_t n, float* scratch) noexcept {
    if (n == 0) return;
    // a (even inputs) lands on the parity of the next position, b on the other.
    const uint32_t pa = (position_ + 1) & 1u;
    float* a = scratch;           // 16 + n
    float* b = scratch + 16 + n;  // 16 + n
    history(pa, position_ - 1, a);
    history(pa ^ 1u, position_, b);
    for (std::size_t i = 0; i < n; ++i) {
        a[16 + i] = in[2 * i];
        b[16 + i] = in[2 * i + 1];
    }
    // Each output is taken after its b was pushed, so b feeds the even taps. The sample 15 back
    // then has the other parity, which is why a supplies the centre.
    run_block(b, a, out, n, 1);
    position_ = (position_ + 2 * static_cast<uint32_t>(n % 16)) & 31u;
    set_history(pa, position_ - 1, a + n);
    set_history(pa ^ 1u, position_, b + n);
}

namespace {

// A sinc with its cutoff at a quarter of the rate, under a Kaiser window. Tap i stands at offset n
// = i - 15: n = 0 gives 0.5, n = 1 about 0.318 and n = 3 about -0.106 before the window.
HalfBandTable make_kaiser() {
    // I0 as the series 1 + sum_{k=1..29} ((z/2)^k / k!)^2.
    const auto i0 = [](double z) {
        double sum = 1.0;
        double term = 1.0;
        for (int k = 1; k <= 29; ++k) {
            // term grows from (z/2)^(k-1)/(k-1)! to (z/2)^k/k!, so no factorial or power is
            // computed by itself.
            term *= (z / 2.0) / k;
            sum += term * term;
        }
        return sum;
    };
    constexpr double I0_OF_8 = 427.56411572180474;
    HalfBandTable taps{};
    for (std::size_t i = 0; i < HALFBAND_TAPS; ++i) {
        const int n = static_cast<int>(i) - 15;
        // sin(pi n / 2) is exactly 0 at even n other than 0.
        const double s = n == 0 ? 0.5
                         : n % 2 == 0
                             ? 0.0
                             : std::sin(std::numbers::pi * n / 2.0) / (std::numbers::pi * n);
        const double r = static_cast<double>(n) / 15.0;
        const double w = i0(8.0 * std::sqrt(std::max(0.0, 1.0 - r * r))) / I0_OF_8;
        taps[i] = static_cast<float>(s * w);
    }
    double sum = 0.0;
    for (float t : taps) sum += t;
    for (float& t : taps) t = static_cast<float>(t / sum);
    return taps;
}

// The same layout in single precision throughout. The sinc is 1 at the centre instead of 0.5, a
// factor that the division by the sum removes. Even offsets are set to 0 outright because a float
// sine of a multiple of pi would leave a small remainder.
HalfBandTable make_blackman() {
    constexpr float PI = std::numbers::pi_v<float>;
    HalfBandTable taps{};
    for (std::size_t i = 0; i < HALFBAND_TAPS; ++i) {
        const float g = static_cast<float>(static_cast<int>(i) - 15) * PI / 2.0f;
        const bool even_offset = (static_cast<int>(i) - 15) % 2 == 0;
        const float s = i == 15 ? 1.0f : even_offset ? 0.0f : std::sin(g) / g;
        const float fi = static_cast<float>(i);
        const float w = 0.42f - 0.5f * std::cos(2.0f * PI * fi / 30.0f) +
                        0.08f * std::cos(4.0f * PI * fi / 30.0f);
        taps[i] = s * w;
    }
    float sum = 0.0f;
    for (float t : taps) sum += t;
    for (float& t : taps) t /= sum;
    return taps;
}

}  // namespace

// HalfBand's constructor copies the taps it needs, so a filter keeps no reference to this table.
const HalfBandTable& halfband_kaiser() noexcept {
    static const HalfBandTable table = make_kaiser();
    return table;
}

const HalfBandTable& halfband_blackman() noexcept {
    static const HalfBandTable table = make_blackman();
    return table;
}

}  // namespace ks_devices::dsp
