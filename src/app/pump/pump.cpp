#include "app/pump/pump.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <chrono>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "app/analysis/app_analysis.hpp"
#include "app/app/app.hpp"
#include "app/app/library_load.hpp"
#include "app/midi/midi_side.hpp"
#include "app/app/engine_events.hpp"
#include "app/app/logic_ports.hpp"
#include "app/app/startup_queues.hpp"
#include "app/app/tasks.hpp"
#include "app/lyrics/lyrics_app.hpp"
#include "app/media/media.hpp"
#include "app/app/parts_app.hpp"
#include "app/app/dj_ports.hpp"
#include "app/app/fx_ports.hpp"
#include "app/app/machines_ports.hpp"
#include "app/app/radio_ports.hpp"
#include "app/app/stems_ports.hpp"
#include "app/stems/jobs.hpp"
#include "app/app/chat_ports.hpp"
#include "app/app/remote_app.hpp"
#include "app/jog/jog_wheels.hpp"
#include "app/fx/chain_ops.hpp"
#include "app/inputs/live_busy.hpp"
#include "app/pump/dj_steps.hpp"
#include "app/pump/imports.hpp"
#include "app/pump/midi_steps.hpp"
#include "app/app/midi_feedback.hpp"
#include "app/pump/ipc_batch.hpp"
#include "app/pump/saves.hpp"
#include "app/tray/tray.hpp"
#include "app/file_dialogs/file_dialog.hpp"
#include "app/ui/player/loop_saves.hpp"
#include "app/ui/player/player_ops.hpp"
#include "app/ui/theme/palette.hpp"
#include "app/ui/views.hpp"
#include "core/logging.hpp"
#include "engine/engine.hpp"
#include "engine/player/jog_queue.hpp"
#include "library/db/track.hpp"
#include "platform/gui/context.hpp"
#include "plugins/editor.hpp"

namespace kestruneplayer::app {

namespace {

const ks_core::logging::Logger& log() {
    return ks_core::logging::module<"kestruneplayer::app">();
}

void watch_plugin_hosts(App& app, Frame& frame) {
    // A host's end or silence is noticed by the units' and the chains'
    // upkeep, which runs with the frames: an idle window still looks a few
    // times a second.
    const auto& slots = app.dj.units.slots;
    const bool units = std::any_of(slots.begin(), slots.end(), [](const dj::UnitSlot& s) {
        return s.effect && s.effect->own_process();
    });
    const bool chains = std::any_of(app.fx.chains.begin(), app.fx.chains.end(), [](const fx::Chain& ch) {
        return std::any_of(ch.slots.begin(), ch.slots.end(),
                           [](const fx::Slot& s) { return s.plugin.own_process(); });
    });
    // So does the end of the crash guard's hold over chains just restored.
    const bool guarded = std::any_of(app.fx.chains.begin(), app.fx.chains.end(),
                                     [](const fx::Chain& ch) { return ch.guarded; });
    if (units || chains || guarded) frame.repaint_after(std::chrono::milliseconds(250));
}

// One notice per version the update check finds available, and one per
// version it installs.
void take_update_status(App& app) {
    if (!app.update) return;
    if (auto notice = update::update_notice(app.update->status(), app.last_update_notice)) {
        app.last_update_notice = notice->key;
        push_toast(app, std::move(notice->text));
    }
}

}  // namespace

// The steps in the order they run each frame, one line each.
void pump_worker_results(App& app, Frame& frame) {
    take_library_load(app);         // 1  the library, opened off this thread ("ks-library")
    take_startup_queues(app);       //    start-up queues' result
    take_theme_files(app);          //    and the theme files' ("ks-themes")
    read_engine_state(app, frame);  // 2  player state and master meters
    apply_meta_records(app);        // 3  metadata records
    handle_engine_events(app);      // 4  engine events
    analysis::drain_results(app);   // 5  analysis results
    ui::take_loop_saves(app);       //    and saved loops
    keep_cover(app, frame.toolkit());  // 6  cover art of the playing track ("ks-cover")
    // What reads the library waits in its queue while the library loads.
    const bool library = library_ready(app);
    if (library) take_ipc_messages(app, frame);  // 7  second-instance messages and their batch
    tray::keep_tray(tray_ports(app), frame.toolkit());  // 8  tray commands and the tray icon's upkeep
    release_waveform_scratch(app, frame);  // 9  mouse scratch without a held button
    keep_jog_wheels(app, frame);           // 10 jog wheels
    release_remote_scratch(app);           //    and the phone remote's scratch, let go when silent
    if (library) keep_midi_input(app, frame);  // 11 MIDI input, learn and the device list
    update_feedback(app);                  // 12 MIDI output: controller feedback
    take_update_status(app);               //    and update notices (the update checker)
    take_export_result(app);               // 13 export result
    take_thread_notices(app);              //    notices of short-lived threads
    keep_radio(app, frame);          // 14 radio (its per-frame work)
    keep_chat(app, frame);           //    and the chat
    settle_library_writes(app);      //    outcomes of the library's writes
    tagging::take_tag_results(app);  // 15 files in use; tag-writer reports
    take_scan_results(app);                                       // 16 dropped-folder scans
    if (hand_on_imports(app, frame)) frame.repaint_after({});     // 17 add-files jobs to hand on
    if (place_added_tracks(app, frame)) frame.repaint_after({});  // 18 added tracks
    file_dialogs::take_dialog_answer(app);                           // 19 the file dialog's answer
    run_finished_tasks(app);                                         //    and finished tasks
    if (library) media::apply_media_keys(media_ports(app));                    // 20 media keys
    media::keep_transport_display(media_ports(app), frame.now());              //    and what the desktop shows
    ks_plugins::win::service_editors();  // 21 plugin editor windows, the working folder
    if (frame.toolkit().window_focused())  //    an active editor changed put back once
        ks_plugins::bridge::restore_working_dir();  // the window has the focus again,
    keep_effect_chains(app);             //    and the effect chains' upkeep
    keep_live_inputs(app, frame);          // 22 input capture reports and upkeep
    parts::keep_parts(app, frame.toolkit().predicted_frame_time());  // 23 MIDI part lanes
    keep_player_stems(app);                //    and the stem mix
    keep_player_tempo(app);                // 24 player tempo and sync
    keep_rack_requests(app, frame);        // 25 rack preset requests and the demo set-up
    run_dj_dev_switches(app, frame);       // 26 DJ developer switches
    take_plugin_scan(app, frame);          // 27 plug-in scan results and the scan cache
    keep_machines(app, frame);             // 28 machines
    lyrics::follow_playing_track(app);  // 29 lyrics of the playing track
    keep_dj(app, frame);                // 30 DJ engine: deck states and effect units
    watch_plugin_hosts(app, frame);     //    and the plug-in hosts they run in
    keep_stem_tools(app, frame);        // 31 stem tools, player stems on a track change
    analysis::evaluate_taps(app, frame);  // 31 taps
    if (library) apply_commands(app);     //    and the phone remote's calls (its server kept in line first)
    save_when_due(app);                   // 32 saves when due; settings-writer errors
    // An idle window still wakes for the next save.
    if (const auto due = next_save_due(app)) frame.repaint_at(*due);
}

Activity activity_of(App& app) {
    Activity a;
    a.playing = app.player.playing;
    a.notices = !app.toast_list.empty();
    a.meters = app.meters;
    a.waveform_scratch = app.waveform_scratch.has_value() || app.dj.mouse_wheel.has_value();
    a.engine_scratch = app.engine && app.engine->shared()->scratching.load();
    a.scan_or_import =
        app.import_workers.scan_in_flight->load() > 0 || !app.import_workers.import_queue.empty();
    a.add_files_pending = app.import_workers.add_files.pending->load() > 0;
    if (!app.analysis.taps.series_done) a.unhandled_taps = app.analysis.taps.taps.size();
    a.ipc_waiting = app.ipc_batch.last_message.has_value();
    // The equalizer window's spectrum moves with the output.
    a.eq_open = app.eq_window_open;
    a.dj_deck_active = dj_active(app);
    a.machines_view_active = machines_active(app);
    a.fx_slot_active = fx::any_slot_active(app.fx.chains);
    a.master_chain_busy = fx::master_chain_busy(app.fx.chains, app.fx.devices, app.settings.ui);
    a.midi_learn = app.midi->dispatch.learn_target().has_value();
    a.live_input_busy = kestruneplayer::inputs::live_input_busy(app.settings.inputs, app.settings.dj.on);
    const auto& capture = app.input_capture;
    // Each input strip's pair, then the on-air and the player's pairs.
    std::array<float, 2 * ks_engine::inputs::STRIPS + 4> console{};
    std::size_t n = 0;
    for (const auto& m : capture.input_meters) {
        console[n++] = m.left;
        console[n++] = m.right;
    }
    for (const auto& pair : capture.output_meters)
        for (const float v : pair) console[n++] = v;
    a.console_meters = kestruneplayer::inputs::console_meters_lit(app.settings.inputs, app.settings.dj.on, console);
    a.seek_drag = app.player.seek_pending;
    // A stem job's progress and the tools' installation move on their own.
    a.stem_job_running = app.stems->running_id.has_value();
    a.stem_tools_installing =
        std::holds_alternative<stems::ToolInstalling>(app.stems->tool);
    // Files dragged over the window are never told: the window hears of
    // files only once they are dropped.
    return a;
}

void take_thread_notices(App& app) {
    for (auto& text : take_waiting(app.thread_notices.received)) push_error_toast(app, std::move(text));
}

void settle_library_writes(App& app) {
    const std::size_t shown = app.toast_list.size();
    if (app.library_writes.settle_outcomes() == 0) return;
    // Writes that fail together (a database held by another program) say
    // so once.
    std::vector<std::string> seen;
    std::vector<Toast> kept(std::make_move_iterator(app.toast_list.begin() + static_cast<std::ptrdiff_t>(shown)),
                            std::make_move_iterator(app.toast_list.end()));
    app.toast_list.resize(shown);
    for (Toast& toast : kept) {
        if (std::find(seen.begin(), seen.end(), toast.text) != seen.end()) continue;
        seen.push_back(toast.text);
        app.toast_list.push_back(std::move(toast));
    }
}

void take_startup_queues(App& app) {
    auto& receiver = app.import_workers.startup_queues;
    if (!receiver) return;
    std::optional<StartupQueuesResult> message;
    if (receiver->try_recv(message) != ks_core::RecvStatus::Message) return;
    receiver.reset();
    if (*message)
        apply_startup_queues(app, std::move(**message));
    else
        log().warn("could not list the work left from last time: {}", message->error());
}

void take_theme_files(App& app, ks_platform::gui::Context* ctx) {
    auto& receiver = ui::views(app).theme_files;
    if (!receiver) return;
    std::optional<std::optional<ui::theme::Palette>> message;
    const auto status = receiver->try_recv(message);
    if (status == ks_core::RecvStatus::Empty) return;
    receiver.reset();
    if (status == ks_core::RecvStatus::Closed) return;
    if (*message)
        ui::theme::install_palette(ctx ? *ctx : ks_platform::gui::Context::current(), **message);
}

void read_engine_state(App& app, const Frame& frame) {
    if (!app.engine) return;
    auto& sh = *app.engine->shared();
    // The one record of the player takes the engine's report; the loop
    // memory follows it (a running loop is remembered, a new track forgets).
    static_cast<PlayerReport&>(app.player) = read_player_report(sh);
    app.player.preview_playing = app.engine->player_position().playing;
    keep_loop_memory(app.player);
    // Peaks and gain reductions are taken (the engine starts a new period);
    // the RMS levels are read as they are.
    const MeterReadings readings{
        .peak_left = ks_engine::shared::take(sh.peak[0]),
        .peak_right = ks_engine::shared::take(sh.peak[1]),
        .rms_left = sh.rms[0].load(std::memory_order_relaxed),
        .rms_right = sh.rms[1].load(std::memory_order_relaxed),
        .gain_reduction_1 = ks_engine::shared::take(sh.dynamics_reduction),
        .gain_reduction_2 = ks_engine::shared::take(sh.limiter_reduction),
    };
    update_meters(app.meters, readings, frame.input_time());
}

void apply_meta_record(ks_library::TrackMap& tracks, ks_library::meta::MetaResult record) {
    using ks_library::meta::MetaResult;
    const std::int64_t id = record.track_id;
    if (auto* tags = std::get_if<MetaResult::Tags>(&record.value)) {
        tracks.apply_meta(id, std::move(tags->meta));
    } else if (auto* state = std::get_if<MetaResult::State>(&record.value)) {
        tracks.set_meta_state(id, state->meta_state);
    } else if (auto* found = std::get_if<MetaResult::Found>(&record.value)) {
        tracks.apply_meta(id, std::move(found->meta));
        tracks.set_meta_state(id, 1);
    } else if (auto* unreadable = std::get_if<MetaResult::Unreadable>(&record.value)) {
        tracks.set_unreadable(id, std::move(unreadable->why));
    }
}

std::size_t take_meta_records(ks_core::Receiver<ks_library::meta::MetaResult>& results,
                              ks_library::TrackMap& tracks,
                              const std::function<void()>& drop_views) {
    // Each record is applied as it is taken: a thousand of them are not
    // gathered into a list first.
    std::size_t taken = 0;
    std::optional<ks_library::meta::MetaResult> record;
    while (results.try_recv(record) == ks_core::RecvStatus::Message) {
        apply_meta_record(tracks, std::move(*record));
        record.reset();
        ++taken;
    }
    if (taken == 0) return 0;
    drop_views();
    return taken;
}

void apply_meta_records(App& app) {
    take_meta_records(app.meta_results, app.track_map, [&app] {
        if (app.playlists) app.playlists->drop_all_views();
    });
}

std::optional<LoopToRestore> loop_to_set(std::optional<LoopToRestore>& slot,
                                         const ks_engine::engine::EngineEvent& event) {
    using ks_engine::engine::EngineEvent;
    const auto* started = std::get_if<EngineEvent::Started>(&event.value);
    if (!started || !slot || static_cast<std::uint64_t>(slot->track_id) != started->id)
        return std::nullopt;
    return std::exchange(slot, std::nullopt);
}

void handle_engine_events(App& app) {
    if (!app.engine) return;
    for (const auto& event : app.engine->drain_events()) {
        if (const auto* opened = std::get_if<ks_engine::engine::EngineEvent::OutputOpened>(&event.value))
            fx_output_rate(app, opened->sample_rate);
        take_stems_reload(app, event);
        take_stems_failure(app, event);
        if (auto loop = loop_to_set(app.loop_to_restore, event))
            app.engine->send(ks_engine::engine::EngineCommand::SetLoop{loop->start, loop->end});
        apply_engine_event({app.playlists ? &*app.playlists : nullptr,
                            app.playlist_ports.notices, app.output_name, &app.output_stand_in},
                           event);
    }
}

void keep_player_tempo(App& app) {
    const playback::RackClock clock = rack_clock(app);
    const bool scratched = app.engine && app.engine->shared()->scratching.load();
    std::optional<playback::RowRef> row;
    if (app.playlists) row = app.playlists->current;
    const double bend =
        app.jog ? app.jog->bend_factor(std::nullopt, ks_engine::scratch::monotonic_ns()) : 1.0;
    bool rack_running = false;
    playback::PlayerContext player = ui::player_context(app, rack_running);
    playback::keep_player_tempo(player, app.player_tempo, row, clock,
                                std::isfinite(bend) ? bend : 1.0, scratched);
}

void release_waveform_scratch(App& app, const Frame& frame) {
    // A deck's platter held with the mouse is let go as well.
    if (app.dj.mouse_wheel && app.dj.mouse_wheel->deck && app.dj.engine &&
        !frame.toolkit().any_pointer_button_down())
        app.dj.engine->set_jog_touch(*std::exchange(app.dj.mouse_wheel, std::nullopt)->deck, false);
    if (!app.waveform_scratch || frame.toolkit().any_pointer_button_down()) return;
    switch (*std::exchange(app.waveform_scratch, std::nullopt)) {
        case ScratchTarget::Player:
            // Stamped with the engine's jog clock.
            if (app.engine) app.engine->shared()->jog.push_touch(false);
            break;
    }
}

}  // namespace kestruneplayer::app
