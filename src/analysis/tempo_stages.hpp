#pragma once
// The stages of the tempo estimator, each usable on its own: the global beat
// period, the dynamic-programming beat tracker, the beat-grid fit and its
// finishing, and the tempo map of a drifting track.
//
// Frame times: a beat frame b stands for the time refine_beat(b) / rate +
// BEAT_OFFSET seconds; every step that maps a time back to a frame takes the
// offset off again.

#include "analysis/tempo.hpp"

#include <cstddef>
#include <limits>
#include <optional>
#include <span>
#include <vector>

namespace ks_analysis::tempo {

inline constexpr double BEAT_OFFSET = 0.0105;
// Two times closer than this to a grid line are on it (seconds).
inline constexpr double ON_GRID = 0.025;
// Beats move off where they were tracked when the bars stand out that much
// more there (bar-level evidence), and a grid by a third of a beat only when
// the low band at the beats says so by as much too.
inline constexpr double OFF_BEAT_MARGIN = 0.5;

// The normalised novelty: local mean (31 frames) removed, floored at 0,
// divided by its standard deviation. None when the curve is too short
// (under 300 frames), too quiet (mean under 0.05) or flat.
std::optional<std::vector<float>> normalise_novelty(std::span<const float> novelty);

struct SearchRange {
    double lo = 0.0;      // lowest BPM searched
    double hi = 0.0;      // highest BPM searched
    double centre = 0.0;  // the centre of the lag prior, BPM
    std::size_t minlag = 0;
    std::size_t maxlag = 0;
    // The range the caller asked for: the metrical check never trades a
    // tempo inside it for one outside (folded back by an octave, that one
    // would fall between the music's notes).
    double asked_lo = 0.0;
    double asked_hi = std::numeric_limits<double>::infinity();
};
// 70-180 searches 60-200 around 128; any other range searches lo to
// max(hi, 2 lo) around sqrt(lo hi).
SearchRange search_range(double lo, double hi, double rate);

// acf[k] for k = 0 ... 4 maxlag + 2 of the smoothed curve; lags below
// minlag / 2 are 0.
std::vector<double> autocorrelation(std::span<const float> s, const SearchRange& range);

// The global beat lag L* in fractional frames, with the metrical ratio
// check; none when the lag range is empty.
std::optional<double> global_lag(std::span<const double> acf, const SearchRange& range,
                                 double rate);

// Beat frames in increasing order (possibly none) of the best path whose gaps
// cost -weight ln(gap / P)^2, gaps from round(P / 2) to round(2 P); P is the
// beat period in frames of each frame (`periods` has one value a frame).
std::vector<std::size_t> track_beats(std::span<const float> y, std::span<const double> periods,
                                     double weight);
// A beat frame is strong when y exceeds 1 at it or a neighbour.
bool is_strong(std::span<const float> y, std::size_t b);
std::size_t count_strong(std::span<const float> y, std::span<const std::size_t> beats);
// How much the beats stand out: their mean local maximum over that of all
// frames.
double beat_salience(std::span<const float> y, std::span<const std::size_t> beats);
// Fractional frame of the peak near a beat frame (parabola through the
// largest of five values).
double refine_beat(std::span<const float> y, std::size_t b);

struct Inlier {
    double e;  // beat position from the anchor: a whole or half number
    double t;  // time, seconds
};
std::vector<Inlier> grid_inliers(std::span<const double> times, double anchor, double period);

struct GridFit {
    double anchor = 0.0;
    double period = 0.0;
    std::vector<Inlier> inliers;
    double fraction = 0.0;  // inliers / beats
    bool steady() const { return fraction >= 0.9; }
};
// None when there is no line through the beats (fewer than 16 beats, 16
// inliers or 16 strong beats). `global_period` in seconds.
std::optional<GridFit> fit_grid(std::span<const double> times, std::size_t strong,
                                double global_period);

// Whether the beats of a grid are the eighth notes of a song at half its
// tempo: the hats play on them and not between them, and the low band's
// hits (the kick, the bass) repeat every four of them rather than every two.
// A grid of a fast half-time groove has its hats between its beats; one of
// a fast rock or punk beat has a kick or a snare on every second beat.
bool beats_are_eighths(const Onsets& onsets, double anchor, double period, double duration);

// What finishing needs besides the fit.
struct FinishInput {
    const Onsets* onsets = nullptr;
    std::span<const float> y;
    double duration = 0.0;
    double lo = 0.0;
    double hi = 0.0;
    const TempoMap* map = nullptr;  // the map of a drifting track, if any
};
// Snap and half-beat check: the grid at the tempo its beats were tracked at.
// `low_band_move`: whether the low band alone (stronger half a beat later)
// moves the grid by half a beat; most inliers on half beats always do.
BeatGrid snap_and_check(const GridFit& fit, const FinishInput& in, bool low_band_move = true);
// Snap, half-beat check and octave fold: the grid before its downbeat.
BeatGrid snap_and_fold(const GridFit& fit, const FinishInput& in);
// The whole finishing of a grid with a fraction of 0.5 or more; with a map,
// the map wins when more than 20 % of its strong beats are off the grid.
// The chroma frames, when given, help to find where the bars start.
TempoEstimate finish_grid(const GridFit& fit, const FinishInput& in,
                          const ChromaFrames& chroma = {});

// Beat period (frames) of every frame, from a Viterbi path of windowed
// autocorrelation peaks.
std::vector<double> local_periods(std::span<const float> y, double lag, double rate);

// The tempo map of the beats tracked with a changing period; none when the
// beats are not clear enough.
std::optional<TempoMap> build_tempo_map(const Onsets& onsets, std::span<const float> y,
                                        std::span<const double> periods, double duration, double lo,
                                        double hi, const ChromaFrames& chroma = {});

// A map whose beats all lie within 25 ms of a straight line becomes a grid;
// any other stays a map.
TempoEstimate finish_from_map(TempoMap map);

}  // namespace ks_analysis::tempo
