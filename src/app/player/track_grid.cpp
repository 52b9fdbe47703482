#include "app/player/track_grid.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace kestruneplayer {

namespace {

// A beat position as a whole beat number: NaN gives 0, and numbers are kept
// far inside what a 64-bit integer holds.
std::int64_t whole(double beat) {
    if (std::isnan(beat)) return 0;
    constexpr double LIMIT = 1e15;
    return static_cast<std::int64_t>(std::clamp(beat, -LIMIT, LIMIT));
}

}  // namespace

const TempoMap* TrackGrid::tempo_map() const {
    const auto* map = std::get_if<std::shared_ptr<const TempoMap>>(&value_);
    return map ? map->get() : nullptr;
}

double TrackGrid::beat_at(double t) const {
    if (const BeatGrid* g = fixed_grid()) return (t - g->anchor) / g->period;
    return tempo_map()->beat_at(t);
}

double TrackGrid::time_at(double beat) const {
    if (const BeatGrid* g = fixed_grid()) return g->anchor + beat * g->period;
    return tempo_map()->time_at(beat);
}

double TrackGrid::nearest_beat(double t) const {
    return time_at(std::round(beat_at(t)));
}

double TrackGrid::beat_length_at(double t) const {
    if (const BeatGrid* g = fixed_grid()) return g->period;
    return tempo_map()->beat_length_at(t);
}

double beat_shift_seconds(const TrackGrid& grid, double t, double beats) {
    return grid.beats_after(t, beats) - t;
}

std::vector<BeatLine> beat_lines_between(const TrackGrid& grid, double from, double to,
                                         double length, std::uint8_t beats_per_bar) {
    std::int64_t first = whole(std::floor(grid.beat_at(from)));
    std::int64_t last = whole(std::ceil(grid.beat_at(to)));
    // Beats before 0 s or past the end are dropped anyway: the walk starts
    // and stops at the track's edges, however wide the range asked for.
    first = std::max(first, whole(std::floor(grid.beat_at(0.0))));
    last = std::min(last, whole(std::ceil(grid.beat_at(length))));
    if (const BeatGrid* g = grid.fixed_grid())
        return beat_marks(*g, first, last, length, beats_per_bar);
    return beat_marks(*grid.tempo_map(), first, last, length, beats_per_bar);
}

double shift_by_beats(const TrackGrid* grid, bool snap, double t, double step, bool coarse) {
    if (grid != nullptr && snap) return grid->beats_after(t, step);
    return t + step * (coarse ? 0.01 : 0.001);
}

}  // namespace kestruneplayer

namespace kestruneplayer::ui {

std::string beats_label(double beats) {
    if (beats == 0.125) return "1/8";
    if (beats == 0.25) return "1/4";
    if (beats == 0.5) return "1/2";
    return fmt::format("{}", beats);
}

}  // namespace kestruneplayer::ui
