#pragma once
// The main player's operations over the application object: its player
// state, track map and settings, sending through its engine handle and
// telling the user through its notices.

#include "app/player/player_context.hpp"

namespace kestruneplayer {
struct App;
}

namespace kestruneplayer::app {

// The context lives as long as `app`; the sync switch may set the rack's
// run switch, or `rack_running` while there is no rack.
playback::PlayerContext player_context(App& app, bool& rack_running);

}  // namespace kestruneplayer::app
