#pragma once
// Tempo estimation: from the onset curve of a track to its tempo and either
// a steady beat grid or, for a track whose tempo drifts, a tempo map.
//
// The stages (global beat period, beat tracking, grid fitting, the tempo
// map) are declared in tempo_stages.hpp; estimate_tempo runs them in order.

#include "analysis/onset.hpp"
#include "core/analysis.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace ks_analysis {

using BeatGrid = ks_core::analysis::BeatGrid;
using TempoMap = ks_core::analysis::TempoMap;

// The tempo of a track. A grid and a map never come together; either one
// comes with a bpm. All fields absent means no tempo was found.
struct TempoEstimate {
    std::optional<double> bpm;
    // Anchor: a downbeat (a beat whose number is a multiple of 4), in
    // [0, 4 periods).
    std::optional<BeatGrid> grid;
    std::optional<TempoMap> tempo_map;
};

// The default range of tempos asked for, in BPM.
inline constexpr double DEFAULT_LOWEST_BPM = 70.0;
inline constexpr double DEFAULT_HIGHEST_BPM = 180.0;

// Never fails: every failure is the estimate with all fields absent.
TempoEstimate estimate_tempo(const Onsets& onsets, double duration, double lo, double hi);

// Moves a tempo into [lo, hi] by octaves: the octave nearest to the range,
// and of those inside it the one nearest to x. A value that is zero,
// negative, infinite or NaN comes back unchanged.
double fold_bpm(double x, double lo, double hi);

// out[i] = (v[i-2] + 2 v[i-1] + 3 v[i] + 2 v[i+1] + v[i+2]) / 9, reading v[0]
// before the start and 0 past the end.
std::vector<float> smooth_novelty(std::span<const float> v);

// Mean low-band (30-150 Hz) strength at the given beat times; 0 when no time
// falls on the curve.
double low_strength(const Onsets& onsets, std::span<const double> times);
// The same over the beats anchor + k * period inside [0, duration].
double grid_low_strength(const Onsets& onsets, double anchor, double period, double duration);

// One beat of a sequence: beat number k, running from `start` to `end`
// (seconds).
struct BeatSpan {
    std::int64_t k;
    double start;
    double end;
};

// Which beat of four (0-3) starts the bars: the phase whose beats change the
// band energies most, with a small bonus for the phase of the first strong
// beat. `y` is the normalised novelty.
int downbeat_phase(const Onsets& onsets, std::span<const float> y,
                   std::span<const BeatSpan> beats);

}  // namespace ks_analysis
