#include "app/analysis/tempo_edits.hpp"

#include <optional>

#include "app/analysis/jobs.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "library/db/db.hpp"

namespace kestruneplayer::analysis {

namespace {

const ks_core::logging::Logger& log() {
    return ks_core::logging::module<"kestruneplayer::analysis">();
}

constexpr double LOWEST_BPM = 30.0;
constexpr double HIGHEST_BPM = 400.0;

}  // namespace

void store_by_hand(TempoEdits& edits, std::int64_t track_id, const ks_library::TrackAnalysis& values,
                   SharedTempoMap map, HeldAnalysis before, std::string_view warning) {
    if (!edits.store || !edits.writer) {
        // Kept for this run only: the file gets them now.
        if (edits.hooks.queue_marks) edits.hooks.queue_marks(track_id);
        return;
    }
    const std::optional<TempoMap> stored_map = map ? std::optional(*map) : std::nullopt;
    AnalysisWrites* pending = edits.pending;
    if (pending) pending->sent(track_id, before, HeldAnalysis{values, map});
    const bool sent = edits.writer->write(
        // The stored waveform stays: a tempo set by hand does not change it.
        [track_id, values, stored_map](ks_library::db::Library& library) {
            return library.store_analysis_keeping_waveform(track_id, values, stored_map,
                                                           MANUAL_ANALYSIS_VERSION);
        },
        [waves = edits.waves, hooks = edits.hooks, pending, track_id,
         warning = std::string(warning)](const writes::WriteError* error) mutable {
            const auto back = pending ? pending->settled(track_id, error == nullptr) : std::nullopt;
            if (!error) {
                if (hooks.queue_marks) hooks.queue_marks(track_id);
                return;
            }
            log().warn("{}{}", warning, error->display());
            const auto* track = waves.tracks.get(track_id);
            if (hooks.error_notice)
                hooks.error_notice(ks_core::text::tr(
                    "Could not save the new tempo of “{title}”: {why}",
                    {{"title", track ? track->display_title() : std::to_string(track_id)},
                     {"why", error->display()}}));
            if (!back) return;
            waves.tracks.set_analysis(track_id, back->values);
            update_track_waves(waves, track_id, waveform_at_hand(waves, track_id), back->tempo_map);
            if (hooks.drop_views) hooks.drop_views();
            if (hooks.deck_tempo) hooks.deck_tempo(track_id);
        });
    if (!sent) {
        if (pending) (void)pending->settled(track_id, true);
        if (edits.hooks.queue_marks) edits.hooks.queue_marks(track_id);
    }
}

void store_track_analysis(TempoEdits& edits, std::int64_t track_id,
                          const ks_library::TrackAnalysis& values, SharedTempoMap map) {
    HeldAnalysis before;
    if (const auto* track = edits.waves.tracks.get(track_id)) before.values = track->analysis;
    // What the library holds goes back with the new values (and comes back
    // when they cannot be stored).
    StoredWaves held = stored_waves(edits.waves, track_id);
    before.tempo_map = held.tempo_map;
    SharedWaveform waveform = std::move(held.waveform);
    edits.waves.tracks.set_analysis(track_id, values);
    update_track_waves(edits.waves, track_id, std::move(waveform), map);
    if (edits.hooks.drop_views) edits.hooks.drop_views();
    if (edits.hooks.deck_tempo) edits.hooks.deck_tempo(track_id);
    store_by_hand(edits, track_id, values, std::move(map), std::move(before), "could not store the new BPM: ");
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
