#pragma once
// The player's operations as the player view calls them: over the
// application's player state, track map and settings, sending through the
// application's engine handle and telling the user through its notices.

#include "app/app/player_ports.hpp"

namespace kestruneplayer::ui {

using app::player_context;

}  // namespace kestruneplayer::ui
