#pragma once
// What the real program's tests read out of a recording of its output at
// 48 kHz: a band's level over 1 ms and the onsets where a level first
// passes a threshold.

#include <cmath>
#include <cstddef>
#include <vector>

namespace ks_test::recording {

inline constexpr double RATE = 48000.0;

// Where `level` first passes `threshold`, at most one every `gap` seconds.
inline std::vector<double> onsets(const std::vector<float>& level, double threshold, double gap) {
    std::vector<double> out;
    for (std::size_t i = 1; i < level.size(); ++i) {
        if (level[i] < threshold || level[i - 1] >= threshold) continue;
        const double t = static_cast<double>(i) / RATE;
        if (!out.empty() && t - out.back() < gap) continue;
        out.push_back(t);
    }
    return out;
}

// The low band's level: the recording averaged over 1 ms (48 samples),
// rectified.
inline std::vector<float> low_level(const std::vector<float>& x) {
    std::vector<float> out(x.size(), 0.0f);
    double acc = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        acc += x[i];
        if (i >= 48) acc -= x[i - 48];
        out[i] = static_cast<float>(std::abs(acc / 48.0));
    }
    return out;
}

}  // namespace ks_test::recording
