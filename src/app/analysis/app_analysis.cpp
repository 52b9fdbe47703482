/*
 * Picks out of AnalysisPorts what one operation needs and passes it to the code that does the
 * work, mostly an overload of the same name taking a smaller context. Taps gather in ports.side
 * until evaluate_taps closes the series and turns it into a job for the worker through
 * analyze_track_again. The edits by hand and drain_results are given the same hand_set, so both
 * sides work on one record.
 */
#include "app/analysis/app_analysis.hpp"

#include <string>
#include <utility>

#include "app/analysis/tempo_edits.hpp"
#include "app/ports/frame.hpp"
#include "core/settings/settings.hpp"
#include "library/db/db.hpp"

namespace kestruneplayer::analysis {

// The type of ctx selects the other overload, so the call at the end is not a recursion.
void drain_results(AnalysisPorts& ports) {
    ResultsContext ctx{ports.waves,
                       ports.side,
                       ports.loader_answers,
                       ports.settings.playback,
                       ports.store,
                       ports.hooks,
                       ports.next_track,
                       ports.track_gain,
                       ports.notify,
                       ports.writer,
                       &ports.side.hand_set};
    drain_results(ctx);
}

// The series is closed first, so the check below sees the state that close_series leaves behind.
void evaluate_taps(AnalysisPorts& ports, app::Frame& frame) {
    auto& taps = ports.side.taps;
    if (auto request = tap::close_series(taps, ports.waves.player, frame.now())) {
        const BpmRange range = tap::request_range(*request);
        analyze_track_again(ports, request->track_id, range.low, range.high);
    }
    // Asks for a frame at the closing time, since without input none might come to close the
    // series. The time is counted from the last tap, so each new tap moves it later.
    if (!taps.taps.empty() && !taps.series_done)
        frame.repaint_at(taps.taps.back().time + tap::CLOSE_AFTER);
}

void tap_tempo(AnalysisPorts& ports) {
    tap::tap(ports.side.taps, ports.waves.player, ports.now());
}

// The factor is passed on unchecked; the limits on the resulting tempo are left to the overload
// that takes the edits.
void scale_track_tempo(AnalysisPorts& ports, std::int64_t track_id, double factor) {
    TempoEdits edits{ports.waves, ports.store, ports.hooks, ports.writer, &ports.side.hand_set};
    scale_track_tempo(edits, track_id, factor);
}

void store_track_analysis(AnalysisPorts& ports, std::int64_t track_id,
                          const ks_library::TrackAnalysis& values) {
    TempoEdits edits{ports.waves, ports.store, ports.hooks, ports.writer, &ports.side.hand_set};
    store_track_analysis(edits, track_id, values, nullptr);
}

void set_track_tempo_map(AnalysisPorts& ports, std::int64_t track_id, SharedTempoMap map) {
    TempoEdits edits{ports.waves, ports.store, ports.hooks, ports.writer, &ports.side.hand_set};
    set_track_tempo_map(edits, track_id, std::move(map));
}

// Without a worker or an open library the call returns before RangeSetting is built, so the
// setting is not touched either.
void change_bpm_range(AnalysisPorts& ports, std::uint8_t index) {
    if (!ports.side.worker || !ports.library) return;
    RangeSetting setting{ports.settings,     ports.settings_changed, *ports.side.worker,
                         *ports.library,     ports.library_file,     ports.notify,
                         ports.side.listing, ports.repaint};
    change_bpm_range(setting, index);
}

// evaluate_taps calls this without looking for a worker itself and relies on this check; with no
// worker the request is dropped silently.
void analyze_track_again(AnalysisPorts& ports, std::int64_t track_id, double low, double high) {
    if (!ports.side.worker) return;
    analyze_track_again(ports.side.worker->jobs(), ports.waves.tracks, ports.notify, track_id,
                        BpmRange{low, high});
}

}  // namespace kestruneplayer::analysis
