#pragma once
// What the player's operations work with, handed to them explicitly: the
// player state, the loaded tracks, the settings (edited in place, with the
// settings-changed mark), the engine's command channel and the notices.
// The operations run on the UI thread, send their commands and return; the
// engine's answer shows in the next frame's report.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/player/player_state.hpp"
#include "app/player/track_grid.hpp"
#include "core/settings/settings.hpp"

namespace ks_engine::engine {
struct EngineCommand;
}
namespace ks_library {
struct Track;
class TrackMap;
}  // namespace ks_library

namespace kestruneplayer::playback {

// Puts a command on the engine's channel; never blocks.
using EngineSink = std::function<void(ks_engine::engine::EngineCommand)>;

// A notice for the user, already translated and filled.
struct PlayerNotice {
    std::string text;
    bool error = false;
    bool operator==(const PlayerNotice&) const = default;
};
using PlayerNoticeSink = std::function<void(PlayerNotice)>;

struct PlayerContext {
    PlayerState& state;
    const ks_library::TrackMap& tracks;
    ks_core::settings::Settings& settings;
    bool& settings_changed;
    // Whether the rack clock runs; turning sync on may start it.
    bool& rack_running;
    EngineSink send;
    PlayerNoticeSink notify;

    // The current track's record, or null (no current track, or not loaded).
    const ks_library::Track* current() const;
    // The current track's grid: its fixed grid, else the tempo map held for
    // it; none for a track that has not been analysed.
    std::optional<TrackGrid> grid() const;
};

// The grid of `track` given the tempo map the player holds.
std::optional<TrackGrid> grid_of(const ks_library::Track* track, const PlayerState& state);

}  // namespace kestruneplayer::playback
