/*
 * Renders one sounding note to stereo floats, and several notes side by side while their steps
 * line up. A note begins in start(); from then on each sample passes through advance(), which
 * moves envelopes and glide and, on one sample in eight, has control() work out pitch, table
 * pointers, steps and filter coefficients. sources() turns these into three stereo sums (into
 * filter 1, into filter 2, past both), and filtered() or the ladder code turns the sums into
 * output. Runs stop at the next control step, because what control() sets must hold still over a
 * run. While the matrix has voice targets the voice reads its own modulated plan, and own_valid_
 * says which plan is in use.
 */
#include "engine/machines/sound/voice.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#include "devices/vector_math.hpp"

namespace ks_engine::machines::sound::voice {

namespace {

constexpr float TWO_PI = 2.0f * std::numbers::pi_v<float>;

float frac(float x) noexcept {
    const float f = x - std::floor(x);
    // A tiny negative x rounds up to exactly 1: -1e-9 minus its floor of -1 gives 1.0f. A phase
    // must stay below 1, so that case becomes 0, and so does a result that is not a number, since
    // the comparison is false for it.
    return f < 1.0f ? f : 0.0f;
}

// The polyBLEP residual of an edge at phase 0 for a step of dt.
float blep(float t, float dt) noexcept {
    // Just after the edge the residual rises from -1 at t = 0 to 0 at t = dt; just before the edge
    // it climbs from 0 to +1. Added to a wave that jumps from -1 to +1, both sides meet at 0 in
    // the middle of the jump. The two branches divide by dt, so it must be above 0.
    if (t < dt) {
        const float x = t / dt;
        return 2.0f * x - x * x - 1.0f;
    }
    if (t > 1.0f - dt) {
        const float x = (t - 1.0f) / dt;
        return x * x + 2.0f * x + 1.0f;
    }
    return 0.0f;
}

using V4 = float __attribute__((vector_size(16)));
using V4i = std::int32_t __attribute__((vector_size(16)));

inline V4 load4(const float* p) noexcept {
    V4 v;
    // The copy through memcpy asks for no alignment and breaks no aliasing rule, so p may point
    // anywhere in a float array that has four places left.
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void store4(float* p, V4 v) noexcept {
    std::memcpy(p, &v, sizeof v);
}
inline V4i load4i(const std::int32_t* p) noexcept {
    V4i v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void store4i(std::int32_t* p, V4i v) noexcept {
    std::memcpy(p, &v, sizeof v);
}
inline float lanes_sum(V4 v) noexcept {
    // The grouping of these additions is part of the result: float sums depend on their order, and
    // both the four-lane and the eight-lane code end here so that they round alike.
    return (v[0] + v[1]) + (v[2] + v[3]);
}

// The grain window 0.5 - 0.5 cos(2 pi x) for x in 0..1, as the square of
// cos(pi (x - 0.5)) by its Taylor polynomial (within 3e-7), four at a time.
inline V4 hann(V4 x) noexcept {
    const V4 a = std::numbers::pi_v<float> * (x - 0.5f);
    const V4 a2 = a * a;
    const V4 c =
        1.0f + a2 * (-0.5f + a2 * (1.0f / 24.0f + a2 * (-1.0f / 720.0f +
                                                        a2 * (1.0f / 40320.0f - a2 / 3628800.0f))));
    return c * c;
}


// Eight lanes at once where the processor has AVX2 (chosen once, at
// start-up): five to seven unison voices of an oscillator in one pass, the
// grains in two. Each lane computes what the four-lane code computes, with the same
// operations in the same order and no fused multiply-adds, and the sums
// over lanes are added up in the four-lane code's order: the samples are the
// same to the bit.
const bool WIDE = [] {
    // Fills in the processor data that __builtin_cpu_supports() reads. Functions marked for avx2
    // may run only behind a test of WIDE, because a processor without those instructions stops at
    // the first one.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();

using V8 = float __attribute__((vector_size(32)));
using V8i = std::int32_t __attribute__((vector_size(32)));

[[gnu::target("avx2")]] inline V8 load8(const float* p) noexcept {
    V8 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
[[gnu::target("avx2")]] inline void store8(float* p, V8 v) noexcept {
    std::memcpy(p, &v, sizeof v);
}
[[gnu::target("avx2")]] inline V8i load8i(const std::int32_t* p) noexcept {
    V8i v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
[[gnu::target("avx2")]] inline void store8i(std::int32_t* p, V8i v) noexcept {
    std::memcpy(p, &v, sizeof v);
}
[[gnu::target("avx2")]] inline V4 low4(V8 v) noexcept {
    return V4{v[0], v[1], v[2], v[3]};
}
[[gnu::target("avx2")]] inline V4 high4(V8 v) noexcept {
    return V4{v[4], v[5], v[6], v[7]};
}
[[gnu::target("avx2")]] inline V8 from_m256(__m256 m) noexcept {
    V8 v;
    std::memcpy(&v, &m, sizeof v);
    return v;
}

// The eight lanes of v, taken from the register rather than through
// memory.
struct Lanes8 {
    std::int32_t at[8];
};
[[gnu::target("avx2")]] inline Lanes8 lanes_of(V8i v) noexcept {
    __m256i m;
    std::memcpy(&m, &v, sizeof m);
    const __m128i lo = _mm256_castsi256_si128(m), hi = _mm256_extracti128_si256(m, 1);
    // Each 64-bit word holds two lanes, the lower-numbered one in its low half: q0 carries lanes 0
    // and 1, q3 lanes 6 and 7.
    const auto q0 = static_cast<std::uint64_t>(_mm_cvtsi128_si64(lo));
    const auto q1 = static_cast<std::uint64_t>(_mm_extract_epi64(lo, 1));
    const auto q2 = static_cast<std::uint64_t>(_mm_cvtsi128_si64(hi));
    const auto q3 = static_cast<std::uint64_t>(_mm_extract_epi64(hi, 1));
    const auto low = [](std::uint64_t q) { return static_cast<std::int32_t>(q & 0xffffffffu); };
    const auto high = [](std::uint64_t q) { return static_cast<std::int32_t>(q >> 32); };
    return {{low(q0), high(q0), low(q1), high(q1), low(q2), high(q2), low(q3), high(q3)}};
}

// base[at[q]] and base[at[q] + 1] for the eight lanes q, as two vectors.
[[gnu::target("avx2")]] inline void load_pairs(const float* base, const std::int32_t* at, V8& first,
                                               V8& second) noexcept {
    // One 64-bit load fetches base[i] and base[i + 1] together, into the low or the high half of
    // v. Both places must exist for all eight indices, those of unused lanes included.
    const auto pair = [base](__m128 v, std::int32_t i, bool high) {
        const auto* p = reinterpret_cast<const __m64*>(base + i);
        return high ? _mm_loadh_pi(v, p) : _mm_loadl_pi(v, p);
    };
    const __m128 z = _mm_setzero_ps();
    const __m128 p0 = pair(pair(z, at[0], false), at[1], true);
    const __m128 p1 = pair(pair(z, at[2], false), at[3], true);
    const __m128 p2 = pair(pair(z, at[4], false), at[5], true);
    const __m128 p3 = pair(pair(z, at[6], false), at[7], true);
    // p0 holds first, second, first, second for lanes 0 and 1. The mask 0x88 picks places 0 and 2
    // of each operand, the firsts, and 0xdd picks places 1 and 3, the seconds.
    const __m128 f0 = _mm_shuffle_ps(p0, p1, 0x88), s0 = _mm_shuffle_ps(p0, p1, 0xdd);
    const __m128 f1 = _mm_shuffle_ps(p2, p3, 0x88), s1 = _mm_shuffle_ps(p2, p3, 0xdd);
    first = from_m256(_mm256_insertf128_ps(_mm256_castps128_ps256(f0), f1, 1));
    second = from_m256(_mm256_insertf128_ps(_mm256_castps128_ps256(s0), s1, 1));
}

// Eight rows of eight floats turned into eight columns.
[[gnu::target("avx2")]] inline void transpose8(const __m256 (&r)[8], V8 (&c)[8]) noexcept {
    // Three rounds: interleave neighbouring rows, join the pairs into fours, then join the 128-bit
    // halves. Columns 0 to 3 come from the low halves (0x20) and 4 to 7 from the high halves
    // (0x31), because the first two rounds work within each half by itself. In the end c[k] holds
    // r[0][k] to r[7][k].
    const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
    const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
    const __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
    const __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
    const __m256 u0 = _mm256_shuffle_ps(t0, t2, 0x44), u1 = _mm256_shuffle_ps(t0, t2, 0xee);
    const __m256 u2 = _mm256_shuffle_ps(t1, t3, 0x44), u3 = _mm256_shuffle_ps(t1, t3, 0xee);
    const __m256 u4 = _mm256_shuffle_ps(t4, t6, 0x44), u5 = _mm256_shuffle_ps(t4, t6, 0xee);
    const __m256 u6 = _mm256_shuffle_ps(t5, t7, 0x44), u7 = _mm256_shuffle_ps(t5, t7, 0xee);
    c[0] = from_m256(_mm256_permute2f128_ps(u0, u4, 0x20));
    c[1] = from_m256(_mm256_permute2f128_ps(u1, u5, 0x20));
    c[2] = from_m256(_mm256_permute2f128_ps(u2, u6, 0x20));
    c[3] = from_m256(_mm256_permute2f128_ps(u3, u7, 0x20));
    c[4] = from_m256(_mm256_permute2f128_ps(u0, u4, 0x31));
    c[5] = from_m256(_mm256_permute2f128_ps(u1, u5, 0x31));
    c[6] = from_m256(_mm256_permute2f128_ps(u2, u6, 0x31));
    c[7] = from_m256(_mm256_permute2f128_ps(u3, u7, 0x31));
}

// a's lanes, then b's.
[[gnu::target("avx2")]] inline V8 both(V4 a, V4 b) noexcept {
    return V8{a[0], a[1], a[2], a[3], b[0], b[1], b[2], b[3]};
}

// ks_devices::vector_math::tanh() eight at a time, with the same operations
// in the same order.
[[gnu::target("avx2")]] inline V8 tanh8(V8 x) noexcept {
    namespace vm = ks_devices::vector_math;
    V8i xb;
    std::memcpy(&xb, &x, sizeof xb);
    V8 ax;
    // The sign bit is masked off here and put back at the end, so the work in between sees only
    // values from 0 up and tanh(-x) is exactly -tanh(x).
    const V8i ab = xb & 0x7fffffff;
    std::memcpy(&ax, &ab, sizeof ax);
    V8 a = (V8{} + 2.0f) * ax;
    // The result is computed as (e^a - 1) / (e^a + 1) with a = 2|x|. Above 40 that rounds to 1,
    // and the cap keeps the power of two built below in range: 40 gives an exponent of 58.
    // Something that is not a number fails the comparison and also counts as 40.
    a = a < 40.0f ? a : V8{} + 40.0f;
    // e^a - 1
    const V8 nf = __builtin_convertvector(__builtin_convertvector(a * 1.44269504f + 0.5f, V8i), V8);
    // Takes nf whole multiples of ln 2 out of a, in two parts so that the small remainder keeps
    // its precision. For x = 1, a is 2, nf is 3 and r is about -0.079.
    const V8 r = (a - nf * vm::LN2_HI) - nf * vm::LN2_LO;
    V8 p = V8{} + 1.0f / 40320.0f;
    p = p * r + 1.0f / 5040.0f;
    p = p * r + 1.0f / 720.0f;
    p = p * r + 1.0f / 120.0f;
    p = p * r + 1.0f / 24.0f;
    p = p * r + 1.0f / 6.0f;
    p = p * r + 0.5f;
    // e^r - 1 is kept without its 1, so a small x does not lose its digits to it.
    const V8 em1 = r + r * r * p;
    // Builds 2^nf directly in the exponent bits of a float. With nf = 3 the scale is 8, m = 8 x
    // -0.0764 + 7 = 6.389, and m / (m + 2) = 0.7616, which is tanh(1).
    const V8i bits = (__builtin_convertvector(nf, V8i) + 127) << 23;
    V8 scale;
    std::memcpy(&scale, &bits, sizeof scale);
    const V8 m = scale * em1 + (scale - 1.0f);
    const V8 q = m / (m + 2.0f);
    V8i qb;
    std::memcpy(&qb, &q, sizeof qb);
    const V8i out = (qb & 0x7fffffff) | (xb & static_cast<std::int32_t>(0x80000000u));
    V8 y;
    std::memcpy(&y, &out, sizeof y);
    return y;
}

// hann() eight at a time.
[[gnu::target("avx2")]] inline V8 hann8(V8 x) noexcept {
    const V8 a = std::numbers::pi_v<float> * (x - 0.5f);
    const V8 a2 = a * a;
    const V8 c =
        1.0f + a2 * (-0.5f + a2 * (1.0f / 24.0f + a2 * (-1.0f / 720.0f +
                                                        a2 * (1.0f / 40320.0f - a2 / 3628800.0f))));
    return c * c;
}

// sample::catmull_rom() eight at a time.
[[gnu::target("avx2")]] inline V8 catmull_rom8(V8 t, V8 xm1, V8 x0, V8 x1, V8 x2) noexcept {
    // The curve passes through x0 at t = 0 and x1 at t = 1; the outer points only shape its slope.
    // The terms stand in the order of the four-lane code and must stay so for equal rounding.
    return x0 + 0.5f * t *
                    ((x1 - xm1) + t * ((2.0f * xm1 - 5.0f * x0 + 4.0f * x1 - x2) +
                                       t * (3.0f * (x0 - x1) + x2 - xm1)));
}

// Voice::unison_block() for five to seven unison voices in one pass of
// eight lanes, over `n` samples: each sample's stereo sums into left[i] and
// right[i]; returns the last sample's mono sum. A table run is at least two
// samples long and `last` + 1 lies within it.
[[gnu::target("avx2")]] float unison_wide(const OscPlan& osc, const float* ta, const float* tb,
                                          float blend, float length_f, std::int32_t last_i,
                                          float inc, float* phases, std::size_t n, float* left,
                                          float* right) noexcept {
    const V8 zero = {};
    const V8 one = zero + 1.0f;
    const V8 length = zero + length_f;
    // One less than the index of the run's closing sample, so that the pair read at j and j + 1
    // stays inside the run.
    const V8i last = V8i{} + last_i;
    const V8i lane = {0, 1, 2, 3, 4, 5, 6, 7};
    const auto count = static_cast<std::int32_t>(osc.unison);
    // Each unison voice has its own step, the note's increment times its detune ratio. Eight
    // places are read from detune, the gains and the phases whatever the unison count is.
    const V8 step = load8(osc.detune.data()) * inc;
    const V8 gain_left = load8(osc.gain_left.data());
    const V8 gain_right = load8(osc.gain_right.data());
    V8 x = load8(phases);
    V8 s = zero;
    for (std::size_t i = 0; i < n; ++i) {
        x = x + step;
        // One subtraction is enough as long as a voice's step stays below 1 cycle a sample.
        x = x >= one ? x - one : x;
        V8 pos = x * length;
        pos = pos >= zero ? pos : zero;  // (not a number counts as 0)
        pos = pos > length ? length : pos;
        V8i j = __builtin_convertvector(pos, V8i);
        // A phase that rounds up to the full length would give an index one too high. In a run of
        // 5 samples length is 4 and last is 3: pos = 4 becomes j = 3 with f = 1, which reads
        // exactly sample 4.
        j = j > last ? last : j;
        const V8 f = pos - __builtin_convertvector(j, V8);
        const Lanes8 at = lanes_of(j);
        V8 a0, a1;
        load_pairs(ta, at.at, a0, a1);
        s = a0 + (a1 - a0) * f;
        if (tb != nullptr) {
            V8 b0, b1;
            load_pairs(tb, at.at, b0, b1);
            s = s + blend * ((b0 + (b1 - b0) * f) - s);
        }
        // Lanes past the unison count still read the table; here their value becomes 0, which the
        // mono sum relies on because it applies no gains.
        s = lane < count ? s : zero;
        const V8 pl = gain_left * s;
        const V8 pr = gain_right * s;
        // Adds lanes 0 to 3 and then 4 to 7 onto a zero vector, just as the two passes of
        // unison_block() do. The zero start counts too: it turns a sum of -0 into +0.
        const V4 vl = (V4{} + low4(pl)) + high4(pl);
        const V4 vr = (V4{} + low4(pr)) + high4(pr);
        left[i] = lanes_sum(vl);
        right[i] = lanes_sum(vr);
    }
    // The phases live in the register for the whole run and are written back once, so the caller's
    // array is out of date until here.
    store8(phases, x);
    // Only the last sample's mono sum is kept.
    const V4 vs = (V4{} + low4(s)) + high4(s);
    return lanes_sum(vs);
}

// The grains' arrays, as Voice::grains_frame() keeps them.
struct GrainLanes {
    // These point into the voice's own Grains arrays, so grains_wide() moves the grains on in
    // place. The const ones are set when a grain starts and stay unchanged while it moves.
    std::int32_t* frame;
    const std::int32_t* step_frames;
    std::int32_t* age;
    const std::int32_t* length;
    float* fraction;
    const float* step_fraction;
    const float* inverse_length;
};

// Voice::grains_frame()'s sum in two passes of eight grains.
[[gnu::target("avx2")]] effects::Stereo grains_wide(const GrainLanes& gs, const float* d,
                                                    std::int32_t n) noexcept {
    const V8i nv = V8i{} + n;
    const V8i zero_i = {};
    const V8i one_i = zero_i + 1;
    const V8 zero = {};
    V4 sum_l = {}, sum_r = {};
    for (std::size_t g0 = 0; g0 < MAX_GRAINS; g0 += 8) {
        const V8i age = load8i(&gs.age[g0]);
        const V8i busy = age < load8i(&gs.length[g0]);
        __m256 busy_m;
        std::memcpy(&busy_m, &busy, sizeof busy_m);
        const int sounding = _mm256_movemask_ps(busy_m);
        // With no grain of this group sounding there is nothing to add or to move on, so the state
        // stays untouched.
        if (sounding == 0) continue;
        // Idle lanes take frame 0, so the arithmetic below works on a valid index whatever an
        // ended grain left behind.
        const V8i i0 = busy ? load8i(&gs.frame[g0]) : zero_i;
        const Lanes8 where = lanes_of(i0);
        // Each grain's four frames, left and right, as a row of eight: read
        // at once where all eight lie in order, else frame by frame,
        // wrapping at the sample's ends. A silent grain reads zeros.
        const V8i inside = (i0 >= one_i) & (i0 <= nv - 3);
        __m256 inside_m;
        std::memcpy(&inside_m, &inside, sizeof inside_m);
        __m256 rows[8];
        if (sounding == 0xff && _mm256_movemask_ps(inside_m) == 0xff) {
#pragma GCC unroll 8
            for (int q = 0; q < 8; ++q)
                rows[q] = _mm256_loadu_ps(d + 2 * static_cast<std::ptrdiff_t>(where.at[q] - 1));
        } else {
            alignas(32) float row[8][8];
            for (int q = 0; q < 8; ++q) {
                const std::int32_t at = where.at[q];
                if ((sounding & (1 << q)) == 0) {
                    std::memset(row[q], 0, sizeof row[q]);
                    continue;
                }
                // Each neighbour wraps by one step of n. That is enough because at lies within 0
                // to n - 1 and other_sources() comes here only with at least two frames.
                std::int32_t im1 = at - 1;
                if (im1 < 0) im1 += n;
                std::int32_t i1 = at + 1;
                if (i1 >= n) i1 -= n;
                std::int32_t i2 = i1 + 1;
                if (i2 >= n) i2 -= n;
                std::memcpy(row[q], d + 2 * static_cast<std::ptrdiff_t>(im1), 2 * sizeof(float));
                std::memcpy(row[q] + 2, d + 2 * static_cast<std::ptrdiff_t>(at), 2 * sizeof(float));
                std::memcpy(row[q] + 4, d + 2 * static_cast<std::ptrdiff_t>(i1), 2 * sizeof(float));
                std::memcpy(row[q] + 6, d + 2 * static_cast<std::ptrdiff_t>(i2), 2 * sizeof(float));
            }
#pragma GCC unroll 8
            for (int q = 0; q < 8; ++q) rows[q] = _mm256_load_ps(row[q]);
        }
        V8 c[8];
        // The rows hold left and right in turn, so after the transposition the even columns are
        // the four left points of all grains and the odd columns the right ones.
        transpose8(rows, c);
        const V8 t = load8(&gs.fraction[g0]);
        const V8 w = hann8(__builtin_convertvector(age, V8) * load8(&gs.inverse_length[g0]));
        const V8 sl = catmull_rom8(t, c[0], c[2], c[4], c[6]);
        const V8 sr = catmull_rom8(t, c[1], c[3], c[5], c[7]);
        const V8 pl = busy ? w * sl : zero;
        const V8 pr = busy ? w * sr : zero;
        // Low left, low right, high left, high right: per channel this is the order in which the
        // four-lane loop adds its groups.
        sum_l += low4(pl);
        sum_r += low4(pr);
        sum_l += high4(pl);
        sum_r += high4(pr);
        V8 f = t + load8(&gs.step_fraction[g0]);
        const V8i carry = f >= 1.0f;
        f = carry ? f - 1.0f : f;
        // Frame and step are both below n, so with the carry next is at most 2n - 1, and a single
        // subtraction brings it back inside. A frame of 98 with a step of 3 in 100 frames goes on
        // at 1.
        V8i next = i0 + load8i(&gs.step_frames[g0]) - carry;  // (true is -1)
        next = next >= nv ? next - nv : next;
        // Idle lanes get their stored values back, since i0 was replaced by 0 for them; their age
        // does not move either.
        store8i(&gs.frame[g0], busy ? next : load8i(&gs.frame[g0]));
        store8(&gs.fraction[g0], busy ? f : t);
        store8i(&gs.age[g0], age + (busy ? one_i : zero_i));
    }
    return {lanes_sum(sum_l), lanes_sum(sum_r)};
}

}  // namespace

// Adds a stereo value into the accumulators its route names.
struct Voice::Bus {
    effects::Stereo f1, f2, dry;
    bool parallel = false;

    void add(std::uint8_t route, float l, float r) noexcept {
        switch (route) {
            case 0:
                f1.left += l, f1.right += r;
                break;
            case 1:
                f2.left += l, f2.right += r;
                break;
            case 2:
                // In series filter 2 receives filter 1's output anyway, so the F1+F2 route feeds
                // filter 1 alone; added to both, the source would enter filter 2 a second time.
                f1.left += l, f1.right += r;
                if (parallel) f2.left += l, f2.right += r;
                break;
            default:
                dry.left += l, dry.right += r;
                break;
        }
    }
};

Voice::Voice(std::uint32_t number) : number_(number) {
    reset();
}

void Voice::reset() noexcept {
    for (auto& s : filter_state_) s.clear();
    filter_coeffs_ = {};
    // Drops the voice's own plan: until a control step builds another, the shared plan.voice is
    // read.
    own_valid_ = false;
    own_stamp_ = 0;
    own_last_ = 0;
    slot_out_ = {};
    env_ = {};
    // Gives voices different random streams that repeat after every reset. Voice 0 gets 1; voice 1
    // gets 0 - 1640531535, which wraps to 2654435761 in unsigned arithmetic. The four LFOs mix
    // their number into the same value, so they differ from one another too.
    const std::uint32_t x = (number_ == 0 ? 1u : 0u) - number_ * 1640531535u;
    rng_ = nonzero_seed(x);
    for (std::uint32_t k = 1; k <= 4; ++k) lfo_[k - 1] = modulation::Lfo((x ^ k) * 747796405u);
    increment_ = {};
    level_ = {};
    table_ = {};
    phase_ = {};
    out_ = {};
    sample_pos_ = 0.0;
    sample_step_ = 1.0;
    grains_ = {};
    // A full clock makes the first grain start on the first sample instead of one grain period
    // later.
    grain_clock_ = 1.0f;
    noise_lp_ = {};
    noise_mem_ = {};
    noise_coef_ = 0.0f;
    sub_phase_ = 0.0f;
    sub_increment_ = 0.0f;
    note_ = target_ = 60.0f;
    velocity_gain_ = velocity_ = 1.0f;
    accent_ = random_ = 0.0f;
    control_counter_ = 0;
    note_byte_ = 60;
    mpe_channel_ = 0;
}

void Voice::start(const SoundPlan& plan, std::span<const modulation::Lfo, 4> machine_lfos,
                  const SoundAssets& assets, float note, bool glide, float from_note,
                  float velocity_gain, float velocity, float accent,
                  std::uint8_t mpe_channel) noexcept {
    target_ = note;
    // With a glide the pitch sets out from from_note and advance() carries it to target_; without
    // one both are equal from the first sample.
    note_ = glide ? from_note : note;
    note_byte_ = static_cast<std::uint8_t>(std::clamp(std::round(note), 0.0f, 127.0f));
    velocity_gain_ = velocity_gain;
    velocity_ = velocity;
    accent_ = accent;
    mpe_channel_ = static_cast<std::uint8_t>(mpe_channel & 15);
    // Drawn once a note and held for its length, as modulation source 13.
    random_ = random_unit() * 2.0f - 1.0f;
    const VoicePlan& p = plan.voice;
    // This has to be read before the envelopes are triggered further down, since it asks whether
    // the voice was still heard from its previous note.
    if (env_[0].level < 0.01f) {
        // A silent voice starts clean; one taken over while it still sounds
        // keeps its phases and filter memories.
        for (int o = 0; o < 2; ++o)
            for (float& ph : phase_[o])
                ph = frac(p.osc[o].phase + p.osc[o].phase_random * random_unit());
        for (auto& s : filter_state_) s.clear();
    }
    if (assets.sample != nullptr)
        sample_pos_ = static_cast<double>(assets.sample->frames()) * p.c_start;
    // Grains are dropped even when the voice is taken over, and the full clock starts a new one on
    // the first sample.
    grains_ = {};
    grain_clock_ = 1.0f;
    for (auto& e : env_) e.trigger();
    for (std::size_t k = 0; k < 4; ++k) lfo_[k].restart(p.lfo[k], machine_lfos[k]);
    // Forces a control step on the note's first sample. Without it the sources could play up to
    // seven samples with the increments, tables and coefficients of the previous note.
    control_counter_ = 0;
}

void Voice::release() noexcept {
    // Only the envelopes hear of the release. Phases, filters, grains and glide run on, and
    // rendering goes on for as long as active() holds.
    for (auto& e : env_) e.release();
}

void Voice::retarget(float note) noexcept {
    // Leaves note_ where it is, so the pitch slides there by the plan's glide coefficient (at 1 it
    // arrives with the next sample), and does not trigger the envelopes again. The note byte
    // changes at once, so the note pressure read is that of the new key.
    target_ = note;
    note_byte_ = static_cast<std::uint8_t>(std::clamp(std::round(note), 0.0f, 127.0f));
}

float Voice::unison_run(const OscPlan& osc, const TableRead& t, float inc, float* phases,
                        std::size_t n, float* left, float* right) const noexcept {
    // Up to four unison voices fit one pass of the four-lane code, so the wide code is used from
    // five on. Either way left and right are overwritten, not added to, and the return value is
    // the mono sum of the last sample alone, which FM reads.
    if (WIDE && osc.unison > 4)
        return unison_wide(osc, t.a, t.b, t.blend, t.length, static_cast<std::int32_t>(t.last),
                           inc, phases, n, left, right);
    float sum = 0.0f;
    for (std::size_t i = 0; i < n; ++i) unison_block(osc, t, inc, phases, left[i], right[i], sum);
    return sum;
}

// The unison voices of an oscillator without a warp, four at a time: each
// phase moves on, reads the table, and adds to the stereo and mono sums.
// The same arithmetic as voice by voice.
void Voice::unison_block(const OscPlan& osc, const TableRead& t, float inc, float* phases, float& l,
                         float& r, float& sum) const noexcept {
    const V4 length = {t.length, t.length, t.length, t.length};
    const V4i last = {static_cast<std::int32_t>(t.last), static_cast<std::int32_t>(t.last),
                      static_cast<std::int32_t>(t.last), static_cast<std::int32_t>(t.last)};
    const V4 one = {1.0f, 1.0f, 1.0f, 1.0f};
    const V4 zero = {0.0f, 0.0f, 0.0f, 0.0f};
    V4 vl = zero, vr = zero, vs = zero;
    // A count of 5 to 7 takes two passes and touches all eight places of the arrays, which is why
    // phases needs room past the unison count.
    for (std::size_t k = 0; k < osc.unison; k += 4) {
        V4 x = load4(phases + k) + load4(osc.detune.data() + k) * inc;
        x = x >= one ? x - one : x;
        store4(phases + k, x);
        V4 pos = x * length;
        pos = pos >= zero ? pos : zero;  // (not a number counts as 0)
        pos = pos > length ? length : pos;
        V4i j = __builtin_convertvector(pos, V4i);
        // pos can equal the full length; the index then steps back by one and f becomes 1, so the
        // pair read still ends on the run's closing sample.
        j = j > last ? last : j;
        const V4 f = pos - __builtin_convertvector(j, V4);
        std::int32_t at[4];
        std::memcpy(at, &j, sizeof at);
        alignas(16) float a0[4], a1[4];
        for (int q = 0; q < 4; ++q) {
            a0[q] = t.a[at[q]];
            a1[q] = t.a[at[q] + 1];
        }
        V4 s = load4(a0) + (load4(a1) - load4(a0)) * f;
        if (t.b != nullptr) {
            alignas(16) float b0[4], b1[4];
            for (int q = 0; q < 4; ++q) {
                b0[q] = t.b[at[q]];
                b1[q] = t.b[at[q] + 1];
            }
            s = s + t.blend * ((load4(b0) + (load4(b1) - load4(b0)) * f) - s);
        }
        // Places past the unison count carry gain 0; the mono sum leaves them out.
        const std::size_t left_over = osc.unison - k;
        // With 5 unison voices the second pass starts at k = 4 and has 1 left over: lane 0 counts
        // and lanes 1 to 3 become 0.
        if (left_over < 4) {
            const V4i lane = {0, 1, 2, 3};
            const std::int32_t n = static_cast<std::int32_t>(left_over);
            s = lane < V4i{n, n, n, n} ? s : zero;
        }
        vl += load4(osc.gain_left.data() + k) * s;
        vr += load4(osc.gain_right.data() + k) * s;
        vs += s;
    }
    l = lanes_sum(vl);
    r = lanes_sum(vr);
    sum = lanes_sum(vs);
}

std::size_t Voice::busy_grains() const noexcept {
    std::size_t n = 0;
    // A grain sounds while its age is below its length. The same test picks a free slot for a new
    // grain in other_sources().
    for (std::size_t g = 0; g < MAX_GRAINS; ++g)
        n += grains_.age[g] < grains_.length[g] ? 1 : 0;
    return n;
}

inline float Voice::read_table(const TableRead& t, float phase) const noexcept {
    float x = phase * t.length;
    // Written as a negation so that it also catches a phase that is not a number. Warped phases
    // come through here, and converting a negative or undefined value to an unsigned index would
    // be undefined behaviour.
    if (!(x >= 0.0f)) x = 0.0f;
    if (x > t.length) x = t.length;
    std::uint32_t j = static_cast<std::uint32_t>(x);
    if (j > t.last) j = t.last;
    const float f = x - static_cast<float>(j);
    const float a = t.a[j] + (t.a[j + 1] - t.a[j]) * f;
    if (t.b == nullptr) return a;
    const float b = t.b[j] + (t.b[j + 1] - t.b[j]) * f;
    return a + t.blend * (b - a);
}

effects::Stereo Voice::grains_frame(std::span<const float> data) noexcept {
    Grains& gs = grains_;
    const std::size_t frames = data.size() / 2;
    const auto n = static_cast<std::int32_t>(frames);
    if (gs.sample_frames != frames) {
        // Another sample: every position into it again.
        for (std::size_t g = 0; g < MAX_GRAINS; ++g) {
            // The wraps further down subtract the length once, so both the frame and the step have
            // to be below it. After a change to a sample of 30000 frames, a grain at frame 50000
            // goes on at 20000. The caller ensures at least two frames, so the remainder never
            // divides by 0.
            gs.frame[g] = gs.frame[g] % n;
            gs.step_frames[g] = gs.step_frames[g] % n;
        }
        gs.sample_frames = frames;
    }
    const float* d = data.data();
    if (WIDE) {
        const GrainLanes lanes{
            gs.frame.data(),    gs.step_frames.data(),   gs.age.data(),           gs.length.data(),
            gs.fraction.data(), gs.step_fraction.data(), gs.inverse_length.data()};
        return grains_wide(lanes, d, n);
    }
    const V4i nv = {n, n, n, n};
    const V4i zero_i = {0, 0, 0, 0};
    const V4i one_i = {1, 1, 1, 1};
    const V4 zero = {0.0f, 0.0f, 0.0f, 0.0f};
    V4 sum_l = zero, sum_r = zero;
    for (std::size_t g0 = 0; g0 < MAX_GRAINS; g0 += 4) {
        const V4i age = load4i(&gs.age[g0]);
        const V4i busy = age < load4i(&gs.length[g0]);
        // Ended or unused grains cost nothing here: a group of four that is silent throughout is
        // passed over whole.
        if (!(busy[0] | busy[1] | busy[2] | busy[3])) continue;
        // The four points of each lane's read, wrapping at the sample's ends.
        const V4i i0 = busy ? load4i(&gs.frame[g0]) : zero_i;
        V4i im1 = i0 - 1;
        im1 = im1 < zero_i ? im1 + nv : im1;
        V4i i1 = i0 + 1;
        i1 = i1 >= nv ? i1 - nv : i1;
        V4i i2 = i1 + 1;
        i2 = i2 >= nv ? i2 - nv : i2;
        V4 left[4], right[4];
        const V4i points[4] = {im1, i0, i1, i2};
        for (int k = 0; k < 4; ++k) {
            alignas(16) float lo[4], hi[4];
            // The data is interleaved, so two floats from 2 x frame are that frame's left and
            // right. Two lanes fill each half, and the shuffles below part the four lefts from the
            // four rights.
            std::memcpy(lo, d + 2 * points[k][0], 2 * sizeof(float));
            std::memcpy(lo + 2, d + 2 * points[k][1], 2 * sizeof(float));
            std::memcpy(hi, d + 2 * points[k][2], 2 * sizeof(float));
            std::memcpy(hi + 2, d + 2 * points[k][3], 2 * sizeof(float));
            const V4 a = load4(lo), b = load4(hi);
            left[k] = __builtin_shuffle(a, b, V4i{0, 2, 4, 6});
            right[k] = __builtin_shuffle(a, b, V4i{1, 3, 5, 7});
        }
        const V4 t = load4(&gs.fraction[g0]);
        const V4 w = hann(__builtin_convertvector(age, V4) * load4(&gs.inverse_length[g0]));
        const V4 sl = sample::catmull_rom(t, left[0], left[1], left[2], left[3]);
        const V4 sr = sample::catmull_rom(t, right[0], right[1], right[2], right[3]);
        sum_l += busy ? w * sl : zero;
        sum_r += busy ? w * sr : zero;
        // Each sounding grain moves on by its step and ages by one.
        V4 f = t + load4(&gs.step_fraction[g0]);
        // A true comparison is -1 in every bit, so subtracting the carry adds one whole frame
        // where the fraction ran over.
        const V4i carry = f >= 1.0f;
        f = carry ? f - 1.0f : f;
        V4i next = i0 + load4i(&gs.step_frames[g0]) - carry;  // (true is -1)
        next = next >= nv ? next - nv : next;
        store4i(&gs.frame[g0], busy ? next : load4i(&gs.frame[g0]));
        store4(&gs.fraction[g0], busy ? f : t);
        store4i(&gs.age[g0], age + (busy ? one_i : zero_i));
    }
    return {lanes_sum(sum_l), lanes_sum(sum_r)};
}

void Voice::control(const SoundPlan& plan, const PerformanceContext& ctx, double beat,
                    const SoundAssets& assets) noexcept {
    const float rate = plan.rate;
    // 1. LFOs, with the settings of the plan in use.
    {
        // The LFOs have to move before the routings, which read their outputs, so they run on the
        // plan of the last control step. A routing that changes an LFO's own settings therefore
        // takes effect one control step later.
        const VoicePlan& in_use = own_valid_ ? own_plan_ : plan.voice;
        const float dt = 8.0f / rate;
        // beats_per_frame counts output frames while a control step spans 8 voice samples. With
        // oversampling 2 these are 4 output frames, hence the division.
        const double beats = ctx.beats_per_frame * 8.0 / static_cast<double>(plan.oversampling);
        for (std::size_t k = 0; k < 4; ++k)
            lfo_[k].tick(in_use.lfo[k], dt, beats, beat, ctx.running);
    }
    // 2. Routings to voice parameters, with this voice's sources.
    if (plan.matrix.voice_targets) {
        // The index is the number of a modulation source: 1 to 3 the envelopes, 4 to 7 the LFOs,
        // then the single sources, and 15 to 18 the macros. Place 0 stays 0. The order must match
        // the one the compiled matrix uses.
        std::array<float, MOD_SOURCE_COUNT> s{};
        for (std::size_t e = 0; e < 3; ++e) s[1 + e] = env_[e].level;
        for (std::size_t k = 0; k < 4; ++k) s[4 + k] = lfo_[k].out;
        s[8] = velocity_;
        // Note 60 gives 0, note 120 gives 1 and note 0 gives -1. It follows the gliding pitch, not
        // the target.
        s[9] = std::clamp((note_ - 60.0f) / 60.0f, -1.0f, 1.0f);
        s[10] = ctx.mod_wheel;
        const float channel_pressure =
            plan.mpe ? ctx.channels[mpe_channel_].pressure : ctx.pressure;
        const float note_pressure = ctx.note_pressure[note_byte_ & 127];
        // The stronger of key pressure and channel pressure counts, so controllers that send
        // either kind work.
        s[11] = note_pressure > channel_pressure ? note_pressure : channel_pressure;
        s[12] = plan.mpe ? ctx.channels[mpe_channel_].slide : ctx.slide;
        s[13] = random_;
        s[14] = accent_;
        for (std::size_t m = 0; m < 4; ++m) s[15 + m] = plan.macros[m];
        const auto entries =
            layout::entries(plan.is_bass ? NoteMachineKey::Bass : NoteMachineKey::Synth);
        const std::span<const float> whole(plan.params);
        // This step's values go beside the last step's, which they are
        // compared with.
        matrix::Modulated& now = own_values_[own_last_ ^ 1];
        matrix::apply_routes(plan.matrix, whole.first(layout::PARAM_COUNT), s, entries, slot_out_,
                             now);
        // Rebuilding just the changed parts is right only if the own plan was made from the same
        // sound. When the stamp differs, values outside the routes may have changed as well, so
        // everything is built again.
        if (own_valid_ && own_stamp_ == plan.stamp)
            plan::update_plan(own_plan_, now, own_values_[own_last_], whole, plan.matrix);
        else
            own_plan_ = plan::build_plan(now, whole);
        own_last_ ^= 1;
        own_stamp_ = plan.stamp;
        own_valid_ = true;
    } else {
        // Once the routings are gone the voice returns to the shared plan, and the next one that
        // brings routings causes a full build.
        own_valid_ = false;
    }
    const VoicePlan& p = own_valid_ ? own_plan_ : plan.voice;
    // 3. Pitch.
    float pitch = note_ + p.transpose + ctx.bend;
    if (plan.mpe) pitch += plan.mpe_bend_range * ctx.channels[mpe_channel_].bend;
    // Guards the exponentials below, which would spread a bad bend or transposition into every
    // oscillator and both filters.
    if (!std::isfinite(pitch)) pitch = note_;
    // 4. The oscillators' increments, table levels and frames.
    for (int o = 0; o < 2; ++o) {
        const OscPlan& osc = p.osc[o];
        if (!osc.active) continue;
        const float inc = 440.0f * std::exp2((pitch + osc.semitones - 69.0f) / 12.0f) / rate;
        // The increment is in cycles a sample: pitch 69 at 48000 gives 440 / 48000 = 0.00917. The
        // finite test comes first because clamp passes on something that is not a number. The top
        // of 0.45 stays below half the sample rate.
        increment_[o] = std::clamp(std::isfinite(inc) ? inc : 0.45f, 0.000001f, 0.45f);
        const float a = osc.warp_amount;
        // How much faster the warped phase is taken to run at its steepest, and so how much
        // further its harmonics reach. At a full amount mode 1 gives 8 and mode 4 gives 0.5 / 0.02
        // = 25.
        float h = 1.0f;
        switch (osc.warp) {
            case 1:
                h = 1.0f + 7.0f * a;
                break;
            case 2:
            case 3:
                h = 1.0f + 3.0f * a;
                break;
            case 4:
                h = 0.5f / (0.5f - 0.48f * a);
                break;
            case 5:
                h = 1.0f + 4.0f * a;
                break;
            default:
                break;
        }
        // q is how many harmonics fit below 0.6 of the voice rate. The level is the number of
        // halvings that bring 512 down to q: an increment of 0.00917 without warp gives q = 65.4
        // and level 3, since 512 / 8 = 64. With h = 8 the same note takes level 6. From q = 512 up
        // level 0 does, and 9 is the last level.
        const float q = 0.6f / std::max(increment_[o] * h, 1e-9f);
        level_[o] = q >= 512.0f
                        ? 0
                        : std::min<std::size_t>(
                              static_cast<std::size_t>(std::ceil(std::log2(512.0f / q))), 9);
        const wavetable::Wavetable* table =
            osc.table < wavetable::USER_TABLE && osc.table < assets.bank.size()
                ? &assets.bank[osc.table]
                : (osc.table == wavetable::USER_TABLE && assets.user[o] != nullptr ? assets.user[o]
                                                                                   : nullptr);
        // A user table that is not loaded, or a number past the bank, falls back on the bank's
        // first table.
        if (table == nullptr && !assets.bank.empty()) table = &assets.bank[0];
        TableRead& t = table_[o];
        if (table == nullptr || table->frames() == 0) {
            // A null table pointer is what sources() takes as a silent oscillator, so nothing
            // stale is read after a table has gone.
            t = {};
            continue;
        }
        const std::size_t frames = table->frames();
        std::size_t k = 0;
        float blend = 0.0f;
        if (frames >= 2) {
            const float v = osc.position * static_cast<float>(frames - 1);
            // Holding k at frames - 2 leaves a frame to blend towards. With 5 frames, position 0.6
            // gives v = 2.4, so frame 2 with blend 0.4; position 1 gives v = 4, so frame 3 with
            // blend 1, which is wholly frame 4.
            k = std::min(static_cast<std::size_t>(v), frames - 2);
            blend = v - static_cast<float>(k);
        }
        const auto run_a = table->run(k, level_[o]);
        // These are bare pointers into the table, read on every sample until the next control step
        // sets them anew, so the table must live and stay in place that long. A null b spares the
        // readers the second frame.
        t.a = run_a.data();
        t.b = blend > 0.0f ? table->run(k + 1, level_[o]).data() : nullptr;
        t.blend = blend;
        t.last = static_cast<std::uint32_t>(run_a.size() - 2);
        // A run carries one sample more than it has steps, so a phase of 1 lands on its closing
        // sample. The subtractions need a run of at least two samples.
        t.length = static_cast<float>(run_a.size() - 1);
    }
    // 5. Oscillator C's step through its sample.
    if (assets.sample != nullptr && p.c_mode != 0) {
        // Note 60 plays the sample at its own pitch, and c_key scales how far other notes move
        // from there (0: not at all). Note 72 with c_key 1 and a 44100 sample at a voice rate of
        // 48000 steps 2 x 0.91875 = 1.8375 frames.
        const double step = std::exp2((p.c_key * (pitch - 60.0f) + p.c_pitch) / 12.0f) *
                            static_cast<double>(assets.sample->rate) / static_cast<double>(rate);
        sample_step_ = std::isfinite(step) ? step : 1.0;
    }
    // 6. Sub.
    const float sub = 440.0f * std::exp2((pitch - 12.0f * p.sub_octaves - 69.0f) / 12.0f) / rate;
    sub_increment_ = std::clamp(std::isfinite(sub) ? sub : 0.45f, 0.000001f, 0.45f);
    // 7. Filters.
    for (int f = 0; f < 2; ++f)
        filter_coeffs_[f] = filter_coeffs(p.filter[f], pitch, accent_, rate);
    // 8. Noise colour.
    if (p.noise_level > 0.0f) {
        // The lower half sweeps the corner of a low-pass from 150 Hz to 20 kHz, the upper half
        // that of a high-pass from 20 Hz to 8 kHz. At 0.5 the noise is therefore nearly whole from
        // either side. other_sources() chooses between the two by the same comparison with 0.5.
        const float c = p.noise_color;
        float fc = c < 0.5f ? 150.0f * std::pow(133.333f, std::min(2.0f * c, 1.0f))
                            : 20.0f * std::pow(400.0f, std::min(2.0f * (c - 0.5f), 1.0f));
        fc = std::min(fc, 0.42f * rate);
        // The share of the distance to its input that a one-pole filter covers in one sample; it
        // stays between 0 and 1 for any corner above 0.
        noise_coef_ = 1.0f - std::exp(-TWO_PI * fc / rate);
    }
}

effects::Stereo Voice::render(const SoundPlan& plan, const PerformanceContext& ctx, double beat,
                              const SoundAssets& assets) noexcept {
    Mixed m;
    bool serial = false;
    // A run of one sample, through the same functions as the longer runs, so the control steps
    // fall on the same samples whichever way a voice is rendered.
    sources_run(plan, ctx, &beat, 1, assets, &m, serial);
    return filtered(m, serial);
}

// Two ladders in series over a run, their four chains (the first
// ladder's left and right, the second's) as the lanes of one vector.
struct Voice::LadderLanes {
    V4 stage[4];  // stage k of each chain
    V4 h, feedback, gain;
    float mix1 = 0.0f, mix2 = 0.0f, velocity_gain = 1.0f;
    float b_left = 0.0f, b_right = 0.0f;  // the second ladder's input of the last sample
};

bool Voice::two_ladders() const noexcept {
    const FilterCoeffs& c1 = filter_coeffs_[0];
    const FilterCoeffs& c2 = filter_coeffs_[1];
    // The shared ladder step has no drive stage, so it stands in for filtered() only when both
    // drives are exactly 0. It also assumes filters in series, which the callers test for
    // themselves.
    return c1.on && c2.on && c1.type == FilterType::Ladder && c2.type == FilterType::Ladder &&
           c1.drive == 0.0f && c2.drive == 0.0f;
}

void Voice::load_ladders(LadderLanes& lanes) const noexcept {
    const FilterCoeffs& c1 = filter_coeffs_[0];
    const FilterCoeffs& c2 = filter_coeffs_[1];
    const auto& s1 = filter_state_[0].ladder;
    const auto& s2 = filter_state_[1].ladder;
    // Lane order everywhere: ladder 1 left, ladder 1 right, ladder 2 left, ladder 2 right. The
    // filter states are stored by channel and then stage, so this turns them round.
    for (int k = 0; k < 4; ++k) lanes.stage[k] = V4{s1[0][k], s1[1][k], s2[0][k], s2[1][k]};
    lanes.h = V4{c1.ladder[0], c1.ladder[1], c2.ladder[0], c2.ladder[1]};
    lanes.feedback =
        V4{c1.ladder_feedback, c1.ladder_feedback, c2.ladder_feedback, c2.ladder_feedback};
    // Feedback lowers the level: a small steady input settles at 1 / (1 + feedback). With feedback
    // 2 that is a third, and the gain of 2 brings it to two thirds.
    lanes.gain = 0.5f * lanes.feedback + 1.0f;
    lanes.mix1 = c1.mix;
    lanes.mix2 = c2.mix;
    lanes.velocity_gain = velocity_gain_;
}

void Voice::store_ladders(const LadderLanes& lanes) noexcept {
    // Has to follow every run begun with load_ladders(), or the filters go on from old memories.
    // The second ladder's pending input is not saved, because the last step of a run has already
    // used it up.
    auto& s1 = filter_state_[0].ladder;
    auto& s2 = filter_state_[1].ladder;
    for (int k = 0; k < 4; ++k) {
        s1[0][k] = lanes.stage[k][0];
        s1[1][k] = lanes.stage[k][1];
        s2[0][k] = lanes.stage[k][2];
        s2[1][k] = lanes.stage[k][3];
    }
}

// One step of filtered() for two ladders in series without drive: the
// first ladder on `first`'s sources and the second on those of the sample
// before (`second`, its output added into `second_out`, left then right),
// either absent at a run's ends. The two ladders share one tanh, so their
// recursions overlap; each lane does what a channel's ladder does alone,
// and a chain that is no longer finite starts again from rest.
[[gnu::always_inline]] inline void Voice::ladder_step(LadderLanes& lanes, const Mixed* first,
                                                      const Mixed* second,
                                                      float* second_out) noexcept {
    const float a_left = first != nullptr ? first->f1.left : 0.0f;
    const float a_right = first != nullptr ? first->f1.right : 0.0f;
    // Read before the end of this step overwrites them. At step i the first ladder works on sample
    // i and the second on sample i - 1, so a run of n samples takes n + 1 steps.
    const float b_left = lanes.b_left, b_right = lanes.b_right;
    V4* s = lanes.stage;
    const V4 t =
        ks_devices::vector_math::tanh(V4{a_left, a_right, b_left, b_right} - lanes.feedback * s[3]);
    // Each stage moves towards the new value of the stage before it, while the feedback above uses
    // the last stage of the step before. Computing the stages out of order would add a sample of
    // delay.
    const V4 n0 = s[0] + (t - s[0]) * lanes.h;
    const V4 n1 = s[1] + (n0 - s[1]) * lanes.h;
    const V4 n2 = s[2] + (n1 - s[2]) * lanes.h;
    const V4 n3 = s[3] + (n2 - s[3]) * lanes.h;
    const V4 zero = {};
    // False both for infinity and for something that is not a number, since the latter fails every
    // comparison.
    const V4i finite = ks_devices::vector_math::vabs(n3) <= std::numeric_limits<float>::max();
    const std::int32_t one = first != nullptr ? -1 : 0, two = second != nullptr ? -1 : 0;
    const V4i moves = V4i{one, one, two, two};
    // Three cases a lane: a sound result moves the chain on, a broken one sets it to rest, and a
    // lane without a sample at this step keeps its state. The last case matters at both ends of a
    // run, where half of the lanes idle.
    const V4i keep = moves & finite;
    const V4i rest = moves & ~finite;
    s[0] = keep ? n0 : (rest ? zero : s[0]);
    s[1] = keep ? n1 : (rest ? zero : s[1]);
    s[2] = keep ? n2 : (rest ? zero : s[2]);
    s[3] = keep ? n3 : (rest ? zero : s[3]);
    const V4 y = finite ? lanes.gain * n3 : zero;
    if (second != nullptr) {
        // The mix goes from the ladder's input at 0 to its output at 1.
        const float l2 = b_left + (y[2] - b_left) * lanes.mix2;
        const float r2 = b_right + (y[3] - b_right) * lanes.mix2;
        const float g = second->amplitude * lanes.velocity_gain;
        second_out[0] += (l2 + second->dry.left) * g;
        second_out[1] += (r2 + second->dry.right) * g;
    }
    if (first != nullptr) {
        // The second ladder's input for the next step: what is routed straight to filter 2 plus
        // the first ladder's mixed output, as filtered() adds them in series.
        lanes.b_left = first->f2.left + (a_left + (y[0] - a_left) * lanes.mix1);
        lanes.b_right = first->f2.right + (a_right + (y[1] - a_right) * lanes.mix1);
    }
}

// ladder_step() for P pairs of voices, two voices' four chains in the eight
// lanes of one vector (where the processor has AVX2), and for a voice left
// over; each lane does what it does in ladder_step(), and the voices' outputs
// are added in their order.
template <std::size_t P>
[[gnu::target("avx2")]] void Voice::ladder_pairs(LadderLanes* lanes, std::size_t count,
                                                 const Mixed (*m)[8], std::size_t steps,
                                                 float* out) noexcept {
    V8 stage[P][4], h[P], feedback[P], gain[P];
    for (std::size_t q = 0; q < P; ++q) {
        const LadderLanes& a = lanes[2 * q];
        const LadderLanes& b = lanes[2 * q + 1];
        // Lanes 0 to 3 hold voice 2q and lanes 4 to 7 voice 2q + 1, each in the order
        // load_ladders() gives them.
        for (int k = 0; k < 4; ++k) stage[q][k] = both(a.stage[k], b.stage[k]);
        h[q] = both(a.h, b.h);
        feedback[q] = both(a.feedback, b.feedback);
        gain[q] = both(a.gain, b.gain);
    }
    float b_left[2 * P], b_right[2 * P];
    for (std::size_t v = 0; v < 2 * P; ++v) {
        b_left[v] = lanes[v].b_left;
        b_right[v] = lanes[v].b_right;
    }
    const V8 zero = {};
    // One step more than there are samples: at step 0 the second ladders have nothing yet, and at
    // the last step the first ladders have nothing left.
    for (std::size_t i = 0; i <= steps; ++i) {
        const bool first = i < steps;
        const bool second = i > 0;
        float* here = second ? out + 2 * (i - 1) : nullptr;
        const std::int32_t one = first ? -1 : 0, two = second ? -1 : 0;
        const V8i moves = V8i{one, one, two, two, one, one, two, two};
        // The outputs add up in registers, voice after voice.
        float sum_left = second ? here[0] : 0.0f, sum_right = second ? here[1] : 0.0f;
#pragma GCC unroll 4
        for (std::size_t q = 0; q < P; ++q) {
            V4 inputs[2];
#pragma GCC unroll 2
            for (std::size_t v = 0; v < 2; ++v) {
                const Mixed* f = first ? &m[2 * q + v][i] : nullptr;
                inputs[v] = V4{f != nullptr ? f->f1.left : 0.0f, f != nullptr ? f->f1.right : 0.0f,
                               b_left[2 * q + v], b_right[2 * q + v]};
            }
            const V8 in = both(inputs[0], inputs[1]);
            V8* s = stage[q];
            const V8 t = tanh8(in - feedback[q] * s[3]);
            const V8 n0 = s[0] + (t - s[0]) * h[q];
            const V8 n1 = s[1] + (n0 - s[1]) * h[q];
            const V8 n2 = s[2] + (n1 - s[2]) * h[q];
            const V8 n3 = s[3] + (n2 - s[3]) * h[q];
            V8i n3b;
            std::memcpy(&n3b, &n3, sizeof n3b);
            // Clearing the sign bit gives the magnitude, for the same finite test as in
            // ladder_step().
            const V8i magnitude = n3b & 0x7fffffff;
            V8 n3a;
            std::memcpy(&n3a, &magnitude, sizeof n3a);
            const V8i finite = n3a <= std::numeric_limits<float>::max();
            const V8i keep = moves & finite;
            const V8i rest = moves & ~finite;
            s[0] = keep ? n0 : (rest ? zero : s[0]);
            s[1] = keep ? n1 : (rest ? zero : s[1]);
            s[2] = keep ? n2 : (rest ? zero : s[2]);
            s[3] = keep ? n3 : (rest ? zero : s[3]);
            const V8 y = finite ? gain[q] * n3 : zero;
#pragma GCC unroll 2
            for (std::size_t v = 0; v < 2; ++v) {
                const std::size_t k = 2 * q + v;
                const LadderLanes& l = lanes[k];
                // Taken from the inputs of this step, since b_left and b_right are about to be
                // replaced with those of the next.
                const float bl = inputs[v][2], br = inputs[v][3];
                if (second) {
                    const Mixed& prev = m[k][i - 1];
                    const float l2 = bl + (y[4 * v + 2] - bl) * l.mix2;
                    const float r2 = br + (y[4 * v + 3] - br) * l.mix2;
                    const float g = prev.amplitude * l.velocity_gain;
                    sum_left += (l2 + prev.dry.left) * g;
                    sum_right += (r2 + prev.dry.right) * g;
                }
                if (first) {
                    const Mixed& f = m[k][i];
                    const float al = inputs[v][0], ar = inputs[v][1];
                    b_left[k] = f.f2.left + (al + (y[4 * v] - al) * l.mix1);
                    b_right[k] = f.f2.right + (ar + (y[4 * v + 1] - ar) * l.mix1);
                }
            }
        }
        // Must be stored before the loop below: the voice left over adds to what stands in memory,
        // and it comes last in the voices' order.
        if (second) {
            here[0] = sum_left;
            here[1] = sum_right;
        }
        for (std::size_t v = 2 * P; v < count; ++v)
            ladder_step(lanes[v], first ? &m[v][i] : nullptr, second ? &m[v][i - 1] : nullptr,
                        here);
    }
    // Needed only to keep the lanes whole; the stages below are what carries over to the next run.
    for (std::size_t v = 0; v < 2 * P; ++v) {
        lanes[v].b_left = b_left[v];
        lanes[v].b_right = b_right[v];
    }
    for (std::size_t q = 0; q < P; ++q)
        for (int k = 0; k < 4; ++k)
            for (int j = 0; j < 4; ++j) {
                lanes[2 * q].stage[k][j] = stage[q][k][j];
                lanes[2 * q + 1].stage[k][j] = stage[q][k][4 + j];
            }
}

// The sources of up to `most` samples from beats[0], as far as the voice
// sounds and no further than its next control step; returns how many,
// `serial` set as the plan in use says. Nothing of a sample's sources
// feeds the envelopes, the glide or the control step, so those run first
// for the whole run, then each source over it.
std::size_t Voice::sources_run(const SoundPlan& plan, const PerformanceContext& ctx,
                               const double* beats, std::size_t most, const SoundAssets& assets,
                               Mixed* m, bool& serial) noexcept {
    std::size_t n = 0;
    while (n < most) {
        // A control step can fall on the first sample of the run only, as callers pass at most 8 -
        // control_counter_. The sample on which the voice falls silent still belongs to the run,
        // because the test follows the count.
        m[n].amplitude = advance(plan, ctx, beats[n], assets);
        ++n;
        if (!active()) break;
    }
    serial = sources(plan, assets, n, m);
    return n;
}

void Voice::filter_run(const Mixed* m, std::size_t n, bool serial, float* out) noexcept {
    if (serial && two_ladders()) {
        LadderLanes lanes;
        load_ladders(lanes);
        // Runs to n inclusive, because the second ladder lags one sample behind; each output is
        // added at place i - 1.
        for (std::size_t i = 0; i <= n; ++i)
            ladder_step(lanes, i < n ? &m[i] : nullptr, i > 0 ? &m[i - 1] : nullptr,
                        i > 0 ? out + 2 * (i - 1) : nullptr);
        store_ladders(lanes);
        return;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const effects::Stereo y = filtered(m[i], serial);
        out[2 * i] += y.left;
        out[2 * i + 1] += y.right;
    }
}

std::size_t Voice::render_run(const SoundPlan& plan, const PerformanceContext& ctx,
                              std::span<const double> beats, const SoundAssets& assets,
                              float* out) noexcept {
    // Runs up to the next control step: the sources of every sample first,
    // then the filters over the run, whose coefficients and routing only a
    // control step changes.
    std::size_t done = 0;
    while (done < beats.size() && active()) {
        // With the counter at 5, three samples remain before it returns to 0 and control() runs
        // again. The run buffers hold 8 samples, which this cannot exceed.
        const std::size_t most = std::min<std::size_t>(8 - control_counter_, beats.size() - done);
        Mixed m[8];
        bool serial = false;
        const std::size_t n = sources_run(plan, ctx, &beats[done], most, assets, m, serial);
        filter_run(m, n, serial, out + 2 * done);
        done += n;
    }
    // Fewer than asked when the voice fell silent; the rest of out is left as it was.
    return done;
}

void Voice::render_runs(std::span<Voice* const> voices, const SoundPlan& plan,
                        const PerformanceContext& ctx, std::span<const double> beats,
                        const SoundAssets& assets, float* out) noexcept {
    // While the voices sound and reach their control steps together, their
    // runs are taken side by side, and their pairs of ladders step together:
    // chains of dependent steps that the processor overlaps. At each sample
    // the voices add in their order, as one voice after the other would.
    const std::size_t count = std::min(voices.size(), MAX_TOGETHER);
    std::size_t done = 0;
    const auto together = [&] {
        if (count < 2 || done >= beats.size()) return false;
        for (std::size_t v = 0; v < count; ++v)
            if (!voices[v]->active() || voices[v]->control_counter_ != voices[0]->control_counter_)
                return false;
        return true;
    };
    std::array<std::size_t, MAX_TOGETHER> at{};  // where each voice stands
    bool apart = false;
    while (!apart && together()) {
        const std::size_t most =
            std::min<std::size_t>(8 - voices[0]->control_counter_, beats.size() - done);
        Mixed m[MAX_TOGETHER][8];
        std::array<std::size_t, MAX_TOGETHER> n{};
        std::array<bool, MAX_TOGETHER> serial{};
        bool ladders = true;
        for (std::size_t v = 0; v < count; ++v) {
            n[v] = voices[v]->sources_run(plan, ctx, &beats[done], most, assets, m[v], serial[v]);
            // Asked after sources_run(), whose control step may have changed the filter types, the
            // drive or the routing. One voice that differs sends the whole group down the general
            // path for this run.
            ladders = ladders && n[v] == n[0] && serial[v] && voices[v]->two_ladders();
        }
        float* o = out + 2 * done;
        if (ladders && WIDE && count >= 2) {
            LadderLanes lanes[MAX_TOGETHER];
            for (std::size_t v = 0; v < count; ++v) voices[v]->load_ladders(lanes[v]);
            // The pair count is a template argument, so it is fixed in each branch. An odd count
            // leaves one voice over, which ladder_pairs() steps by itself: 5 voices are two pairs
            // and one more.
            switch (count / 2) {
                case 4:
                    ladder_pairs<4>(lanes, count, m, n[0], o);
                    break;
                case 3:
                    ladder_pairs<3>(lanes, count, m, n[0], o);
                    break;
                case 2:
                    ladder_pairs<2>(lanes, count, m, n[0], o);
                    break;
                default:
                    ladder_pairs<1>(lanes, count, m, n[0], o);
                    break;
            }
            for (std::size_t v = 0; v < count; ++v) voices[v]->store_ladders(lanes[v]);
        } else if (ladders) {
            LadderLanes lanes[MAX_TOGETHER];
            for (std::size_t v = 0; v < count; ++v) voices[v]->load_ladders(lanes[v]);
            for (std::size_t i = 0; i <= n[0]; ++i) {
                const bool first = i < n[0];
                const bool second = i > 0;
                float* here = second ? o + 2 * (i - 1) : nullptr;
                for (std::size_t v = 0; v < count; ++v)
                    ladder_step(lanes[v], first ? &m[v][i] : nullptr,
                                second ? &m[v][i - 1] : nullptr, here);
            }
            for (std::size_t v = 0; v < count; ++v) voices[v]->store_ladders(lanes[v]);
        } else {
            // Here each voice may have its own run length and its own filters, and filters all its
            // samples before the next voice adds its own.
            for (std::size_t v = 0; v < count; ++v) voices[v]->filter_run(m[v], n[v], serial[v], o);
        }
        for (std::size_t v = 0; v < count; ++v) {
            at[v] = done + n[v];
            // A shorter run means that a voice has ended. The places then differ, so the loop
            // stops and at[] tells each voice where to go on.
            apart = apart || n[v] != n[0];
        }
        done = at[0];
    }
    // Each goes on alone from where it stands.
    for (std::size_t v = 0; v < voices.size(); ++v) {
        // Voices past the first count took no part above and begin at sample 0. For one that has
        // already ended, render_run() returns without adding anything.
        const std::size_t from = v < count ? at[v] : 0;
        voices[v]->render_run(plan, ctx, beats.subspan(from), assets, out + 2 * from);
    }
}

float Voice::advance(const SoundPlan& plan, const PerformanceContext& ctx, double beat,
                     const SoundAssets& assets) noexcept {
    const float rate = plan.rate;
    {
        // The plan is looked up inside this block because control() below may rewrite the own plan
        // or switch between the two.
        const VoicePlan& e = own_valid_ ? own_plan_ : plan.voice;
        env_[0].tick(e.env[0], rate);
        EnvPlan e2 = e.env[1];
        // Accent shortens the second envelope's decay, to 0.7 of its length at accent 0.5 and to
        // 0.4 at 1. It works on a copy, as the plan may be shared with other voices.
        e2.decay *= 1.0f - 0.6f * accent_;
        env_[1].tick(e2, rate);
        env_[2].tick(e.env[2], rate);
    }
    const float amplitude = env_[0].level;
    // A glide ends on its target once a step no longer moves the pitch.
    const float glided = note_ + (target_ - note_) * plan.glide_coef;
    // Steps towards the target shrink until rounding swallows them; without this the pitch would
    // stay a little off for good.
    note_ = glided == note_ ? target_ : glided;
    // Runs after the envelopes and the glide, so it sees this sample's pitch and levels, and
    // before any source of this sample is computed.
    if (control_counter_ == 0) control(plan, ctx, beat, assets);
    control_counter_ = (control_counter_ + 1) & 7;
    return amplitude;
}

bool Voice::sources(const SoundPlan& plan, const SoundAssets& assets, std::size_t n,
                    Mixed* mixed) noexcept {
    const float rate = plan.rate;
    const VoicePlan& p = own_valid_ ? own_plan_ : plan.voice;
    // Oscillators A then B: with a warp, A reads B's output of the last
    // sample for FM and B reads A's of this one, so they go sample by
    // sample; without, each goes over the run on its own.
    float osc_left[2][8], osc_right[2][8];
    bool sounds[2];
    bool warped = false;
    for (int o = 0; o < 2; ++o) {
        sounds[o] = p.osc[o].active && table_[o].a != nullptr;
        // Otherwise the other oscillator would go on taking FM from the last value of one that has
        // stopped.
        if (!sounds[o]) out_[o] = 0.0f;
        warped = warped || (sounds[o] && p.osc[o].warp != 0);
    }
    // Dividing by the unison count keeps the FM signal's size independent of it. The value is kept
    // even without a warp, so that a warp switched on later finds the last output.
    for (int o = 0; o < 2 && !warped; ++o)
        if (sounds[o])
            out_[o] = unison_run(p.osc[o], table_[o], increment_[o], phase_[o].data(), n,
                                 osc_left[o], osc_right[o]) /
                      static_cast<float>(p.osc[o].unison);
    for (std::size_t i = 0; i < n && warped; ++i) {
        for (int o = 0; o < 2; ++o) {
            const OscPlan& osc = p.osc[o];
            const TableRead& t = table_[o];
            if (!sounds[o]) continue;
            const float inc = increment_[o];
            // For A this is B's output of the sample before, as B has not run yet; for B it is A's
            // output of this sample. Swapping the loops or the oscillators would change the sound.
            const float fm = out_[1 - o];
            float l = 0.0f, r = 0.0f, sum = 0.0f;
            auto& ph = phase_[o];
            if (osc.warp == 0) {
                unison_block(osc, t, inc, ph.data(), l, r, sum);
            } else {
                for (std::size_t u = 0; u < osc.unison; ++u) {
                    float x = ph[u] + osc.detune[u] * inc;
                    if (x >= 1.0f) x -= 1.0f;
                    ph[u] = x;
                    const float s =
                        read_table(t, wavetable::warp_phase(x, osc.warp, osc.warp_amount, fm));
                    l += osc.gain_left[u] * s;
                    r += osc.gain_right[u] * s;
                    sum += s;
                }
            }
            out_[o] = sum / static_cast<float>(osc.unison);
            osc_left[o][i] = l;
            osc_right[o][i] = r;
        }
    }
    // Then sample by sample the rest, added in the same order; what the
    // grains take from the plan stays the same over the run.
    const GrainStep grain{p.grain_rate / rate,
                          1.0f / std::sqrt(std::max(p.grain_size * p.grain_rate, 1.0f))};
    for (std::size_t i = 0; i < n; ++i) {
        Bus bus;
        // Has to be set before the first add(), which reads it for the F1+F2 route.
        bus.parallel = !p.serial;
        for (int o = 0; o < 2; ++o)
            if (sounds[o]) bus.add(p.osc[o].route, osc_left[o][i], osc_right[o][i]);
        other_sources(p, rate, grain, assets, bus);
        mixed[i].f1 = bus.f1;
        mixed[i].f2 = bus.f2;
        mixed[i].dry = bus.dry;
    }
    return p.serial;
}

void Voice::other_sources(const VoicePlan& p, float rate, const GrainStep& grain,
                          const SoundAssets& assets, Bus& bus) noexcept {
    // Oscillator C.
    const sample::Sample* smp = assets.sample;
    // Two frames are the least the grains' wraps and the remainder in grains_frame() can work
    // with. When any of these conditions fails, the sample position and the grain clock stand
    // still.
    if (p.c_mode != 0 && smp != nullptr && smp->frames() >= 2 && p.c_level > 0.0f) {
        const std::span<const float> data(smp->samples);
        const double frames = static_cast<double>(smp->frames());
        sample::Frame v{};
        if (p.c_mode == 2) {
            grain_clock_ += grain.clock_step;
            if (grain_clock_ >= 1.0f) {
                grain_clock_ -= 1.0f;
                Grains& gs = grains_;
                for (std::size_t g = 0; g < MAX_GRAINS; ++g) {
                    // The first slot whose grain has ended is taken. If all are busy this start is
                    // dropped, since the clock has already been set back.
                    if (gs.age[g] < gs.length[g]) continue;
                    // With spray 1, a draw of 1 starts the grain a quarter of the sample later;
                    // frac() wraps starts that pass either end. Its result is below 1, so the
                    // frame below is within the sample.
                    const float at = frac(p.c_start + p.spray * (random_unit() - 0.5f) * 0.5f);
                    const double pos = frames * at;
                    const double whole = std::floor(pos);
                    gs.frame[g] = static_cast<std::int32_t>(whole);
                    gs.fraction[g] = static_cast<float>(pos - whole);
                    // Brings the step below the sample's length, which the single subtraction in
                    // the grain code relies on.
                    const double step = std::fmod(sample_step_, frames);
                    const double step_whole = std::floor(step);
                    gs.step_frames[g] = static_cast<std::int32_t>(step_whole);
                    gs.step_fraction[g] = static_cast<float>(step - step_whole);
                    gs.age[g] = 0;
                    // At least 16 samples, so that the window is never cut to nothing; 0.01 s at
                    // 48000 is 480. The length is compared as a double before the cast, because a
                    // value past the 32-bit range would make the cast undefined.
                    const double length = std::max(static_cast<double>(rate) * p.grain_size, 16.0);
                    gs.length[g] = length >= 2147483647.0 ? 2147483647
                                                           : static_cast<std::int32_t>(length);
                    gs.inverse_length[g] = 1.0f / static_cast<float>(gs.length[g]);
                    break;
                }
            }
            const effects::Stereo sum = grains_frame(data);
            v = {sum.left, sum.right};
            // More overlapping grains are louder, roughly by the square root of their number.
            // Grains of 0.1 s at 40 a second overlap fourfold and are scaled by 0.5; below one
            // grain at a time the factor stays 1.
            v.left *= grain.norm;
            v.right *= grain.norm;
        } else {
            if (p.c_loop) {
                v = sample::sample_at(data, sample_pos_);
                // The length comes off before the step is added at the end: in 100 frames,
                // position 99.5 with step 1 becomes -0.5 and then 0.5.
                if (sample_pos_ + sample_step_ >= frames) sample_pos_ -= frames;
            } else if (sample_pos_ >= 0.0 && sample_pos_ < frames) {
                const auto i = static_cast<std::size_t>(sample_pos_);
                const float t = static_cast<float>(sample_pos_ - static_cast<double>(i));
                // The last frame has no neighbour, so it fades towards 0. Past the end v stays 0
                // while the position runs on, and the sample is silent for the rest of the note.
                const bool next = i + 1 < smp->frames();
                const float l1 = next ? data[2 * i + 2] : 0.0f;
                const float r1 = next ? data[2 * i + 3] : 0.0f;
                v = {data[2 * i] + (l1 - data[2 * i]) * t,
                     data[2 * i + 1] + (r1 - data[2 * i + 1]) * t};
            }
            sample_pos_ += sample_step_;
        }
        bus.add(p.c_route, v.left * p.c_gain_left, v.right * p.c_gain_right);
    }
    // Sub.
    if (p.sub_level > 0.0f) {
        // The lower bound keeps the divisions in blep() away from 0.
        const float dt = std::clamp(sub_increment_, 1e-7f, 0.45f);
        float s = 0.0f;
        switch (p.sub_wave) {
            case 1:
                // Begins at -1 for phase 0, reaches 1 at phase 0.5 and falls back.
                s = 1.0f - 4.0f * std::fabs(sub_phase_ - 0.5f);
                break;
            case 2:
                // The rising edge at phase 0 gets the residual added and the falling one at 0.5
                // gets it subtracted. Exactly on either edge the sum is 0: at phase 0 it is 1 - 1.
                s = (sub_phase_ < 0.5f ? 1.0f : -1.0f) + blep(sub_phase_, dt) -
                    blep(frac(sub_phase_ + 0.5f), dt);
                break;
            default:
                s = std::sin(TWO_PI * sub_phase_);
                break;
        }
        sub_phase_ += dt;
        if (sub_phase_ >= 1.0f) sub_phase_ -= 1.0f;
        const float v = s * p.sub_level * 0.8f;
        bus.add(p.sub_route, v, v);
    }
    // Noise, each channel from its own draws.
    if (p.noise_level > 0.0f) {
        float ch[2];
        for (int c = 0; c < 2; ++c) {
            const float w = random_unit() * 2.0f - 1.0f;
            auto& m = noise_mem_[c];
            float value = w;
            switch (p.noise_type) {
                case 1:
                    // Three leaky sums with different memories, the first long and the last short,
                    // added to some of the plain noise: together the spectrum falls gently towards
                    // the treble.
                    m[0] = 0.99765f * m[0] + 0.099046f * w;
                    m[1] = 0.963f * m[1] + 0.2965164f * w;
                    m[2] = 0.57f * m[2] + 1.0526913f * w;
                    value = (m[0] + m[1] + m[2] + 0.1848f * w) * 0.25f;
                    break;
                case 2:
                    // A running sum of the draws that leaks a little, so it does not drift away;
                    // the clamp bounds it, and with the factor below the output stays within -2.5
                    // to 2.5.
                    m[0] = std::clamp(0.995f * m[0] + 0.06f * w, -1.0f, 1.0f);
                    value = 2.5f * m[0];
                    break;
                case 3:
                    // A second draw decides whether this sample clicks at all. This type therefore
                    // takes two draws a channel, which shifts every later draw from the same
                    // generator.
                    value = random_unit() < 0.002f ? 3.0f * w : 0.0f;
                    break;
                default:
                    break;
            }
            noise_lp_[c] += (value - noise_lp_[c]) * noise_coef_;
            // What the low-pass leaves out is the high-pass, so one filter memory serves both
            // halves of the colour range.
            ch[c] = (p.noise_color < 0.5f ? noise_lp_[c] : value - noise_lp_[c]) * p.noise_level;
        }
        bus.add(p.noise_route, ch[0], ch[1]);
    }
}

effects::Stereo Voice::filtered(const Mixed& m, bool serial) noexcept {
    // Filters, in series or in parallel.
    float l1 = m.f1.left, r1 = m.f1.right;
    Filter::process_stereo(filter_state_[0], filter_coeffs_[0], l1, r1);
    float l2 = m.f2.left, r2 = m.f2.right;
    // In series the first filter's output joins what is routed to filter 2 before that filter
    // runs; in parallel it is added after it. Filter 1 has to run first in both cases here.
    if (serial) {
        l2 += l1;
        r2 += r1;
        Filter::process_stereo(filter_state_[1], filter_coeffs_[1], l2, r2);
    } else {
        Filter::process_stereo(filter_state_[1], filter_coeffs_[1], l2, r2);
        l2 += l1;
        r2 += r1;
    }
    // The dry part passes both filters by but takes the same gain, so it fades with the first
    // envelope as well.
    const float g = m.amplitude * velocity_gain_;
    return {(l2 + m.dry.left) * g, (r2 + m.dry.right) * g};
}

}  // namespace ks_engine::machines::sound::voice
