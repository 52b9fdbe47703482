#include "app/app/player_ports.hpp"

#include <utility>

#include "app/app/app.hpp"
#include "app/machines/rack_state.hpp"
#include "engine/engine.hpp"

namespace kestruneplayer::app {

playback::PlayerContext player_context(App& app, bool& rack_running) {
    return playback::PlayerContext{
        app.player,
        app.track_map,
        app.settings,
        app.settings_changed,
        // The rack's run switch once the rack is made.
        app.rack ? app.rack->running : rack_running,
        [&app](ks_engine::engine::EngineCommand command) {
            app.playlist_ports.engine.send(std::move(command));
        },
        // A key pressed again while its notice still shows does not stack it.
        [&app](playback::PlayerNotice notice) {
            add_toast(app.toast_list, Toast{std::move(notice.text), std::nullopt, notice.error});
        },
    };
}

}  // namespace kestruneplayer::app
