// The tempo map of a drifting track: local beat periods from windowed
// autocorrelation joined by a Viterbi path, a second beat-tracking pass with
// that period, and the map built from its beats.

#include "analysis/numeric.hpp"
#include "analysis/tempo_stages.hpp"

#include <cmath>
#include <limits>

namespace ks_analysis::tempo {

namespace {

// Multiplies the squared natural log of the ratio of two neighbouring windows' periods, so keeping
// the period is free. A step from 128 to 100 BPM costs 50 * ln(1.28)^2, about 3.0.
constexpr double TRANSITION_COST = 50.0;
constexpr double SECOND_PASS_WEIGHT = 600.0;
constexpr double MIN_MAP_SALIENCE = 3.0;
// Applied twice: to the number of tracked beats, and to the index distance between the first and
// last strong beat, so the trimmed stretch holds at least 17 beats.
constexpr std::size_t MIN_MAP_BEATS = 16;
constexpr double MIN_BEAT_GAP = 0.001;  // seconds
// The local period ranges from the global one divided by this to it times
// this.
constexpr double MAX_STEP = 1.4;

}  // namespace

// Returns one period per frame of `y`, in frames. Windows of the curve are scored against a set of
// candidate periods, the best path through the windows is found, and that path is interpolated
// between window centres. A curve that is too short or silent gets `lag` everywhere.
std::vector<double> local_periods(std::span<const float> y, double lag, double rate) {
    const std::size_t n = y.size();
    std::vector<double> periods(n, lag);

    // Candidates from lag / 1.4 to lag * 1.4 in quarter frames: wide enough
    // for a step from 128 to 100 BPM (and back), short of an octave.
    std::vector<double> candidates;
    for (std::size_t j = 0;; ++j) {
        const double c = lag / MAX_STEP + 0.25 * static_cast<double>(j);
        // Written as a negation so that a NaN lag ends the loop with no candidates. A lag of 50
        // gives 35.7 to 70 frames, 138 candidates.
        if (!(c <= MAX_STEP * lag)) break;
        candidates.push_back(c);
    }
    const std::size_t m4 = num::to_size(std::ceil(4.0 * (MAX_STEP * lag)));
    // A window is more than twice as long as four of the longest periods, so even the longest lag
    // still averages over a good part of it.
    const std::size_t min_len = num::sat_add(num::sat_mul(2, m4), 2);
    if (n < min_len || candidates.empty()) return periods;
    const std::vector<float> s2 = smooth_novelty(y);
    double power = 0.0;
    for (const float v : s2) power += static_cast<double>(v) * v;
    power /= static_cast<double>(n);
    if (!(power > 0.0)) return periods;

    const std::size_t win = std::min(n, std::max(num::to_size(8.0 * rate), min_len));
    const std::size_t hop = std::max<std::size_t>(1, num::to_size(rate));
    // Only whole windows count, and n >= win holds here, so the subtraction cannot wrap. With 3000
    // frames at 100 per second and a window of 800, the hop is 100 and there are 23 windows.
    const std::size_t windows = (n - win) / hop + 1;
    const std::size_t top = m4 + 2;

    // Only the lags the interpolation reads are computed.
    std::vector<char> needed(top + 1, 0);
    for (const double c : candidates) {
        // The score reads one, two and four periods. Each falls between two whole lags, and both
        // neighbours are needed.
        for (const double x : {c, 2.0 * c, 4.0 * c}) {
            const std::size_t f = num::to_size(std::floor(x));
            needed[std::min(f, top)] = 1;
            needed[std::min(f + 1, top)] = 1;
        }
    }
    std::vector<std::size_t> lags;
    for (std::size_t k = 0; k <= top; ++k)
        if (needed[k]) lags.push_back(k);

    // wacf[w][k] for every window and needed lag, through running sums of
    // the lagged products: one pass over the curve a lag serves all windows.
    std::vector<std::size_t> slot(top + 1, 0);
    for (std::size_t i = 0; i < lags.size(); ++i) slot[lags[i]] = i;
    std::vector<double> table(windows * lags.size(), 0.0);
    std::vector<double> running(n + 1, 0.0);
    for (std::size_t li = 0; li < lags.size(); ++li) {
        const std::size_t k = lags[li];
        // Such a lag leaves no products in a window; its column stays 0, and win - k below would
        // be zero or wrap.
        if (k >= win) continue;
        running[0] = 0.0;
        // After this loop running[i] is the sum of the first i products at lag k. Entries past n -
        // k still hold an earlier lag's sums; they are not read, because from + win <= n.
        for (std::size_t i = 0; i + k < n; ++i)
            running[i + 1] =
                running[i] + static_cast<double>(s2[i]) * static_cast<double>(s2[i + k]);
        // Dividing by the number of products keeps long lags comparable with short ones, and
        // dividing by the power makes the scores independent of the curve's scale, so that
        // TRANSITION_COST weighs the same on loud and quiet tracks.
        const double scale = 1.0 / (static_cast<double>(win - k) * power);
        for (std::size_t w = 0; w < windows; ++w) {
            const std::size_t from = w * hop;
            table[w * lags.size() + li] = (running[from + win - k] - running[from]) * scale;
        }
    }

    const std::size_t count = candidates.size();
    std::vector<double> score(count);
    std::vector<double> value(count);
    std::vector<double> next(count);
    std::vector<std::size_t> from(windows * count, 0);
    std::vector<double> cost(count * count);
    for (std::size_t i = 0; i < count; ++i) {
        for (std::size_t j = 0; j < count; ++j) {
            const double l = std::log(candidates[i] / candidates[j]);
            cost[i * count + j] = TRANSITION_COST * l * l;
        }
    }

    for (std::size_t w = 0; w < windows; ++w) {
        const double* wacf = table.data() + w * lags.size();
        const auto interpolated = [&](double x) {
            const double fl = std::floor(x);
            const std::size_t f = num::to_size(fl);
            const double frac = x - fl;
            return (1.0 - frac) * wacf[slot[std::min(f, top)]] +
                   frac * wacf[slot[std::min(f + 1, top)]];
        };
        for (std::size_t j = 0; j < count; ++j) {
            const double c = candidates[j];
            score[j] = interpolated(c) + interpolated(2.0 * c) + interpolated(4.0 * c);
        }
        if (w == 0) {
            value = score;
            continue;
        }
        // value[i] is the best total of a path ending at candidate i in the window before. Each j
        // takes its best predecessor, the lower index on a tie, and remembers it in `from` for the
        // walk back.
        for (std::size_t j = 0; j < count; ++j) {
            double best = -std::numeric_limits<double>::infinity();
            std::size_t arg = 0;
            for (std::size_t i = 0; i < count; ++i) {
                const double v = value[i] - cost[i * count + j];
                if (v > best) {
                    best = v;
                    arg = i;
                }
            }
            next[j] = best + score[j];
            from[w * count + j] = arg;
        }
        std::swap(value, next);
    }

    std::size_t chosen = 0;
    for (std::size_t j = 1; j < count; ++j)
        if (value[j] >= value[chosen]) chosen = j;
    std::vector<double> path(windows);
    // Walks back from the last window: from[w * count + j] names the candidate of window w - 1, so
    // window 0 has none to follow.
    for (std::size_t w = windows; w-- > 0;) {
        path[w] = candidates[chosen];
        if (w > 0) chosen = from[w * count + chosen];
    }

    const double centre = static_cast<double>(win) / 2.0;
    for (std::size_t t = 0; t < n; ++t) {
        // Position in hops from the centre of window 0. With a window of 800 and a hop of 100,
        // frame 650 gives 2.5, half way between path[2] and path[3]. Frames before the first
        // centre or after the last take the end values.
        const double u = (static_cast<double>(t) - centre) / static_cast<double>(hop);
        if (u <= 0.0) {
            periods[t] = path[0];
            continue;
        }
        const auto i = static_cast<std::size_t>(std::floor(u));
        if (i + 1 < windows) {
            const double f = u - static_cast<double>(i);
            periods[t] = (1.0 - f) * path[i] + f * path[i + 1];
        } else {
            periods[t] = path[windows - 1];
        }
    }
    return periods;
}

// Tracks the beats with the local periods, trims and refines them, and numbers them so that bars
// start on multiples of 4. Gives nothing when the beats are too few, too weak or mostly not
// strong.
std::optional<TempoMap> build_tempo_map(const Onsets& onsets, std::span<const float> y,
                                        std::span<const double> periods, double duration, double lo,
                                        double hi, const ChromaFrames& chroma) {
    const std::vector<std::size_t> beats = track_beats(y, periods, SECOND_PASS_WEIGHT);
    if (beats.size() < MIN_MAP_BEATS || beat_salience(y, beats) < MIN_MAP_SALIENCE)
        return std::nullopt;

    std::optional<std::size_t> first;
    std::size_t last = 0;
    // Finds the outermost strong beats; the beats tracked before and after them are dropped.
    for (std::size_t i = 0; i < beats.size(); ++i) {
        if (!is_strong(y, beats[i])) continue;
        if (!first) first = i;
        last = i;
    }
    if (!first || last < *first + MIN_MAP_BEATS) return std::nullopt;
    std::size_t strong = 0;
    for (std::size_t i = *first; i <= last; ++i)
        if (is_strong(y, beats[i])) ++strong;
    // The half is rounded down: 17 beats need 8 strong ones.
    if (strong < (last + 1 - *first) / 2) return std::nullopt;

    std::vector<double> times;
    for (std::size_t i = *first; i <= last; ++i) {
        const double t = refine_beat(y, beats[i]) / onsets.rate + BEAT_OFFSET;
        // Refining may bring neighbouring beats together; one that does not come clearly after the
        // last kept is dropped, so the times strictly increase.
        if (times.empty() || t > times.back() + MIN_BEAT_GAP) times.push_back(t);
    }
    if (times.size() >= 2) {
        // The tracked beats fell between the beats: the bars (the kick, the
        // bass's root and the chord changes) stand out half way between
        // them. The low band alone does not decide it (see finish_grid).
        std::vector<BeatSpan> spans;
        spans.reserve(times.size() - 1);
        for (std::size_t i = 0; i + 1 < times.size(); ++i)
            spans.push_back({static_cast<std::int64_t>(i), times[i], times[i + 1]});
        if (bars_off_the_beats(onsets, chroma, spans, duration) > OFF_BEAT_MARGIN) {
            std::vector<double> mids;
            mids.reserve(spans.size());
            for (const BeatSpan& b : spans) mids.push_back((b.start + b.end) / 2.0);
            times = std::move(mids);
        }
    }
    std::optional<TempoMap> map = TempoMap::create(std::move(times), 0);
    if (!map) return std::nullopt;

    const auto spans_of = [&](const TempoMap& m) {
        std::vector<BeatSpan> spans;
        const double k0 = std::ceil(m.beat_at(0.0));
        // The last span must end by `duration`, hence the - 1. Beat positions -2.3 at the start
        // and 400.7 at the end give beats -2 to 399.
        const double k1 = std::floor(m.beat_at(duration)) - 1.0;
        if (std::isfinite(k0) && std::isfinite(k1))
            for (double k = k0; k <= k1; k += 1.0)
                spans.push_back({num::to_i64(k), m.time_at(k), m.time_at(k + 1.0)});
        return spans;
    };
    const auto fold = [&](TempoMap m) {
        // The ratio is a power of two up to rounding, which the limits 1.5 and 0.75 absorb. In a
        // range of 70 to 180, 60 BPM gives 2 and is doubled once; 200 BPM gives 0.5 and is halved
        // once.
        double r = fold_bpm(m.bpm(), lo, hi) / m.bpm();
        while (r > 1.5) {
            m = m.doubled();
            r /= 2.0;
        }
        while (r < 0.75) {
            m = m.halved();
            r *= 2.0;
        }
        return m;
    };

    // The bars are found at the tempo the beats were tracked at (see
    // finish_grid), then the octave is folded with the numbers kept.
    const std::vector<BeatSpan> tracked = spans_of(*map);
    const BarPhase bars = bar_phase(onsets, chroma, tracked);
    if (bars.evident && !tracked.empty()) {
        const std::int64_t k = first_bar_beat(bars, tracked.front().k);
        // Beat numbers can be negative and % keeps the sign; this brings the shift into 0 to 3, so
        // k = -3 gives 1.
        return fold(map->shifted(((k % 4) + 4) % 4));
    }
    // Without evident bars the order is reversed: the phase is chosen among the beats of the
    // folded tempo.
    const TempoMap folded = fold(std::move(*map));
    const int q = downbeat_phase(onsets, y, spans_of(folded));
    return folded.shifted(q);
}

// Fits a least-squares line through beat time against beat index. When every beat lies within
// ON_GRID of it the tempo is steady and a grid is returned, otherwise the map itself.
TempoEstimate finish_from_map(TempoMap map) {
    const std::vector<double>& t = map.beats();
    const std::size_t m = t.size();
    const double c = static_cast<double>(m - 1) / 2.0;
    double mean = 0.0;
    for (const double v : t) mean += v;
    mean /= static_cast<double>(m);
    double sxy = 0.0;
    double sxx = 0.0;
    for (std::size_t i = 0; i < m; ++i) {
        const double d = static_cast<double>(i) - c;
        sxy += d * (t[i] - mean);
        sxx += d * d;
    }
    // A single beat makes this 0 / 0; the NaN fails s > 0 and the map is kept.
    const double s = sxy / sxx;
    double b = mean - c * s;
    bool straight = s > 0.0;
    for (std::size_t i = 0; i < m && straight; ++i)
        if (!(std::abs(t[i] - b - static_cast<double>(i) * s) <= ON_GRID)) straight = false;
    if (straight) {
        // Moves b from the first beat of the map to beat number 0, which is a downbeat.
        b -= static_cast<double>(map.first()) * s;
        // Steps of four beats keep the anchor on a downbeat. With s = 0.5, b = -0.7 becomes 1.3,
        // inside [0, 2).
        const double anchor = b - std::floor(b / (4.0 * s)) * 4.0 * s;
        return TempoEstimate{60.0 / s, BeatGrid{anchor, s}, std::nullopt};
    }
    const double bpm = map.bpm();
    return TempoEstimate{bpm, std::nullopt, std::move(map)};
}

}  // namespace ks_analysis::tempo
