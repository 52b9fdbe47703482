#include "stream/resample/resampler.hpp"

#include <algorithm>
#include <cmath>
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
    rows.resize((PHASES + 1) * taps);
    for (std::size_t j = 0; j <= PHASES; ++j)
        for (std::size_t k = 0; k < taps; ++k)
            rows[j * taps + k] = coefficient(
                table, (static_cast<double>(j) / static_cast<double>(PHASES) + static_cast<double>(k)) * s);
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
    const std::size_t n = static_cast<std::size_t>(taps);
    // The coefficients at a phase from 0 to 1: between two rows.
    const auto at_phase = [&](double p, const float*& row, float& fraction) {
        const double t = std::clamp(p, 0.0, 1.0) * static_cast<double>(PHASES);
        const std::size_t j = std::min(static_cast<std::size_t>(t), PHASES - 1);
        row = rows.data() + j * n;
        fraction = static_cast<float>(t - static_cast<double>(j));
    };
    while (position + taps < left.size()) {
        const float* l = left.data() + position;
        const float* r = right.data() + position;
        float sum_l = 0.0f;
        float sum_r = 0.0f;
        // The taps before the output's place at its phase, those after it
        // at the phase's complement.
        const float* a = nullptr;
        float fa = 0.0f;
        at_phase(phase, a, fa);
        for (std::size_t k = 0; k < n; ++k) {
            const float c = a[k] + fa * (a[n + k] - a[k]);
            sum_l += c * l[-static_cast<std::ptrdiff_t>(k)];
            sum_r += c * r[-static_cast<std::ptrdiff_t>(k)];
        }
        const float* b = nullptr;
        float fb = 0.0f;
        at_phase(1.0 - phase, b, fb);
        for (std::size_t k = 0; k < n; ++k) {
            const float c = b[k] + fb * (b[n + k] - b[k]);
            sum_l += c * l[1 + k];
            sum_r += c * r[1 + k];
        }
        output.push_back(static_cast<float>(sum_l * cutoff));
        output.push_back(static_cast<float>(sum_r * cutoff));
        const double t = phase + step;
        const double whole = std::floor(t);
        position += static_cast<std::uint64_t>(whole);
        phase = t - whole;
    }
    const std::uint64_t drop = position + 1 - taps;
    const auto cut = static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(drop, left.size()));
    left.erase(left.begin(), left.begin() + cut);
    right.erase(right.begin(), right.begin() + cut);
    position -= static_cast<std::uint64_t>(cut);
}

}  // namespace ks_stream::resample
