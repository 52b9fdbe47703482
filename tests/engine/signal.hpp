#pragma once
// Signal helpers of the DSP tests: sine generation and single-frequency
// level measurement.

#include <cmath>
#include <complex>
#include <cstddef>
#include <functional>
#include <numbers>
#include <utility>
#include <vector>

namespace ks_test {

using StereoFn = std::function<std::pair<float, float>(float, float)>;

// Feeds a sine of `freq` Hz at `amplitude` through `fn` for `settle` frames,
// then measures the level of the `freq` component of the left output over
// `measure` frames; returns the gain in dB (output level over input level).
inline double sine_gain_db(const StereoFn& fn, double rate, double freq, std::size_t settle,
                           std::size_t measure, double amplitude = 0.25) {
    const double w = 2.0 * std::numbers::pi * freq / rate;
    std::complex<double> acc = 0.0;
    for (std::size_t i = 0; i < settle + measure; ++i) {
        const float x = static_cast<float>(amplitude * std::sin(w * static_cast<double>(i)));
        const auto [l, r] = fn(x, x);
        if (i >= settle)
            acc += static_cast<double>(l) * std::polar(1.0, -w * static_cast<double>(i));
    }
    const double level = 2.0 * std::abs(acc) / static_cast<double>(measure);
    return 20.0 * std::log10(level / amplitude);
}

// Whole periods of `freq` that fit in about `seconds`, as a frame count, so
// that the measurement window holds no partial cycle.
inline std::size_t whole_cycles(double rate, double freq, double seconds) {
    const double cycles = std::max(1.0, std::floor(freq * seconds));
    return static_cast<std::size_t>(std::llround(cycles * rate / freq));
}

inline double db(double linear) {
    return 20.0 * std::log10(linear);
}

}  // namespace ks_test
