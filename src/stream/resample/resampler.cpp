#include "stream/resample/resampler.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace ks_stream::resample {

namespace {

constexpr double BETA = 9.0;
constexpr double CROSSINGS = 64.0;

std::vector<float> build_table() {
    std::vector<float> table(TABLE_ENTRIES, 0.0f);
    const double i0_beta = bessel_i0(BETA);
    for (std::size_t j = 0; j + 1 < TABLE_ENTRIES; ++j) {
        const double x = static_cast<double>(j) / ENTRIES_PER_CROSSING;
        const double sinc = j == 0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
        const double r = x / CROSSINGS;
        const double window = bessel_i0(BETA * std::sqrt(std::max(0.0, 1.0 - r * r))) / i0_beta;
        table[j] = static_cast<float>(sinc * window);
    }
    table[TABLE_ENTRIES - 1] = 0.0f;
    return table;
}

// The coefficient at table position p, linearly interpolated.
inline float coefficient(const float* table, double p) {
    const std::size_t i = p > 0.0 ? static_cast<std::size_t>(p) : 0;
    if (i + 1 >= TABLE_ENTRIES) return 0.0f;
    const float fraction = static_cast<float>(p - static_cast<double>(i));
    return table[i] + fraction * (table[i + 1] - table[i]);
}

}  // namespace

double bessel_i0(double y) {
    const double quarter = (y / 2.0) * (y / 2.0);
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1; k < 100; ++k) {
        term *= quarter / (static_cast<double>(k) * static_cast<double>(k));
        sum += term;
        if (term < 1e-17 * sum) break;
    }
    return sum;
}

const std::vector<float>& filter_table() {
    static const std::vector<float> table = build_table();
    return table;
}

Resampler::Resampler(std::uint32_t from, std::uint32_t to) {
    cutoff = from <= to ? 0.95 : 0.95 * static_cast<double>(to) / static_cast<double>(from);
    taps = static_cast<std::uint64_t>(std::ceil(CROSSINGS / cutoff)) + 1;
    left.assign(taps, 0.0f);
    right.assign(taps, 0.0f);
    position = taps;
    phase = 0.0;
    nominal_step = step = to == 0 ? 1.0 : static_cast<double>(from) / static_cast<double>(to);
    from_rate = from;
    const float* table = filter_table().data();
    const double s = ENTRIES_PER_CROSSING * cutoff;
    const std::size_t n = static_cast<std::size_t>(taps);
    rows.resize((PHASES + 1) * 2 * n);
    for (std::size_t j = 0; j <= PHASES; ++j) {
        const double p = static_cast<double>(j) / static_cast<double>(PHASES);
        float* row = rows.data() + j * 2 * n;
        for (std::size_t k = 0; k < n; ++k) {
            row[n - 1 - k] = coefficient(table, (p + static_cast<double>(k)) * s);
            row[n + k] = coefficient(table, (1.0 - p + static_cast<double>(k)) * s);
        }
    }
}

namespace {

using v8 = float __attribute__((vector_size(32)));

// Through a reference: a vector of this width returned by value would change
// the call's convention between the two builds of the loop.
inline void load(v8& v, const float* p) {
    std::memcpy(&v, p, sizeof v);
}

// The outputs whose taps the history holds, eight taps at a time; built twice
// below, for processors with AVX2 (one instruction each) and for the rest
// (two SSE ones).
__attribute__((always_inline)) inline void convolve(Resampler& s, std::vector<float>& output) {
    const std::size_t width = 2 * static_cast<std::size_t>(s.taps);
    const std::size_t whole = width & ~std::size_t{7};
    while (s.position + s.taps < s.left.size()) {
        // The weights at the output's phase lie between two rows.
        const double t = std::clamp(s.phase, 0.0, 1.0) * static_cast<double>(PHASES);
        const std::size_t j = std::min(static_cast<std::size_t>(t), PHASES - 1);
        const float fraction = static_cast<float>(t - static_cast<double>(j));
        const float* a = s.rows.data() + j * width;
        const float* b = a + width;
        const std::size_t first = static_cast<std::size_t>(s.position + 1 - s.taps);
        const float* l = s.left.data() + first;
        const float* r = s.right.data() + first;
        const v8 f = v8{} + fraction;
        v8 sum_l = {};
        v8 sum_r = {};
        for (std::size_t m = 0; m < whole; m += 8) {
            v8 lo, hi, vl, vr;
            load(lo, a + m);
            load(hi, b + m);
            load(vl, l + m);
            load(vr, r + m);
            const v8 c = lo + f * (hi - lo);
            sum_l += c * vl;
            sum_r += c * vr;
        }
        float out_l = ((sum_l[0] + sum_l[4]) + (sum_l[2] + sum_l[6])) +
                      ((sum_l[1] + sum_l[5]) + (sum_l[3] + sum_l[7]));
        float out_r = ((sum_r[0] + sum_r[4]) + (sum_r[2] + sum_r[6])) +
                      ((sum_r[1] + sum_r[5]) + (sum_r[3] + sum_r[7]));
        for (std::size_t m = whole; m < width; ++m) {
            const float c = a[m] + fraction * (b[m] - a[m]);
            out_l += c * l[m];
            out_r += c * r[m];
        }
        output.push_back(static_cast<float>(out_l * s.cutoff));
        output.push_back(static_cast<float>(out_r * s.cutoff));
        const double next = s.phase + s.step;
        const double skip = std::floor(next);
        s.position += static_cast<std::uint64_t>(skip);
        s.phase = next - skip;
    }
}

__attribute__((target("avx2"))) void convolve_avx2(Resampler& s, std::vector<float>& output) {
    convolve(s, output);
}

void convolve_sse(Resampler& s, std::vector<float>& output) {
    convolve(s, output);
}

bool has_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

}  // namespace

void Resampler::process(std::span<const float> input, std::vector<float>& output) {
    if (passthrough) {
        output.insert(output.end(), input.begin(), input.end());
        return;
    }
    const std::size_t frames = input.size() / 2;
    for (std::size_t f = 0; f < frames; ++f) {
        left.push_back(input[2 * f]);
        right.push_back(input[2 * f + 1]);
    }
    if (has_avx2())
        convolve_avx2(*this, output);
    else
        convolve_sse(*this, output);
    const std::uint64_t drop = position + 1 - taps;
    const auto cut = static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(drop, left.size()));
    left.erase(left.begin(), left.begin() + cut);
    right.erase(right.begin(), right.begin() + cut);
    position -= static_cast<std::uint64_t>(cut);
}

}  // namespace ks_stream::resample
