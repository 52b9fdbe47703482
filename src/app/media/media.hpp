#pragma once
// The application's side of the desktop's media controls: the media keys
// the controls report, and what the controls show of the main player (the
// track with its picture, the playback status, the timeline), kept in step
// once per frame by the pump.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

#include "app/playback/actions.hpp"
#include "app/media/timeline.hpp"
#include "app/ports/frame.hpp"
#include "app/player/player_state.hpp"
#include "core/channel.hpp"
#include "control/media/media_controls.hpp"
#include "engine/engine.hpp"

namespace ks_library {
class TrackMap;
}

namespace kestruneplayer::media {

using ks_control::media::MediaCommand;
using ks_control::media::MediaControls;
using ks_control::media::PlaybackStatus;

// What a media key asks of the player: an action of the one dispatcher, or
// an engine command.
using MediaAction = std::variant<playback::PlayerAction, ks_engine::engine::EngineCommand>;

// The action for `command` given the player as the engine reported it:
// Play only while not playing (play-or-pause), Pause only while playing
// (the engine's pause), Stop, Next and Previous always; Seek and
// SetPosition only while the player holds a track, a Seek past the end of
// the track starting the next one.
std::optional<MediaAction> media_action(const PlayerReport& player, const MediaCommand& command);

// No track: stopped; a track and playing: playing; a track otherwise: paused.
PlaybackStatus status_of(const PlayerReport& player);

// Whether this frame sends the timeline: after a jump of more than 1 s from
// the position predicted (the last one, plus the time since while playing),
// else once more than 5 s have passed since the last send. Records this
// frame's instant and position; the caller sets `timeline_at` when it sends.
TimelineDue timeline_due(TimelineClock& clock, double position, bool playing, app::MonoTime now);

// What a Seek by `offset` from `position` does: the place to go (never
// before the start), or none when it would pass the end of a track of known
// length (the next track starts instead).
std::optional<double> seek_target(double position, std::optional<double> length,
                                  std::chrono::microseconds offset);

// What the media controls' steps use of the rest of the program, read and
// changed at the moment of each call.
struct MediaPorts {
    // The controls on the session bus (none when they could not be put
    // there) and the channel of their button presses.
    std::shared_ptr<MediaControls>& controls;
    std::optional<ks_core::Receiver<MediaCommand>>& keys;
    // What the controls show: the track, the status last given, and when
    // their timeline last went.
    std::optional<std::int64_t>& shown;
    std::optional<PlaybackStatus>& status;
    TimelineClock& timeline;
    // The main player as the engine reported it this frame, and the tracks.
    const PlayerReport& player;
    const ks_library::TrackMap& tracks;
    // Carries out what a media key asks.
    std::function<void(MediaAction)> run;
};

// Puts the media controls on the session bus with `wake` as their wake-up;
// on failure logs "media keys are unavailable: " and the error, and the
// program goes on without them.
void start_media_controls(const MediaPorts& ports, const std::function<void()>& wake,
                          const std::filesystem::path& picture_folder);

// The pump's steps: the media keys pressed since the last frame, in order;
// then the display, status and timeline of the controls.
void apply_media_keys(const MediaPorts& ports);
void keep_transport_display(const MediaPorts& ports, app::MonoTime now);

}  // namespace kestruneplayer::media
