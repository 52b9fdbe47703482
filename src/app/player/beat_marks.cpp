/*
 * Turns a range of beat numbers into timed marks: both overloads supply only a beat-to-seconds
 * function, and one shared loop filters and flags the results.
 */
#include "app/player/beat_marks.hpp"

#include <algorithm>

namespace kestruneplayer {

namespace {

template <class TimeOf>
std::vector<BeatMark> marks_between(TimeOf time_of, std::int64_t first, std::int64_t last,
                                    double end, std::uint32_t beats_per_bar) {
    std::vector<BeatMark> out;
    if (first > last) return out;
    // A beats_per_bar of 0 counts as 1, which keeps the modulo below defined and makes every beat
    // a downbeat.
    const std::int64_t bar = std::max<std::int64_t>(beats_per_bar, 1);
    for (std::int64_t i = first;; ++i) {
        const double t = time_of(i);
        if (t >= 0.0 && t <= end) out.push_back({t, i % bar == 0, i});
        // Leaving after the last beat, not testing i <= last, keeps i from overflowing when last
        // is the largest int64.
        if (i == last) break;
    }
    return out;
}

}  // namespace

std::vector<BeatMark> beat_marks(const ks_core::analysis::TempoMap& map, std::int64_t first,
                                 std::int64_t last, double end, std::uint32_t beats_per_bar) {
    return marks_between([&](std::int64_t i) { return map.time_at(static_cast<double>(i)); }, first,
                         last, end, beats_per_bar);
}

std::vector<BeatMark> beat_marks(const ks_core::analysis::BeatGrid& grid, std::int64_t first,
                                 std::int64_t last, double end, std::uint32_t beats_per_bar) {
    return marks_between(
        [&](std::int64_t i) { return grid.anchor + static_cast<double>(i) * grid.period; }, first,
        last, end, beats_per_bar);
}

}  // namespace kestruneplayer
