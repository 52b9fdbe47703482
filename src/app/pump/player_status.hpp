#pragma once
// The main player's report, read from the engine's shared state at the start
// of every frame, in seconds; what a restarted track owes; a mouse scratch.

#include <cstdint>
#include <optional>
#include <utility>

#include "app/player/player_state.hpp"

namespace ks_engine::shared {
struct Shared;
}

namespace kestruneplayer::app {

// A loop to set again once its track starts (after the player switched
// between the track and its stems, which restarts it).
struct LoopToRestore {
    std::int64_t track_id = 0;
    double start = 0.0;
    double end = 0.0;
};

// What a mouse scratch on a waveform holds: the main player's waveform (the
// DJ decks join with the DJ engine).
enum class ScratchTarget : std::uint8_t { Player };

// The engine's player state in seconds. The engine counts positions in frames
// of the playing track's own rate; a rate of 0 divides by 1.
PlayerReport read_player_report(const ks_engine::shared::Shared& shared);

}  // namespace kestruneplayer::app
