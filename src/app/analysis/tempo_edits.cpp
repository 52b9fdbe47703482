#include "app/analysis/tempo_edits.hpp"

#include <algorithm>
#include <optional>
#include <utility>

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

namespace {

bool same_track(const WaitingEdit& edit, std::int64_t track_id) {
    return edit.track_id == track_id;
}

// The tempo map `edit` starts from, when it can run now: the track's map is
// at hand (and its waveform, with which a new map is kept, `with_waveform`)
// and no earlier edit of the track waits. Otherwise the edit waits for the
// loader's answer (asked for here). When the loader cannot be asked, or its
// answer to the edit's own request says the map could not be read, an edit
// kept for this run only goes on without the map; one that would be stored
// is dropped with a notice, as it would store a tempo without the map the
// library holds.
std::optional<SharedTempoMap> map_for_edit(TempoEdits& edits, WaitingEdit edit, bool with_waveform) {
    auto& waves = edits.waves.waves;
    const std::int64_t id = edit.track_id;
    const bool behind = std::ranges::any_of(waves.waiting_edits,
                                            [&](const WaitingEdit& w) { return same_track(w, id); });
    if (!behind && (!with_waveform || waveform_at_hand(edits.waves, id)))
        if (auto map = tempo_map_at_hand(edits.waves, id)) return map;
    // Asked for already and answered unread: asking again would go on for
    // ever while the library cannot be read. A later edit asks anew.
    const bool unread = !behind && edit.asked && tempo_map_unread(edits.waves, id);
    if (!unread && (behind || waves.requests.request(id))) {
        edit.asked = true;
        waves.waiting_edits.push_back(std::move(edit));
        return std::nullopt;
    }
    if (!edits.store || !edits.writer) return SharedTempoMap{};
    log().warn("tempo edit of track {}: its tempo map cannot be read", id);
    const auto* track = edits.waves.tracks.get(id);
    if (edits.hooks.error_notice)
        edits.hooks.error_notice(ks_core::text::tr(
            "Could not change the tempo of “{title}”: its tempo map cannot be read",
            {{"title", track ? track->display_title() : std::to_string(id)}}));
    return std::nullopt;
}

// New values shown everywhere the track is, then stored; the views held
// `before_map` as the track's tempo map.
void show_and_store(TempoEdits& edits, std::int64_t track_id, const ks_library::TrackAnalysis& values,
                    SharedTempoMap map, SharedTempoMap before_map) {
    HeldAnalysis before;
    if (const auto* track = edits.waves.tracks.get(track_id)) before.values = track->analysis;
    before.tempo_map = std::move(before_map);
    edits.waves.tracks.set_analysis(track_id, values);
    update_track_waves(edits.waves, track_id, waveform_at_hand(edits.waves, track_id), map);
    if (edits.hooks.drop_views) edits.hooks.drop_views();
    if (edits.hooks.deck_tempo) edits.hooks.deck_tempo(track_id);
    store_by_hand(edits, track_id, values, std::move(map), std::move(before), "could not store the new BPM: ");
}

// New values set outright (edit.factor 0), or made now or waiting.
void set_values(TempoEdits& edits, WaitingEdit edit) {
    const std::int64_t track_id = edit.track_id;
    const ks_library::TrackAnalysis values = edit.values;
    SharedTempoMap map = edit.map;
    const bool with_waveform = map != nullptr;
    auto before = map_for_edit(edits, std::move(edit), with_waveform);
    if (!before) return;
    show_and_store(edits, track_id, values, std::move(map), std::move(*before));
}

// The track's tempo halved or doubled (edit.factor), made now or waiting.
void scale(TempoEdits& edits, WaitingEdit edit) {
    const std::int64_t track_id = edit.track_id;
    const double factor = edit.factor;
    const auto* track = edits.waves.tracks.get(track_id);
    if (!track || !track->analysis || !track->analysis->bpm) return;
    const double scaled = *track->analysis->bpm * factor;
    if (!(scaled >= LOWEST_BPM && scaled <= HIGHEST_BPM)) return;
    // The new map (when there is one) comes from the current one, whose
    // track's waveform is at hand with it.
    const auto current = map_for_edit(edits, std::move(edit), false);
    if (!current) return;
    ks_library::TrackAnalysis values = *track->analysis;
    SharedTempoMap map;
    if (*current) {
        map = std::make_shared<const TempoMap>(factor > 1.0 ? (*current)->doubled()
                                                            : (*current)->halved());
        values.bpm = map->bpm();
    } else {
        values.bpm = scaled;
    }
    if (values.grid) values.grid->second /= factor;
    show_and_store(edits, track_id, values, std::move(map), *current);
}

}  // namespace

void store_track_analysis(TempoEdits& edits, std::int64_t track_id,
                          const ks_library::TrackAnalysis& values, SharedTempoMap map) {
    set_values(edits, WaitingEdit{track_id, 0.0, values, std::move(map)});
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
    scale(edits, WaitingEdit{track_id, factor, {}, nullptr});
}

void retry_waiting_edits(TempoEdits& edits) {
    auto& waves = edits.waves.waves;
    if (waves.waiting_edits.empty()) return;
    for (auto& edit : std::exchange(waves.waiting_edits, {})) {
        const std::int64_t id = edit.track_id;
        // Still asked for, or behind an edit of the track that waits again.
        if (waves.requests.pending(id) ||
            std::ranges::any_of(waves.waiting_edits, [&](const WaitingEdit& w) { return same_track(w, id); })) {
            waves.waiting_edits.push_back(std::move(edit));
            continue;
        }
        if (edit.factor != 0.0)
            scale(edits, std::move(edit));
        else
            set_values(edits, std::move(edit));
    }
}

}  // namespace kestruneplayer::analysis
