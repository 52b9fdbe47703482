#pragma once
// The beats of a grid within a stretch of a track, for drawing beat grids.

#include <cstdint>
#include <vector>

#include "core/analysis.hpp"

namespace kestruneplayer {

struct BeatMark {
    double time = 0.0;  // seconds
    bool downbeat = false;
    std::int64_t beat = 0;

    bool operator==(const BeatMark&) const = default;
};

// Beats `first` to `last` (inclusive) of the grid whose time lies within 0 to
// `end` seconds. A beat whose number is a multiple of `beats_per_bar` (at
// least 1) is a downbeat.
std::vector<BeatMark> beat_marks(const ks_core::analysis::TempoMap& map, std::int64_t first,
                                 std::int64_t last, double end, std::uint32_t beats_per_bar);
// The same on a steady grid: beat i at anchor + i * period.
std::vector<BeatMark> beat_marks(const ks_core::analysis::BeatGrid& grid, std::int64_t first,
                                 std::int64_t last, double end, std::uint32_t beats_per_bar);

}  // namespace kestruneplayer
