#pragma once
// Exponential, logarithm and the functions the devices build from them,
// four values at a time, without library calls: above all the
// antiderivatives of the distortion's waveshapers. The anti-aliased shaper divides the difference
// of two antiderivative values by the difference of their inputs, so each value must be right to
// its last bits also where it is tiny: the formulas are evaluated in forms without cancellation (ln
// cosh u as log1p of cosh u - 1, short series near zero), with polynomial exp and log that the
// compiler keeps in vector registers.

#include <cmath>
#include <cstdint>
#include <cstring>

namespace ks_devices::vector_math {

using V4 = float __attribute__((vector_size(16)));
using V4i = int32_t __attribute__((vector_size(16)));

inline V4 splat(float v) noexcept {
    return V4{v, v, v, v};
}
inline V4 vabs(V4 x) noexcept {
    V4i bits;
    std::memcpy(&bits, &x, sizeof bits);
    bits &= 0x7fffffff;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}
inline V4 vmin(V4 a, V4 b) noexcept {
    return a < b ? a : b;
}
inline V4 vmax(V4 a, V4 b) noexcept {
    return a > b ? a : b;
}
// The sign of `s` on the magnitude of `m`.
inline V4 vcopysign(V4 m, V4 s) noexcept {
    V4i mb, sb;
    std::memcpy(&mb, &m, sizeof mb);
    std::memcpy(&sb, &s, sizeof sb);
    const V4i r = (mb & 0x7fffffff) | (sb & static_cast<int32_t>(0x80000000u));
    V4 out;
    std::memcpy(&out, &r, sizeof out);
    return out;
}

inline constexpr float LN2 = 0.693147182f;
inline constexpr float LN2_HI = 0.693145751953125f;
inline constexpr float LN2_LO = 1.428606765330187e-06f;

// e^a - 1 for 0 <= a <= 80.
inline V4 expm1_pos(V4 a) noexcept {
    const V4 nf = __builtin_convertvector(
        __builtin_convertvector(a * splat(1.44269504f) + splat(0.5f), V4i), V4);
    const V4 r = (a - nf * splat(LN2_HI)) - nf * splat(LN2_LO);  // |r| <= 0.347
    V4 p = splat(1.0f / 40320.0f);
    p = p * r + splat(1.0f / 5040.0f);
    p = p * r + splat(1.0f / 720.0f);
    p = p * r + splat(1.0f / 120.0f);
    p = p * r + splat(1.0f / 24.0f);
    p = p * r + splat(1.0f / 6.0f);
    p = p * r + splat(0.5f);
    const V4 em1 = r + r * r * p;  // e^r - 1
    const V4i bits = (__builtin_convertvector(nf, V4i) + 127) << 23;
    V4 scale;
    std::memcpy(&scale, &bits, sizeof scale);
    return scale * em1 + (scale - splat(1.0f));
}

// 2 atanh(s) = ln((1 + s) / (1 - s)) for |s| <= 1/3.
inline V4 two_atanh(V4 s) noexcept {
    const V4 s2 = s * s;
    V4 p = splat(1.0f / 13.0f);
    p = p * s2 + splat(1.0f / 11.0f);
    p = p * s2 + splat(1.0f / 9.0f);
    p = p * s2 + splat(1.0f / 7.0f);
    p = p * s2 + splat(1.0f / 5.0f);
    p = p * s2 + splat(1.0f / 3.0f);
    return splat(2.0f) * (s + s * s2 * p);
}

// ln(1 + y) for 0 <= y < 2^100.
inline V4 log1p_pos(V4 y) noexcept {
    // Small y: ln(1 + y) = 2 atanh(y / (2 + y)), exact to the last bits.
    const V4 small = two_atanh(y / (splat(2.0f) + y));
    // Larger y: 1 + y = 2^k m with m in [sqrt(1/2), sqrt(2)).
    const V4 z = splat(1.0f) + y;
    V4i zb;
    std::memcpy(&zb, &z, sizeof zb);
    V4i k = ((zb >> 23) & 0xff) - 127;
    V4i mb = (zb & 0x007fffff) | 0x3f800000;
    V4 m;
    std::memcpy(&m, &mb, sizeof m);
    const auto high = m > splat(1.41421356f);
    m = high ? m * splat(0.5f) : m;
    k = k + (high ? V4i{1, 1, 1, 1} : V4i{0, 0, 0, 0});
    const V4 kf = __builtin_convertvector(k, V4);
    const V4 large = kf * splat(LN2_HI) +
                     (kf * splat(LN2_LO) + two_atanh((m - splat(1.0f)) / (m + splat(1.0f))));
    return y <= splat(0.5f) ? small : large;
}

// e^x for -87 <= x <= 0.
inline V4 exp_neg(V4 x) noexcept {
    const V4 nf = __builtin_convertvector(
        __builtin_convertvector(x * splat(1.44269504f) - splat(0.5f), V4i), V4);
    const V4 r = (x - nf * splat(LN2_HI)) - nf * splat(LN2_LO);  // |r| <= 0.347
    V4 p = splat(1.0f / 5040.0f);
    p = p * r + splat(1.0f / 720.0f);
    p = p * r + splat(1.0f / 120.0f);
    p = p * r + splat(1.0f / 24.0f);
    p = p * r + splat(1.0f / 6.0f);
    p = p * r + splat(0.5f);
    p = p * r + splat(1.0f);
    p = p * r + splat(1.0f);
    const V4i bits = (__builtin_convertvector(nf, V4i) + 127) << 23;
    V4 scale;
    std::memcpy(&scale, &bits, sizeof scale);
    return scale * p;
}

// ln cosh u (a = |u|): its Taylor series below 0.5, where it is tiny;
// a - ln 2 + ln(1 + e^(-2a)) above, where nothing cancels.
inline V4 log_cosh(V4 a) noexcept {
    const V4 a2 = a * a;
    V4 p = splat(5461.0f / 6081075.0f);
    p = p * a2 - splat(691.0f / 467775.0f);
    p = p * a2 + splat(31.0f / 14175.0f);
    p = p * a2 - splat(17.0f / 2520.0f);
    p = p * a2 + splat(1.0f / 45.0f);
    p = p * a2 - splat(1.0f / 12.0f);
    p = p * a2 + splat(0.5f);
    const V4 near = a2 * p;
    const V4 e = exp_neg(splat(-2.0f) * vmin(a, splat(43.0f)));
    const V4 far = (a - splat(LN2_HI) - splat(LN2_LO)) + two_atanh(e / (splat(2.0f) + e));
    return a < splat(0.5f) ? near : far;
}

// tanh x = sign(x) m / (m + 2) with m = e^(2|x|) - 1: right to its last
// bits also near zero.
inline V4 tanh(V4 x) noexcept {
    const V4 m = expm1_pos(vmin(splat(2.0f) * vabs(x), splat(40.0f)));
    return vcopysign(m / (m + splat(2.0f)), x);
}
inline float tanh(float x) noexcept {
    return tanh(splat(x))[0];
}

// e^(-a) + a - 1 (a = |u|): a series near zero, a - m / (1 + m) beyond.
inline V4 fuzz_integral(V4 a) noexcept {
    V4 p = splat(1.0f / 40320.0f);
    p = p * -a + splat(1.0f / 5040.0f);
    p = p * -a + splat(1.0f / 720.0f);
    p = p * -a + splat(1.0f / 120.0f);
    p = p * -a + splat(1.0f / 24.0f);
    p = p * -a + splat(1.0f / 6.0f);
    p = p * -a + splat(0.5f);
    const V4 series = a * a * p;
    const V4 m = expm1_pos(vmin(a, splat(20.0f)));
    const V4 far = a - m / (splat(1.0f) + m);
    return a < splat(0.35f) ? series : (a > splat(20.0f) ? a - splat(1.0f) : far);
}

// a - ln(1 + a) (a = |u|): a series near zero, the difference beyond.
inline V4 tape_integral(V4 a) noexcept {
    // a^2 (1/2 - a/3 + a^2/4 - ...), to a^16.
    V4 p = splat(1.0f / 16.0f);
    for (int n = 15; n >= 2; --n) p = p * -a + splat(1.0f / static_cast<float>(n));
    const V4 series = a * a * p;
    const V4 far = a - log1p_pos(vmin(a, splat(1e30f)));
    return a < splat(0.35f) ? series : far;
}

}  // namespace ks_devices::vector_math
