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
    using v4 = float __attribute__((vector_size(16)));
    const auto load = [](const float* p) {
        v4 v;
        std::memcpy(&v, p, sizeof v);
        return v;
    };
    const std::size_t width = 2 * static_cast<std::size_t>(taps);
    const std::size_t whole = width & ~std::size_t{3};
    while (position + taps < left.size()) {
        // The weights at the output's phase lie between two rows.
        const double t = std::clamp(phase, 0.0, 1.0) * static_cast<double>(PHASES);
        const std::size_t j = std::min(static_cast<std::size_t>(t), PHASES - 1);
        const float fraction = static_cast<float>(t - static_cast<double>(j));
        const float* a = rows.data() + j * width;
        const float* b = a + width;
        const std::size_t first = static_cast<std::size_t>(position + 1 - taps);
        const float* l = left.data() + first;
        const float* r = right.data() + first;
        const v4 f = {fraction, fraction, fraction, fraction};
        v4 sum_l = {0, 0, 0, 0};
        v4 sum_r = {0, 0, 0, 0};
        for (std::size_t m = 0; m < whole; m += 4) {
            const v4 lo = load(a + m);
            const v4 c = lo + f * (load(b + m) - lo);
            sum_l += c * load(l + m);
            sum_r += c * load(r + m);
        }
        float out_l = (sum_l[0] + sum_l[2]) + (sum_l[1] + sum_l[3]);
        float out_r = (sum_r[0] + sum_r[2]) + (sum_r[1] + sum_r[3]);
        for (std::size_t m = whole; m < width; ++m) {
            const float c = a[m] + fraction * (b[m] - a[m]);
            out_l += c * l[m];
            out_r += c * r[m];
        }
        output.push_back(static_cast<float>(out_l * cutoff));
        output.push_back(static_cast<float>(out_r * cutoff));
        const double next = phase + step;
        const double skip = std::floor(next);
        position += static_cast<std::uint64_t>(skip);
        phase = next - skip;
    }
    const std::uint64_t drop = position + 1 - taps;
    const auto cut = static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(drop, left.size()));
    left.erase(left.begin(), left.begin() + cut);
    right.erase(right.begin(), right.begin() + cut);
    position -= static_cast<std::uint64_t>(cut);
}

}  // namespace ks_stream::resample
