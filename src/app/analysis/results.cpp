/*
 * Brings finished analysis work into the loaded tracks, the waveform cache and the player's slot,
 * once per call of drain_results. Loader answers and worker results arrive by separate channels
 * but meet in the same shared state, ctx.side.waves and ctx.waves. In the player's slot a null
 * waveform means one is still awaited, while an empty one means there is nothing to draw. The held
 * tempo map makes a similar distinction: a held null map is known to be none, and no held map
 * means unknown.
 */
#include "app/analysis/results.hpp"

#include <utility>
#include <vector>

#include "app/playback/normalization.hpp"
#include "app/workers/take_waiting.hpp"
#include "core/settings/records/audio_settings.hpp"
#include "library/db/db.hpp"

namespace kestruneplayer::analysis {

namespace {

// Gives a non-null pointer to a waveform without data, so that the slot does not look as if it
// were still waiting.
SharedWaveform empty_waveform() {
    return std::make_shared<const Waveform>();
}

// The player view's drawings of the current track are out of date.
void changed_view(ResultsContext& ctx) {
    ++ctx.side.waves.player_waveform_serial;
}

void take_loader_answers(ResultsContext& ctx) {
    auto& waves = ctx.side.waves;
    for (auto& answer : take_waiting(ctx.loader_answers)) {
        const std::int64_t id = answer.track_id;
        // An answer whose request is no longer open is dropped whole. apply_result reports
        // overtaken requests to the same object, so that an older stored waveform does not replace
        // a fresh result.
        if (!waves.requests.answered(id)) continue;
        SharedWaveform waveform = answer.waveform
                                      ? std::make_shared<const Waveform>(std::move(*answer.waveform))
                                      : empty_waveform();
        SharedTempoMap map = shared_or_null(std::move(answer.tempo_map));
        // A map that could not be read leaves the track's tempo range as it
        // is, and stays unknown to edits (which would store over it).
        if (answer.map_read) update_tempo_range(ctx.waves.tempo_ranges, id, map.get());
        waves.cache.insert(id, waveform, map, answer.map_read);
        if (waves.awaited == id) waves.awaited.reset();
        // A deck loaded before the answer came takes its waveform and map.
        if (ctx.hooks.deck_analysis) ctx.hooks.deck_analysis(id);
        auto& slot = waves.player_waveform;
        // Filled only while it still waits for this track; the player may have moved on, or the
        // slot may have its waveform already.
        if (slot && slot->track_id == id && !slot->waveform) {
            slot->waveform = waveform;
            if (answer.map_read)
                ctx.waves.player.tempo_map = HeldTempoMap{id, map};
            else
                ctx.waves.player.tempo_map.reset();
            changed_view(ctx);
        }
    }
}

void fetch_next_track(ResultsContext& ctx) {
    auto& side = ctx.side;
    if (!ctx.next_track) {
        // Forgotten when nothing is queued, so that the same track queued again later is looked at
        // again.
        side.next_seen.reset();
        return;
    }
    if (side.next_seen == ctx.next_track) return;
    // Noted before the checks below, so each change of the next track is handled once and not in
    // every frame. A track without an analysis gets no request here; its waveform comes with the
    // worker's result.
    side.next_seen = ctx.next_track;
    const auto* track = ctx.waves.tracks.get(*ctx.next_track);
    if (!track || !track->analysis) return;
    if (!side.waves.cache.take(*ctx.next_track)) side.waves.requests.request(*ctx.next_track);
}

std::uint8_t beats_per_bar(const ks_library::Track* track,
                           const ks_core::settings::PlaybackSettings& playback) {
    // The track's own signature wins over the setting: a track marked with 3 beats gives 3 even
    // where the setting says 4.
    if (track && track->time_sig) return track->time_sig->beats;
    return playback.time_sig.beats;
}

void apply_result(ResultsContext& ctx, AnalysisResult result) {
    const std::int64_t id = result.track_id();
    const bool analysed = std::holds_alternative<AnalysisResult::Analyzed>(result.value);
    // A result that is not Analyzed leaves these defaults in place: no values, an empty waveform
    // and no map. They are applied like any others, which ends the slot's wait for a failed track.
    TrackAnalysis values;
    SharedWaveform waveform = empty_waveform();
    SharedTempoMap map;
    std::optional<ks_library::TagState> tag_state;
    if (auto* done = std::get_if<AnalysisResult::Analyzed>(&result.value)) {
        values = done->values;
        waveform = done->waveform ? done->waveform : empty_waveform();
        map = done->tempo_map;
        tag_state = std::move(done->tag_state);
    }

    auto& taps = ctx.side.taps;
    // A tempo rebuilt from taps goes to the file once the library holds it.
    bool marks_after_store = false;
    if (taps.request && taps.request->track_id == id) {
        const tap::TapRequest request = *taps.request;
        // Cleared after the copy, so that one result settles the request and a later result for
        // the track is applied as it is.
        taps.request.reset();
        const auto* track = ctx.waves.tracks.get(id);
        std::optional<std::pair<double, double>> earlier_grid;
        // Read before set_analysis replaces it; apply_tap_rule may need its phase.
        if (track && track->analysis) earlier_grid = track->analysis->grid;
        auto outcome = tap::apply_tap_rule(
            request, analysed ? std::optional(values) : std::nullopt, map != nullptr,
            beats_per_bar(track, ctx.playback), earlier_grid);
        if (outcome.rebuilt) {
            // The analysis as the worker stored it, which the views go back
            // to when the tapped tempo cannot be stored.
            HeldAnalysis before{values, map};
            values = outcome.values;
            // A tapped tempo is one steady value, so a map from the analysis would contradict it.
            map.reset();
            ctx.waves.tracks.set_analysis(id, values);
            update_track_waves(ctx.waves, id, waveform, nullptr);
            TempoEdits edits{ctx.waves, ctx.store, ctx.hooks, ctx.writer, ctx.pending};
            store_by_hand(edits, id, values, nullptr, std::move(before), "could not store the tapped tempo: ");
            marks_after_store = true;
        }
        if (ctx.notify) ctx.notify(std::move(outcome.notice));
    }

    ctx.waves.tracks.set_analysis(id, values);
    // Before the marks are queued: a partial analysis is never written.
    if (tag_state) ctx.waves.tracks.set_tag_state(id, std::move(*tag_state));
    update_track_waves(ctx.waves, id, waveform, map);
    ctx.side.waves.requests.overtaken(id);
    if (ctx.hooks.deck_analysis) ctx.hooks.deck_analysis(id);
    // Skipped after a rebuild, where the marks wait for the store of the tapped tempo.
    if (analysed && !marks_after_store && ctx.hooks.queue_marks) ctx.hooks.queue_marks(id);
    const auto& player = ctx.waves.player;
    // Follows set_analysis, because the gain is worked out from the loudness values just placed on
    // the track. Only the playing and the queued track need it at once.
    if ((player.current_track == id || ctx.next_track == id) && ctx.track_gain)
        ctx.track_gain(id, playback::normalization_gain(ctx.playback, ctx.waves.tracks.get(id)));
    auto& slot = ctx.side.waves.player_waveform;
    // Unlike a loader answer, a result also replaces a waveform already shown, since it is the
    // newer one.
    if (slot && slot->track_id == id) {
        slot->waveform = waveform;
        changed_view(ctx);
    }
}

// Does its work only when the current track differs from the slot's; otherwise it returns early.
// So a missing analysis is moved to the front, or a waveform requested, once per change of track
// and not in every frame.
void keep_player_slot(ResultsContext& ctx) {
    auto& waves = ctx.side.waves;
    auto& player = ctx.waves.player;
    auto& slot = waves.player_waveform;
    const auto current = player.current_track;
    if (!current && !slot) return;
    if (current && slot && slot->track_id == *current) return;
    changed_view(ctx);
    if (!current) {
        slot.reset();
        player.tempo_map.reset();
        return;
    }
    const std::int64_t p = *current;
    const auto* track = ctx.waves.tracks.get(p);
    if (!track || !track->analysis) {
        if (track && ctx.side.worker) ctx.side.worker->jobs().prioritize(p, track->path);
        // The slot waits with a null waveform, which apply_result fills when the job ends.
        slot = PlayerWaveform{p, nullptr};
        player.tempo_map.reset();
        return;
    }
    if (auto hit = waves.cache.take(p)) {
        slot = PlayerWaveform{p, hit->waveform};
        if (hit->map_known)
            player.tempo_map = HeldTempoMap{p, hit->tempo_map};
        else
            player.tempo_map.reset();
        return;
    }
    if (waves.requests.request(p)) {
        // Marks the track as awaited until take_loader_answers gets its answer.
        waves.awaited = p;
        slot = PlayerWaveform{p, nullptr};
        player.tempo_map.reset();
        return;
    }
    // No loader this run: no waveform is read (never on the UI thread), and
    // the tempo map stays unknown (an edit must not take it for none).
    slot = PlayerWaveform{p, empty_waveform()};
    player.tempo_map.reset();
}

}  // namespace

// The order matters. Loader answers come first, so that retried edits can use the maps that
// arrived with them. The player's slot comes last, so that a track whose result was applied in
// this call already has its analysis and is not sent to the worker again.
void drain_results(ResultsContext& ctx) {
    take_loader_answers(ctx);
    TempoEdits edits{ctx.waves, ctx.store, ctx.hooks, ctx.writer, ctx.pending};
    retry_waiting_edits(edits);
    fetch_next_track(ctx);
    if (ctx.side.worker) take_listing(ctx.side.listing, ctx.side.worker->jobs(), ctx.notify);
    auto results = take_waiting(ctx.side.results);
    for (auto& result : results) apply_result(ctx, std::move(result));
    // The elements have been moved from, but the vector keeps its size, so this still tells
    // whether any result came. The views are dropped once for the whole batch.
    if (!results.empty() && ctx.hooks.drop_views) ctx.hooks.drop_views();
    keep_player_slot(ctx);
}

}  // namespace kestruneplayer::analysis
