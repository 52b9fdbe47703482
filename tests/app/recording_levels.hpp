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

// The longest stretch [first, last] of `times` whose steps all lie within
// `tolerance` of `period`. On a loaded machine the sound server plays a
// moment of silence when the program's output comes late, which moves
// everything after it in the recording: the stretches between such moments
// are what tell how evenly the program plays.
struct Stretch {
    std::size_t first = 0;
    std::size_t last = 0;  // inclusive
    std::size_t breaks = 0;  // steps off the period
};
inline Stretch steady_stretch(const std::vector<double>& times, double period, double tolerance) {
    Stretch best;
    std::size_t start = 0;
    std::size_t breaks = 0;
    for (std::size_t i = 1; i <= times.size(); ++i) {
        const bool steady = i < times.size() && std::abs(times[i] - times[i - 1] - period) <= tolerance;
        if (steady) continue;
        if (i < times.size()) ++breaks;
        if (i - 1 - start > best.last - best.first) best = {start, i - 1, 0};
        start = i;
    }
    best.breaks = breaks;
    return best;
}

}  // namespace ks_test::recording
