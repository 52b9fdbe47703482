#pragma once
// Small numeric helpers the analysis shares: saturating conversions, a
// total order on doubles, and the cookbook Butterworth biquad.

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace ks_analysis::num {

// A double to an unsigned size, saturating: NaN and negatives give 0, values
// past the range give its maximum. Truncates toward zero.
inline std::size_t to_size(double x) {
    if (!(x > 0.0)) return 0;
    if (x >= 18446744073709551616.0) return std::numeric_limits<std::size_t>::max();
    return static_cast<std::size_t>(x);
}

// A double to a signed 64-bit integer, saturating; NaN gives 0. Truncates.
inline std::int64_t to_i64(double x) {
    if (std::isnan(x)) return 0;
    if (x >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    if (x <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(x);
}

// Rounds half away from zero, then converts as above.
inline std::size_t round_size(double x) { return to_size(std::round(x)); }
inline std::int64_t round_i64(double x) { return to_i64(std::round(x)); }

inline std::size_t sat_add(std::size_t a, std::size_t b) {
    std::size_t r;
    return __builtin_add_overflow(a, b, &r) ? std::numeric_limits<std::size_t>::max() : r;
}
inline std::size_t sat_mul(std::size_t a, std::size_t b) {
    std::size_t r;
    return __builtin_mul_overflow(a, b, &r) ? std::numeric_limits<std::size_t>::max() : r;
}

// The IEEE total order as an integer key: -NaN < -inf < ... < -0 < +0 < ...
// < +inf < +NaN.
inline std::int64_t total_key(double x) {
    const auto bits = std::bit_cast<std::int64_t>(x);
    return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}
inline bool total_less(double a, double b) { return total_key(a) < total_key(b); }

// sqrt(re^2 + im^2) of two floats, formed in double precision and rounded
// once: the correctly rounded hypot for finite inputs.
inline float magnitude(float re, float im) {
    const double r = re;
    const double i = im;
    return static_cast<float>(std::sqrt(r * r + i * i));
}

// A second-order Butterworth section (Q = 1/sqrt 2) of the audio cookbook,
// run in transposed direct form II in double precision; it takes and gives
// single-precision samples.
struct Biquad {
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double s1 = 0.0, s2 = 0.0;

    // `w0` in radians per sample.
    static Biquad low_pass(double w0) {
        const double c = std::cos(w0);
        const double alpha = std::sin(w0) / std::sqrt(2.0);
        const double a0 = 1.0 + alpha;
        Biquad q;
        q.b0 = (1.0 - c) / 2.0 / a0;
        q.b1 = (1.0 - c) / a0;
        q.b2 = q.b0;
        q.a1 = -2.0 * c / a0;
        q.a2 = (1.0 - alpha) / a0;
        return q;
    }
    static Biquad high_pass(double w0) {
        const double c = std::cos(w0);
        const double alpha = std::sin(w0) / std::sqrt(2.0);
        const double a0 = 1.0 + alpha;
        Biquad q;
        q.b0 = (1.0 + c) / 2.0 / a0;
        q.b1 = -(1.0 + c) / a0;
        q.b2 = q.b0;
        q.a1 = -2.0 * c / a0;
        q.a2 = (1.0 - alpha) / a0;
        return q;
    }

    double step(double x) {
        const double y = b0 * x + s1;
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y;
        return y;
    }
    float operator()(float x) { return static_cast<float>(step(x)); }
};

// Two Biquads side by side, one in each lane of a vector: the same operations
// in the same order as Biquad::step, so each lane gives exactly what its
// Biquad gives. Made from two Biquads (coefficients and states); store()
// hands the states back.
struct BiquadPair {
    using V2 = double __attribute__((vector_size(16)));
    using V2f = float __attribute__((vector_size(8)));

    V2 b0, b1, b2, a1, a2, s1, s2;

    BiquadPair(const Biquad& x, const Biquad& y)
        : b0{x.b0, y.b0},
          b1{x.b1, y.b1},
          b2{x.b2, y.b2},
          a1{x.a1, y.a1},
          a2{x.a2, y.a2},
          s1{x.s1, y.s1},
          s2{x.s2, y.s2} {}

    void store(Biquad& x, Biquad& y) const {
        x.s1 = s1[0];
        y.s1 = s1[1];
        x.s2 = s2[0];
        y.s2 = s2[1];
    }

    // Takes single-precision samples (widened) and gives the outputs rounded
    // to single precision (widened again).
    V2 operator()(V2 x) {
        const V2 y = b0 * x + s1;
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y;
        return __builtin_convertvector(__builtin_convertvector(y, V2f), V2);
    }
};

}  // namespace ks_analysis::num
