#pragma once
// Spectra of test signals: magnitudes by FFT and the frequency of the
// strongest peak in a band, to a small part of a bin.

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <mutex>
#include <numbers>
#include <span>
#include <vector>

#include "core/fft_planner.hpp"

namespace ks_test {

// |X_k| for k = 0 ... n/2 of the samples as they are (no window).
inline std::vector<double> magnitudes(std::span<const float> x) {
    const int n = static_cast<int>(x.size());
    std::vector<float> in(x.begin(), x.end());
    std::vector<std::complex<float>> out(x.size() / 2 + 1);
    fftwf_plan plan;
    {
        std::lock_guard guard(ks_core::fft_planner_lock());
        plan = fftwf_plan_dft_r2c_1d(n, in.data(), reinterpret_cast<fftwf_complex*>(out.data()),
                                     FFTW_ESTIMATE);
    }
    fftwf_execute(plan);
    {
        std::lock_guard guard(ks_core::fft_planner_lock());
        fftwf_destroy_plan(plan);
    }
    std::vector<double> m(out.size());
    for (std::size_t k = 0; k < out.size(); ++k) m[k] = std::abs(out[k]);
    return m;
}

// The frequency of the largest peak between lo and hi Hz: a Hann window,
// then a parabola through the log magnitudes of the peak bin and its two
// neighbours.
inline double peak_frequency(std::span<const float> x, double rate, double lo, double hi) {
    const std::size_t n = x.size();
    std::vector<float> w(n);
    for (std::size_t i = 0; i < n; ++i)
        w[i] = x[i] * static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / n));
    const auto m = magnitudes(w);
    const double bin = rate / static_cast<double>(n);
    const auto first = static_cast<std::size_t>(std::max(1.0, lo / bin));
    const auto last = std::min(m.size() - 2, static_cast<std::size_t>(hi / bin));
    std::size_t k = first;
    for (std::size_t i = first; i <= last; ++i)
        if (m[i] > m[k]) k = i;
    const double a = std::log(m[k - 1] + 1e-30), b = std::log(m[k] + 1e-30),
                 c = std::log(m[k + 1] + 1e-30);
    const double offset = 0.5 * (a - c) / (a - 2.0 * b + c);
    return (static_cast<double>(k) + offset) * bin;
}

// Cents between two frequencies.
inline double cents(double f, double reference) {
    return 1200.0 * std::log2(f / reference);
}

}  // namespace ks_test
