#pragma once
// The application object as the narrow ports of the logic folders: each
// gives a step the parts of App it uses, read or changed at the moment of
// the call, and nothing else. The pump, the start-up and the tests reach
// those steps through them.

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

}  // namespace kestruneplayer::app
