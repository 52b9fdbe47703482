#pragma once
// A track's beat grid as the player uses it: the fixed grid of a steady
// track or the tempo map held for it. Times n beats away are always worked
// out through the grid's beat positions, never as n periods added to a
// time, so that a tempo map with changing tempo gives the right times.

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "app/player/beat_marks.hpp"
#include "core/analysis.hpp"

namespace kestruneplayer {

using ks_core::analysis::BeatGrid;
using ks_core::analysis::TempoMap;

class TrackGrid {
  public:
    static TrackGrid fixed(BeatGrid grid) { return TrackGrid(grid); }
    static TrackGrid map(std::shared_ptr<const TempoMap> map) { return TrackGrid(std::move(map)); }

    bool is_fixed() const { return std::holds_alternative<BeatGrid>(value_); }
    // The grid of a fixed grid, or null.
    const BeatGrid* fixed_grid() const { return std::get_if<BeatGrid>(&value_); }
    // The tempo map of a map grid, or null.
    const TempoMap* tempo_map() const;

    // Beat position at time t (seconds); whole positions are beats.
    double beat_at(double t) const;
    // Time of a beat position.
    double time_at(double beat) const;
    // The time n beats (fractions allowed, signed) after time t.
    double beats_after(double t, double n) const { return time_at(beat_at(t) + n); }
    // The time of the beat nearest to t (halves away from zero).
    double nearest_beat(double t) const;
    // Length in seconds of the beat that holds time t.
    double beat_length_at(double t) const;

  private:
    explicit TrackGrid(BeatGrid grid) : value_(grid) {}
    explicit TrackGrid(std::shared_ptr<const TempoMap> map) : value_(std::move(map)) {}
    std::variant<BeatGrid, std::shared_ptr<const TempoMap>> value_;
};

// Seconds to add to time t to move it by `beats` along the grid.
double beat_shift_seconds(const TrackGrid& grid, double t, double beats);

// One beat mark for drawing: its time, whether it starts a bar, its number.
using BeatLine = BeatMark;

// The whole beats from the one at or before `from` to the one at or after
// `to` whose times lie within 0 to `length`, in increasing order; a beat
// whose number is a multiple of `beats_per_bar` (0 counting as 1) starts a
// bar, below zero as well.
std::vector<BeatLine> beat_lines_between(const TrackGrid& grid, double from, double to,
                                         double length, std::uint8_t beats_per_bar);

// Time t moved by `step` beats along the grid while snapping is on and the
// track has a grid; otherwise by `step` milliseconds, or by `step`
// hundredths of a second when `coarse`.
double shift_by_beats(const TrackGrid* grid, bool snap, double t, double step, bool coarse);

}  // namespace kestruneplayer

namespace kestruneplayer::ui {

// A loop size in beats as the loop strip writes it: "1/8", "1/4" and "1/2"
// for those three sizes, else the shortest decimal form ("4", "1.5").
std::string beats_label(double beats);

}  // namespace kestruneplayer::ui
