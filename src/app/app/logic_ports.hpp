#pragma once
// The application object as the narrow ports of the logic folders: each
// gives a step the parts of App it uses, read or changed at the moment of
// the call, and nothing else. The pump, the start-up and the tests reach
// those steps through them.

#include <functional>

#include "app/file_dialogs/file_dialog.hpp"
#include "app/media/media.hpp"
#include "app/ports/tasks.hpp"
#include "app/tray/tray.hpp"

namespace ks_library {
struct Track;
}

namespace kestruneplayer {
struct App;
}

namespace kestruneplayer::app {

// The player's current track when it is loaded.
const ks_library::Track* player_track(const App& app);

tray::TrayPorts tray_ports(App& app);
media::MediaPorts media_ports(App& app);
// The application's short-lived background threads.
TaskPort task_port(App& app);

// The file dialogs: the pending one, the way they are shown, the tasks'
// threads and the repaint; and the opener the logic folders are given.
file_dialogs::DialogPorts dialog_ports(App& app);
file_dialogs::OpenDialog dialog_opener(App& app);

}  // namespace kestruneplayer::app

namespace kestruneplayer::file_dialogs {

// A continuation that is handed the application again.
using AppContinuation = std::function<void(App&, DialogPaths)>;

// The dialogs over the application's ports, for the pump and the UI.
void open_file_dialog(App& app, DialogRequest request, DialogKind kind, AppContinuation then,
                      const SpawnThread& spawn = {});
void take_dialog_answer(App& app);
void finish_dialog(App& app, DialogPaths paths);

}  // namespace kestruneplayer::file_dialogs
