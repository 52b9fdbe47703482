// Beat-grid fitting: a robust search for one straight line through the
// tracked beats, its least-squares refinement, and the finishing of a grid
// (tempo snapping, half-beat check, octave, downbeat, tempo-map check).

#include "analysis/numeric.hpp"
#include "analysis/tempo_stages.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace ks_analysis::tempo {

namespace {

constexpr std::size_t MIN_INLIERS = 16;
constexpr double PERIOD_TOLERANCE = 0.08;
constexpr double SNAP_DRIFT = 0.025;      // seconds over half the inliers' span
constexpr double HALF_BEAT_MARGIN = 0.25;  // low-band evidence
// A stretch of this many strong map beats in a row with this many off the
// grid makes the map win.
constexpr std::size_t STRETCH = 16;
constexpr std::size_t STRETCH_OFF = 12;
// ...over at most this many map beats (most of them strong), where the
// map's beats run this much (a part of the period) faster or slower than
// the grid's.
constexpr std::size_t STRETCH_SPAN = 20;
constexpr double STRETCH_TEMPO = 0.01;

struct Line {
    double anchor;
    double period;
};

std::optional<Line> least_squares(const std::vector<Inlier>& points) {
    double e_mean = 0.0;
    double t_mean = 0.0;
    for (const Inlier& p : points) {
        e_mean += p.e;
        t_mean += p.t;
    }
    e_mean /= static_cast<double>(points.size());
    t_mean /= static_cast<double>(points.size());
    double sxx = 0.0;
    double sxy = 0.0;
    for (const Inlier& p : points) {
        sxx += (p.e - e_mean) * (p.e - e_mean);
        sxy += (p.e - e_mean) * (p.t - t_mean);
    }
    if (!(sxx > 0.0)) return std::nullopt;
    const double period = sxy / sxx;
    return Line{t_mean - e_mean * period, period};
}

std::size_t count_inliers(std::span<const double> times, double anchor, double period) {
    std::size_t count = 0;
    for (const double t : times) {
        const double e = std::round((t - anchor) / (period / 2.0)) * 0.5;
        if (std::abs(t - anchor - period * e) < ON_GRID) ++count;
    }
    return count;
}

// Beats k = ceil(-a / p) ... floor((duration - a) / p) - 1 of a grid.
std::vector<BeatSpan> grid_beats(double anchor, double period, double duration) {
    std::vector<BeatSpan> beats;
    const double k0 = std::ceil((0.0 - anchor) / period);
    const double k1 = std::floor((duration - anchor) / period) - 1.0;
    if (!std::isfinite(k0) || !std::isfinite(k1)) return beats;
    for (double k = k0; k <= k1; k += 1.0)
        beats.push_back({num::to_i64(k), anchor + k * period, anchor + (k + 1.0) * period});
    return beats;
}

// Whether the map's strong beats miss the grid's lines by more than 25 ms:
// more than a fifth of them, or most of a stretch of four bars' worth (12 of
// 16 strong beats in a row, the beat clear there) where the map keeps a
// tempo of its own: the beats before or after a small tempo step, which a
// grid at the other tempo leaves (a stretch at the grid's tempo, only off its
// phase, or one where few beats are strong, is the map's fault: an intro
// without drums tracked between the beats). A map at about the grid's tempo
// is held to the grid's beats, or to its half beats where more of its beats
// lie there (a map tracked half a beat off the grid): half beats as well
// would let a drifting stretch pass as on the grid wherever it crosses a
// line. A map at twice the grid's tempo is held to its beats and half beats.
bool map_disagrees(const TempoMap& map, const FinishInput& in, double anchor, double period) {
    const auto n = static_cast<std::int64_t>(in.y.size());
    const bool twice = map.bpm() > 1.5 * 60.0 / period;
    // For every strong map beat whether it misses the beats, the half beats,
    // or both, and its number in the map.
    std::array<std::vector<char>, 3> misses;
    std::vector<std::size_t> numbers;
    const std::vector<double>& beats = map.beats();
    for (std::size_t b = 0; b < beats.size(); ++b) {
        const double t = beats[b];
        const std::int64_t f = num::round_i64((t - BEAT_OFFSET) * in.onsets->rate);
        bool is = false;
        for (std::int64_t j = f - 1; j <= f + 1; ++j)
            if (j >= 0 && j < n && in.y[static_cast<std::size_t>(j)] > 1.0f) is = true;
        if (!is) continue;
        const auto off = [&](double a, double step) {
            const double nearest = std::round((t - a) / step) * step + a;
            return static_cast<char>(std::abs(t - nearest) > ON_GRID);
        };
        misses[0].push_back(off(anchor, period));
        misses[1].push_back(off(anchor + period / 2.0, period));
        misses[2].push_back(off(anchor, period / 2.0));
        numbers.push_back(b);
    }
    const auto count = [](const std::vector<char>& v) {
        return static_cast<std::size_t>(std::count(v.begin(), v.end(), 1));
    };
    const std::vector<char>& held =
        twice ? misses[2] : (count(misses[0]) <= count(misses[1]) ? misses[0] : misses[1]);
    const std::size_t strong = held.size();
    if (strong == 0) return false;
    if (count(held) * 5 > strong) return true;
    const double map_period = twice ? period / 2.0 : period;
    std::size_t in_window = 0;
    for (std::size_t i = 0; i < strong; ++i) {
        in_window += static_cast<std::size_t>(held[i]);
        if (i >= STRETCH) in_window -= static_cast<std::size_t>(held[i - STRETCH]);
        if (i + 1 < STRETCH || in_window < STRETCH_OFF) continue;
        // Only where the beat is clear: strong beats one after the other.
        if (numbers[i] - numbers[i + 1 - STRETCH] > STRETCH_SPAN) continue;
        // The tempo of the beats off the grid, from the first to the last.
        std::size_t first = i + 1 - STRETCH;
        while (held[first] == 0) ++first;
        std::size_t last = i;
        while (held[last] == 0) --last;
        const double own = (beats[numbers[last]] - beats[numbers[first]]) /
                           static_cast<double>(numbers[last] - numbers[first]);
        if (std::abs(own - map_period) > STRETCH_TEMPO * map_period) return true;
    }
    return false;
}

}  // namespace

std::vector<Inlier> grid_inliers(std::span<const double> times, double anchor, double period) {
    std::vector<Inlier> out;
    for (const double t : times) {
        const double e = std::round((t - anchor) / (period / 2.0)) * 0.5;
        if (std::abs(t - anchor - period * e) < ON_GRID) out.push_back({e, t});
    }
    return out;
}

std::optional<GridFit> fit_grid(std::span<const double> times, std::size_t strong,
                                double global_period) {
    const std::size_t n = times.size();
    if (n < MIN_INLIERS || strong < MIN_INLIERS) return std::nullopt;

    const std::size_t step = std::max<std::size_t>(1, n / 64);
    std::optional<Line> best;
    std::size_t best_score = 0;
    for (std::size_t i = 0; i < n; i += step) {
        for (const std::size_t offset : {4, 8, 16, 32}) {
            if (i + offset >= n) continue;
            const double d = times[i + offset] - times[i];
            const double k = std::round(d / global_period);
            if (!(k >= 1.0)) continue;
            if (!(std::abs(d / k - global_period) / global_period <= PERIOD_TOLERANCE)) continue;
            const std::size_t score = count_inliers(times, times[i], d / k);
            if (!best || score > best_score) {
                best = Line{times[i], d / k};
                best_score = score;
            }
        }
    }
    if (!best) return std::nullopt;

    std::vector<Inlier> inliers = grid_inliers(times, best->anchor, best->period);
    if (inliers.size() < MIN_INLIERS) return std::nullopt;
    for (int refit = 0; refit < 3; ++refit) {
        const std::optional<Line> line = least_squares(inliers);
        if (!line) return std::nullopt;
        if (refit == 2) {
            GridFit fit;
            fit.anchor = line->anchor;
            fit.period = line->period;
            fit.fraction = static_cast<double>(inliers.size()) / static_cast<double>(n);
            fit.inliers = std::move(inliers);
            return fit;
        }
        inliers = grid_inliers(times, line->anchor, line->period);
        if (inliers.size() < MIN_INLIERS) return std::nullopt;
    }
    return std::nullopt;
}

BeatGrid snap_and_check(const GridFit& fit, const FinishInput& in, bool low_band_move) {
    double a = fit.anchor;
    double p = fit.period;
    const std::vector<Inlier>& inliers = fit.inliers;

    // Snap to a whole, half, third or hundredth BPM when the snapped grid
    // drifts less than 25 ms from the fitted one over half the span.
    const double halfspan = (inliers.back().t - inliers.front().t) / 2.0;
    const double b = 60.0 / p;
    for (const double c : {std::round(b), std::round(2.0 * b) / 2.0, std::round(3.0 * b) / 3.0,
                           std::round(100.0 * b) / 100.0}) {
        if (c > 0.0 && std::abs(60.0 / c - p) * halfspan / p < SNAP_DRIFT) {
            p = 60.0 / c;
            double sum = 0.0;
            for (const Inlier& q : inliers) sum += q.t - q.e * p;
            a = sum / static_cast<double>(inliers.size());
            break;
        }
    }

    // The grid belongs on the kick drum, not between the kicks.
    std::size_t whole = 0;
    for (const Inlier& q : inliers)
        if (q.e == std::floor(q.e)) ++whole;
    const double s0 = grid_low_evidence(*in.onsets, a, p, in.duration);
    const double s1 = grid_low_evidence(*in.onsets, a + p / 2.0, p, in.duration);
    if (low_band_move && s1 > s0 + HALF_BEAT_MARGIN)
        a += p / 2.0;
    else if (whole < inliers.size() - whole && s0 <= s1 + HALF_BEAT_MARGIN)
        a += p / 2.0;
    return BeatGrid{a, p};
}

namespace {

// A slow song whose hats play its eighth notes is tracked at twice its
// tempo; its beats are every second one of the grid's, those the low band
// hits harder. Only where half the tempo is still inside the range.
BeatGrid at_the_counted_tempo(BeatGrid g, const FinishInput& in) {
    const double bpm = 60.0 / g.period;
    if (!(bpm / 2.0 >= in.lo - 1e-9 && bpm <= in.hi + 1e-9)) return g;
    if (!beats_are_eighths(*in.onsets, g.anchor, g.period, in.duration)) return g;
    const double slow = 2.0 * g.period;
    if (grid_low_evidence(*in.onsets, g.anchor + g.period, slow, in.duration) >
        grid_low_evidence(*in.onsets, g.anchor, slow, in.duration))
        g.anchor += g.period;
    g.period = slow;
    return g;
}

}  // namespace

BeatGrid snap_and_fold(const GridFit& fit, const FinishInput& in) {
    const BeatGrid g = at_the_counted_tempo(snap_and_check(fit, in), in);
    return BeatGrid{g.anchor, 60.0 / fold_bpm(60.0 / g.period, in.lo, in.hi)};
}

TempoEstimate finish_grid(const GridFit& fit, const FinishInput& in, const ChromaFrames& chroma) {
    // The low band alone does not move the grid of a finished track: a
    // breakbeat's kicks fall on the "and"s, a bass between the beats outweighs
    // the kick. Where the kick sits between the tracked beats, the bars
    // stand out there too, and the check of the bars off the beat below
    // moves the grid.
    const BeatGrid checked = at_the_counted_tempo(snap_and_check(fit, in, false), in);
    double a = checked.anchor;
    const double p = checked.period;
    // The bars may start between the beats: a grid at half a fast tempo on
    // its back beats, or one tracked on a shuffle's swung notes.
    const OffBeatBars off = bars_off_the_beat(*in.onsets, chroma, a, p, in.duration);
    if (off.half > OFF_BEAT_MARGIN) {
        a += p / 2.0;
    } else if (std::max(off.third, off.two_thirds) > OFF_BEAT_MARGIN) {
        const double on = grid_low_evidence(*in.onsets, a, p, in.duration);
        const double third = grid_low_evidence(*in.onsets, a + p / 3.0, p, in.duration);
        const double two_thirds = grid_low_evidence(*in.onsets, a + 2.0 * p / 3.0, p, in.duration);
        if (off.third >= off.two_thirds && off.third > OFF_BEAT_MARGIN &&
            third > on + OFF_BEAT_MARGIN)
            a += p / 3.0;
        else if (off.two_thirds > OFF_BEAT_MARGIN && two_thirds > on + OFF_BEAT_MARGIN)
            a += 2.0 * p / 3.0;
    }
    const double pf = 60.0 / fold_bpm(60.0 / p, in.lo, in.hi);

    // The bars are found at the tempo the beats were tracked at, before the
    // octave is folded into the range: a grid at half the tempo then keeps
    // the beats that start the bars, not the ones between.
    const std::vector<BeatSpan> beats = grid_beats(a, p, in.duration);
    const BarPhase bars = bar_phase(*in.onsets, chroma, beats);
    if (bars.evident && !beats.empty()) {
        a += static_cast<double>(first_bar_beat(bars, beats.front().k)) * p;
        a -= std::floor(a / (4.0 * pf)) * 4.0 * pf;
    } else {
        const std::vector<BeatSpan> folded = grid_beats(a, pf, in.duration);
        const int q = downbeat_phase(*in.onsets, in.y, folded);
        a += q * pf;
        a -= std::floor(a / (4.0 * pf)) * 4.0 * pf;
    }

    if (!fit.steady() && in.map != nullptr && map_disagrees(*in.map, in, a, pf))
        return finish_from_map(*in.map);
    return TempoEstimate{60.0 / pf, BeatGrid{a, pf}, std::nullopt};
}

}  // namespace ks_analysis::tempo
