#include "engine/player/interp.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <numbers>
#include <utility>

namespace ks_engine::interp {

namespace {

constexpr double KAISER_BETA = 8.96;

// Modified Bessel function of the first kind, order 0, from z = x^2 / 4:
// the series 1 + sum t_i with t_i = t_(i-1) z / i^2.
double bessel_i0_from_quarter_square(double z) {
    double sum = 1.0;
    double term = 1.0;
    for (int i = 1; i <= 63; ++i) {
        term *= z / (static_cast<double>(i) * static_cast<double>(i));
        sum += term;
        if (term < 1e-17 * sum) break;
    }
    return sum;
}

std::atomic<std::uint64_t> next_table_serial{1};

}  // namespace

SincTable::SincTable(std::uint64_t taps, double cutoff, bool exact)
    : taps_(taps < 2 ? 2 : taps),
      half_(taps_ / 2),
      exact_(exact),
      serial_(next_table_serial.fetch_add(1, std::memory_order_relaxed)) {
    coefficients_.resize((PHASES + 1) * taps_);
    const double denominator = bessel_i0_from_quarter_square(KAISER_BETA * KAISER_BETA / 4.0);
    const double half = static_cast<double>(half_);
    std::vector<double> row(taps_);
    for (std::uint64_t m = 0; m <= PHASES; ++m) {
        double sum = 0.0;
        for (std::uint64_t k = 0; k < taps_; ++k) {
            const double u = static_cast<double>(k) - (half - 1.0) -
                             static_cast<double>(m) / static_cast<double>(PHASES);
            const double x = 2.0 * cutoff * u;
            const double s =
                std::abs(x) < 1e-12 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
            const double v = u / half;
            double w = 0.0;
            if (std::abs(v) <= 1.0) {
                const double b = KAISER_BETA * std::sqrt(1.0 - v * v);
                w = bessel_i0_from_quarter_square(b * b / 4.0) / denominator;
            }
            row[k] = s * 2.0 * cutoff * w;
            sum += row[k];
        }
        // Unity gain at DC. A row without any weight (a cutoff of 0) stays silent.
        const bool normalise = sum != 0.0 && std::isfinite(sum);
        float* out = coefficients_.data() + m * taps_;
        for (std::uint64_t k = 0; k < taps_; ++k) {
            out[k] = static_cast<float>(normalise ? row[k] / sum : row[k]);
        }
    }
    mirrored_ = true;
    for (std::uint64_t m = 0; m <= PHASES && mirrored_; ++m) {
        const float* a = coefficients_.data() + m * taps_;
        const float* b = coefficients_.data() + (PHASES - m) * taps_;
        for (std::uint64_t k = 0; k < taps_; ++k) {
            if (std::bit_cast<std::uint32_t>(a[k]) != std::bit_cast<std::uint32_t>(b[taps_ - 1 - k])) {
                mirrored_ = false;
                break;
            }
        }
    }
}

namespace {

using detail::blend_taps;

[[gnu::target("avx2")]] StereoFrame blend_and_apply_avx2(const float* a, const float* b,
                                                        float t, const float* l, const float* r,
                                                        std::uint64_t taps) noexcept {
    return blend_taps(a, b, t, l, r, taps);
}

StereoFrame blend_and_apply_plain(const float* a, const float* b, float t, const float* l,
                                  const float* r, std::uint64_t taps) noexcept {
    return blend_taps(a, b, t, l, r, taps);
}

// The version is chosen by a flag set at start-up rather than by the loader
// (an ifunc), whose choosing runs before the sanitizers' runtimes are ready.
bool processor_has_avx2() noexcept {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

const bool HAS_AVX2 = processor_has_avx2();

}  // namespace

bool uses_avx2() noexcept {
    return HAS_AVX2;
}

StereoFrame SincTable::blend_and_apply(const float* a, const float* b, float t, const float* l,
                                       const float* r, std::uint64_t taps) noexcept {
    return HAS_AVX2 ? blend_and_apply_avx2(a, b, t, l, r, taps)
                    : blend_and_apply_plain(a, b, t, l, r, taps);
}

void SincTable::fetch_rows(bool half) const noexcept {
    // One float of each 64-byte line, summed in four chains so that the
    // loads do not wait on one another's additions; the sum goes nowhere.
    constexpr std::size_t LINE = 64 / sizeof(float);
    const float* c = coefficients_.data();
    const std::size_t size = half ? (PHASES / 2 + 1) * taps_ : coefficients_.size();
    float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;
    std::size_t at = 0;
    for (; at + 4 * LINE <= size; at += 4 * LINE) {
        s0 += c[at];
        s1 += c[at + LINE];
        s2 += c[at + 2 * LINE];
        s3 += c[at + 3 * LINE];
    }
    for (; at < size; at += LINE) s0 += c[at];
    // Kept, so that the loads are not left out.
    volatile float sum = (s0 + s1) + (s2 + s3);
    (void)sum;
}

std::optional<PhaseRows::Ratio> PhaseRows::ratio_of(double step, std::uint64_t taps) noexcept {
    if (!(step > 0.0 && step < 1e6) || taps == 0) return std::nullopt;
    for (std::uint64_t q = 1; q <= MAX_PHASES && q * taps <= CAPACITY; ++q) {
        const double s = step * static_cast<double>(q);
        const double r = std::round(s);
        if (r >= 1.0 && std::fabs(s - r) <= 1e-9) {
            const auto whole = static_cast<std::uint64_t>(r);
            return Ratio{q, whole / q, whole % q};
        }
    }
    return std::nullopt;
}

bool PhaseRows::prepare(const SincTable& table, double step, double position) noexcept {
    if (table.exact() || !(position >= 0.0 && position < 4503599627370496.0)) return false;
    if (table.serial() != serial_ || step != step_) {
        serial_ = table.serial();
        step_ = step;
        made_ = false;
        const std::optional<Ratio> found = ratio_of(step, table.taps());
        rational_ = found.has_value();
        if (found) ratio_ = *found;
        taps_ = table.taps();
    }
    if (!rational_) return false;
    const std::uint64_t q = ratio_.phases;
    auto whole = static_cast<std::int64_t>(position);
    const double f = position - static_cast<double>(whole);
    if (made_) {
        // The phase nearest the fraction, one below the first or one past
        // the last counted with the frame before or after.
        auto j = static_cast<std::int64_t>(std::round((f - offset_) * static_cast<double>(q)));
        std::int64_t w = whole;
        if (j < 0) {
            j += static_cast<std::int64_t>(q);
            --w;
        } else if (j >= static_cast<std::int64_t>(q)) {
            j -= static_cast<std::int64_t>(q);
            ++w;
        }
        if (j >= 0 && j < static_cast<std::int64_t>(q) && w >= 0) {
            const double there = static_cast<double>(w) + fractions_[static_cast<std::size_t>(j)];
            if (std::fabs(there - position) <= TOLERANCE) {
                whole_ = w;
                phase_ = static_cast<std::uint64_t>(j);
                return true;
            }
        }
    }
    // New rows for the offset of this fraction, put on a grid of 2^20
    // steps a phase (a shift of at most 2^-21 / q frames), so that a reading
    // put on the rows anywhere along them finds the same offset, and each
    // phase's fraction is one division of whole numbers, below 1.
    const double grid = static_cast<double>(q) * 1048576.0;
    auto cell = static_cast<std::uint64_t>(std::round(f * grid));
    if (cell >= q * 1048576) {
        cell = 0;
        ++whole;
    }
    const std::uint64_t j0 = cell / 1048576;
    const std::uint64_t offset = cell % 1048576;
    offset_ = static_cast<double>(offset) / grid;
    for (std::uint64_t j = 0; j < q; ++j) {
        const double fraction = static_cast<double>(offset + j * 1048576) / grid;
        fractions_[j] = fraction;
        const SincTable::Phase ph = SincTable::unit_phase(fraction);
        const float* a = table.row(ph.row).data();
        const float* b = table.row(ph.row + 1).data();
        float* c = rows_.data() + j * taps_;
        for (std::uint64_t k = 0; k < taps_; ++k) c[k] = a[k] + (b[k] - a[k]) * ph.blend;
    }
    made_ = true;
    whole_ = whole;
    phase_ = j0;
    return true;
}

void PhaseRows::fetch_rows() const noexcept {
    constexpr std::size_t LINE = 64 / sizeof(float);
    const float* c = rows_.data();
    const std::size_t size = ratio_.phases * taps_;
    float s0 = 0.0f, s1 = 0.0f;
    std::size_t at = 0;
    for (; at + 2 * LINE <= size; at += 2 * LINE) {
        s0 += c[at];
        s1 += c[at + LINE];
    }
    for (; at < size; at += LINE) s0 += c[at];
    volatile float sum = s0 + s1;
    (void)sum;
}

SincBank::Design SincBank::design(std::size_t k, std::uint32_t source_rate,
                                  std::uint32_t output_rate) {
    const double e =
        LIMITS[k] * static_cast<double>(source_rate) / static_cast<double>(output_rate);
    const double f = e > 1.0 ? 1.0 / e : 1.0;
    const double wanted = std::ceil(64.0 / f);
    std::uint64_t taps = !(wanted < 18446744073709549568.0)  // saturating, also for +inf
                             ? std::numeric_limits<std::uint64_t>::max()
                             : static_cast<std::uint64_t>(wanted);
    if (taps > 511) taps = 512;
    if (taps % 2 == 1) taps += 1;
    double cutoff =
        std::max(f * 0.5 - 0.091 * f * (64.0 / f) / static_cast<double>(taps) * 0.5, f * 0.25);
    if (!std::isfinite(cutoff)) cutoff = 0.0;  // an output rate of 0: silent tables
    return {taps, cutoff};
}

SincBank::SincBank(std::uint32_t source_rate, std::uint32_t output_rate) {
    tables_.reserve(COUNT);
    for (std::size_t k = 0; k < COUNT; ++k) {
        const Design d = design(k, source_rate, output_rate);
        tables_.emplace_back(d.taps, d.cutoff, false);
    }
}

namespace {

struct Banks {
    std::mutex mutex;
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::shared_ptr<const SincBank>> made;
};

Banks& banks() {
    static Banks b;
    return b;
}

}  // namespace

std::shared_ptr<const SincBank> shared_sinc_bank(std::uint32_t source_rate,
                                                 std::uint32_t output_rate) {
    Banks& b = banks();
    const std::pair<std::uint32_t, std::uint32_t> key{source_rate, output_rate};
    {
        std::lock_guard<std::mutex> lock(b.mutex);
        if (const auto found = b.made.find(key); found != b.made.end()) return found->second;
    }
    // Built outside the lock, so that a look for a built bank never waits
    // on a build; of two threads that build the same bank, the first kept
    // serves both.
    auto bank = std::make_shared<const SincBank>(source_rate, output_rate);
    std::lock_guard<std::mutex> lock(b.mutex);
    return b.made.try_emplace(key, std::move(bank)).first->second;
}

std::shared_ptr<const SincBank> built_sinc_bank(std::uint32_t source_rate,
                                                std::uint32_t output_rate) {
    Banks& b = banks();
    std::lock_guard<std::mutex> lock(b.mutex);
    const auto found = b.made.find({source_rate, output_rate});
    return found == b.made.end() ? nullptr : found->second;
}

}  // namespace ks_engine::interp
