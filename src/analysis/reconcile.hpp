#pragma once
// Merging the tempo of a new analysis with the tempo a track already has.

#include "analysis/analysis.hpp"

#include <optional>
#include <utility>

namespace ks_analysis {

struct Reconciled {
    AnalysisValues values;
    std::optional<TempoMap> tempo_map;
};

// The tempo, grid and map to store after a new analysis of a track whose
// stored values are `stored` (and `stored_map`). Loudness, peak and key are
// always the new ones. A new tempo within 0.6 % of the stored one, or at a
// ratio of 2/3, 3/2, 3/4 or 4/3 of it, replaces it; one at double or half is
// brought to the stored octave; an unrelated one leaves the stored tempo. A
// new map is brought to the stored octave, and gives way to the stored grid
// when that grid still holds every beat within 25 ms.
Reconciled reconcile_tempo(const AnalysisValues& stored, const TempoMap* stored_map,
                           const AnalysisValues& fresh, std::optional<TempoMap> fresh_map);

}  // namespace ks_analysis
