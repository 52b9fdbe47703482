#include "analysis/tempo.hpp"

#include "analysis/numeric.hpp"
#include "analysis/tempo_stages.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>

namespace ks_analysis {

namespace tempo {

namespace {

constexpr std::size_t MIN_FRAMES = 300;
constexpr double MIN_MEAN_NOVELTY = 0.05;
constexpr std::size_t MEAN_RADIUS = 15;  // local mean over i - 15 ... i + 15
constexpr double PRIOR_WIDTH = 0.8;      // octaves
constexpr double RATIO_GAIN = 1.05;

// Vertex offset of the parabola through acf[L-1], acf[L], acf[L+1].
double parabola_offset(std::span<const double> acf, std::size_t lag) {
    if (lag == 0 || lag + 1 >= acf.size()) return 0.0;
    const double c = acf[lag - 1] - 2.0 * acf[lag] + acf[lag + 1];
    if (!(c < -1e-12)) return 0.0;
    return std::clamp(0.5 * (acf[lag - 1] - acf[lag + 1]) / c, -0.5, 0.5);
}

// Linearly interpolated acf at 1, 2 and 4 times the lag.
double lag_support(std::span<const double> acf, double lag) {
    double sum = 0.0;
    for (const double m : {1.0, 2.0, 4.0}) {
        const double x = m * lag;
        const double f = std::floor(x);
        const std::size_t i = num::to_size(f);
        const double t = x - f;
        if (num::sat_add(i, 1) < acf.size()) sum += (1.0 - t) * acf[i] + t * acf[i + 1];
    }
    return sum;
}

}  // namespace

std::optional<std::vector<float>> normalise_novelty(std::span<const float> novelty) {
    const std::size_t n = novelty.size();
    if (n < MIN_FRAMES) return std::nullopt;
    std::vector<double> prefix(n + 1, 0.0);
    for (std::size_t i = 0; i < n; ++i) prefix[i + 1] = prefix[i] + novelty[i];
    if (prefix[n] / static_cast<double>(n) < MIN_MEAN_NOVELTY) return std::nullopt;

    std::vector<float> d(n);
    double mean = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t lo = i - std::min(i, MEAN_RADIUS);
        const std::size_t hi = std::min(n, i + MEAN_RADIUS + 1);
        const double local = (prefix[hi] - prefix[lo]) / static_cast<double>(hi - lo);
        d[i] = static_cast<float>(std::max(0.0, novelty[i] - local));
        mean += d[i];
    }
    mean /= static_cast<double>(n);
    double var = 0.0;
    for (const float v : d) var += (v - mean) * (v - mean);
    const double sd = std::sqrt(var / static_cast<double>(n));
    if (!(sd >= 1e-6)) return std::nullopt;
    for (float& v : d) v = static_cast<float>(v / sd);
    return d;
}

SearchRange search_range(double lo, double hi, double rate) {
    SearchRange r;
    if (lo == DEFAULT_LOWEST_BPM && hi == DEFAULT_HIGHEST_BPM) {
        r.lo = 60.0;
        r.hi = 200.0;
        r.centre = 128.0;
    } else {
        r.lo = lo;
        r.hi = std::fmax(hi, 2.0 * lo);
        if (std::isnan(r.hi)) r.hi = hi;
        r.centre = std::sqrt(lo * hi);
    }
    r.minlag = num::to_size(std::floor(60.0 * rate / r.hi));
    r.maxlag = num::to_size(std::ceil(60.0 * rate / r.lo));
    r.asked_lo = lo;
    r.asked_hi = hi;
    return r;
}

std::vector<double> autocorrelation(std::span<const float> s, const SearchRange& range) {
    const std::size_t n = s.size();
    const std::size_t len = std::min(num::sat_add(num::sat_mul(4, range.maxlag), 3), n);
    std::vector<double> acf(len, 0.0);
    for (std::size_t k = range.minlag / 2; k < len; ++k) {
        double sum = 0.0;
        for (std::size_t i = 0; i + k < n; ++i)
            sum += static_cast<double>(s[i]) * static_cast<double>(s[i + k]);
        acf[k] = sum / static_cast<double>(n - k);
    }
    return acf;
}

std::optional<double> global_lag(std::span<const double> acf, const SearchRange& range,
                                 double rate) {
    const std::size_t first = std::max<std::size_t>(range.minlag, 1);
    if (range.maxlag < first || 2 * range.maxlag >= acf.size()) return std::nullopt;
    const auto score = [&](std::size_t lag) {
        const double x = std::log2(60.0 * rate / static_cast<double>(lag) / range.centre);
        const double w = std::exp(-0.5 * (x / PRIOR_WIDTH) * (x / PRIOR_WIDTH));
        return w * (acf[lag] + 0.5 * acf[2 * lag]);
    };
    std::size_t best = first;
    double best_score = score(first);
    for (std::size_t lag = first + 1; lag <= range.maxlag; ++lag) {
        const double s = score(lag);
        if (!num::total_less(s, best_score)) {  // ties go to the later lag
            best = lag;
            best_score = s;
        }
    }
    double lstar = static_cast<double>(best) + parabola_offset(acf, best);

    // A beat at a metrical ratio of it may be the better one.
    const auto inside = [&](double lag_frames) {
        const double bpm = 60.0 * rate / lag_frames;
        return bpm >= range.asked_lo - 1e-9 && bpm <= range.asked_hi + 1e-9;
    };
    const double support = lag_support(acf, lstar);
    // A lag of one and a half beats (drum and bass's kick, on one and the
    // "and" of three, taken for the beat): both the lag two thirds of it and
    // the one four thirds of it, an octave apart, are better supported.
    // Of those two the one the prior favours.
    const auto lag_at = [&](double ratio) {
        const std::size_t k = num::round_size(ratio * lstar);
        return static_cast<double>(k) + parabola_offset(acf, k);
    };
    const double two_thirds = lag_at(2.0 / 3.0);
    const double four_thirds = lag_at(4.0 / 3.0);
    if (first < num::round_size(two_thirds) && num::round_size(four_thirds) < range.maxlag &&
        inside(two_thirds) && inside(four_thirds) && lag_support(acf, two_thirds) > support &&
        lag_support(acf, four_thirds) > support) {
        const auto prior = [&](double lag_frames) {
            const double x = std::log2(60.0 * rate / lag_frames / range.centre);
            return std::exp(-0.5 * (x / PRIOR_WIDTH) * (x / PRIOR_WIDTH));
        };
        return prior(two_thirds) * lag_support(acf, two_thirds) >=
                       prior(four_thirds) * lag_support(acf, four_thirds)
                   ? two_thirds
                   : four_thirds;
    }
    for (const double ratio : {2.0 / 3.0, 3.0 / 2.0, 4.0 / 3.0, 3.0 / 4.0}) {
        const std::size_t k = num::round_size(ratio * lstar);
        if (!(first < k && k < range.maxlag)) continue;
        // A waltz's bar holds two dotted quarters: taking them for the beat
        // and folding them into the range would give the dotted eighths.
        if (inside(lstar) && !inside(ratio * lstar)) continue;
        if (lag_support(acf, ratio * lstar) > RATIO_GAIN * support) {
            lstar = static_cast<double>(k) + parabola_offset(acf, k);
            break;
        }
    }
    return lstar;
}

}  // namespace tempo

double fold_bpm(double x, double lo, double hi) {
    if (!(x > 0.0) || !std::isfinite(x)) return x;
    const auto distance = [&](double c) {
        if (c > hi + 1e-9) return std::log2(c / hi);
        if (c < lo - 1e-9) return std::log2(lo / c);
        return 0.0;
    };
    double best = x / 16.0;
    double best_distance = distance(best);
    for (int k = -4; k <= 4; ++k) {
        const double c = std::ldexp(x, k);
        const double d = distance(c);
        if (num::total_less(d, best_distance) ||
            (d == best_distance && std::abs(std::log2(c / x)) < std::abs(std::log2(best / x)))) {
            best = c;
            best_distance = d;
        }
    }
    return best;
}

std::vector<float> smooth_novelty(std::span<const float> v) {
    const std::size_t n = v.size();
    const auto at = [&](std::ptrdiff_t i) -> float {
        if (i < 0) return v[0];
        if (static_cast<std::size_t>(i) >= n) return 0.0f;
        return v[static_cast<std::size_t>(i)];
    };
    std::vector<float> out(n);
    for (std::size_t u = 0; u < n; ++u) {
        const auto i = static_cast<std::ptrdiff_t>(u);
        out[u] = (at(i - 2) + 2.0f * at(i - 1) + 3.0f * at(i) + 2.0f * at(i + 1) + at(i + 2)) / 9.0f;
    }
    return out;
}

namespace {

// Largest band-0 value over the frames f - 2 ... f + 4 around a beat time.
std::optional<float> strength_at(const Onsets& onsets, double t) {
    const auto n = static_cast<std::int64_t>(onsets.bands.size());
    const std::int64_t f = num::round_i64((t - tempo::BEAT_OFFSET) * onsets.rate);
    if (f < -4 || f > n + 1) return std::nullopt;  // all seven frames outside
    std::optional<float> best;
    for (std::int64_t i = std::max<std::int64_t>(f - 2, 0); i <= std::min(f + 4, n - 1); ++i) {
        const float v = onsets.bands[static_cast<std::size_t>(i)][0];
        if (!best || v > *best) best = v;
    }
    return best;
}

}  // namespace

namespace {

// Mean of score(t) over the times where it is defined; 0 where none is.
template <typename Score>
double mean_over(std::span<const double> times, Score score) {
    double sum = 0.0;
    std::size_t count = 0;
    for (const double t : times) {
        if (const auto s = score(t)) {
            sum += *s;
            ++count;
        }
    }
    return count == 0 ? 0.0 : sum / static_cast<double>(count);
}

// The same over every grid line anchor + k * period inside [0, duration].
template <typename Score>
double mean_over_grid(double anchor, double period, double duration, Score score) {
    if (!(period > 0.0)) return 0.0;
    const double k0 = std::ceil((0.0 - anchor) / period);
    const double k1 = std::floor((duration - anchor) / period);
    if (!std::isfinite(k0) || !std::isfinite(k1)) return 0.0;
    double sum = 0.0;
    std::size_t count = 0;
    for (double k = k0; k <= k1; k += 1.0) {
        if (const auto s = score(anchor + k * period)) {
            sum += *s;
            ++count;
        }
    }
    return count == 0 ? 0.0 : sum / static_cast<double>(count);
}

}  // namespace

double low_strength(const Onsets& onsets, std::span<const double> times) {
    return mean_over(times, [&](double t) { return strength_at(onsets, t); });
}

double grid_low_strength(const Onsets& onsets, double anchor, double period, double duration) {
    return mean_over_grid(anchor, period, duration,
                          [&](double t) { return strength_at(onsets, t); });
}

namespace {

// One band of the frames around a time: the value `seconds` from it (the
// nearest frame, held at the ends of the curve); none when the time lies
// more than a few frames off the curve.
struct BandAround {
    const Onsets& onsets;
    std::size_t band;
    std::int64_t frame;

    static std::optional<BandAround> at(const Onsets& onsets, double t, std::size_t band) {
        const auto n = static_cast<std::int64_t>(onsets.bands.size());
        const std::int64_t f = num::round_i64((t - tempo::BEAT_OFFSET) * onsets.rate);
        if (n == 0 || f < -4 || f > n + 1) return std::nullopt;
        return BandAround{onsets, band, f};
    }
    double operator()(double seconds) const {
        const auto n = static_cast<std::int64_t>(onsets.bands.size());
        const std::int64_t i =
            std::clamp<std::int64_t>(frame + num::round_i64(seconds * onsets.rate), 0, n - 1);
        return static_cast<double>(onsets.bands[static_cast<std::size_t>(i)][band]);
    }
    // How far the band rises from its lowest over `before` (seconds before
    // the time) to its highest over `peak`.
    double rise(std::initializer_list<double> before, std::initializer_list<double> peak,
                double* top = nullptr) const {
        double high = -std::numeric_limits<double>::infinity();
        for (const double s : peak) high = std::max(high, (*this)(s));
        double low = std::numeric_limits<double>::infinity();
        for (const double s : before) low = std::min(low, (*this)(s));
        if (top != nullptr) *top = high;
        return high - low;
    }
};

// How much of a kick drum starts at time t: the rise of band 0 from the
// frames 20-50 ms before to its peak within -10 ... +30 ms, as far as the
// band also falls from that peak by 60 ms after.
std::optional<double> kick_at(const Onsets& onsets, double t) {
    const auto low = BandAround::at(onsets, t, 0);
    if (!low) return std::nullopt;
    double peak = 0.0;
    const double rise =
        low->rise({-0.05, -0.04, -0.03, -0.02}, {-0.01, 0.0, 0.01, 0.02, 0.03}, &peak);
    return std::max(0.0, std::min(rise, peak - (*low)(0.06)));
}

std::optional<double> evidence_at(const Onsets& onsets, double t) {
    const auto level = strength_at(onsets, t);
    if (!level) return std::nullopt;
    return *level + kick_at(onsets, t).value_or(0.0);
}

// How much band `band` rises into time t: its peak within -10 ... +20 ms
// over its floor 20-40 ms before (a kick or a bass note starting in the low
// band, a hat or a cymbal in the high one).
std::optional<double> rise_at(const Onsets& onsets, double t, std::size_t band) {
    const auto around = BandAround::at(onsets, t, band);
    if (!around) return std::nullopt;
    return std::max(0.0, around->rise({-0.04, -0.03, -0.02}, {-0.01, 0.0, 0.01, 0.02}));
}

}  // namespace

double low_evidence(const Onsets& onsets, std::span<const double> times) {
    return mean_over(times, [&](double t) { return evidence_at(onsets, t); });
}

double grid_low_evidence(const Onsets& onsets, double anchor, double period, double duration) {
    return mean_over_grid(anchor, period, duration,
                          [&](double t) { return evidence_at(onsets, t); });
}

namespace tempo {

namespace {
// The high band's rises between the beats, at most this part of those on
// them: the hats play on the beats, not between.
constexpr double HATS_BETWEEN = 0.3;
// The low band's hits differ this much (0-1) between beats two apart.
constexpr double LOW_CYCLE = 0.6;
constexpr double MIN_CYCLE_BEATS = 32.0;

// How differently beats two apart of a cycle of four are hit: the larger of
// |m0 - m2| / max(m0, m2) and |m1 - m3| / max(m1, m3).
double two_apart(const std::array<double, 4>& m) {
    double out = 0.0;
    for (std::size_t q = 0; q < 2; ++q) {
        const double top = std::max(m[q], m[q + 2]);
        if (top > 0.0) out = std::max(out, std::abs(m[q] - m[q + 2]) / top);
    }
    return out;
}
}  // namespace

bool beats_are_eighths(const Onsets& onsets, double anchor, double period, double duration) {
    if (!(period > 0.0)) return false;
    const double k0 = std::ceil((0.0 - anchor) / period);
    const double k1 = std::floor((duration - anchor) / period) - 1.0;
    if (!std::isfinite(k0) || !std::isfinite(k1) || k1 - k0 < MIN_CYCLE_BEATS) return false;
    double on = 0.0, between = 0.0;
    std::array<double, 4> kicks{}, rises{};
    for (double k = k0; k <= k1; k += 1.0) {
        const double t = anchor + k * period;
        on += rise_at(onsets, t, 3).value_or(0.0);
        between += rise_at(onsets, t + period / 2.0, 3).value_or(0.0);
        const auto p = static_cast<std::size_t>(((num::to_i64(k) % 4) + 4) % 4);
        kicks[p] += kick_at(onsets, t).value_or(0.0);
        rises[p] += rise_at(onsets, t, 0).value_or(0.0);
    }
    if (!(on > 0.0) || between >= HATS_BETWEEN * on) return false;
    return (two_apart(kicks) + two_apart(rises)) / 2.0 >= LOW_CYCLE;
}

}  // namespace tempo

int downbeat_phase(const Onsets& onsets, std::span<const float> y,
                   std::span<const BeatSpan> beats) {
    const std::size_t n = onsets.bands.size();
    std::array<double, 4> acc{};
    std::array<std::size_t, 4> cnt{};
    std::optional<std::array<double, 4>> previous;
    std::optional<int> strong_phase;
    for (const BeatSpan& beat : beats) {
        const std::size_t f0 = num::to_size(std::max(0.0, beat.start * onsets.rate));
        const std::size_t f1 = std::min(num::to_size(beat.end * onsets.rate), n);
        if (f1 <= f0) continue;
        std::array<double, 4> m{};
        for (std::size_t f = f0; f < f1; ++f)
            for (std::size_t j = 0; j < 4; ++j) m[j] += onsets.bands[f][j];
        for (double& v : m) v /= static_cast<double>(f1 - f0);
        const auto phase = static_cast<int>(((beat.k % 4) + 4) % 4);
        if (previous) {
            double change = 0.0;
            for (std::size_t j = 0; j < 4; ++j) change += std::abs(m[j] - (*previous)[j]);
            acc[phase] += change;
            cnt[phase] += 1;
        }
        previous = m;
        if (!strong_phase && !y.empty() && y[std::min(f0, y.size() - 1)] > 1.0f)
            strong_phase = phase;
    }
    std::array<double, 4> mean{};
    for (std::size_t p = 0; p < 4; ++p)
        mean[p] = cnt[p] == 0 ? 0.0 : acc[p] / static_cast<double>(cnt[p]);
    if (strong_phase) {
        const double top = std::max({0.0, mean[0], mean[1], mean[2], mean[3]});
        mean[static_cast<std::size_t>(*strong_phase)] += 0.05 * top;
    }
    int best = 0;
    for (int p = 1; p < 4; ++p)
        if (mean[static_cast<std::size_t>(p)] >= mean[static_cast<std::size_t>(best)]) best = p;
    return best;
}

namespace {

// A chord change of 0.1 (one minus the cosine between the chroma before and
// after a beat) weighs as much as a low band 1.0 louder (natural log).
constexpr double CHORD_WEIGHT = 10.0;
// A chord change on one beat of four this many times as large as on any
// other, and at least this large, starts the bars on its own.
constexpr double CHORD_LEAD = 2.0;
constexpr double CHORD_MIN = 0.05;
// Bars of three win when their phase stands out this much more.
constexpr double THREE_OVER_FOUR = 1.5;

// The mean chroma of the frames centred in [t0, t1); false when none is.
bool chroma_between(const ChromaFrames& chroma, double t0, double t1, std::array<double, 12>& out) {
    out.fill(0.0);
    if (chroma.frames.empty() || !(chroma.step > 0.0) || !(t1 > t0)) return false;
    const auto first = static_cast<std::int64_t>(std::ceil(t0 / chroma.step)) - 1;
    const auto last = static_cast<std::int64_t>(std::ceil(t1 / chroma.step)) - 1;  // exclusive
    const auto n = static_cast<std::int64_t>(chroma.frames.size());
    bool any = false;
    for (std::int64_t j = std::max<std::int64_t>(first, 0); j < std::min(last, n); ++j) {
        for (std::size_t c = 0; c < 12; ++c)
            out[c] += chroma.frames[static_cast<std::size_t>(j)][c];
        any = true;
    }
    return any;
}

// One minus the cosine of two profiles; none when either is silent.
std::optional<double> chroma_distance(const std::array<double, 12>& a,
                                      const std::array<double, 12>& b) {
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (std::size_t c = 0; c < 12; ++c) {
        ab += a[c] * b[c];
        aa += a[c] * a[c];
        bb += b[c] * b[c];
    }
    if (!(aa > 0.0) || !(bb > 0.0)) return std::nullopt;
    return 1.0 - ab / std::sqrt(aa * bb);
}

template <std::size_t M>
struct PhaseSums {
    std::array<double, M> low{};
    std::array<std::size_t, M> low_n{};
    std::array<double, M> chord{};
    std::array<std::size_t, M> chord_n{};

    void add(std::int64_t k, std::optional<double> low_value, std::optional<double> chord_value) {
        const auto p = static_cast<std::size_t>(
            ((k % static_cast<std::int64_t>(M)) + static_cast<std::int64_t>(M)) %
            static_cast<std::int64_t>(M));
        if (low_value) low[p] += *low_value, ++low_n[p];
        if (chord_value) chord[p] += *chord_value, ++chord_n[p];
    }

    // The phase whose chord change stands out from every other's: at least
    // CHORD_LEAD times as large and at least CHORD_MIN. Where the harmony
    // moves on one beat of the bar, that beat starts the bar, whatever the
    // low band says (a kit with a deep snare, a bass line off the bar).
    std::optional<int> clear_chord_phase() const {
        std::array<double, M> mean{};
        for (std::size_t p = 0; p < M; ++p) {
            if (chord_n[p] == 0) return std::nullopt;
            mean[p] = chord[p] / static_cast<double>(chord_n[p]);
        }
        std::size_t best = 0;
        for (std::size_t p = 1; p < M; ++p)
            if (mean[p] > mean[best]) best = p;
        if (!(mean[best] >= CHORD_MIN)) return std::nullopt;
        for (std::size_t p = 0; p < M; ++p)
            if (p != best && !(mean[best] >= CHORD_LEAD * mean[p])) return std::nullopt;
        return static_cast<int>(best);
    }

    // Each phase's score: how far its mean of each measure lies above the
    // mean over the phases (a phase without values counts as average).
    std::array<double, M> scores() const {
        const auto deviations = [](const std::array<double, M>& sum,
                                   const std::array<std::size_t, M>& n) {
            std::array<double, M> mean{};
            double total = 0.0;
            std::size_t with = 0;
            for (std::size_t p = 0; p < M; ++p)
                if (n[p] > 0)
                    mean[p] = sum[p] / static_cast<double>(n[p]), total += mean[p], ++with;
            const double average = with == 0 ? 0.0 : total / static_cast<double>(with);
            for (std::size_t p = 0; p < M; ++p) mean[p] = n[p] > 0 ? mean[p] - average : 0.0;
            return mean;
        };
        const auto l = deviations(low, low_n);
        const auto c = deviations(chord, chord_n);
        std::array<double, M> out{};
        for (std::size_t p = 0; p < M; ++p) out[p] = l[p] + CHORD_WEIGHT * c[p];
        return out;
    }
};

// The best phase and by how much it beats the next best.
template <std::size_t M>
std::pair<int, double> best_phase(const std::array<double, M>& scores) {
    std::size_t best = 0;
    for (std::size_t p = 1; p < M; ++p)
        if (scores[p] > scores[best]) best = p;
    double second = -std::numeric_limits<double>::infinity();
    for (std::size_t p = 0; p < M; ++p)
        if (p != best) second = std::max(second, scores[p]);
    return {static_cast<int>(best), scores[best] - second};
}

}  // namespace

BarPhase bar_phase(const Onsets& onsets, const ChromaFrames& chroma,
                   std::span<const BeatSpan> beats) {
    PhaseSums<4> four;
    PhaseSums<3> three;
    std::array<double, 12> before{}, after{};
    for (std::size_t i = 0; i < beats.size(); ++i) {
        const BeatSpan& b = beats[i];
        std::optional<double> low;
        if (const auto v = strength_at(onsets, b.start)) low = *v;
        std::optional<double> chord;
        if (i > 0 && chroma_between(chroma, beats[i - 1].start, b.start, before) &&
            chroma_between(chroma, b.start, b.end, after))
            chord = chroma_distance(before, after);
        four.add(b.k, low, chord);
        three.add(b.k, low, chord);
    }
    const auto [phase4, margin4] = best_phase(four.scores());
    const auto [phase3, margin3] = best_phase(three.scores());
    // A chord change on one beat of four that stands out starts bars of four
    // unless the changes stand out as clearly in threes: two beats of four
    // hit as hard in the low band (a one-drop's bass on one and its kick on
    // three) leave four's margin small, which must not make a bar of three.
    const auto chord4 = four.clear_chord_phase();
    if (chord4 && !three.clear_chord_phase()) return BarPhase{4, *chord4, true};
    if (margin3 > THREE_OVER_FOUR * margin4) return BarPhase{3, phase3, true};
    if (chord4) return BarPhase{4, *chord4, true};
    return BarPhase{4, phase4, margin4 > 0.0};
}

namespace {

// Phase sums of the evidence at the points anchor + j * period / parts.
// Adds the evidence at sub-beat point number j, at time t, with the chord
// change from the `window` seconds before it to those after.
template <std::size_t M>
void add_sub_beat(PhaseSums<M>& sums, const Onsets& onsets, const ChromaFrames& chroma,
                  std::int64_t j, double t, double window) {
    std::array<double, 12> before{}, after{};
    std::optional<double> chord;
    if (chroma_between(chroma, t - window, t, before) &&
        chroma_between(chroma, t, t + window, after))
        chord = chroma_distance(before, after);
    sums.add(j, evidence_at(onsets, t), chord);
}

// Phase sums of the evidence at the points anchor + j * period / parts.
template <std::size_t M>
PhaseSums<M> sub_beat_sums(const Onsets& onsets, const ChromaFrames& chroma, double anchor,
                           double period, double duration, double parts) {
    PhaseSums<M> sums;
    const double step = period / parts;
    const double j0 = std::ceil((period - anchor) / step);
    const double j1 = std::floor((duration - period - anchor) / step);
    if (!std::isfinite(j0) || !std::isfinite(j1)) return sums;
    for (double j = j0; j <= j1; j += 1.0)
        add_sub_beat(sums, onsets, chroma, num::to_i64(j), anchor + j * step, period);
    return sums;
}

// The best score over the phases p with p mod `every` == `offset`.
template <std::size_t M>
double best_of(const std::array<double, M>& scores, std::size_t every, std::size_t offset) {
    double best = -std::numeric_limits<double>::infinity();
    for (std::size_t p = offset; p < M; p += every) best = std::max(best, scores[p]);
    return best;
}

}  // namespace

OffBeatBars bars_off_the_beat(const Onsets& onsets, const ChromaFrames& chroma, double anchor,
                              double period, double duration) {
    OffBeatBars out;
    if (!(period > 0.0)) return out;
    const auto halves = sub_beat_sums<8>(onsets, chroma, anchor, period, duration, 2.0).scores();
    out.half = best_of(halves, 2, 1) - best_of(halves, 2, 0);
    const auto thirds = sub_beat_sums<12>(onsets, chroma, anchor, period, duration, 3.0).scores();
    out.third = best_of(thirds, 3, 1) - best_of(thirds, 3, 0);
    out.two_thirds = best_of(thirds, 3, 2) - best_of(thirds, 3, 0);
    return out;
}

double bars_off_the_beats(const Onsets& onsets, const ChromaFrames& chroma,
                          std::span<const BeatSpan> beats, double duration) {
    PhaseSums<8> sums;
    for (const BeatSpan& b : beats) {
        const double length = b.end - b.start;
        if (!(length > 0.0)) continue;
        for (const std::int64_t half : {0, 1}) {
            const double t = b.start + 0.5 * static_cast<double>(half) * length;
            if (t - length < 0.0 || t + length > duration) continue;
            add_sub_beat(sums, onsets, chroma, 2 * b.k + half, t, length);
        }
    }
    const auto halves = sums.scores();
    return best_of(halves, 2, 1) - best_of(halves, 2, 0);
}

std::int64_t first_bar_beat(const BarPhase& bars, std::int64_t from) {
    const std::int64_t m = bars.beats;
    const std::int64_t offset = (((bars.phase - from) % m) + m) % m;
    return from + offset;
}

TempoEstimate estimate_tempo(const Onsets& onsets, double duration, double lo, double hi,
                             const ChromaFrames& chroma) {
    using namespace tempo;
    const double rate = onsets.rate;
    const auto normalised = normalise_novelty(onsets.novelty);
    if (!normalised) return {};
    const std::vector<float>& y = *normalised;
    const std::size_t n = y.size();

    const SearchRange range = search_range(lo, hi, rate);
    if (n < num::sat_add(num::sat_mul(4, range.maxlag), 102)) return {};

    const std::vector<float> s = smooth_novelty(y);
    const std::vector<double> acf = autocorrelation(s, range);
    const auto lag = global_lag(acf, range, rate);
    if (!lag) return {};
    const double lstar = *lag;
    const double bpm0 = fold_bpm(60.0 * rate / lstar, lo, hi);

    // First pass: a constant period.
    const std::vector<double> constant(n, lstar);
    const std::vector<std::size_t> beats = track_beats(y, constant, 100.0);
    const std::size_t strong = count_strong(y, beats);
    if (strong < 8 || beat_salience(y, beats) < 2.5) return {};
    std::vector<double> times;
    times.reserve(beats.size());
    for (const std::size_t b : beats) times.push_back(refine_beat(y, b) / rate + BEAT_OFFSET);

    const std::optional<GridFit> fit = fit_grid(times, strong, lstar / rate);
    FinishInput finish{&onsets, y, duration, lo, hi, nullptr};
    if (fit && fit->steady()) return finish_grid(*fit, finish, chroma);

    // Not steady: follow the tempo.
    const std::vector<double> periods = local_periods(y, lstar, rate);
    std::optional<TempoMap> map = build_tempo_map(onsets, y, periods, duration, lo, hi, chroma);
    if (!fit) {
        if (map) return finish_from_map(std::move(*map));
        return TempoEstimate{bpm0, std::nullopt, std::nullopt};
    }
    if (fit->fraction >= 0.5) {
        finish.map = map ? &*map : nullptr;
        return finish_grid(*fit, finish, chroma);
    }
    if (map) return finish_from_map(std::move(*map));
    return TempoEstimate{60.0 / snap_and_fold(*fit, finish).period, std::nullopt, std::nullopt};
}

}  // namespace ks_analysis
