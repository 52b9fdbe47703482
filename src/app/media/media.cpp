/*
 * Turns button presses arriving over a channel into player actions, and pushes track, status and
 * timeline outwards when they differ from what was last pushed. media_action, status_of,
 * timeline_due and seek_target make the decisions from their arguments; the other functions act on
 * them through the references in MediaPorts. Both frame steps return at once until
 * start_media_controls has filled ports.keys and ports.controls, so a failed start needs no
 * further handling. A change of track or status also moves timeline_at into the past, which makes
 * the timeline follow within the same frame.
 */
#include "app/media/media.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "app/playback/actions.hpp"
#include "app/workers/take_waiting.hpp"
#include "core/logging.hpp"
#include "engine/engine.hpp"
#include "library/db/track.hpp"
#include "platform/gui/one_line.hpp"

namespace kestruneplayer::media {

namespace {

using ks_engine::engine::EngineCommand;
using Kind = MediaCommand::Kind;

constexpr double JUMP_SECONDS = 1.0;
// Has to stay below LONG_AGO: with timeline_at at now - 10 s, the test in timeline_due reads 10 s
// > 5 s and passes in the same frame.
constexpr std::chrono::seconds TIMELINE_EVERY{5};
// Setting this as the last send makes the timeline due at once.
constexpr std::chrono::seconds LONG_AGO{10};

const ks_core::logging::Logger& log() {
    return ks_core::logging::module<"kestruneplayer::media">();
}

}  // namespace

std::optional<MediaAction> media_action(const PlayerReport& player, const MediaCommand& command) {
    using Action = playback::PlayerAction;
    switch (command.kind) {
        case Kind::Play:
            // PlayPause is a toggle, so sending it while already playing would pause.
            if (!player.playing) return Action::PlayPause{};
            break;
        case Kind::Pause:
            if (player.playing) return EngineCommand::Pause{};
            break;
        case Kind::Stop:
            return EngineCommand::Stop{};
        case Kind::Next:
            return Action::NextTrack{};
        case Kind::Previous:
            return Action::PreviousTrack{};
        case Kind::Seek:
            if (!player.engine_track) break;
            // At 170 s of a 180 s track, +15 s gives 185 s, past the end, so the next track
            // starts.
            if (const auto to = seek_target(player.position, player.duration, command.time))
                return EngineCommand::Seek{*to};
            return Action::NextTrack{};
        case Kind::SetPosition:
            // The time is an absolute place here, where Seek reads it as an offset.
            if (player.engine_track)
                return EngineCommand::Seek{std::chrono::duration<double>(command.time).count()};
            break;
    }
    return std::nullopt;
}

PlaybackStatus status_of(const PlayerReport& player) {
    if (!player.engine_track) return PlaybackStatus::Stopped;
    return player.playing ? PlaybackStatus::Playing : PlaybackStatus::Paused;
}

TimelineDue timeline_due(TimelineClock& clock, double position, bool playing, app::MonoTime now) {
    // While paused the position is expected to stand still, so a seek made then still shows up as
    // a jump.
    const double elapsed =
        playing ? std::chrono::duration<double>(now - clock.last_frame_at).count() : 0.0;
    // Last position 30.0, playing, 0.02 s later: predicted 30.02. A reported 45.0 is 14.98 s off
    // and counts as a jump.
    const double predicted = clock.last_position + elapsed;
    clock.last_frame_at = now;
    clock.last_position = position;
    TimelineDue due;
    due.jumped = std::abs(position - predicted) > JUMP_SECONDS;
    due.send = due.jumped || now - clock.timeline_at > TIMELINE_EVERY;
    return due;
}

std::optional<double> seek_target(double position, std::optional<double> length,
                                  std::chrono::microseconds offset) {
    const double to = position + std::chrono::duration<double>(offset).count();
    // Landing exactly on the end is still a seek; without a known length there is no upper limit.
    // From 3 s, an offset of -10 s gives -7, raised to 0.
    if (length && to > *length) return std::nullopt;
    return std::max(to, 0.0);
}

void start_media_controls(const MediaPorts& ports, const std::function<void()>& wake,
                          const std::filesystem::path& picture_folder) {
    auto [sender, receiver] = ks_core::make_channel<MediaCommand>();
    ks_control::media::MediaOptions options;
    options.picture_folder = picture_folder;
    auto made = MediaControls::create(std::move(sender), wake, std::move(options));
    if (!made) {
        log().warn("media keys are unavailable: {}", made.error().display());
        return;
    }
    // Stored only once create has succeeded; the failure path above leaves both ports as they
    // were.
    ports.keys = std::move(receiver);
    ports.controls = std::move(*made);
}

void apply_media_keys(const MediaPorts& ports) {
    if (!ports.keys) return;
    for (const MediaCommand& command : take_waiting(*ports.keys))
        if (auto action = media_action(ports.player, command); action && ports.run)
            ports.run(std::move(*action));
}

void keep_transport_display(const MediaPorts& ports, app::MonoTime now) {
    if (!ports.controls) return;
    MediaControls& controls = *ports.controls;
    const PlayerReport& player = ports.player;

    // The track, once per change; its picture comes from the cover search
    // of the player's track (the pump's cover step).
    if (player.engine_track) {
        const std::int64_t id = *player.engine_track;
        if (ports.shown != id) {
            // Set before the lookup, so an id the map lacks is looked up once and not on each
            // frame.
            ports.shown = id;
            if (const ks_library::Track* track = ports.tracks.get(id)) {
                // The desktop shows each field on one line.
                namespace gui = ks_platform::gui;
                controls.set_display(id, gui::one_line(track->display_title()),
                                     gui::one_line(track->meta.artist.value_or("")),
                                     gui::one_line(track->meta.album.value_or("")));
            }
            ports.timeline.timeline_at = now - LONG_AGO;
        }
    } else if (ports.shown) {
        ports.shown.reset();
        controls.clear_display();
        ports.timeline.timeline_at = now - LONG_AGO;
    }

    const PlaybackStatus status = status_of(player);
    // An empty optional differs from each status, so the first frame always sends one.
    if (ports.status != status) {
        ports.status = status;
        controls.set_status(status);
        ports.timeline.timeline_at = now - LONG_AGO;
    }

    // Comes after the track and status steps, because they may have just moved timeline_at back.
    const TimelineDue due = timeline_due(ports.timeline, player.position, player.playing, now);
    if (!due.send) return;
    if (player.duration)
        controls.set_timeline(std::chrono::duration<double>(std::max(player.position, 0.0)),
                              std::chrono::duration<double>(std::max(*player.duration, 0.0)), due.jumped);
    ports.timeline.timeline_at = now;
}

}  // namespace kestruneplayer::media
