#pragma once
// Tempo estimation: from the onset curve of a track to its tempo and either
// a steady beat grid or, for a track whose tempo drifts, a tempo map.
//
// The stages (global beat period, beat tracking, grid fitting, the tempo
// map) are declared in tempo_stages.hpp; estimate_tempo runs them in order.

#include "analysis/onset.hpp"
#include "core/analysis.hpp"

#include <array>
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

// The pitch-class profiles of a track over time: frame j sums to 1 (all 0
// when it was quiet) and is centred on (j + 1) * step seconds.
struct ChromaFrames {
    std::span<const std::array<float, 12>> frames;
    double step = 0.0;
};

// Never fails: every failure is the estimate with all fields absent. The
// chroma frames, when given, help to find where the bars start.
TempoEstimate estimate_tempo(const Onsets& onsets, double duration, double lo, double hi,
                             const ChromaFrames& chroma = {});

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

// The low-band evidence of a beat at each time, averaged: how loud the
// 30-150 Hz band is there (as low_strength) plus how much of a kick drum
// starts there: the rise of that band into the time that also falls away
// within 60 ms, which a held bass note does not. 0 when no time falls on
// the curve.
double low_evidence(const Onsets& onsets, std::span<const double> times);
// The same over the beats anchor + k * period inside [0, duration].
double grid_low_evidence(const Onsets& onsets, double anchor, double period, double duration);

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

// Where the bars start, from evidence over the whole track: the low band is
// loudest where a bar starts (the kick and the bass's root land there) and
// the harmony changes there (a chord change moves the chroma of the beat
// before to that of the beat after). Each beat number's phase in a bar of
// three and of four beats is weighed; three wins only when its bars stand
// out far more clearly (a waltz).
struct BarPhase {
    int beats = 4;         // beats in a bar: 3 or 4
    int phase = 0;         // k mod beats of the beats that start a bar
    bool evident = false;  // false: nothing told the phases apart
};
BarPhase bar_phase(const Onsets& onsets, const ChromaFrames& chroma,
                   std::span<const BeatSpan> beats);
// How much more the bars stand out between the beats of a grid than on
// them: the same evidence as bar_phase (with the kick's onset), weighed at
// the half beats of eight in a row and at the third beats of twelve, the
// best phase off the grid's beats against the best on them. A grid at half
// a fast tempo on its back beats, or one tracked on a shuffle's swung notes,
// has its bars off its beats.
struct OffBeatBars {
    double half = 0.0;        // half a beat after the grid's beats
    double third = 0.0;       // a third of a beat after
    double two_thirds = 0.0;  // two thirds after
};
OffBeatBars bars_off_the_beat(const Onsets& onsets, const ChromaFrames& chroma, double anchor,
                              double period, double duration);
// The same as OffBeatBars::half for a sequence of beats whose tempo may
// change (a tempo map's): the evidence at the beats against that half way
// between them.
double bars_off_the_beats(const Onsets& onsets, const ChromaFrames& chroma,
                          std::span<const BeatSpan> beats, double duration);
// The number of the first beat of the sequence (from `from` on) that starts
// a bar.
std::int64_t first_bar_beat(const BarPhase& bars, std::int64_t from);

}  // namespace ks_analysis
