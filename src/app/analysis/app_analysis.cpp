#include "app/analysis/app_analysis.hpp"

#include <string>
#include <utility>

#include "app/app/app.hpp"
#include "app/app/dj_ports.hpp"
#include "app/analysis/tempo_edits.hpp"
#include "app/ports/frame.hpp"
#include "engine/engine.hpp"

namespace kestruneplayer::analysis {

namespace {

Notify notify_of(App& app) {
    return [&app](std::string text) { push_toast(app, std::move(text)); };
}

// What a changed tempo reaches.
EditHooks edit_hooks(App& app) {
    EditHooks hooks;
    hooks.deck_tempo = [&app](std::int64_t track) { app::decks_follow_tempo(app, track); };
    hooks.deck_analysis = [&app](std::int64_t track) { app::decks_take_analysis(app, track); };
    hooks.queue_marks = [&app](std::int64_t track) { marks::queue_write(app, track, false); };
    hooks.drop_views = [&app] {
        if (app.playlists) app.playlists->drop_all_views();
    };
    hooks.error_notice = [&app](std::string text) { push_error_toast(app, std::move(text)); };
    return hooks;
}

WavesContext waves_of(App& app) {
    return {app.track_map, app.tempo_ranges, app.analysis.waves, app.player};
}

}  // namespace

void drain_results(App& app) {
    EditHooks hooks = edit_hooks(app);
    ResultsContext ctx{
        waves_of(app),
        app.analysis,
        app.waveform_loader.results,
        app.settings.playback,
        app.app_folder_writable,
        hooks,
        std::nullopt,
        [&app](std::int64_t track, float db) {
            if (app.engine)
                app.engine->send(ks_engine::engine::EngineCommand::SourceGain{
                    db, static_cast<std::uint64_t>(track)});
        },
        {},
        notify_of(app),
        &app.library_writes,
        &app.analysis.hand_set};
    drain_results(ctx);
}

void evaluate_taps(App& app, app::Frame& frame) {
    auto& taps = app.analysis.taps;
    if (auto request = tap::close_series(taps, app.player, frame.now())) {
        const BpmRange range = tap::request_range(*request);
        analyze_track_again(app, request->track_id, range.low, range.high);
    }
    if (!taps.taps.empty() && !taps.series_done)
        frame.repaint_at(taps.taps.back().time + tap::CLOSE_AFTER);
}

void tap_tempo(App& app) {
    tap::tap(app.analysis.taps, app.player, app.clock->now());
}

void scale_track_tempo(App& app, std::int64_t track_id, double factor) {
    EditHooks hooks = edit_hooks(app);
    WavesContext waves = waves_of(app);
    TempoEdits edits{waves, app.app_folder_writable, hooks, &app.library_writes, &app.analysis.hand_set};
    scale_track_tempo(edits, track_id, factor);
}

void store_track_analysis(App& app, std::int64_t track_id, const ks_library::TrackAnalysis& values) {
    EditHooks hooks = edit_hooks(app);
    WavesContext waves = waves_of(app);
    TempoEdits edits{waves, app.app_folder_writable, hooks};
    store_track_analysis(edits, track_id, values, nullptr);
}

void set_track_tempo_map(App& app, std::int64_t track_id, SharedTempoMap map) {
    EditHooks hooks = edit_hooks(app);
    WavesContext waves = waves_of(app);
    TempoEdits edits{waves, app.app_folder_writable, hooks};
    set_track_tempo_map(edits, track_id, std::move(map));
}

void change_bpm_range(App& app, std::uint8_t index) {
    if (!app.analysis.worker || !app.library_db) return;
    std::optional<std::filesystem::path> file;
    if (app.app_folder_writable) file = app.dirs.library_db();
    RangeSetting setting{app.settings,  app.settings_changed, *app.analysis.worker, *app.library_db,
                         std::move(file), notify_of(app),     app.analysis.listing, app.repaint};
    change_bpm_range(setting, index);
}

void analyze_track_again(App& app, std::int64_t track_id, double low, double high) {
    if (!app.analysis.worker) return;
    analyze_track_again(app.analysis.worker->jobs(), app.track_map, notify_of(app), track_id,
                        BpmRange{low, high});
}

}  // namespace kestruneplayer::analysis
