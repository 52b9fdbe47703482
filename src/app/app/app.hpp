#pragma once
// The application object: the one record the UI thread owns for the life of
// the process. Start-up builds it (start_app), the window calls it every
// frame, the on-exit step saves what is unsaved, and destroying it ends the
// program's threads.
//
// Its parts are listed in the order in which they end: the destructor ends
// them one after the other in exactly this order (settings writer first, the
// library connection, the persistence writer, the engine, the metadata
// loader, ...). A subsystem added later puts its part at its place in this
// list and its ending at the same place in end_parts().

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "app/analysis/results.hpp"
#include "app/analysis/waveform_loader.hpp"
#include "app/app/background.hpp"
#include "app/app/library_load.hpp"
#include "app/app/playlist_ports.hpp"
#include "app/app/startup_queues.hpp"
#include "app/app/tasks.hpp"
#include "app/dj/dj_side.hpp"
#include "app/drops/scan_worker.hpp"
#include "app/fx/fx_side.hpp"
#include "app/inputs/capture.hpp"
#include "app/jobs/jobs.hpp"
#include "app/media/timeline.hpp"
#include "control/media/media_controls.hpp"
#include "app/playback/actions.hpp"
#include "app/playback/playlists.hpp"
#include "app/player/player_state.hpp"
#include "app/player/tempo_sync.hpp"
#include "app/playlist_files/export_worker.hpp"
#include "app/pump/ipc_batch.hpp"
#include "app/pump/cover.hpp"
#include "app/pump/meters.hpp"
#include "app/pump/player_status.hpp"
#include "app/settings_save/settings_save.hpp"
#include "app/shell/ipc.hpp"
#include "app/tagging/tag_writer.hpp"
#include "app/tray/tray.hpp"
#include "app/ui/dialog_slot.hpp"
#include "app/file_dialogs/file_dialog.hpp"
#include "app/writes/library_writes.hpp"
#include "core/app_dirs.hpp"
#include "core/channel.hpp"
#include "core/paced_wake.hpp"
#include "core/settings/settings.hpp"
#include "app/update/handle.hpp"
#include "core/ui_thread.hpp"
#include "library/db/db.hpp"
#include "library/db/persist.hpp"
#include "library/db/track.hpp"
#include "library/lyrics/lyrics_store.hpp"
#include "library/tags/meta.hpp"

namespace ks_engine {
class EngineHandle;
}

namespace kestruneplayer::app {
class Toolkit;
}

namespace kestruneplayer::ui {
// The UI's own record of its views (ui/views.hpp), and its end.
struct Views;
struct ViewsEnd {
    void operator()(Views* views) const;
};
std::unique_ptr<Views, ViewsEnd> make_views();
}  // namespace kestruneplayer::ui

namespace kestruneplayer::midi {
// The MIDI controllers' side (midi/midi_side.hpp), and its end.
struct MidiSide;
struct MidiSideEnd {
    void operator()(MidiSide* side) const;
};
std::unique_ptr<MidiSide, MidiSideEnd> make_midi_side();
}  // namespace kestruneplayer::midi

namespace kestruneplayer::radio {
// The radio's handles and guest slots (radio/radio_side.hpp), and its end.
struct RadioSide;
struct RadioSideEnd {
    void operator()(RadioSide* side) const;
};
std::unique_ptr<RadioSide, RadioSideEnd> make_radio_side();
}  // namespace kestruneplayer::radio

namespace kestruneplayer::chat {
// The chats, the guest link, the station's pictures and the bot's state
// (chat/chat_side.hpp), and their end.
struct ChatSide;
struct ChatSideEnd {
    void operator()(ChatSide* side) const;
};
std::unique_ptr<ChatSide, ChatSideEnd> make_chat_side();
}  // namespace kestruneplayer::chat

namespace kestruneplayer::remote {
// The phone remote's server, its request channel and its state
// (remote/server.hpp), and its end.
struct RemoteSide;
struct RemoteSideEnd {
    void operator()(RemoteSide* side) const;
};
std::unique_ptr<RemoteSide, RemoteSideEnd> make_remote_side();
}  // namespace kestruneplayer::remote

namespace kestruneplayer::machines {
// The machines rack's run-time state (machines/rack_state.hpp), and its end.
struct RackState;
struct RackStateEnd {
    void operator()(RackState* state) const;
};
}  // namespace kestruneplayer::machines

namespace kestruneplayer::stems {
// The stem tools' state (stems/jobs.hpp), and its end.
struct StemsSide;
struct StemsSideEnd {
    void operator()(StemsSide* side) const;
};
std::unique_ptr<StemsSide, StemsSideEnd> make_stems_side();
}  // namespace kestruneplayer::stems

namespace kestruneplayer::parts {
// The MIDI parts of the player's track, the piano roll's state and the
// parts' thread "ks-parts" (parts/parts_side.hpp), and its end.
struct PartsSide;
struct PartsSideEnd {
    void operator()(PartsSide* side) const;
};
std::unique_ptr<PartsSide, PartsSideEnd> make_parts_side();
}  // namespace kestruneplayer::parts

namespace kestruneplayer {

// A notice on screen: its text, an optional file it is about, whether it
// reports an error, and the time (seconds on the toolkit's input clock) at
// which it goes, set when it is first drawn.
struct Toast {
    std::string text;
    std::optional<std::filesystem::path> path;
    bool error = false;
    std::optional<double> until{};
};

// Adds a notice to the stack unless one that says the same (its text,
// kind and file) still shows: that one then stays its whole time from
// now on. For notices a key or control gives each time it is pressed.
void add_toast(std::vector<Toast>& toasts, Toast toast);

// The UI's ends of the background workers that add files, and the one-shot
// result of the start-up queues.
struct ImportWorkers {
    ImportWorkers();

    jobs::AddFilesWorker add_files;
    std::optional<ks_core::Receiver<app::StartupQueuesResult>> startup_queues;
    // "ks-scan": each scan gets a copy of the sender; the scans in flight
    // keep the window drawing.
    ks_core::Sender<drops::ScanDone> scan_sender;
    ks_core::Receiver<drops::ScanDone> scan_results;
    drops::InFlight scan_in_flight = std::make_shared<std::atomic<std::uint64_t>>(0);
    // Batches of files waiting to be handed on, oldest first.
    std::deque<jobs::AddFilesJob> import_queue;
    // Tracks placed so far for each playlist whose scan has groups still to
    // come, and the files the library left out of them.
    std::unordered_map<std::int64_t, jobs::ScanCount> import_counts;
    // The counts of each playlist file's import whose last batch is still to
    // come, by import, and the number of the next import.
    std::unordered_map<std::uint64_t, jobs::FileImport> file_imports;
    std::uint64_t next_import = 1;
};

// Notices that short-lived threads (the file manager's reveal) leave for the
// window; the pump shows them.
struct ThreadNotices {
    ThreadNotices();
    ks_core::Sender<std::string> sender;
    ks_core::Receiver<std::string> received;
};

// The "ks-waveforms" side: requests go to the loader, its answers come back
// on `results`. Without a loader (the data folder is not writable, or the
// thread could not start) no waveform is read from the library this run.
struct WaveformLoaderSide {
    std::optional<analysis::WaveformLoader> loader;
    ks_core::Receiver<analysis::WaveformLoaded> results;
};

// Called with the name of each start-up step as it runs and of each part of
// App as it ends (tests follow the order through it).
using Trace = std::function<void(std::string_view)>;

struct App {
    explicit App(ks_core::AppDirs app_dirs);
    App(const App&) = delete;
    App& operator=(const App&) = delete;
    // Ends the parts in declaration order (end_parts).
    ~App();

    // The per-frame logic step, before drawing: the pump, then the repaint
    // rule (the next frame is asked of `toolkit`).
    void logic(app::Toolkit& toolkit);

    // The thread that builds the application object is the UI thread for
    // its life (the checks of core/ui_thread.hpp).
    ks_core::ui_thread::Mark ui_thread;

    // --- parts, in the order they end --------------------------------------
    ks_core::AppDirs dirs;
    ks_core::settings::Settings settings;
    // The phone remote: its server stops first, so no call waits on parts
    // that are ending; calls already queued get no answer.
    std::unique_ptr<remote::RemoteSide, remote::RemoteSideEnd> remote = remote::make_remote_side();
    settings_save::SettingsWriter settings_writer;
    std::optional<ks_library::db::Library> library_db;
    // "ks-library" while it opens the library and reads the tabs (none for
    // an application built without start-up: its library is ready).
    std::optional<app::LibraryLoad> library_load;
    ks_library::persist::PersistHandle persist_writer;
    // The chats: their histories are saved at exit; the guest link ends
    // here, before the radio.
    std::unique_ptr<chat::ChatSide, chat::ChatSideEnd> chat = chat::make_chat_side();
    // The radio: the stream host and the directory client while on the air,
    // the listener while tuned in; they end before the engine.
    std::unique_ptr<radio::RadioSide, radio::RadioSideEnd> radio = radio::make_radio_side();
    std::unique_ptr<ks_engine::EngineHandle> engine;
    // The DJ mixer: its engine (a reader thread per deck; the mixer itself
    // plays inside the audio engine, so it ends after it), the decks'
    // records, the effect units; and the jog wheels, shared with the MIDI
    // input thread.
    dj::DjSide dj;
    std::shared_ptr<jog::JogWheels> jog;
    // The effect chains, the plugin catalog with its scan and the devices
    // panel's target; after the engine, which lets go of their processors.
    fx::FxSide fx;
    // The MIDI controllers: "ks-midi" (absent with the null engine) and its
    // messages, learn, feedback and "ks-midi-out" once an output is needed.
    std::unique_ptr<midi::MidiSide, midi::MidiSideEnd> midi = midi::make_midi_side();
    // The machines rack: the rack until the first frame hands it to the
    // engine, its shared block and command ring, its loader threads and the
    // state beside its settings (none until start-up makes it).
    std::unique_ptr<machines::RackState, machines::RackStateEnd> rack;
    // The MIDI parts: the store, the parts player's handle, the piano roll
    // and "ks-parts", which finishes the write in hand as it ends.
    std::unique_ptr<parts::PartsSide, parts::PartsSideEnd> parts = parts::make_parts_side();
    std::optional<ks_library::meta::MetaLoader> meta_loader;
    ks_core::Receiver<ks_library::meta::MetaResult> meta_results;
    std::function<void()> repaint;
    // What the background workers wake the window with for their news (the
    // analysis results, the tag writer's reports, the library writes'
    // outcomes): while it streams in, a frame per gap takes it all.
    ks_core::PacedWake background_wake;
    ks_library::TrackMap track_map;
    // The playlist side: the tabs with the active one, the playing and the
    // queued row, the undo stack, the row clipboard and the session. Start-up
    // builds it once the library is open; from then on it is always there.
    // It holds the library connection, so it ends before everything else.
    std::optional<playback::Playlists> playlists;
    std::vector<Toast> toast_list;
    ThreadNotices thread_notices;
    ui::Dialog dialog;
    ImportWorkers import_workers;
    WaveformLoaderSide waveform_loader;
    // Messages from second starts of the program; none when the
    // single-instance socket could not be served.
    std::optional<ipc::IpcSide> ipc_messages;
    // "ks-analysis" with its queue and results, the waveforms and tempo maps
    // the views draw from, the taps and the cue preview. The job in hand is
    // cancelled at the end.
    analysis::AnalysisSide analysis;
    // The stem tools: the job queue with the running job (cancelled at the
    // end), "ks-stems-scan", the stem-set index, the player's stems and
    // their mix, the stem waveforms.
    std::unique_ptr<stems::StemsSide, stems::StemsSideEnd> stems = stems::make_stems_side();
    // "ks-tags": carries marks, analysed BPM and key and edited fields into
    // the audio files. Ends after the pass in hand; jobs held back for files
    // in use are queued again at the next start.
    tagging::TagWriter tag_writer;
    // "ks-backup": left to finish on its own, but waited for (within a bound)
    // at exit so that no copy is cut off mid-write.
    app::BackgroundJobs background;
    // "ks-update": the update check (absent when the program's own path is
    // unknown, or with the null engine), and the key of the last update
    // notice shown.
    std::optional<update::UpdateHandle> update;
    std::optional<std::string> last_update_notice;
    // The window closes at the end of this frame, as when the user closes it
    // ("Restart now" once the new version has started).
    bool close_requested = false;
    // The live inputs: the handle of their command ring, and the recording
    // devices with the strips' capture statuses and meters.
    std::optional<ks_engine::inputs::InputsHandle> live_inputs;
    inputs::InputCapture input_capture;
    // The running export with its music; cancelled, and waited for within a
    // bound, at exit.
    std::optional<playlist_files::RunningExport> export_job;
    // The short-lived background threads (scans, dialogs, lyrics loads,
    // playlist files written, look-ups) and what their results ask of the
    // UI thread; waited for within a bound at exit. The cover worker ends
    // here too, before the media controls its searches hold.
    app::Tasks tasks;
    // The desktop's media controls (none when they could not be put on the
    // session bus) and the channel of their button presses. Cover workers
    // may hold the controls a little longer.
    std::shared_ptr<ks_control::media::MediaControls> media_controls;
    std::optional<ks_core::Receiver<ks_control::media::MediaCommand>> media_keys;
    // The notification-area icon's commands and, once the window first hid
    // into it, the icon's state.
    tray::TraySide tray;

    // --- plain values ------------------------------------------------------
    // The main player, the one record of it: the engine's report of this
    // frame, its current track (kept by the playlist side), the cue point set
    // by hand, the tempo map held for the track, the loop memory.
    PlayerState player;
    // What the player's tempo step keeps: the key lock last sent, the row
    // the sync's phase belongs to.
    playback::TempoKeeping player_tempo;
    // The master filter and volume as the player's actions last set them,
    // and the actions' one-shot requests to the window (searching the tab,
    // full screen).
    playback::MasterControls master;
    // The Equalizer window is shown (the engine's spectrum tap runs while it
    // is).
    bool eq_window_open = false;
    // The second starts' messages gathered and not yet applied.
    app::IpcBatch ipc_batch;
    // The work on the paths of its first message.
    app::IpcPrepare ipc_prepare;
    // The window is hidden, the notification-area icon standing in for it.
    bool hidden_in_tray = false;
    // What the media controls show: the track, the status last given, and
    // when their timeline last went.
    std::optional<std::int64_t> media_shown;
    std::optional<ks_control::media::PlaybackStatus> media_status;
    media::TimelineClock media_timeline;
    // The master meters of the main bar.
    app::MasterMeters meters;
    // Until when frames follow the last press, key or wheel turn (repaint.hpp).
    app::MonoTime acted_until{};
    // Whether the last frame's activity was only the player's own (its
    // track playing, its meters falling): live frames may follow then.
    bool only_player_moves = false;
    // A loop to set again when its track next starts.
    std::optional<app::LoopToRestore> loop_to_restore;
    // The lyrics of the player's current track, with their loader while it
    // runs and the line being edited in the lyrics panel.
    ks_library::lyrics::LyricsState lyrics;
    // The playing track's cover: its texture once found, and the answers of
    // the cover searches.
    app::CoverSide cover;
    // Asks the now-playing panel to open its BPM menu in the next frame
    // (the panel clears it).
    bool reanalyze_menu_request = false;
    // The mouse scratch on a waveform in progress.
    std::optional<app::ScratchTarget> waveform_scratch;
    // The UI's own record of its views between frames (the EQ editor, the
    // player view, the window's frame, the playlist table): the UI's type,
    // held here without being looked into.
    std::unique_ptr<ui::Views, ui::ViewsEnd> ui_views = ui::make_views();
    // The name of the open audio output; empty while it is being opened.
    std::string output_name;
    // The open output stands in for the chosen one (the default device, or
    // none), which the engine tries again until it answers.
    bool output_stand_in = false;
    // The file dialog that is open, if any, and how dialogs are shown (none:
    // the desktop's way; tests give their own).
    std::optional<file_dialogs::PendingDialog> pending_dialog;
    std::shared_ptr<const file_dialogs::DialogBackend> dialog_backend;
    // Where the last choice of each kind was made (kept in the library).
    file_dialogs::DialogFolders dialog_folders;
    // The window is full screen (as the window reported it this frame).
    bool full_screen = false;
    // The main window's X11 id once it is open (0 before, and in tests): the
    // owner of the plugins' editor windows.
    unsigned long window_id = 0;
    // The data folder passed its write check at start: otherwise nothing is
    // saved.
    bool app_folder_writable = false;
    // Without a writable data folder: the private folder of the library kept
    // for this run only, removed once every part has ended.
    std::optional<std::filesystem::path> run_library_folder;
    // KS_DEV_NULL_ENGINE was set.
    bool null_engine = false;
    // Set by every edit of `settings`; the pump keeps the times of the first
    // and last pending change and saves when due.
    bool settings_changed = false;
    std::optional<std::chrono::steady_clock::time_point> settings_first_change;
    std::optional<std::chrono::steady_clock::time_point> settings_last_change;
    // The last frame ended with a control held (a knob dragged): the pause
    // after the last change only counts once it is let go.
    bool control_held = false;
    // The last time the save step looked at the marks.
    std::chrono::steady_clock::time_point save_check_at{};
    // The settings' saves: which copy went last, a failed one's retry, Apply's wait.
    settings_save::SaveState settings_saves;
    // What the exit could not do, for the entry point to tell once the window
    // is gone.
    std::vector<std::string> exit_warnings;
    // Lowest and highest BPM by track id.
    playback::TempoRanges tempo_ranges;
    // The UI side of the library's writer: every write of the UI's goes to
    // "ks-persist" (none without it: nothing is stored then) and its outcome
    // is settled by the pump; and the values of loaded tracks whose writes
    // are on their way.
    writes::WriteQueue library_writes{
        [this](ks_library::persist::PersistMsg msg) { return persist_writer.send(std::move(msg)); }};
    writes::TrackWrites track_writes;
    // The monotonic and the wall clock of every timed decision (tests give their own).
    std::shared_ptr<playback::Clock> clock = std::make_shared<playback::SystemClock>();
    // What the playlist side calls of this object.
    app::PlaylistPorts playlist_ports{*this};
    // How settings are written (tests give their own).
    settings_save::SaveFn settings_save_fn;
    // How long exit waits for a background writer that is still busy.
    std::chrono::milliseconds writer_wait{10000};
    Trace trace;

    // Ends every part in declaration order; a second call does nothing.
    void end_parts();

  private:
    bool ended_ = false;
};

// A notice on screen, plain or marked as an error; both go through
// `playlist_ports.notices`, the one place a notice becomes a toast.
void push_toast(App& app, std::string text);
void push_error_toast(App& app, std::string text);
// A function any thread may call with a notice to show: it reaches the
// window's notices at the next frame, which it asks for.
std::function<void(std::string)> notice_from_thread(App& app);

// The settings save of the application: clears the settings-changed mark,
// both change times and a failed save's retry, writes nothing when the data
// folder is not writable, else hands a copy on (settings_save::save_snapshot)
// and takes its outcome as take_save_outcome does.
void save_settings(App& app);
// The same for the retry of a save that failed: its failure is not shown
// again when it is the one shown before.
void retry_settings_save(App& app);
// One outcome of a settings save taken (settings_save::take_outcome) and its
// notice shown: the error notice "Could not save the settings: {error}".
void take_save_outcome(App& app, const settings_save::SaveOutcome& outcome);
// The save of Apply in the settings window: "Settings applied" once the
// settings are written (at once when the data folder is not writable, where
// nothing is), "The settings were applied but could not be saved: {error}"
// when the write fails.
void save_applied_settings(App& app);

// The on-exit step, when the window closes: saves the session and sends
// every unsaved tab to the persistence writer, saves the settings when a
// change is pending or the last save failed, ends the settings writer (which
// writes the last copy it holds; a writer that died on the way is made up for
// by a write here) and, when the settings still could not be written, leaves
// the warning "The last changes to the settings could not be saved: {error}"
// in `exit_warnings`; then flushes the persistence writer (at most its flush
// wait) and logs what it could not confirm.
void on_exit(App& app);

}  // namespace kestruneplayer
