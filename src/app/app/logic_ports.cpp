/*
 * Ties the application object to logic code that takes narrow port structs. The first half builds
 * those structs out of App's members, values worked out at the call and lambdas that capture App
 * by reference. The second half holds overloads that take an App and call the overload of the same
 * name with such a struct, or with just the members it needs. A value worked out while building is
 * as old as the ports, while a lambda looks at App when it runs. A lambda that is kept, such as a
 * dialog's continuation, needs the App to outlive it and stay at its address.
 */
#include "app/app/logic_ports.hpp"

#include <utility>
#include <variant>

#include "app/app/app.hpp"
#include "app/app/dj_ports.hpp"
#include "app/app/midi_feedback.hpp"
#include "app/dj/actions.hpp"
#include "app/midi/midi_side.hpp"
#include "app/playback/actions.hpp"
#include "engine/engine.hpp"

namespace kestruneplayer::app {

// Works from the playlists' current entry, not from the player's own current_track, which the
// lyrics ports use. The playlists are tested first because `current` is reached through them;
// without either the result is null.
const ks_library::Track* player_track(const App& app) {
    if (!app.playlists || !app.playlists->current) return nullptr;
    return app.track_map.get(app.playlists->current->track_id);
}

tray::TrayPorts tray_ports(App& app) {
    // Designated initializers must follow the order in which the struct declares its members, so a
    // new entry goes in at its declared place, not simply at the end.
    return {
        .side = app.tray,
        .hidden = app.hidden_in_tray,
        .minimize_to_tray = app.settings.ui.minimize_to_tray,
        .playing = app.player.playing,
        .track = player_track(app),
        .wake = app.repaint,
        .run =
            [&app](const playback::PlayerAction& action) {
                // Tested when the action runs, not when the ports are built: the tray can call
                // this at a moment without playlists, and the action is then dropped.
                if (app.playlists) playback::do_action(*app.playlists, app.master, action);
            },
    };
}

// Shared by the template, playlist file, export window and drop ports for their background work,
// so a change here reaches all four.
TaskPort task_port(App& app) {
    return {.threads = app.tasks.threads, .finished = app.tasks.finished_sender, .wake = app.repaint};
}

media::MediaPorts media_ports(App& app) {
    return {
        .controls = app.media_controls,
        .keys = app.media_keys,
        .shown = app.media_shown,
        .status = app.media_status,
        .timeline = app.media_timeline,
        .player = app.player,
        .tracks = app.track_map,
        .run =
            [&app](media::MediaAction action) {
                // The outer braces tie the else to the variant check. Without them it would belong
                // to the playlists test, and a player action arriving without playlists would
                // reach std::get below, which throws for the wrong alternative. As it stands such
                // an action is dropped.
                if (const auto* player_action = std::get_if<playback::PlayerAction>(&action)) {
                    if (app.playlists)
                        playback::do_action(*app.playlists, app.master, *player_action);
                } else if (app.engine) {
                    // The action is the lambda's own copy, so the command can be moved out of it.
                    // With no engine the command is dropped.
                    app.engine->send(
                        std::move(std::get<ks_engine::engine::EngineCommand>(action)));
                }
            },
    };
}

file_dialogs::DialogPorts dialog_ports(App& app) {
    return {
        .pending = app.pending_dialog,
        .backend = app.dialog_backend,
        .threads = app.tasks.threads,
        .repaint = app.repaint,
        .folders = &app.dialog_folders,
    };
}

// The opener holds nothing but the reference to App and builds the dialog ports on each call. It
// can therefore sit inside another ports struct and still see the dialog state of the moment it is
// used.
file_dialogs::OpenDialog dialog_opener(App& app) {
    return [&app](file_dialogs::DialogRequest request, file_dialogs::DialogKind kind,
                  file_dialogs::Continuation then) {
        file_dialogs::open_file_dialog(dialog_ports(app), std::move(request), kind,
                                       std::move(then));
    };
}

lyrics::LyricsPorts lyrics_ports(App& app, ks_library::lyrics::SpawnLoader spawn) {
    // An empty `spawn` is filled in before it is moved into the ports, so the lyrics code gets a
    // callable either way. The default puts the loader's thread among the application's tasks.
    if (!spawn)
        spawn = [&app](std::function<void()> body) {
            return ks_library::lyrics::spawn_lyrics_thread(app.tasks.threads, std::move(body));
        };
    // The stems folder is given as a call, not a path, so a folder changed in the settings counts
    // the next time it is asked for.
    return {
        .lyrics = app.lyrics,
        .playing = app.player.current_track,
        .tracks = app.track_map,
        .stems_base = [&app] { return lyrics::stems_base(app); },
        .repaint = app.repaint,
        .spawn = std::move(spawn),
        .open_dialog = dialog_opener(app),
        .error_notice = [&app](std::string text) { push_error_toast(app, std::move(text)); },
    };
}

// Reaches the editor and the templates through app.midi without a test, so the MIDI side has to
// exist before these ports are built, also for calls that use neither.
midi_templates::TemplatePorts template_ports(App& app) {
    return {
        .midi = app.settings.midi,
        .settings_changed = app.settings_changed,
        .app_root = app.dirs.root(),
        .editor = app.midi->editor,
        .templates = app.midi->templates,
        .send_feedback_again = [&app] { forget_sent_feedback(app); },
        .notice = [&app](std::string text) { push_toast(app, std::move(text)); },
        .error_notice = [&app](std::string text) { push_error_toast(app, std::move(text)); },
        .open_dialog = dialog_opener(app),
        .tasks = task_port(app),
    };
}

// Notices go through the ports the playlists already have, where the template ports bring toast
// lambdas of their own.
playlist_files::PlaylistFilePorts playlist_file_ports(App& app) {
    return {
        .playlists = app.playlists,
        .notices = app.playlist_ports.notices,
        .open_dialog = dialog_opener(app),
        .tasks = task_port(app),
    };
}

playlist_files::ExportWindowPorts export_window_ports(App& app) {
    return {
        .playlists = app.playlists,
        .show =
            [&app](playlist_files::ExportWithMusicState state) {
                // Sets the application's one dialog, so an export window takes the place of what
                // was held there.
                app.dialog = ui::Dialog::Export{std::move(state)};
            },
        .open_window = [&app](std::uint64_t opening) -> playlist_files::ExportWithMusicState* {
            // Background work may answer after its window was closed or opened anew, so the
            // opening number must match as well as the kind of dialog. A step begun for opening 3
            // gets null once opening 4 is shown. The pointer leads into app.dialog and holds only
            // until that is replaced, so it is asked for again each time and not kept.
            auto* open = std::get_if<ui::Dialog::Export>(&app.dialog.value);
            return open && open->state.opening == opening ? &open->state : nullptr;
        },
        .numbered = [&app] { return app.settings.export_.numbered; },
        .app_root = app.dirs.root(),
        .tasks = task_port(app),
    };
}

tagging::TagPorts tag_ports(App& app) {
    std::array<std::optional<std::int64_t>, 4> decks{};
    // Bounded by both sizes: with two decks in app.dj.decks, entries 2 and 3 stay empty, and a
    // fifth deck would not be looked at. The tracks are those on the decks while the ports are
    // built.
    for (std::size_t d = 0; d < decks.size() && d < app.dj.decks.size(); ++d) decks[d] = app.dj.decks[d].track;
    return {
        .writer = app.tag_writer,
        .tracks = app.track_map,
        .pending = app.track_writes,
        .library = app.library_writes,
        .playlists = app.playlists,
        .deck_tracks = decks,
        .tempo_ranges = app.tempo_ranges,
        .settings = app.settings.tags,
        .error_notice = [&app](std::string text) { push_error_toast(app, std::move(text)); },
    };
}

// The queued track's id is read while the ports are built, so ports kept across a change of the
// queue would still name the earlier track. The wrappers further down build them anew for each
// call.
analysis::AnalysisPorts analysis_ports(App& app) {
    analysis::EditHooks hooks;
    // The hooks carry a change of the analysis to the decks, the tag writes and the playlists'
    // views without the analysis code knowing any of them.
    hooks.deck_tempo = [&app](std::int64_t track) { decks_follow_tempo(app, track); };
    hooks.deck_analysis = [&app](std::int64_t track) { decks_take_analysis(app, track); };
    // Calls the App overload further down, which builds tag ports of its own. The last argument is
    // `force`, off here.
    hooks.queue_marks = [&app](std::int64_t track) { marks::queue_write(app, track, false); };
    hooks.drop_views = [&app] {
        if (app.playlists) app.playlists->drop_all_views();
    };
    hooks.error_notice = [&app](std::string text) { push_error_toast(app, std::move(text)); };
    // The library's file is only needed to change the tempo range
    // (change_bpm_range sets it); the frame's steps do without.
    return {
        .side = app.analysis,
        .waves = {app.track_map, app.tempo_ranges, app.analysis.waves, app.player},
        .loader_answers = app.waveform_loader.results,
        .settings = app.settings,
        .settings_changed = app.settings_changed,
        .store = app.app_folder_writable,
        .library = app.library_db ? &*app.library_db : nullptr,
        .library_file = std::nullopt,
        .writer = &app.library_writes,
        .hooks = std::move(hooks),
        .track_gain =
            [&app](std::int64_t track, float db) {
                // The engine's command takes an unsigned id, hence the cast from the library's
                // signed one. Without an engine the gain is not sent.
                if (app.engine)
                    app.engine->send(ks_engine::engine::EngineCommand::SourceGain{
                        db, static_cast<std::uint64_t>(track)});
            },
        .next_track = app.playlists && app.playlists->queued ? std::optional(app.playlists->queued->track_id)
                                                              : std::nullopt,
        .notify = [&app](std::string text) { push_toast(app, std::move(text)); },
        .now = [&app] { return app.clock->now(); },
        .repaint = app.repaint,
    };
}

// Works on the same pending track writes and library writer as the tag ports, and follows the same
// writable flag as the analysis ports, so these parts see each other's queued changes.
beats::TimeSigPorts time_sig_ports(App& app) {
    return {
        .tracks = app.track_map,
        .store = app.app_folder_writable,
        .pending = app.track_writes,
        .writer = app.library_writes,
        .error_notice = [&app](std::string text) { push_error_toast(app, std::move(text)); },
    };
}

drops::DropPorts drop_ports(App& app) {
    auto& workers = app.import_workers;
    return {
        .playlists = app.playlists,
        .add_files = workers.add_files,
        .scan_counts = workers.import_counts,
        .file_imports = workers.file_imports,
        .next_import = workers.next_import,
        .threads = app.tasks.threads,
        .scan_sender = workers.scan_sender,
        .scan_in_flight = workers.scan_in_flight,
        .in_background =
            [&app](std::string name, std::move_only_function<UiStep()> work) {
                // The task port is built when a job starts. The job's work runs away from the
                // window and returns a UiStep, the part left for the window's thread.
                return run_in_background(task_port(app), std::move(name), std::move(work));
            },
        .repaint = app.repaint,
        .notice = [&app](std::string text) { push_toast(app, std::move(text)); },
        .error_notice = [&app](std::string text) { push_error_toast(app, std::move(text)); },
        .load_deck =
            [&app](std::size_t deck, std::int64_t track) {
                // The order matters: DJ mode is on and the deck counted in the settings before the
                // track is loaded onto it.
                with_dj(app, [&](dj::DjContext& c) {
                    // The call is a toggle, so without this test a load while DJ mode is on would
                    // switch it off.
                    if (!app.settings.dj.on) dj::toggle_dj_mode(c);
                    if (deck >= app.settings.dj.decks) {
                        // Decks count from 0. With two decks set, deck 2 meets 2 >= 2 and raises
                        // the count to 3, while deck 1 leaves it alone. The count only grows here,
                        // and the settings are marked as changed only when it did.
                        app.settings.dj.decks = static_cast<std::uint8_t>(deck + 1);
                        app.settings_changed = true;
                    }
                    dj::load_track(c, deck, track);
                });
            },
    };
}

// Kept apart from template_ports because an export needs only the dialogs and an error notice;
// nothing here depends on app.midi.
midi_templates::ExportPorts template_export_ports(App& app) {
    return {
        .open_dialog = dialog_opener(app),
        .error_notice = [&app](std::string text) { push_error_toast(app, std::move(text)); },
    };
}

}  // namespace kestruneplayer::app

namespace kestruneplayer::file_dialogs {

void open_file_dialog(App& app, DialogRequest request, DialogKind kind, AppContinuation then,
                      const SpawnThread& spawn) {
    Continuation own;
    // An empty `then` leaves `own` empty too. Wrapped regardless, it would look like a real
    // continuation and throw std::bad_function_call when the dialog is answered.
    if (then)
        own = [&app, then = std::move(then)](DialogPaths paths) { then(app, std::move(paths)); };
    // `app::` still names the namespace although the parameter is called `app` as well: a name
    // before `::` is looked up among namespaces and types, not variables. The wrappers below rely
    // on this too.
    open_file_dialog(app::dialog_ports(app), std::move(request), kind, std::move(own), spawn);
}

void take_dialog_answer(App& app) {
    take_dialog_answer(app::dialog_ports(app));
}

void finish_dialog(App& app, DialogPaths paths) {
    finish_dialog(app.pending_dialog, std::move(paths));
}

}  // namespace kestruneplayer::file_dialogs

namespace kestruneplayer::lyrics {

// Takes a const App, from which the lyrics ports cannot be built, so only the set folder and the
// application's root are passed on.
std::filesystem::path stems_base(const App& app) {
    return stems_base(app.settings.stems.folder, app.dirs.root());
}

void follow_playing_track(App& app, const ks_library::lyrics::SpawnLoader& spawn) {
    // No answer awaited and the same track as before: nothing to do, and
    // no ports built for it.
    const auto& lyrics = app.lyrics;
    // The track alone does not decide: a loader at work or a reload in hand lets the call through
    // for an unchanged track. A change to no track goes through as well, since it differs from the
    // one remembered.
    if (!lyrics.loader && !lyrics.reload && lyrics.track == app.player.current_track) return;
    follow_playing_track(app::lyrics_ports(app, spawn));
}

void choose_lyrics_file(App& app) {
    choose_lyrics_file(app::lyrics_ports(app));
}

void save_lyrics(App& app) {
    save_lyrics(app::lyrics_ports(app));
}

}  // namespace kestruneplayer::lyrics

namespace kestruneplayer::midi_templates {

void save_template(App& app, TemplatesState& state, const std::string& device, bool replace) {
    save_template(app::template_ports(app), state, device, replace);
}

void load_template_onto(App& app, const MidiTemplate& t, const std::string& device,
                        const std::string& out_device) {
    load_template_onto(app::template_ports(app), t, device, out_device);
}

void import_template(App& app, TemplatesState& state, const file_dialogs::DialogPaths& paths) {
    import_template(app::template_ports(app), state, paths);
}

void request_template_import(App& app, TemplatesState&) {
    request_template_import(app::template_ports(app));
}

void open_templates_folder(App& app) {
    open_templates_folder(app::template_ports(app));
}

void request_template_export(App& app, const std::filesystem::path& template_file) {
    request_template_export(app::template_export_ports(app), template_file);
}

void export_template_file(App& app, const std::filesystem::path& template_file,
                          const file_dialogs::DialogPaths& chosen) {
    export_template_file(app::template_export_ports(app), template_file, chosen);
}

}  // namespace kestruneplayer::midi_templates

namespace kestruneplayer::playlist_files {

void ask_import_file(App& app, bool into_this_tab) {
    ask_import_file(app::playlist_file_ports(app), into_this_tab);
}

void ask_export_file(App& app, std::size_t tab) {
    ask_export_file(app::playlist_file_ports(app), tab);
}

void ask_export_all_tabs(App& app) {
    ask_export_all_tabs(app::playlist_file_ports(app));
}

void open_export_with_music(App& app, std::size_t tab) {
    open_export_with_music(app::export_window_ports(app), tab);
}

// Like stems_base, this reads a const App and so passes the two folders themselves instead of the
// export window's ports.
std::filesystem::path default_folder(const App& app, const ExportWithMusicState& state) {
    return default_folder(app.settings.export_.folder, app.dirs.root(), state);
}

}  // namespace kestruneplayer::playlist_files

namespace kestruneplayer::tagging {

// The type of the first argument picks the overload. Passing `app` itself on would call this same
// function again without end; this goes for the other wrappers too.
std::size_t take_tag_results(App& app) {
    return take_tag_results(app::tag_ports(app));
}

}  // namespace kestruneplayer::tagging

namespace kestruneplayer::marks {

// The span does not own the ids, so the caller's list must stay alive and unchanged during the
// call. An empty `rating` is passed on as it is.
void set_rating(App& app, std::span<const std::int64_t> ids, std::optional<std::uint8_t> rating) {
    set_rating(app::tag_ports(app), ids, rating);
}

void set_intensity(App& app, std::span<const std::int64_t> ids,
                   std::optional<std::int8_t> intensity) {
    set_intensity(app::tag_ports(app), ids, intensity);
}

void queue_write(App& app, std::int64_t track, bool force) {
    queue_write(app::tag_ports(app), track, force);
}

void apply_intensity_levels(App& app) {
    apply_intensity_levels(app::tag_ports(app));
}

}  // namespace kestruneplayer::marks

namespace kestruneplayer::analysis {

void drain_results(App& app) {
    auto ports = app::analysis_ports(app);
    drain_results(ports);
}

void evaluate_taps(App& app, app::Frame& frame) {
    // With no tap there is nothing to close or to wait for.
    if (app.analysis.taps.taps.empty()) return;
    auto ports = app::analysis_ports(app);
    evaluate_taps(ports, frame);
}

void tap_tempo(App& app) {
    auto ports = app::analysis_ports(app);
    tap_tempo(ports);
}

void change_bpm_range(App& app, std::uint8_t index) {
    auto ports = app::analysis_ports(app);
    // Has to come before the call, which reads the ports. In a folder that cannot be written the
    // path stays empty, as analysis_ports left it.
    if (app.app_folder_writable) ports.library_file = app.dirs.library_db();
    change_bpm_range(ports, index);
}

void scale_track_tempo(App& app, std::int64_t track_id, double factor) {
    auto ports = app::analysis_ports(app);
    scale_track_tempo(ports, track_id, factor);
}

void store_track_analysis(App& app, std::int64_t track_id,
                          const ks_library::TrackAnalysis& values) {
    auto ports = app::analysis_ports(app);
    store_track_analysis(ports, track_id, values);
}

// The map is shared and const: other holders can keep it while the track takes it, and a changed
// tempo means handing in a new map, not editing this one.
void set_track_tempo_map(App& app, std::int64_t track_id,
                         std::shared_ptr<const ks_core::analysis::TempoMap> map) {
    auto ports = app::analysis_ports(app);
    set_track_tempo_map(ports, track_id, std::move(map));
}

void analyze_track_again(App& app, std::int64_t track_id, double low, double high) {
    auto ports = app::analysis_ports(app);
    analyze_track_again(ports, track_id, low, high);
}

}  // namespace kestruneplayer::analysis

namespace kestruneplayer::beats {

void set_time_signature(App& app, std::int64_t track_id, std::optional<ks_core::TimeSig> sig) {
    set_time_signature(app::time_sig_ports(app), track_id, sig);
}

}  // namespace kestruneplayer::beats

namespace kestruneplayer::drops {

void toast_added(App& app, std::size_t added, const ks_library::scan::LeftOut& left_out) {
    toast_added(app::drop_ports(app), added, left_out);
}

// Target and files are taken by value and moved on, so a caller that no longer needs its list
// should move it in to spare a copy of the paths.
void queue_import(App& app, jobs::ImportTarget target, std::vector<std::filesystem::path> files) {
    queue_import(app::drop_ports(app), std::move(target), std::move(files));
}

void queue_file_import(App& app, std::vector<jobs::AddFilesJob> batches) {
    queue_file_import(app::drop_ports(app), std::move(batches));
}

void apply_import_result(App& app, const jobs::ImportTarget& target, ks_library::AddedTracks added,
                         std::size_t not_found) {
    apply_import_result(app::drop_ports(app), target, std::move(added), not_found);
}

void handle_dropped_paths(App& app, DropPlacement placement, std::size_t row,
                          std::vector<std::filesystem::path> paths, KnownTracks known) {
    handle_dropped_paths(app::drop_ports(app), placement, row, std::move(paths), known);
}

}  // namespace kestruneplayer::drops

namespace kestruneplayer {

void open_in_deck(App& app, std::size_t deck, const std::filesystem::path& path) {
    open_in_deck(app::drop_ports(app), deck, path);
}

void open_and_cue(App& app, const std::filesystem::path& path) {
    open_and_cue(app::drop_ports(app), path);
}

void open_request(App& app, const IpcMessage& request) {
    open_request(app::drop_ports(app), request);
}

}  // namespace kestruneplayer
