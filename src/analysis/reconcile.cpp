/*
 * Chooses which tempo, grid and tempo map survive when a track is analysed again. reconcile_tempo
 * has two halves: without a new map it compares the two BPM values by their ratio, and with one it
 * first matches the map's octave to the stored tempo, then tests its beats against the stored
 * grid. Each outcome leaves through with_tempo, which overrides only the tempo fields of the new
 * values.
 */
#include "analysis/reconcile.hpp"

#include <cmath>

namespace ks_analysis {

namespace {

// A relative test: 128 against 127.5 (ratio 1.0039) is near, 128 against 127 (1.0079) is not.
bool near(double q, double r) { return std::abs(q / r - 1.0) < 0.006; }

bool near_any(double q, std::initializer_list<double> refs) {
    for (const double r : refs)
        if (near(q, r)) return true;
    return false;
}

// Exact comparison is meant to recognise a grid carried over unchanged; two absent grids also
// count as the same.
bool same_grid(const std::optional<BeatGrid>& a, const std::optional<BeatGrid>& b) {
    if (!a || !b) return !a && !b;
    return a->anchor == b->anchor && a->period == b->period;
}

// The tempo part of the result; the rest comes from the new values.
Reconciled with_tempo(const AnalysisValues& fresh, std::optional<double> bpm,
                      std::optional<BeatGrid> grid, std::optional<TempoMap> map) {
    Reconciled out;
    out.values = fresh;
    out.values.bpm = bpm;
    out.values.grid = grid;
    out.tempo_map = std::move(map);
    return out;
}

}  // namespace

Reconciled reconcile_tempo(const AnalysisValues& stored, const TempoMap* stored_map,
                           const AnalysisValues& fresh, std::optional<TempoMap> fresh_map) {
    if (!fresh_map) {
        if (stored_map != nullptr && !fresh.grid)
            return with_tempo(fresh, stored.bpm, stored.grid, *stored_map);

        std::optional<double> bpm;
        std::optional<BeatGrid> grid;
        if (stored.bpm && fresh.bpm) {
            const double q = *stored.bpm / *fresh.bpm;
            if (near(q, 1.0)) {
                // BPM and grid are taken from the same side, so that the period keeps matching the
                // tempo.
                if (!fresh.grid && stored.grid) {
                    bpm = stored.bpm;
                    grid = stored.grid;
                } else {
                    bpm = fresh.bpm;
                    grid = fresh.grid;
                }
            } else if (near_any(q, {2.0 / 3.0, 3.0 / 2.0, 3.0 / 4.0, 4.0 / 3.0})) {
                bpm = fresh.bpm;
                grid = fresh.grid;
            } else if (near_any(q, {2.0, 0.5})) {
                // Multiplying by the measured q, not by exactly 2 or 0.5, lands on the stored
                // tempo while the new anchor stays: stored 174 and new 87.1 give q of about 1.998
                // and 174 again.
                bpm = *fresh.bpm * q;
                grid = fresh.grid ? std::optional<BeatGrid>(
                                        BeatGrid{fresh.grid->anchor, fresh.grid->period / q})
                                  : stored.grid;
            } else {
                bpm = stored.bpm;
                grid = stored.grid;
            }
        } else if (fresh.bpm) {
            bpm = fresh.bpm;
            grid = fresh.grid;
        } else {
            bpm = stored.bpm;
            grid = stored.grid;
        }
        std::optional<TempoMap> map;
        // The stored map describes the stored tempo and grid, so it is kept only if both came
        // through unchanged.
        if (stored.bpm && bpm && *bpm == *stored.bpm && same_grid(grid, stored.grid) &&
            stored_map != nullptr)
            map = *stored_map;
        return with_tempo(fresh, bpm, grid, std::move(map));
    }

    if (!stored.bpm) {
        // Read before the map is moved from in the call below.
        const double bpm = fresh_map->bpm();
        return with_tempo(fresh, bpm, std::nullopt, std::move(fresh_map));
    }
    TempoMap map = std::move(*fresh_map);
    const double o = *stored.bpm / map.bpm();
    if (near(o, 2.0)) {
        map = map.doubled();
    } else if (near(o, 0.5)) {
        // An unrelated tempo without a stored grid matches no branch here, so the new map wins
        // further down.
        map = map.halved();
    } else if (!near_any(o, {1.0, 2.0 / 3.0, 3.0 / 2.0, 3.0 / 4.0, 4.0 / 3.0}) && stored.grid) {
        return with_tempo(fresh, stored.bpm, stored.grid, std::nullopt);
    }
    if (stored.grid) {
        const double a = stored.grid->anchor;
        const double p = stored.grid->period;
        bool fits = true;
        for (const double t : map.beats()) {
            if (!(std::abs(t - (std::round((t - a) / p) * p + a)) <= 0.025)) {
                fits = false;
                break;
            }
        }
        if (fits) return with_tempo(fresh, stored.bpm, stored.grid, std::nullopt);
    }
    const double bpm = map.bpm();
    return with_tempo(fresh, bpm, std::nullopt, std::move(map));
}

}  // namespace ks_analysis
