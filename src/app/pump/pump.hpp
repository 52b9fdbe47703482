#pragma once
// The per-frame pump: on the UI thread, at the start of every frame, it
// takes what the workers, the engine and the desktop left for the UI and
// applies it to the application, in a fixed order, never waiting for a
// channel. Each step is a function of its own; the order is the table in
// pump_worker_results.

#include <functional>
#include <optional>
#include <vector>

#include "app/ports/frame.hpp"
#include "app/pump/player_status.hpp"
#include "app/pump/repaint.hpp"
#include "app/workers/take_waiting.hpp"
#include "core/channel.hpp"
#include "library/tags/meta.hpp"

namespace ks_engine::engine {
struct EngineEvent;
struct EngineCommand;
}  // namespace ks_engine::engine
namespace ks_library {
class TrackMap;
}
namespace ks_platform::gui {
class Context;
}

namespace kestruneplayer {
struct App;
}

namespace kestruneplayer::app {

void pump_worker_results(App& app, Frame& frame);

// What the activity test reads, gathered from the application.
Activity activity_of(App& app);

// --- the steps -----------------------------------------------------------------
// 1: the start-up queues' one result.
void take_startup_queues(App& app);
//    and the theme files' (the palette of the chosen theme goes into force
//    in `ctx`, else in the current context).
void take_theme_files(App& app, ks_platform::gui::Context* ctx = nullptr);
// Notices that short-lived threads left (no file manager answered...): on screen.
void take_thread_notices(App& app);
// The outcomes of the library's writes: each write's settle (a failure's
// notice, the memory put back), one notice for failures that say the same.
void settle_library_writes(App& app);
// 2: the player state and the master meters out of the engine's shared state.
void read_engine_state(App& app, const Frame& frame);
// 3: the metadata loader's records.
void apply_meta_records(App& app);
// 4: the engine's events.
void handle_engine_events(App& app);
// 9: the end of a mouse scratch whose button-up was missed.
void release_waveform_scratch(App& app, const Frame& frame);
// 13: the running export's outcome.
void take_export_result(App& app);
// 22: the live inputs' upkeep: recording devices, statuses, meters.
void keep_live_inputs(App& app, const Frame& frame);
// 24: the player's rate and key lock to the engine.
void keep_player_tempo(App& app);

// --- parts of the steps, on their own --------------------------------------------
// Takes every waiting record, applies them in order to `tracks` and then,
// when there was any, calls `drop_views` once. Returns how many were applied.
std::size_t take_meta_records(ks_core::Receiver<ks_library::meta::MetaResult>& results,
                              ks_library::TrackMap& tracks, const std::function<void()>& drop_views);
void apply_meta_record(ks_library::TrackMap& tracks, ks_library::meta::MetaResult record);

// The set-loop command owed to `event`: when it says that the remembered
// loop's track started, the loop is taken out of `slot` and returned.
std::optional<LoopToRestore> loop_to_set(std::optional<LoopToRestore>& slot,
                                         const ks_engine::engine::EngineEvent& event);

}  // namespace kestruneplayer::app
