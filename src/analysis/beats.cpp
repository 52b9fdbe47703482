// Beat tracking: the dynamic-programming tracker, strong beats, salience and
// the refinement of a beat frame.

#include "analysis/numeric.hpp"
#include "analysis/tempo_stages.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ks_analysis::tempo {

namespace {
// Marks a frame without a predecessor in the back links and a search that found nothing; no valid
// index can equal it.
constexpr std::size_t NONE = std::numeric_limits<std::size_t>::max();
constexpr double MINUS_INF = -std::numeric_limits<double>::infinity();
}  // namespace

// Dynamic programming over frames: a chain of beats ending at t scores y[t] plus the best earlier
// chain, less weight times the squared log of gap over period. With a period of 40 the gaps run
// from 20 to 80: 40 costs nothing, and 20 and 80 cost the same, about 0.48 times weight. `periods`
// needs an entry for each frame of y.
std::vector<std::size_t> track_beats(std::span<const float> y, std::span<const double> periods,
                                     double weight) {
    const std::size_t n = y.size();
    std::vector<double> score(n);
    std::vector<std::size_t> back(n, NONE);
    std::vector<double> table;
    std::size_t mingap = 1;
    std::size_t maxgap = 0;
    // NaN equals nothing, so the first frame builds the table; later it is rebuilt only when the
    // period changes.
    double table_period = std::numeric_limits<double>::quiet_NaN();
    for (std::size_t t = 0; t < n; ++t) {
        const double p = periods[t];
        if (!(p == table_period) || table.empty()) {
            table_period = p;
            mingap = std::max<std::size_t>(1, num::round_size(p / 2.0));
            maxgap = num::round_size(2.0 * p);
            // Gaps past the curve can never occur.
            maxgap = std::min(maxgap, n);
            table.assign(maxgap + 1, MINUS_INF);
            for (std::size_t g = mingap; g <= maxgap; ++g) {
                const double l = std::log(static_cast<double>(g) / p);
                table[g] = -weight * l * l;
            }
        }
        double best = MINUS_INF;
        std::size_t from = NONE;
        if (t >= mingap) {
            // Clamping to t keeps the unsigned subtraction from wrapping near the start.
            const std::size_t first = t - std::min(t, maxgap);
            for (std::size_t prev = first; prev + mingap <= t; ++prev) {
                const double v = score[prev] + table[t - prev];
                if (v > best) {
                    best = v;
                    from = prev;
                }
            }
        }
        // The first mingap frames have no predecessor to choose from, so chains start there with
        // their own strength alone.
        if (from == NONE) {
            score[t] = y[t];
        } else {
            score[t] = best + y[t];
            back[t] = from;
        }
    }

    std::vector<std::size_t> peaks;
    // Strict on the left and loose on the right, so a plateau yields its first frame; the two end
    // frames never count.
    for (std::size_t t = 1; t + 1 < n; ++t)
        if (score[t] > score[t - 1] && score[t] >= score[t + 1]) peaks.push_back(t);
    if (peaks.empty()) return {};
    std::vector<double> sorted;
    sorted.reserve(peaks.size());
    for (const std::size_t t : peaks) sorted.push_back(score[t]);
    std::sort(sorted.begin(), sorted.end(), num::total_less);
    const double median = sorted[sorted.size() / 2];

    std::size_t end = NONE;
    // The chain ends at the last peak reaching half the median, so weak peaks after it are
    // dropped.
    for (auto it = peaks.rbegin(); it != peaks.rend(); ++it) {
        if (score[*it] >= 0.5 * median) {
            end = *it;
            break;
        }
    }
    if (end == NONE) return {};
    std::vector<std::size_t> beats;
    // Each link points at least mingap, hence one frame, back, so the walk ends; it collects the
    // beats last to first.
    for (std::size_t t = end; t != NONE; t = back[t]) beats.push_back(t);
    std::reverse(beats.begin(), beats.end());
    return beats;
}

bool is_strong(std::span<const float> y, std::size_t b) {
    if (y.empty()) return false;
    const std::size_t last = y.size() - 1;
    for (std::size_t j = b == 0 ? 0 : b - 1; j <= std::min(b + 1, last); ++j)
        if (y[j] > 1.0f) return true;
    return false;
}

std::size_t count_strong(std::span<const float> y, std::span<const std::size_t> beats) {
    return static_cast<std::size_t>(
        std::count_if(beats.begin(), beats.end(), [&](std::size_t b) { return is_strong(y, b); }));
}

// Mean peak strength around the beats over the same mean across all frames; 1 means no better than
// average. No beats give 0, and each beat must be below n.
double beat_salience(std::span<const float> y, std::span<const std::size_t> beats) {
    const std::size_t n = y.size();
    if (n == 0) return 0.0;
    const auto local_max = [&](std::size_t i) {
        float m = y[i == 0 ? 0 : i - 1];
        for (std::size_t j = i == 0 ? 0 : i - 1; j <= std::min(i + 1, n - 1); ++j)
            m = std::max(m, y[j]);
        return static_cast<double>(m);
    };
    double all = 0.0;
    for (std::size_t i = 0; i < n; ++i) all += local_max(i);
    const double denominator = all / static_cast<double>(n);
    if (!(denominator > 0.0)) return 0.0;
    double at_beats = 0.0;
    for (const std::size_t b : beats) at_beats += local_max(b);
    return at_beats / static_cast<double>(std::max<std::size_t>(beats.size(), 1)) / denominator;
}

double refine_beat(std::span<const float> y, std::size_t b) {
    const std::size_t n = y.size();
    if (n == 0) return 0.0;
    std::size_t m = b < 2 ? 0 : b - 2;
    for (std::size_t j = m; j <= std::min(b + 2, n - 1); ++j)
        if (y[j] >= y[m]) m = j;  // ties go to the later frame
    if (m == 0) return 0.0;
    if (m + 1 >= n) return static_cast<double>(m);
    // Vertex of the parabola through three frames: values 1, 3, 2 around frame 10 give c = -3 and
    // 10.17. A nearly flat top keeps the whole frame, avoiding division by almost nothing.
    const double c = static_cast<double>(y[m - 1]) - 2.0 * y[m] + y[m + 1];
    if (!(c < -1e-9)) return static_cast<double>(m);
    const double delta = std::clamp(0.5 * (static_cast<double>(y[m - 1]) - y[m + 1]) / c, -0.5, 0.5);
    return static_cast<double>(m) + delta;
}

}  // namespace ks_analysis::tempo
