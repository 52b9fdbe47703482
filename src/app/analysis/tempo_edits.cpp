#include "app/analysis/tempo_edits.hpp"

#include <optional>

#include "app/analysis/jobs.hpp"
#include "core/logging.hpp"
#include "library/db/db.hpp"

namespace kestruneplayer::analysis {

namespace {

const ks_core::logging::Logger& log() {
    return ks_core::logging::module<"kestruneplayer::analysis">();
}

constexpr double LOWEST_BPM = 30.0;
constexpr double HIGHEST_BPM = 400.0;

}  // namespace

SharedWaveform store_by_hand(TempoEdits& edits, std::int64_t track_id,
                             const ks_library::TrackAnalysis& values, const TempoMap* map,
                             std::string_view warning) {
    // The stored waveform goes back with the new values.
    SharedWaveform waveform = stored_waves(edits.waves, track_id).waveform;
    if (edits.store && edits.waves.library) {
        const std::optional<TempoMap> stored_map = map ? std::optional(*map) : std::nullopt;
        if (auto ok = edits.waves.library->store_analysis(
                track_id, values, stored_map, waveform ? *waveform : Waveform{},
                MANUAL_ANALYSIS_VERSION);
            !ok)
            log().warn("{}{}", warning, ok.error().display());
    }
    return waveform;
}

void store_track_analysis(TempoEdits& edits, std::int64_t track_id,
                          const ks_library::TrackAnalysis& values, SharedTempoMap map) {
    SharedWaveform waveform =
        store_by_hand(edits, track_id, values, map.get(), "could not store the new BPM: ");
    edits.waves.tracks.set_analysis(track_id, values);
    update_track_waves(edits.waves, track_id, std::move(waveform), map);
    if (edits.hooks.queue_marks) edits.hooks.queue_marks(track_id);
    if (edits.hooks.drop_views) edits.hooks.drop_views();
    if (edits.hooks.deck_tempo) edits.hooks.deck_tempo(track_id);
}

void set_track_tempo_map(TempoEdits& edits, std::int64_t track_id, SharedTempoMap map) {
    if (!map) return;
    ks_library::TrackAnalysis values;
    if (const auto* track = edits.waves.tracks.get(track_id); track && track->analysis) {
        values.loudness = track->analysis->loudness;
        values.true_peak = track->analysis->true_peak;
        values.key = track->analysis->key;
    }
    values.bpm = map->bpm();
    store_track_analysis(edits, track_id, values, std::move(map));
}

void scale_track_tempo(TempoEdits& edits, std::int64_t track_id, double factor) {
    const auto* track = edits.waves.tracks.get(track_id);
    if (!track || !track->analysis || !track->analysis->bpm) return;
    const double scaled = *track->analysis->bpm * factor;
    if (!(scaled >= LOWEST_BPM && scaled <= HIGHEST_BPM)) return;
    ks_library::TrackAnalysis values = *track->analysis;
    SharedTempoMap map;
    if (const auto current = stored_waves(edits.waves, track_id).tempo_map) {
        map = std::make_shared<const TempoMap>(factor > 1.0 ? current->doubled()
                                                            : current->halved());
        values.bpm = map->bpm();
    } else {
        values.bpm = scaled;
    }
    if (values.grid) values.grid->second /= factor;
    store_track_analysis(edits, track_id, values, std::move(map));
}

}  // namespace kestruneplayer::analysis
