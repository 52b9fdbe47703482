#pragma once
// The main player as the engine last reported it, copied from the engine's
// shared state at the start of every frame, in seconds.

#include <cstdint>
#include <optional>
#include <utility>

namespace ks_engine::shared {
struct Shared;
}

namespace kestruneplayer::app {

struct PlayerStatus {
    std::optional<std::int64_t> engine_track;
    std::optional<double> length;                        // s; none while the length is unknown
    std::optional<std::pair<double, double>> engine_loop;  // start, end in s
    double position = 0.0;
    bool playing = false;
    bool operator==(const PlayerStatus&) const = default;
};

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
PlayerStatus read_player_status(const ks_engine::shared::Shared& shared);

}  // namespace kestruneplayer::app
