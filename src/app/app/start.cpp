#include "app/app/start.hpp"

#include "app/app/stems_ports.hpp"

#include <imgui.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "app/app/library_load.hpp"
#include "app/app/logic_ports.hpp"
#include "app/app/playlist_ports.hpp"
#include "app/drops/outside.hpp"
#include "app/i18n/i18n.hpp"
#include "app/media/media.hpp"
#include "app/pump/pump.hpp"
#include "app/ui/dialogs/dev_open.hpp"
#include "app/ui/theme/colours.hpp"
#include "app/ui/theme/fonts.hpp"
#include "app/ui/theme/palette.hpp"
#include "app/ui/views.hpp"
#include "app/ui/theme/theme_file.hpp"
#include "app/update/update_paths.hpp"
#include "core/file_io.hpp"
#include "core/leftovers.hpp"
#include "core/logging.hpp"
#include "core/read_journal.hpp"
#include "core/settings/storage/storage.hpp"
#include "core/text.hpp"
#include "app/app/dj_ports.hpp"
#include "app/app/machines_ports.hpp"
#include "app/app/midi_ports.hpp"
#include "control/midi/input.hpp"
#include "engine/engine.hpp"
#include "app/app/parts_app.hpp"
#include "platform/gui/context.hpp"
#include "platform/ipc/local_socket.hpp"
#include "platform/memory/heap.hpp"
#include "library/utf8.hpp"

namespace kestruneplayer::app {

namespace {

namespace fs = std::filesystem;
namespace db = ks_library::db;
using ks_core::settings::Settings;
using ks_engine::engine::Engine;
using ks_engine::engine::EngineCommand;

const ks_core::logging::Logger& log() {
    return ks_core::logging::module<"kestruneplayer::app">();
}

// A copy of the library made in the background as the program starts: at
// "below normal" (nice 5) the window's first frame and its drawing go first.
void lower_current_thread_priority() noexcept {
    constexpr int BELOW_NORMAL_NICE = 5;
    const int current = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    if (current < BELOW_NORMAL_NICE)
        (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), BELOW_NORMAL_NICE);
}

// While the workers' news streams in (an import's analysis sends dozens of
// results a second, each with its tags written and its library write), the
// window takes it in a frame every quarter of a second: a frame over a long
// tab costs about a millisecond, and one per result kept a fifth of a core
// busy.
constexpr std::chrono::milliseconds BACKGROUND_WAKE_GAP{250};

// A private folder (0700) for a library kept for this run only: in the
// user's runtime folder (in memory on most systems), else the temporary
// folder. None when neither takes one.
std::optional<fs::path> run_library_folder() {
    std::vector<fs::path> bases;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) bases.emplace_back(runtime);
    std::error_code ec;
    if (auto temp = fs::temp_directory_path(ec); !ec) bases.push_back(temp);
    for (const fs::path& base : bases) {
        std::string name = (base / "kestruneplayer-library-XXXXXX").string();
        if (::mkdtemp(name.data()) != nullptr) return fs::path(name);
        log().warn("no folder for this run's library in {}: {}", base.string(), std::strerror(errno));
    }
    return std::nullopt;
}

bool exists_quiet(const fs::path& path) {
    std::error_code ec;
    const auto status = fs::status(path, ec);
    return !ec && fs::exists(status);
}

// Hands the metadata loader's results to the UI's channel. Out of line:
// GCC 12 warns falsely about the result's variant when the move is inlined
// into a lambda here.
struct ResultsTo {
    ks_core::Sender<ks_library::meta::MetaResult> sender;
    [[gnu::noinline]] void operator()(ks_library::meta::MetaResult result) {
        sender.send(std::move(result));
    }
};

// Hands the waveform loader's answers to the UI's channel.
struct WaveformsTo {
    ks_core::Sender<analysis::WaveformLoaded> sender;
    void operator()(analysis::WaveformLoaded loaded) { sender.send(std::move(loaded)); }
};

// The palette of the theme named `name` among the built-in themes and the
// files of `folder`; none when no theme has that name.
std::optional<ui::theme::Palette> chosen_palette(const fs::path& folder,
                                                 const ks_core::settings::MonoTheme& mono,
                                                 const std::string& name) {
    const auto themes = ui::theme::list_themes(folder, mono);
    const auto* found = ui::theme::find_theme(themes, name);
    if (!found) return std::nullopt;
    return found->palette;
}

// The rest of start-up, once "ks-library" has opened the library: the
// threads with a connection of their own to its file, the tabs with their
// tracks, the work the last run left, the session, the developer switch and
// the files of the command line. It runs on the window's thread.
class LibraryStart {
  public:
    LibraryStart(const LaunchRecord& launch, bool kept_to_ui_thread)
        : dirs_(launch.dirs),
          writable_(launch.writable),
          refuse_thread_(launch.refuse_thread),
          command_line_(launch.command_line),
          kept_to_ui_thread_(kept_to_ui_thread) {}

    void run(App& app, LibraryLoadResult loaded) {
        app_ = &app;
        if (!loaded) return fail(loaded.error());
        // The tabs' connection until now was the one in memory.
        *app.library_db = std::move(loaded->library);
        if (kept_to_ui_thread_) app.library_db->keep_to_ui_thread();
        step("library");
        if (auto ok = persistence(); !ok) return fail(ok.error().text);
        backup();
        if (auto ok = metadata(); !ok) return fail(ok.error().text);
        if (auto ok = analysis(); !ok) return fail(ok.error().text);
        waveforms();
        background_jobs();
        const std::optional<std::string> notice = std::move(loaded->notice);
        playlists(std::move(*loaded));
        startup_queues();
        session();
        dev_open();
        command_line_files();
        if (notice) show_notice(*notice);
        log().info("the library is open: {} tabs, {} tracks", app.playlists->tabs.size(),
                   app.track_map.size());
    }

  private:
    void step(std::string_view name) const {
        if (app_->trace) app_->trace(name);
    }
    bool refused(std::string_view thread) const { return refuse_thread_ && refuse_thread_(thread); }
    fs::path library_path() const { return dirs_.library_db(); }
    std::optional<fs::path> run_library() const {
        if (writable_) return library_path();
        if (app_->run_library_folder) return *app_->run_library_folder / "library.db";
        return std::nullopt;
    }

    // A notice of the library joins the one start-up shows, else it gets a
    // window of its own, else (another window is open) a notice at the
    // bottom.
    void show_notice(const std::string& text) {
        if (auto* shown = std::get_if<ui::Dialog::Notice>(&app_->dialog.value)) {
            shown->text += "\n\n" + text;
        } else if (app_->dialog.is<ui::Dialog::None>()) {
            app_->dialog = ui::Dialog::Notice{text};
        } else {
            push_error_toast(*app_, text);
        }
    }

    // Without its library the program saves nothing: the tabs go on waiting
    // and the playlist says why.
    void fail(std::string why) {
        log().error("the library could not be opened: {}", why);
        app_->library_load->state = LibraryState::Failed;
        app_->library_load->failure = why;
        show_notice(library_failure_text(why));
        step("library failed");
    }

    std::expected<void, StartError> persistence() {
        const auto file = run_library();
        if (!file) return {};
        // The library was checked as it opened a moment ago. Its outcomes
        // wake the window, which settles them in its next frame.
        auto writer = ks_library::persist::PersistHandle::spawn(
            *file, {}, db::Library::Check::Skip,
            {app_->library_writes.outcome_sender(), app_->background_wake.callback()});
        if (!writer) return std::unexpected(StartError{writer.error().display()});
        app_->persist_writer = std::move(*writer);
        step("ks-persist");
        return {};
    }

    void backup() {
        if (!writable_ || refused("ks-backup")) return;
        // The library was checked as it opened a moment ago. What reading it
        // whole took from the heap goes back to the system with the copy.
        app_->background.backup =
            spawn_once("ks-backup", "kestruneplayer::app", [path = library_path()] {
                lower_current_thread_priority();
                run_backup(path, false);
                ks_platform::memory::give_back_free_memory();
            });
        if (app_->background.backup) step("ks-backup");
    }

    std::expected<void, StartError> metadata() {
        auto [sender, receiver] = ks_core::make_channel<ks_library::meta::MetaResult>();
        std::optional<fs::path> path;
        if (writable_) path = library_path();
        auto loader =
            ks_library::meta::MetaLoader::spawn(path, ResultsTo{std::move(sender)}, app_->repaint);
        if (!loader)
            return std::unexpected(StartError{ks_core::text::tr(
                "Could not start the metadata thread: {why}", {{"why", loader.error().what()}})});
        app_->meta_loader.emplace(std::move(*loader));
        app_->meta_results = std::move(receiver);
        step("ks-meta");
        return {};
    }

    // "ks-analysis" over its own connection to the library file (none for a
    // library in memory: results then reach the UI unstored).
    std::expected<void, StartError> analysis() {
        auto [sender, receiver] = ks_core::make_channel<analysis::AnalysisResult>();
        std::optional<fs::path> path;
        if (writable_) path = library_path();
        std::optional<analysis::AnalysisWorker> worker;
        if (!refused("ks-analysis"))
            if (auto started = analysis::AnalysisWorker::start(path, std::move(sender),
                                                                 app_->background_wake.callback()))
                worker.emplace(std::move(*started));
        if (!worker) return std::unexpected(StartError{"spawn the analysis thread"});
        if (auto range = analysis::range_choice(app_->settings.playback.bpm_range))
            worker->range().set(*range);
        app_->analysis.worker = std::move(worker);
        app_->analysis.results = std::move(receiver);
        step("ks-analysis");
        return {};
    }

    void waveforms() {
        if (!writable_ || refused("ks-waveforms")) return;
        auto [sender, receiver] = ks_core::make_channel<analysis::WaveformLoaded>();
        auto loader = analysis::WaveformLoader::spawn(
            library_path(), WaveformsTo{std::move(sender)}, app_->repaint);
        // Without the thread no waveform is read from the library until the
        // next start; nothing is reported.
        if (!loader) return;
        app_->waveform_loader.loader.emplace(std::move(*loader));
        app_->waveform_loader.results = std::move(receiver);
        step("ks-waveforms");
    }

    void background_jobs() {
        const auto file = run_library();
        if (!file || refused("ks-register")) return;
        app_->import_workers.add_files = jobs::start_jobs(*file, app_->repaint);
        if (app_->import_workers.add_files.thread.running()) step("ks-register");
    }

    // The playlists with their rows become the tabs (a first one is made
    // when there is none), with the tracks they hold.
    void playlists(LibraryLoaded&& loaded) {
        if (app_->track_map.size() == 0) {
            app_->track_map = std::move(loaded.tracks);
        } else {
            // Nothing adds tracks while the tabs wait; should anything have,
            // what it added stays.
            for (const std::int64_t id : loaded.track_ids)
                if (const auto* track = loaded.tracks.get(id); track && !app_->track_map.get(id))
                    app_->track_map.insert(*track);
        }
        app_->playlists->build_tabs(std::move(loaded.playlists));
        track_ids_ = std::move(loaded.track_ids);
        mark_left_out();
        step("playlists");
    }

    // The rows of the files the read journal leaves out say so; no reader
    // opens them until the person asks.
    void mark_left_out() {
        if (ks_core::read_journal::files_left_out().empty()) return;
        const std::string why = ks_core::text::tr(std::string(ks_core::read_journal::LEFT_OUT));
        for (const std::int64_t id : track_ids_)
            if (const auto* track = app_->track_map.get(id); track && ks_core::read_journal::left_out(track->path))
                app_->track_map.set_unreadable(id, why);
    }

    void startup_queues() {
        // The ids of the tracks the playlists hold: their tempo ranges.
        if (writable_ && !refused("ks-startup-queues")) {
            auto [sender, receiver] = ks_core::make_channel<StartupQueuesResult>();
            app_->background.startup_queues =
                spawn_once("ks-startup-queues", "kestruneplayer::app",
                           [path = library_path(), ids = track_ids_, sender = std::move(sender),
                            repaint = app_->repaint]() mutable {
                               run_startup_queues(path, ids, sender, repaint);
                               // The start-up's reads are over by now.
                               ks_platform::memory::give_back_free_memory();
                           });
            if (app_->background.startup_queues) {
                app_->import_workers.startup_queues = std::move(receiver);
                step("ks-startup-queues");
                return;
            }
        }
        auto lists = load_library_lists(*app_->library_db, track_ids_);
        if (!lists) {
            log().warn("could not list the work left from last time: {}", lists.error().display());
            return;
        }
        apply_startup_queues(*app_, std::move(*lists));
        step("startup queues");
    }

    // The active tab of the last run, and its playing row loaded paused at
    // its position.
    void session() {
        app_->playlists->restore_session();
        dialog_folders();
        step("session");
    }

    // Where the file dialogs' last choices were made, by kind; a new one
    // goes to the library by its writer. A choice made while the library
    // loaded is newer than what the library keeps: it stays, and is kept.
    void dialog_folders() {
        if (!app_->library_db) return;
        file_dialogs::DialogFolders& folders = app_->dialog_folders;
        const auto chosen_while_loading = folders.last;
        if (auto kept = app_->library_db->app_state_with_prefix(file_dialogs::FOLDER_KEY_PREFIX)) {
            for (auto& [key, value] : *kept)
                if (!value.empty())
                    folders.last.try_emplace(key.substr(file_dialogs::FOLDER_KEY_PREFIX.size()), std::move(value));
        } else {
            log().warn("reading the file dialogs' folders failed: {}", kept.error().display());
        }
        folders.keep = [&writer = app_->persist_writer](const std::string& place, const fs::path& folder) {
            writer.send(ks_library::persist::PersistMsg::app_state(
                std::string(file_dialogs::FOLDER_KEY_PREFIX) + place, folder.native()));
        };
        for (const auto& [place, folder] : chosen_while_loading) folders.keep(place, folder);
    }

    void dev_open() {
        if (auto value = ui::dialogs::dev_open_value()) {
            // The start-up notices stay in front of any window the switch opens.
            std::optional<ui::Dialog::Notice> shown;
            if (const auto* notice = std::get_if<ui::Dialog::Notice>(&app_->dialog.value)) shown = *notice;
            ui::dialogs::apply_dev_open(*app_, *value);
            if (shown) app_->dialog = std::move(*shown);
            step("dev open");
        }
    }

    // The files of the program's own command line: played, added, cued or
    // loaded into a deck as a second start's would be.
    void command_line_files() {
        if (command_line_.files.empty()) return;
        open_request(*app_, open_request_from_args(command_line_));
        step("command line files");
    }

    ks_core::AppDirs dirs_;
    bool writable_ = false;
    std::function<bool(std::string_view thread)> refuse_thread_;
    CommandLine command_line_;
    bool kept_to_ui_thread_ = false;
    App* app_ = nullptr;
    // The distinct ids of the tracks the playlists hold, in first-seen order.
    std::vector<std::int64_t> track_ids_;
};

// Start-up in its steps; each step runs once, in the order of run().
class Startup {
  public:
    Startup(ks_platform::gui::Context& ctx, LaunchRecord launch)
        : ctx_(ctx), launch_(std::move(launch)), app_(std::make_unique<App>(launch_.dirs)) {
        app_->trace = launch_.trace;
        app_->app_folder_writable = launch_.writable;
        app_->null_engine = launch_.null_engine;
        app_->settings_save_fn = launch_.save_settings;
    }

    std::expected<std::unique_ptr<App>, StartError> run() {
        // The atlas the last start built, read back when its fonts are the
        // same; one built now is kept for the next start. (Later installs,
        // on the UI thread, only read.)
        const auto atlases = launch_.dirs.data_dir() / "atlas";
        if (launch_.writable) ui::theme::keep_atlases_in(atlases, true);
        struct ReadOnlyAfter {
            bool on;
            fs::path folder;
            ~ReadOnlyAfter() {
                if (on) ui::theme::keep_atlases_in(folder, false);
            }
        } read_only_after{launch_.writable, atlases};
        fonts_and_style();
        visuals();
        if (auto ok = data_folder(); !ok) return std::unexpected(ok.error());
        leftovers();
        settings();
        theme();
        translations();
        if (auto ok = library(); !ok) return std::unexpected(ok.error());
        repaint();
        engine();
        plugin_cache();
        if (!app_->null_engine) update_files();
        engine_commands();
        dj();
        machines();
        if (auto ok = midi(); !ok) return std::unexpected(ok.error());
        if (auto ok = tag_writer(); !ok) return std::unexpected(ok.error());
        stem_tools();
        settings_writer();
        ipc_wake_up();
        media_controls();
        notices();
        // The theme files are usually read by now: the first frame has their palette.
        take_theme_files(*app_, &ctx_);
        // A small library is usually open by now too: the rest of start-up
        // then runs while the window is still being made, not in its first
        // frame.
        take_library_load(*app_);
        return std::move(app_);
    }

  private:
    void step(std::string_view name) {
        if (launch_.trace) launch_.trace(name);
    }
    bool refused(std::string_view thread) const {
        return launch_.refuse_thread && launch_.refuse_thread(thread);
    }
    fs::path library_path() const { return launch_.dirs.library_db(); }

    void fonts_and_style() {
        ui::theme::install_fonts(ctx_, std::nullopt, false);
        ImGuiStyle& style = ImGui::GetStyle();
        style.ItemSpacing = ImVec2(6.0f, 4.0f);
        style.FramePadding = ImVec2(8.0f, 4.0f);
        step("fonts");
    }

    void visuals() {
        ui::theme::apply_visuals(ctx_, ui::theme::ACTIVE_PALETTE.read());
        step("visuals");
    }

    std::expected<void, StartError> data_folder() {
        if (!launch_.writable) {
            notices_.push_back(folder_notice(launch_.dirs.root(), launch_.write_error));
        } else if (auto ok = launch_.dirs.ensure_writable(); !ok) {
            const std::string folder = launch_.dirs.root().string();
            const std::string why = ok.error().message();
            if (ks_core::file_io::no_space(ok.error()))
                return std::unexpected(StartError{ks_core::text::tr(
                    "The disk that holds the app folder {folder} is full: {why}",
                    {{"folder", folder}, {"why", why}})});
            return std::unexpected(StartError{ks_core::text::tr(
                "The app folder {folder} is not writable: {why}", {{"folder", folder}, {"why", why}})});
        }
        if (launch_.writable) read_journal();
        step("data folder");
        return {};
    }

    // The notes of the jobs that write outside the data folder (exports
    // with their music, tag writes) go into data/unfinished; those that a
    // run killed in the middle of a job left are cleared on "ks-leftovers":
    // what they name that is still there goes.
    void leftovers() {
        if (!launch_.writable) return;
        const fs::path notes = launch_.dirs.data_dir() / "unfinished";
        ks_core::leftovers::set_folder(notes);
        if (exists_quiet(notes) && !refused("ks-leftovers"))
            app_->background.leftovers = spawn_once("ks-leftovers", "kestruneplayer::app", [notes] {
                const auto cleaned = ks_core::leftovers::clean_up(notes);
                if (cleaned.notes > 0)
                    log().info("{} unfinished jobs of an earlier run: {} files and folders removed, {} found "
                               "finished",
                               cleaned.notes, cleaned.removed, cleaned.finished);
            });
        step("leftovers");
    }

    // The read journal, before any reader starts: the files a run that died
    // was reading are left out from now on, and named once, here.
    void read_journal() {
        auto stopped = ks_core::read_journal::open(launch_.dirs.data_dir());
        if (!stopped) {
            log().warn("no read journal: {}; a reader's crash is not kept from the next start",
                       stopped.error());
            return;
        }
        if (stopped->empty()) return;
        std::string names;
        for (const auto& file : *stopped) {
            if (!names.empty()) names += ", ";
            names += "“" + ks_library::lossy_path(file.filename()) + "”";
        }
        // An error notice, as the effect chains' crash guard gives its own.
        push_error_toast(*app_, ks_core::text::tr(
            "The program stopped while reading {files} last time. It is left out now; to read it "
            "again, right-click its row and choose “Read the file again”.",
            {{"files", names}}));
    }

    void settings() {
        const fs::path file = launch_.dirs.settings_file();
        // Missing means its file information cannot be had, whatever the reason.
        std::optional<Settings> chosen;
        if (!exists_quiet(file))
            chosen = ks_core::settings::load_defaults(launch_.dirs.defaults_file());
        if (chosen) {
            app_->settings = std::move(*chosen);
        } else if (launch_.writable) {
            // A notice about a damaged file is worded as it is read: in the
            // language the file names, so the translations come first.
            const std::string language =
                ks_core::settings::language_in(file).value_or(Settings{}.ui.language);
            i18n::init(launch_.dirs.data_dir() / "lang", language);
            words_language_ = language;
            auto loaded = ks_core::settings::load(file);
            app_->settings = std::move(loaded.settings);
            if (loaded.message) notices_.push_back(std::move(*loaded.message));
        } else {
            app_->settings = Settings{};
        }
        step("settings");
    }

    // The theme files are read on "ks-themes" while start-up goes on: the
    // folder may hold anything (a pipe, a link to a device, a huge file), and
    // the window never waits for it. The palette is put in force at the end
    // of start-up when it is there by then, else by the pump when it comes.
    void theme() {
        const auto& ui = app_->settings.ui;
        // The list outlives the theme found in it.
        const auto built_ins = ui::theme::list_themes({}, ui.mono);
        if (const auto* built_in = ui::theme::find_theme(built_ins, ui.theme)) {
            // A built-in theme (or Mono Custom) needs no file.
            ui::theme::install_palette(ctx_, built_in->palette);
            step("theme");
            return;
        }
        if (!refused("ks-themes")) {
            auto [sender, receiver] = ks_core::make_channel<std::optional<ui::theme::Palette>>();
            app_->background.themes = spawn_once(
                "ks-themes", "kestruneplayer::app",
                [folder = launch_.dirs.data_dir() / "themes", mono = ui.mono, name = ui.theme,
                 sender = std::move(sender), repaint = ctx_.repaint_callback()]() mutable {
                    sender.send(chosen_palette(folder, mono, name));
                    if (repaint) repaint();
                });
            if (app_->background.themes) {
                ui::views(*app_).theme_files = std::move(receiver);
                step("ks-themes");
                return;
            }
        }
        if (auto palette = chosen_palette(launch_.dirs.data_dir() / "themes", ui.mono, ui.theme))
            ui::theme::install_palette(ctx_, *palette);
        step("theme");
    }

    void translations() {
        // Already in force when the settings were read in it.
        if (words_language_ != app_->settings.ui.language)
            i18n::init(launch_.dirs.data_dir() / "lang", app_->settings.ui.language);
        if (const auto& font = i18n::active_language().font)
            ui::theme::install_fonts(ctx_, *font, false);
        step("translations");
    }

    // Whether the library is small enough to be opened at once: in memory,
    // or a file under open_at_once_below bytes (one not there yet, a new
    // library or one to bring back from its backups, counts as empty).
    bool at_once(const LibraryPlace& place) const {
        if (!place.file) return true;
        std::error_code ec;
        std::uintmax_t size = fs::file_size(*place.file, ec);
        if (ec) size = 0;
        return size < launch_.open_at_once_below;
    }

    // "ks-library" opens the library and reads the tabs while start-up goes
    // on and the window draws; the rest of start-up (LibraryStart) runs
    // once it has answered. Until then the tabs wait over a library in
    // memory that nothing writes to.
    std::expected<void, StartError> library() {
        LibraryPlace place;
        if (launch_.writable) {
            place = {library_path(), true};
        } else if (auto folder = run_library_folder()) {
            // Nothing is kept: the library of this run lives in a private
            // folder removed at the end, so that the writer and the
            // background jobs reach it as they reach the data folder's.
            app_->run_library_folder = *folder;
            place = {*folder / "library.db", false};
        }
        auto waiting = db::Library::open_in_memory();
        if (!waiting) return std::unexpected(StartError{waiting.error().display()});
        app_->library_db.emplace(std::move(*waiting));
        make_playlists(*app_);
        app_->playlists->loading = true;

        LibraryLoad& load = app_->library_load.emplace();
        load.finish = [start = std::make_shared<LibraryStart>(launch_, place.file.has_value())](
                          App& app, LibraryLoadResult result) { start->run(app, std::move(result)); };
        auto [sender, receiver] = ks_core::make_channel<LibraryLoadResult>();
        load.result = std::move(receiver);
        auto body = [place, sender = std::move(sender), repaint = ctx_.repaint_callback()]() mutable {
            sender.send(load_library(place));
            if (repaint) repaint();
        };
        if (at_once(place)) {
            body();
            return {};
        }
        if (!refused("ks-library"))
            load.thread = spawn_once("ks-library", "kestruneplayer::app",
                                     [body, hold = launch_.hold_library_load]() mutable {
                                         if (hold) hold();
                                         body();
                                     });
        if (load.thread) {
            step("ks-library");
        } else {
            log().warn("could not start the library's loading thread; the library is opened here");
            body();
        }
        return {};
    }

    void repaint() {
        app_->repaint = ctx_.repaint_callback();
        app_->background_wake = ks_core::PacedWake(app_->repaint, BACKGROUND_WAKE_GAP);
        app_->input_capture.set_repaint(app_->repaint);
        step("repaint");
    }

    void engine() {
        using namespace ks_engine::engine;
        const std::uint8_t mode = app_->null_engine ? OUTPUT_NULL : OUTPUT_DEVICES;
        if (launch_.engine_options) {
            app_->engine = std::make_unique<ks_engine::EngineHandle>(Engine::start_with(
                mode, app_->null_engine ? ks_core::settings::AudioSettings{} : app_->settings.audio,
                app_->settings.playback, app_->repaint, *launch_.engine_options));
        } else if (app_->null_engine) {
            app_->engine = std::make_unique<ks_engine::EngineHandle>(
                Engine::start_default(OUTPUT_NULL, app_->repaint));
        } else {
            app_->engine = std::make_unique<ks_engine::EngineHandle>(Engine::start(
                OUTPUT_DEVICES, app_->settings.audio, app_->settings.playback, app_->repaint));
        }
        step("engine");
    }

    // What plugins.json says of the plugin files; nothing is listed yet.
    void plugin_cache() {
        app_->fx.catalog.emplace(app_->dirs.data_dir());
        step("plugin cache");
    }

    void update_files() {
        auto program = update::program_path();
        if (!program) return;
        const auto paths = update::update_paths(*program);
        std::error_code ec;
        fs::remove(paths.download, ec);
        if (exists_quiet(paths.replaced) && !refused("ks-update-clean"))
            app_->background.update_clean =
                spawn_once("ks-update-clean", "kestruneplayer::app",
                           [file = paths.replaced] { run_update_clean(file); });
        step("update files");
        if (refused("ks-update")) return;
        if (auto handle = update::start_update_worker(app_->settings.updates, *program, app_->repaint))
            app_->update.emplace(std::move(*handle));
        else
            log().warn("{}", handle.error());
        step("ks-update");
    }

    void dj() {
        start_dj(*app_);
        step("dj");
    }

    // The machines rack: made now, handed to the engine on the first frame;
    // its drum kits are made on "ks-rack-kits".
    void machines() {
        start_machines(*app_);
        parts::start_parts(*app_);
        step("machines");
    }

    // "ks-midi", once the jog wheels exist: they see each message first.
    // With the null engine the program runs without MIDI.
    std::expected<void, StartError> midi() {
        ks_control::midi::midi_scan_period.store(20);
        if (app_->null_engine) return {};
        auto layer = launch_.midi_layer ? launch_.midi_layer : ks_control::midi::rtmidi_layer();
        if (refused("ks-midi")) return std::unexpected(StartError{"spawn the MIDI thread"});
        if (auto ok = start_midi(*app_, std::move(layer)); !ok) {
            log().warn("{}", ok.error());
            return std::unexpected(StartError{"spawn the MIDI thread"});
        }
        step("ks-midi");
        return {};
    }

    void engine_commands() {
        const auto& playback = app_->settings.playback;
        EngineCommand::Filter filter;
        filter.kind = playback.filter_type;
        filter.on = true;
        filter.steep = playback.filter_slope == ks_core::settings::FilterSlope::Db24;
        // The filter always starts at its kind's neutral position, wherever
        // its knob was last time.
        filter.value = ks_engine::render::filter_neutral(playback.filter_type);
        app_->master.filter = filter;
        app_->master.volume_db = playback.volume_db;
        app_->engine->send(filter);
        app_->engine->send(EngineCommand::Dynamics(app_->settings.dynamics));
        app_->engine->send(EngineCommand::Equalizer(app_->settings.eq));
        step("engine commands");
    }

    // The intensity levels of the settings, then "ks-tags".
    std::expected<void, StartError> tag_writer() {
        marks::apply_intensity_levels(*app_);
        ui::theme::set_intensity_colours(app_->settings.tags.intensities);
        std::optional<tagging::TagWriter> writer;
        if (!refused("ks-tags"))
            if (auto started = tagging::TagWriter::start(app_->background_wake.callback())) writer.emplace(std::move(*started));
        if (!writer) return std::unexpected(StartError{"spawn the tag-writer thread"});
        app_->tag_writer = std::move(*writer);
        step("ks-tags");
        return {};
    }

    // The stem tools' state from their folder, and the scan of the stems
    // root for the sets it holds.
    void stem_tools() {
        if (app::start_stem_tools(*app_, !refused("ks-stems-scan"))) step("ks-stems-scan");
    }

    void settings_writer() {
        if (refused("ks-settings")) {
            log().warn(
                "could not start the settings writer; settings are written on the UI thread");
            return;
        }
        app_->settings_writer = settings_save::start_writer(launch_.save_settings, app_->repaint);
        if (app_->settings_writer.running()) step("ks-settings");
    }

    // The single-instance server wakes the window through the repaint
    // callback after each message it queues.
    void ipc_wake_up() {
        if (!launch_.ipc) return;
        app_->ipc_messages = std::move(launch_.ipc);
        app_->ipc_messages->wake->set(app_->repaint);
        step("ipc wake-up");
    }

    // The desktop's media controls; their pictures are kept where only this
    // user can read them.
    void media_controls() {
        if (refused("ks-mpris")) return;
        auto folder = ks_platform::local_socket::private_folder("kestruneplayer");
        media::start_media_controls(app::media_ports(*app_), app_->repaint,
                                    folder ? *folder : fs::path());
        if (app_->media_controls) step("ks-mpris");
    }

    void notices() {
        if (notices_.empty()) return;
        std::string joined;
        for (const auto& text : notices_) {
            if (!joined.empty()) joined += "\n\n";
            joined += text;
        }
        app_->dialog = ui::Dialog::Notice{std::move(joined)};
        step("notices");
    }

    ks_platform::gui::Context& ctx_;
    LaunchRecord launch_;
    std::unique_ptr<App> app_;
    std::vector<std::string> notices_;
    // The language the settings file was read in, when it was.
    std::optional<std::string> words_language_;
};

}  // namespace

std::string folder_notice(const fs::path& folder, std::error_code why) {
    if (ks_core::file_io::no_space(why))
        return ks_core::text::tr(
            "The disk that holds the app folder {folder} is full, so playlists, settings and the "
            "track cache won't be saved. Free some space on it and start KestrunePlayer again.",
            {{"folder", folder.string()}});
    return ks_core::text::tr(
        "The app folder {folder} is not writable, so playlists, settings and the track cache won't "
        "be "
        "saved. Move the app to a folder you can write to.",
        {{"folder", folder.string()}});
}

std::expected<std::unique_ptr<App>, StartError> start_app(ks_platform::gui::Context& ctx,
                                                          LaunchRecord launch) {
    return Startup(ctx, std::move(launch)).run();
}

std::expected<std::unique_ptr<App>, StartError> create_app(ks_platform::gui::Context& ctx,
                                                           LaunchRecord launch) {
    launch.null_engine = std::getenv("KS_DEV_NULL_ENGINE") != nullptr;
    return start_app(ctx, std::move(launch));
}

// --- the library, read on its own thread ---------------------------

namespace {

db::Result<db::OpenedLibrary> open_place(const LibraryPlace& place) {
    if (!place.file) {
        auto memory = db::Library::open_in_memory();
        if (!memory) return std::unexpected(memory.error());
        return db::OpenedLibrary{std::move(*memory), std::nullopt};
    }
    return db::Library::open(*place.file);
}

}  // namespace

LibraryLoadResult load_library(const LibraryPlace& place) {
    const auto started = std::chrono::steady_clock::now();
    auto opened = open_place(place);
    if (!opened) return std::unexpected(opened.error().display());
    LibraryLoaded loaded{std::move(opened->library), std::move(opened->notice), {}, {}, {}};
    db::Library& library = loaded.library;
    // Imports the last run ended before their rows were saved end now,
    // before the tabs are read.
    if (place.data_folder)
        if (auto finished = library.finish_import_notes(); !finished)
            log().warn("the imports left from the last run could not be finished: {}",
                       finished.error().display());
    auto stored = library.load_playlists();
    if (!stored) return std::unexpected(stored.error().display());
    loaded.playlists = std::move(*stored);
    std::unordered_set<std::int64_t> seen;
    for (const auto& playlist : loaded.playlists)
        for (const auto& entry : playlist.entries)
            if (const auto* track = std::get_if<ks_library::EntryData::LibraryTrack>(&entry.value))
                if (seen.insert(track->track_id).second) loaded.track_ids.push_back(track->track_id);
    loaded.tracks.reserve(loaded.track_ids.size());
    auto read = library.each_track_by_ids(
        loaded.track_ids, [&loaded](ks_library::Track&& track) { loaded.tracks.insert(std::move(track)); });
    if (!read) return std::unexpected(read.error().display());
    // The pages of every track just read stay out of the cache.
    library.release_memory();
    log().info("the library was opened and its {} playlists with {} tracks read in {} ms",
               loaded.playlists.size(), loaded.tracks.size(),
               std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - started)
                   .count());
    return loaded;
}

std::string library_failure_text(std::string_view why) {
    return ks_core::text::tr("The library could not be opened: {why}", {{"why", std::string(why)}});
}

LibraryState library_state(const App& app) {
    return app.library_load ? app.library_load->state : LibraryState::Ready;
}

namespace {

void take(App& app, LibraryLoadResult result) {
    LibraryLoad& load = *app.library_load;
    load.result.reset();
    // The finishing step may read the state: it is ready unless it fails.
    load.state = LibraryState::Ready;
    if (auto finish = std::exchange(load.finish, {})) finish(app, std::move(result));
}

}  // namespace

bool take_library_load(App& app) {
    if (!app.library_load || !app.library_load->result) return false;
    std::optional<LibraryLoadResult> message;
    const auto status = app.library_load->result->try_recv(message);
    if (status == ks_core::RecvStatus::Empty) return false;
    if (status != ks_core::RecvStatus::Message)
        message = std::unexpected(std::string("the library's loading thread ended without an answer"));
    take(app, std::move(*message));
    if (app.repaint) app.repaint();
    return true;
}

void wait_for_library(App& app) {
    if (!app.library_load || !app.library_load->result) return;
    std::optional<LibraryLoadResult> message;
    if (app.library_load->result->recv(message) != ks_core::RecvStatus::Message)
        message = std::unexpected(std::string("the library's loading thread ended without an answer"));
    take(app, std::move(*message));
}

}  // namespace kestruneplayer::app
