#include "app/app/app.hpp"
#include "app/i18n/i18n.hpp"
#include "platform/gui/popup_walk.hpp"

#include "app/app/chat_ports.hpp"

#include <algorithm>
#include <utility>

#include "app/app/dj_ports.hpp"
#include "app/app/fx_ports.hpp"
#include "app/fx/chain_ops.hpp"
#include "app/desktop/links.hpp"
#include "app/midi/midi_side.hpp"
#include "app/app/parts_app.hpp"
#include "app/app/parts_side.hpp"
#include "app/dj/actions.hpp"
#include "app/radio/radio_side.hpp"
#include "core/logging.hpp"
#include "core/read_journal.hpp"
#include "core/text.hpp"
#include "engine/engine.hpp"

namespace kestruneplayer::midi {

void MidiSideEnd::operator()(MidiSide* side) const { delete side; }

std::unique_ptr<MidiSide, MidiSideEnd> make_midi_side() {
    return std::unique_ptr<MidiSide, MidiSideEnd>(new MidiSide());
}

}  // namespace kestruneplayer::midi

namespace kestruneplayer {

namespace {

const ks_core::logging::Logger& log() {
    return ks_core::logging::module<"kestruneplayer::app">();
}

// A receiver whose channel is closed: it never yields anything.
template <typename T>
ks_core::Receiver<T> closed_results() {
    auto [sender, receiver] = ks_core::make_channel<T>();
    return std::move(receiver);
}

}  // namespace

ImportWorkers::ImportWorkers() {
    auto [sender, receiver] = ks_core::make_channel<drops::ScanDone>();
    scan_sender = std::move(sender);
    scan_results = std::move(receiver);
}

ThreadNotices::ThreadNotices() {
    auto [s, r] = ks_core::make_channel<std::string>();
    sender = std::move(s);
    received = std::move(r);
}

std::function<void(std::string)> notice_from_thread(App& app) {
    return [sender = app.thread_notices.sender, repaint = app.repaint](std::string text) mutable {
        if (sender.send(std::move(text)) && repaint) repaint();
    };
}

App::App(ks_core::AppDirs app_dirs)
    : dirs(std::move(app_dirs)),
      persist_writer(ks_library::persist::PersistHandle::without_writer()),
      meta_results(closed_results<ks_library::meta::MetaResult>()) {
    waveform_loader.results = closed_results<analysis::WaveformLoaded>();
    analysis.results = closed_results<analysis::AnalysisResult>();
    analysis.waves.requests = analysis::PendingRequests([this](std::int64_t track_id) {
        return waveform_loader.loader && waveform_loader.loader->request(track_id);
    });
    // The source goes to the engine on the first frame.
    auto [handle, source] = ks_engine::inputs::Inputs::create();
    live_inputs.emplace(std::move(handle));
    input_capture.source = std::move(source);
}

App::~App() {
    end_parts();
}

void App::end_parts() {
    if (std::exchange(ended_, true)) return;
    const auto ended = [this](std::string_view part) {
        if (trace) trace(part);
    };
    remote.reset();
    ended("remote");
    // It holds the library connection and the parts below; it has no thread.
    playlists.reset();
    // Already closed by the on-exit step when the window closed.
    settings_writer.close();
    ended("settings_writer");
    library_db.reset();
    ended("library_db");
    // A load still in hand may be repairing the library from a backup: it
    // is waited for within a bound; its result goes nowhere.
    if (library_load && library_load->thread && !library_load->thread->close_within(writer_wait))
        log().warn("the library's loading did not end within {} ms", writer_wait.count());
    library_load.reset();
    persist_writer.close();
    ended("persist_writer");
    chat.reset();
    ended("chat");
    radio::end_radio(*radio, engine.get());
    ended("radio");
    const auto engine_shared = engine ? engine->shared() : nullptr;
    engine.reset();
    // The MIDI parts player and the processors it gave back go with the
    // engine, before the chains' plugins close.
    if (engine_shared) {
        engine_shared->parts_source.publish(nullptr);
        engine_shared->parts_source.with_idle([](auto*) {});
    }
    if (parts) parts->handle.reset();
    ended("engine");
    dj.engine.reset();
    ended("dj");
    // A scan in hand ends its child; the chains' plugins close (the engine
    // has let go of their processors).
    fx.catalog.reset();
    for (auto& chain : fx.chains) chain = fx::Chain{};
    ended("fx");
    // Both MIDI threads close their ports as they end.
    midi->output.reset();
    midi->input.reset();
    ended("midi");
    // The rack's loads still in hand are waited for a moment; the kits'
    // worker stops after the kit in hand.
    rack.reset();
    ended("rack");
    parts.reset();
    ended("parts");
    if (meta_loader) meta_loader->stop();
    ended("meta_loader");
    meta_results = closed_results<ks_library::meta::MetaResult>();
    ended("meta_results");
    // The add-files worker writes into the library: the job in hand is
    // finished (within a bound) before the program goes on ending.
    if (!import_workers.add_files.thread.close_within(writer_wait))
        log().warn("the background jobs thread did not end within {} ms", writer_wait.count());
    import_workers.startup_queues.reset();
    ended("import_workers");
    // It only reads: the request in hand is answered, then it ends.
    waveform_loader.loader.reset();
    ended("waveform_loader");
    ipc_messages.reset();
    ended("ipc_messages");
    // The analysis in hand stops at its next block; nothing of it is stored.
    analysis.worker.reset();
    // A listing still running only reads: it finishes alone.
    if (analysis.listing) analysis.listing->thread.close_within(std::chrono::milliseconds(0));
    analysis.listing.reset();
    ended("analysis");
    stems.reset();
    ended("stems");
    tag_writer.close();
    ended("tag_writer");
    if (background.backup && !background.backup->close_within(writer_wait))
        log().warn("the library backup did not end within {} ms", writer_wait.count());
    // These only read, or delete a leftover file: they finish alone.
    if (background.startup_queues)
        background.startup_queues->close_within(std::chrono::milliseconds(0));
    if (background.themes) background.themes->close_within(std::chrono::milliseconds(0));
    if (background.update_clean)
        background.update_clean->close_within(std::chrono::milliseconds(0));
    if (background.leftovers) background.leftovers->close_within(std::chrono::milliseconds(0));
    // A check or download in hand ends with the process; the partial new
    // file is deleted at the next start.
    if (update) update->worker.close_within(std::chrono::milliseconds(0));
    ended("background");
    // The recording devices stop; the inputs' handle goes with them.
    input_capture.devices.clear();
    live_inputs.reset();
    ended("live_inputs");
    export_job.reset();
    ended("export_job");
    cover.worker.reset();
    if (!tasks.threads.close_within(app::TASKS_EXIT_WAIT))
        log().warn("background tasks still run after {} ms; they are left to end on their own",
                   app::TASKS_EXIT_WAIT.count());
    if (!close_reveals(app::TASKS_EXIT_WAIT))
        log().warn("the file manager asked to show a file has not answered; left running");
    ended("tasks");
    // The controls leave the bus (unless a cover worker still holds them:
    // then they go when it ends); later presses are dropped.
    media_controls.reset();
    media_keys.reset();
    ended("media_controls");
    // The icon leaves the notification area.
    tray.state.reset();
    ended("tray");
    // Every reader has ended, or is left running: the run ends well, and
    // the read journal keeps no note for the next start.
    ks_core::read_journal::close();
    ended("read_journal");
    // The library of a run without a writable data folder goes with it.
    if (run_library_folder) {
        std::error_code ec;
        std::filesystem::remove_all(*run_library_folder, ec);
        if (ec) log().warn("could not remove {}: {}", run_library_folder->string(), ec.message());
    }
}

void add_toast(std::vector<Toast>& toasts, Toast toast) {
    for (Toast& shown : toasts)
        if (shown.text == toast.text && shown.error == toast.error && shown.path == toast.path) {
            shown.until.reset();
            return;
        }
    toasts.push_back(std::move(toast));
}

void push_toast(App& app, std::string text) {
    app.playlist_ports.notices.plain(std::move(text));
}

void push_error_toast(App& app, std::string text) {
    app.playlist_ports.notices.error(std::move(text));
}

namespace {

void save_settings_as(App& app, bool retry) {
    app.settings_changed = false;
    app.settings_first_change.reset();
    app.settings_last_change.reset();
    app.settings_saves.retry_at.reset();
    if (!app.app_folder_writable) return;
    const settings_save::SaveMark mark{++app.settings_saves.sent, retry};
    if (auto outcome = settings_save::save_snapshot(app.settings, app.dirs.settings_file(),
                                                    app.settings_writer, app.settings_save_fn, mark))
        take_save_outcome(app, *outcome);
}

}  // namespace

void save_settings(App& app) { save_settings_as(app, false); }

void retry_settings_save(App& app) { save_settings_as(app, true); }

void take_save_outcome(App& app, const settings_save::SaveOutcome& outcome) {
    if (auto notice = settings_save::take_outcome(app.settings_saves, outcome, app.clock->now())) {
        if (notice->error)
            push_error_toast(app, std::move(notice->text));
        else
            push_toast(app, std::move(notice->text));
    }
}

void save_applied_settings(App& app) {
    if (!app.app_folder_writable) {
        save_settings(app);
        push_toast(app, std::string(ks_core::text::translate("Settings applied")));
        return;
    }
    app.settings_saves.apply = app.settings_saves.sent + 1;
    save_settings(app);
}

void on_exit(App& app) {
    // The developer switch "untranslated": what it found, in one line, and
    // how many popups it opened to look inside.
    if (i18n::recording_untranslated()) {
        (void)i18n::untranslated_summary();
        log().info("the check of texts left untranslated opened {} popups", ks_platform::gui::popup_walk().opened);
    }
    // The session first, then every unsaved tab, the chains' plugins' and
    // the DJ effect units' states, the MIDI parts.
    if (app.playlists) app.playlists->on_exit();
    app::with_fx(app, [](fx::FxContext& c) {
        fx::save_plugin_states(c, true);
        // A quit that gets here was not a plugin's crash.
        fx::end_crash_guard(c);
    });
    app::with_dj(app, [&app](dj::DjContext& c) { dj::save_fx_units(c, true, app.clock->now()); });
    app::end_chats(app);
    parts::save_parts_at_exit(app);
    // A pending change is saved, and a save that failed is tried once more.
    if (app.settings_changed || app.settings_last_change)
        save_settings(app);
    else if (app.settings_saves.failed)
        retry_settings_save(app);
    // The writer writes the last copy it holds, then ends.
    app.settings_writer.close();
    std::optional<settings_save::SaveOutcome> outcome;
    while (app.settings_writer.results().try_recv(outcome) == ks_core::RecvStatus::Message) {
        (void)settings_save::take_outcome(app.settings_saves, *outcome, app.clock->now());
        outcome.reset();
    }
    if (auto failure = app.settings_writer.failure(); failure && app.app_folder_writable) {
        // It may have gone with a copy still queued: the settings as they are
        // now are written here.
        log().warn("the settings writer had stopped ({}); writing the settings here", *failure);
        const settings_save::SaveMark mark{++app.settings_saves.sent, false};
        if (auto written = settings_save::save_snapshot(app.settings, app.dirs.settings_file(),
                                                        app.settings_writer, app.settings_save_fn, mark))
            (void)settings_save::take_outcome(app.settings_saves, *written, app.clock->now());
    }
    if (app.settings_saves.failed && app.settings_saves.failure) {
        log().warn("the settings could not be saved at exit: {}", *app.settings_saves.failure);
        app.exit_warnings.push_back(ks_core::text::tr("The last changes to the settings could not be saved: {error}",
                                                      {{"error", *app.settings_saves.failure}}));
    }
    if (auto flushed = app.persist_writer.flush(); !flushed)
        log().warn("the library's last saves were not confirmed: {}", flushed.error().display());
    // A tab brought back just now hands its rows on once its playlist is
    // back: the outcomes are settled here, and what that leaves unsaved is
    // written too.
    if (app.library_writes.settle_outcomes() > 0 && app.playlists &&
        std::any_of(app.playlists->tabs.begin(), app.playlists->tabs.end(), [](const auto& t) { return t.unsaved; })) {
        app.playlists->flush_unsaved();
        if (auto flushed = app.persist_writer.flush(); !flushed)
            log().warn("the library's last saves were not confirmed: {}", flushed.error().display());
    }
    if (auto unsaved = app.persist_writer.unsaved_playlists(); !unsaved.empty())
        log().warn("{} playlist(s) still wait to be saved; the writer tries again before it ends",
                   unsaved.size());
}

}  // namespace kestruneplayer
