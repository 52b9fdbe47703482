#pragma once
// Windowed-sinc interpolation tables for reading source frames at
// fractional positions, and the banks of nine tables (one per speed range)
// shared by the whole process per pair of sample rates.

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace ks_engine::interp {

// std::floor(x) for every x, without a call into the maths library where
// the processor has no rounding instruction: below 2^52 in size the
// integer part of a double is a 64-bit integer, and truncation is the floor
// of every value but a negative one with a fraction.
inline double floor_of(double x) noexcept {
    if (!(std::fabs(x) < 4503599627370496.0)) return std::floor(x);  // large, infinite, NaN
    const double t = static_cast<double>(static_cast<std::int64_t>(x));
    // -0.0 stays -0.0, as std::floor leaves it.
    if (t == x) return x;
    return t > x ? t - 1.0 : t;
}

struct StereoFrame {
    float left = 0.0f;
    float right = 0.0f;
};

// The filter for 513 fractional phases: row m (0 ... 512) is the filter for
// the fraction m / 512. Immutable once built; read by any thread.
class SincTable {
  public:
    static constexpr std::uint64_t PHASES = 512;

    // `cutoff` is a fraction of the source rate (0.5 = its Nyquist
    // frequency). With `exact`, a fraction of exactly 0 returns the source
    // sample itself. Fewer than 2 taps count as 2.
    SincTable(std::uint64_t taps, double cutoff, bool exact);

    std::uint64_t taps() const { return taps_; }
    std::uint64_t half() const { return half_; }
    bool exact() const { return exact_; }
    // Whether row PHASES - m is row m back to front, bit for bit, for every
    // m (as the rows are made: the window is even about the middle tap). A
    // reader may then take the rows above the middle one from the rows
    // below it, reversed, and leave the upper half of the table alone.
    bool mirrored() const { return mirrored_; }
    // A number no other table made in this process has: a reader that keeps
    // what it made from a table tells it from one made later where it lay.
    std::uint64_t serial() const { return serial_; }
    // Row m of the table (m = 0 ... 512).
    std::span<const float> row(std::uint64_t m) const {
        return {coefficients_.data() + m * taps_, taps_};
    }

    // Interpolates at `fraction` (0 <= fraction < 1). The slices hold at
    // least taps() samples each; index half() - 1 is the sample at the
    // integer part of the position.
    StereoFrame interpolate(double fraction, std::span<const float> left,
                            std::span<const float> right) const noexcept {
        if (fraction == 0.0 && exact_) return {left[half_ - 1], right[half_ - 1]};
        const Phase phase = phase_of(fraction);
        const float* a = coefficients_.data() + phase.row * taps_;
        return blend_and_apply(a, a + taps_, phase.blend, left.data(), right.data(), taps_);
    }

    // The phase row and blend weight interpolate() uses for `fraction`.
    struct Phase {
        std::uint64_t row = 0;
        float blend = 0.0f;
    };
    static Phase phase_of(double fraction) noexcept {
        const double p = fraction * static_cast<double>(PHASES);
        double floor_p = floor_of(p);
        if (!(floor_p >= 0.0)) floor_p = 0.0;  // negative and not-a-number
        const std::uint64_t m = floor_p >= static_cast<double>(PHASES - 1)
                                    ? PHASES - 1
                                    : static_cast<std::uint64_t>(floor_p);
        float blend = static_cast<float>(p - static_cast<double>(m));
        if (!std::isfinite(blend)) blend = 0.0f;
        return {m, blend};
    }

    // phase_of() for a fraction from 0 to below 1, without the tests only
    // other values need: the same row and blend.
    static Phase unit_phase(double fraction) noexcept {
        const double p = fraction * static_cast<double>(PHASES);
        const auto m = static_cast<std::uint64_t>(p);
        return {m, static_cast<float>(p - static_cast<double>(m))};
    }

    // Asks the processor to fetch the rows interpolate() reads for
    // `fraction`, so that they are at hand when it comes to them.
    void prefetch(double fraction) const noexcept {
        // Only where the rows lie matters here, not the blend.
        if (!(fraction >= 0.0 && fraction < 1.0)) return;
        const auto m = static_cast<std::uint64_t>(fraction * static_cast<double>(PHASES));
        const float* a = coefficients_.data() + (m < PHASES ? m : PHASES - 1) * taps_;
        // The two rows lie one after the other: 64 bytes a cache line.
        const auto* bytes = reinterpret_cast<const char*>(a);
        const std::size_t length = 2 * taps_ * sizeof(float);
        for (std::size_t at = 0; at < length; at += 64) __builtin_prefetch(bytes + at, 0, 3);
    }

    // prefetch() for a reader of a mirrored table (see mirrored()): the rows
    // it reads for `fraction`, the two below the middle row or their mirrors.
    void prefetch_mirrored(double fraction) const noexcept {
        if (!(fraction >= 0.0 && fraction < 1.0)) return;
        auto m = static_cast<std::uint64_t>(fraction * static_cast<double>(PHASES));
        if (m >= PHASES / 2) m = PHASES - 1 - (m < PHASES ? m : PHASES - 1);
        const auto* bytes = reinterpret_cast<const char*>(coefficients_.data() + m * taps_);
        const std::size_t length = 2 * taps_ * sizeof(float);
        for (std::size_t at = 0; at < length; at += 64) __builtin_prefetch(bytes + at, 0, 3);
    }

    // Reads the table through once, front to back, so that a block whose
    // frames read rows all over it (each frame's phase lies far from the
    // last one's) finds them in the processor's caches: a run the memory
    // streams costs far less than the same rows fetched one at a time as the
    // frames come to them, after other threads took the caches. Changes
    // nothing the interpolation computes. With `half`, only the rows up to
    // the middle one, all a reader of a mirrored table reads.
    void fetch_rows(bool half = false) const noexcept;
    // Whether fetch_rows() pays for a block of `frames` frames at a speed
    // whose phases move: the block reads two rows a frame, at least half as
    // many as the table holds, and the table fits well within a core's
    // second-level cache (128 taps or fewer).
    bool worth_fetching(std::size_t frames) const noexcept {
        return taps_ <= 128 && 2 * frames >= (PHASES + 1) / 2;
    }

  private:
    // Rows a and b blended by t and applied to both channels' taps.
    static StereoFrame blend_and_apply(const float* a, const float* b, float t, const float* l,
                                       const float* r, std::uint64_t taps) noexcept;

    std::vector<float> coefficients_;  // (PHASES + 1) x taps, row-major by phase
    std::uint64_t taps_;
    std::uint64_t half_;
    bool exact_;
    bool mirrored_ = false;
    std::uint64_t serial_ = 0;
};

namespace detail {

// The two channels' sixteen partial sums, each in two 8-lane vectors, added
// into one sum a channel, in the order both tap loops below take.
[[gnu::always_inline]] inline StereoFrame lane_sums(
    float __attribute__((vector_size(32))) l0, float __attribute__((vector_size(32))) l1,
    float __attribute__((vector_size(32))) r0, float __attribute__((vector_size(32))) r1) noexcept {
    using v8 = float __attribute__((vector_size(32)));
    using v4 = float __attribute__((vector_size(16)));
    const v8 ls = l0 + l1;
    const v8 rs = r0 + r1;
    v4 lo, hi;
    std::memcpy(&lo, &ls, sizeof lo);
    std::memcpy(&hi, reinterpret_cast<const char*>(&ls) + sizeof lo, sizeof hi);
    const v4 l4 = lo + hi;
    std::memcpy(&lo, &rs, sizeof lo);
    std::memcpy(&hi, reinterpret_cast<const char*>(&rs) + sizeof lo, sizeof hi);
    const v4 r4 = lo + hi;
    return {(l4[0] + l4[1]) + (l4[2] + l4[3]), (r4[0] + r4[1]) + (r4[2] + r4[3])};
}

// The filter's taps blended between two phase rows and applied to both
// channels, sixteen partial sums per channel in two 8-lane vectors (four
// 4-lane ones where the processor has no AVX2): the order of summation
// differs from a plain loop only within f32 rounding, and is the same in
// both versions, so each processor gives the same samples. Inlined into
// functions made for AVX2 and into plain ones; the AVX2 ones have no fused
// multiply-add, which would round differently.
//
// With `Reversed`, tap k of the rows is a[taps - 1 - k] and b[taps - 1 - k]:
// the rows of a mirrored table above its middle, read from their mirrors
// below it, with the same values in the same lanes.
template <bool Reversed = false>
[[gnu::always_inline]] inline StereoFrame blend_taps(const float* a, const float* b, float t,
                                                     const float* l, const float* r,
                                                     std::uint64_t taps) noexcept {
    using v8 = float __attribute__((vector_size(32)));
    // Taps k ... k + 7 of a row.
    const auto row8 = [taps](v8& v, const float* row, std::uint64_t k) {
        if constexpr (Reversed) {
            std::memcpy(&v, row + (taps - 8 - k), sizeof v);
            v = __builtin_shufflevector(v, v, 7, 6, 5, 4, 3, 2, 1, 0);
        } else {
            std::memcpy(&v, row + k, sizeof v);
        }
    };
    const auto tap = [taps](const float* row, std::uint64_t k) {
        return Reversed ? row[taps - 1 - k] : row[k];
    };
    v8 tv;
    for (int i = 0; i < 8; ++i) tv[i] = t;
    v8 l0 = {}, l1 = {}, r0 = {}, r1 = {};
    std::uint64_t k = 0;
    for (; k + 16 <= taps; k += 16) {
        v8 a0, a1, b0, b1, x0, x1, y0, y1;
        row8(a0, a, k);
        row8(a1, a, k + 8);
        row8(b0, b, k);
        row8(b1, b, k + 8);
        std::memcpy(&x0, l + k, sizeof x0);
        std::memcpy(&x1, l + k + 8, sizeof x1);
        std::memcpy(&y0, r + k, sizeof y0);
        std::memcpy(&y1, r + k + 8, sizeof y1);
        const v8 c0 = a0 + (b0 - a0) * tv;
        const v8 c1 = a1 + (b1 - a1) * tv;
        l0 += c0 * x0;
        l1 += c1 * x1;
        r0 += c0 * y0;
        r1 += c1 * y1;
    }
    if (k + 8 <= taps) {
        v8 a0, b0, x0, y0;
        row8(a0, a, k);
        row8(b0, b, k);
        std::memcpy(&x0, l + k, sizeof x0);
        std::memcpy(&y0, r + k, sizeof y0);
        const v8 c0 = a0 + (b0 - a0) * tv;
        l0 += c0 * x0;
        r0 += c0 * y0;
        k += 8;
    }
    auto [sum_left, sum_right] = lane_sums(l0, l1, r0, r1);
    for (; k < taps; ++k) {
        const float ak = tap(a, k);
        const float c = ak + (tap(b, k) - ak) * t;
        sum_left += c * l[k];
        sum_right += c * r[k];
    }
    return {sum_left, sum_right};
}


// The taps of one row applied to both channels, in the lanes and order of
// blend_taps: a row that blend_taps would make from two rows and a weight
// gives, applied here, the same samples bit for bit.
[[gnu::always_inline]] inline StereoFrame apply_taps(const float* c, const float* l,
                                                     const float* r,
                                                     std::uint64_t taps) noexcept {
    using v8 = float __attribute__((vector_size(32)));
    v8 l0 = {}, l1 = {}, r0 = {}, r1 = {};
    std::uint64_t k = 0;
    for (; k + 16 <= taps; k += 16) {
        v8 c0, c1, x0, x1, y0, y1;
        std::memcpy(&c0, c + k, sizeof c0);
        std::memcpy(&c1, c + k + 8, sizeof c1);
        std::memcpy(&x0, l + k, sizeof x0);
        std::memcpy(&x1, l + k + 8, sizeof x1);
        std::memcpy(&y0, r + k, sizeof y0);
        std::memcpy(&y1, r + k + 8, sizeof y1);
        l0 += c0 * x0;
        l1 += c1 * x1;
        r0 += c0 * y0;
        r1 += c1 * y1;
    }
    if (k + 8 <= taps) {
        v8 c0, x0, y0;
        std::memcpy(&c0, c + k, sizeof c0);
        std::memcpy(&x0, l + k, sizeof x0);
        std::memcpy(&y0, r + k, sizeof y0);
        l0 += c0 * x0;
        r0 += c0 * y0;
        k += 8;
    }
    auto [sum_left, sum_right] = lane_sums(l0, l1, r0, r1);
    for (; k < taps; ++k) {
        sum_left += c[k] * l[k];
        sum_right += c[k] * r[k];
    }
    return {sum_left, sum_right};
}

}  // namespace detail

// The filter rows a steady step visits, made once. A step of r / q source
// frames (q at most MAX_PHASES: 147 / 160 from 44.1 to 48 kHz) visits
// only the q fractions o + j / q of a frame, o set by where the reading
// started; each row here is the table's row for one of them, blended as
// interpolate() blends it, so a frame costs one row's taps instead of two
// rows blended. A reader keeps its position as the whole frame and the
// phase j, so that the fractions stay on the rows however long it plays.
// Made at construction (off the audio thread); prepare() and the rest
// allocate nothing and may run on it.
class PhaseRows {
  public:
    static constexpr std::uint64_t MAX_PHASES = 640;
    // Floats of rows held: 320 phases of 64 taps (22.05 to 48 kHz), 147
    // of 152 (96 to 44.1 kHz).
    static constexpr std::size_t CAPACITY = 24576;
    // How far a reading's fraction may lie from the phase it is put on, in
    // frames: a shift of 2.3 picoseconds at 44.1 kHz, far below what the
    // samples' own rounding changes.
    static constexpr double TOLERANCE = 1e-7;

    PhaseRows() : rows_(CAPACITY), fractions_(MAX_PHASES) {}

    // The whole and fractional steps of a step of r / q frames, q <=
    // MAX_PHASES and the rows within CAPACITY; none for other steps.
    struct Ratio {
        std::uint64_t phases = 0;  // q
        std::uint64_t whole = 0;   // r / q
        std::uint64_t part = 0;    // r % q
    };
    static std::optional<Ratio> ratio_of(double step, std::uint64_t taps) noexcept;

    // Puts a reading at `position` (0 <= position < 2^52) with `step` on
    // the rows, making them for `table` where they are not made for this
    // table, step and offset: whether it could (not for an exact table, a
    // step ratio_of() refuses or a position outside that range).
    bool prepare(const SincTable& table, double step, double position) noexcept;

    // After prepare(): where the reading stands, its steps, the rows.
    std::int64_t whole() const { return whole_; }
    std::uint64_t phase() const { return phase_; }
    const Ratio& ratio() const { return ratio_; }
    std::uint64_t taps() const { return taps_; }
    const float* row(std::uint64_t j) const { return rows_.data() + j * taps_; }
    // The fraction of the frame phase j reads.
    double fraction(std::uint64_t j) const { return fractions_[j]; }
    // Reads the rows through once (see SincTable::fetch_rows).
    void fetch_rows() const noexcept;

  private:
    std::vector<float> rows_;
    std::vector<double> fractions_;
    // The table and step the ratio was found for (serial 0: none yet), and
    // whether rows are made for them and offset_.
    std::uint64_t serial_ = 0;
    double step_ = 0.0;
    bool rational_ = false;
    bool made_ = false;
    Ratio ratio_{};
    std::uint64_t taps_ = 0;
    double offset_ = 0.0;
    std::int64_t whole_ = 0;
    std::uint64_t phase_ = 0;
};

// Whether the processor runs the AVX2 versions: code with a version of its
// own for AVX2 (made with the target attribute, without fused multiply-add)
// chooses by this, as interpolate() does.
bool uses_avx2() noexcept;

// Nine tables for one (source rate, output rate) pair; table k serves
// speeds up to LIMITS[k].
class SincBank {
  public:
    static constexpr std::size_t COUNT = 9;
    // 1.08 x sqrt(2)^k, k = 0 ... 8.
    static constexpr std::array<double, COUNT> LIMITS = {
        1.08, 1.5273506473629428, 2.16, 3.0547012947258856, 4.32, 6.109402589451771,
        8.64, 12.218805178903542, 17.28};

    SincBank(std::uint32_t source_rate, std::uint32_t output_rate);

    const SincTable& table(std::size_t k) const { return tables_[k]; }
    std::span<const double, COUNT> limits() const { return LIMITS; }

    // Taps and cutoff of table k for a rate pair, as the constructor uses them.
    struct Design {
        std::uint64_t taps = 0;
        double cutoff = 0.0;
    };
    static Design design(std::size_t k, std::uint32_t source_rate, std::uint32_t output_rate);

  private:
    std::vector<SincTable> tables_;
};

// The process-wide bank of a rate pair, built on first use. Never call it on
// an audio thread. (44100, 48000) and (48000, 44100) are different pairs.
std::shared_ptr<const SincBank> shared_sinc_bank(std::uint32_t source_rate,
                                                 std::uint32_t output_rate);
// The same bank when it has been built, else none; never builds one, and
// waits at most for another thread's look into the list of banks.
std::shared_ptr<const SincBank> built_sinc_bank(std::uint32_t source_rate,
                                                std::uint32_t output_rate);

}  // namespace ks_engine::interp
