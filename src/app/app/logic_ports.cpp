#include "app/app/logic_ports.hpp"

#include <utility>
#include <variant>

#include "app/app/app.hpp"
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
