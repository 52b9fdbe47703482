#include "app/app/logic_ports.hpp"

#include <utility>
#include <variant>

#include "app/app/app.hpp"
#include "app/app/midi_feedback.hpp"
#include "app/midi/midi_side.hpp"
#include "app/playback/actions.hpp"
#include "engine/engine.hpp"

namespace kestruneplayer::app {

const ks_library::Track* player_track(const App& app) {
    if (!app.playlists || !app.playlists->current) return nullptr;
    return app.track_map.get(app.playlists->current->track_id);
}

tray::TrayPorts tray_ports(App& app) {
    return {
        .side = app.tray,
        .hidden = app.hidden_in_tray,
        .minimize_to_tray = app.settings.ui.minimize_to_tray,
        .playing = app.player.playing,
        .track = player_track(app),
        .wake = app.repaint,
        .run =
            [&app](const playback::PlayerAction& action) {
                if (app.playlists) playback::do_action(*app.playlists, app.master, action);
            },
    };
}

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
                if (const auto* player_action = std::get_if<playback::PlayerAction>(&action)) {
                    if (app.playlists)
                        playback::do_action(*app.playlists, app.master, *player_action);
                } else if (app.engine) {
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
    };
}

file_dialogs::OpenDialog dialog_opener(App& app) {
    return [&app](file_dialogs::DialogRequest request, file_dialogs::DialogKind kind,
                  file_dialogs::Continuation then) {
        file_dialogs::open_file_dialog(dialog_ports(app), std::move(request), kind, std::move(then));
    };
}

lyrics::LyricsPorts lyrics_ports(App& app, ks_library::lyrics::SpawnLoader spawn) {
    if (!spawn)
        spawn = [&app](std::function<void()> body) {
            return ks_library::lyrics::spawn_lyrics_thread(app.tasks.threads, std::move(body));
        };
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
        .show = [&app](playlist_files::ExportWithMusicState state) { app.dialog = ui::Dialog::Export{std::move(state)}; },
        .open_window =
            [&app](std::uint64_t opening) -> playlist_files::ExportWithMusicState* {
            auto* open = std::get_if<ui::Dialog::Export>(&app.dialog.value);
            return open && open->state.opening == opening ? &open->state : nullptr;
        },
        .numbered = [&app] { return app.settings.export_.numbered; },
        .app_root = app.dirs.root(),
        .tasks = task_port(app),
    };
}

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
    if (then) own = [&app, then = std::move(then)](DialogPaths paths) { then(app, std::move(paths)); };
    open_file_dialog(app::dialog_ports(app), std::move(request), kind, std::move(own), spawn);
}

void take_dialog_answer(App& app) { take_dialog_answer(app::dialog_ports(app)); }

void finish_dialog(App& app, DialogPaths paths) { finish_dialog(app.pending_dialog, std::move(paths)); }

}  // namespace kestruneplayer::file_dialogs

namespace kestruneplayer::lyrics {

std::filesystem::path stems_base(const App& app) { return stems_base(app.settings.stems.folder, app.dirs.root()); }

void follow_playing_track(App& app, const ks_library::lyrics::SpawnLoader& spawn) {
    follow_playing_track(app::lyrics_ports(app, spawn));
}

void choose_lyrics_file(App& app) { choose_lyrics_file(app::lyrics_ports(app)); }

void save_lyrics(App& app) { save_lyrics(app::lyrics_ports(app)); }

}  // namespace kestruneplayer::lyrics

namespace kestruneplayer::midi_templates {

void save_template(App& app, TemplatesState& state, const std::string& device, bool replace) {
    save_template(app::template_ports(app), state, device, replace);
}

void load_template_onto(App& app, const MidiTemplate& t, const std::string& device) {
    load_template_onto(app::template_ports(app), t, device);
}

void import_template(App& app, TemplatesState& state, const file_dialogs::DialogPaths& paths) {
    import_template(app::template_ports(app), state, paths);
}

void request_template_import(App& app, TemplatesState&) { request_template_import(app::template_ports(app)); }

void open_templates_folder(App& app) { open_templates_folder(app::template_ports(app)); }

void request_template_export(App& app, const std::filesystem::path& template_file) {
    request_template_export(app::template_export_ports(app), template_file);
}

void export_template_file(App& app, const std::filesystem::path& template_file,
                          const file_dialogs::DialogPaths& chosen) {
    export_template_file(app::template_export_ports(app), template_file, chosen);
}

}  // namespace kestruneplayer::midi_templates

namespace kestruneplayer::playlist_files {

void ask_import_file(App& app, bool into_this_tab) { ask_import_file(app::playlist_file_ports(app), into_this_tab); }

void ask_export_file(App& app, std::size_t tab) { ask_export_file(app::playlist_file_ports(app), tab); }

void ask_export_all_tabs(App& app) { ask_export_all_tabs(app::playlist_file_ports(app)); }

void open_export_with_music(App& app, std::size_t tab) {
    open_export_with_music(app::export_window_ports(app), tab);
}

std::filesystem::path default_folder(const App& app, const ExportWithMusicState& state) {
    return default_folder(app.settings.export_.folder, app.dirs.root(), state);
}

}  // namespace kestruneplayer::playlist_files
