#pragma once
// A media player on the session bus as desktops expect one (the MPRIS
// interfaces org.mpris.MediaPlayer2 and org.mpris.MediaPlayer2.Player at
// /org/mpris/MediaPlayer2): the desktop's media keys, applets and lock
// screen call its transport methods and read what it plays.
//
// The calls from the bus arrive on the player's own thread and go to the
// request handler; the setters may be called from any thread.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "platform/dbus/file_manager.hpp"

namespace ks_platform::dbus {

enum class MprisStatus : std::uint8_t { Stopped, Playing, Paused };

// What a caller on the bus asked for.
struct MprisRequest {
    struct Play {};
    struct Pause {};
    struct PlayPause {};
    struct Stop {};
    struct Next {};
    struct Previous {};
    // Move by `offset` (negative: back).
    struct Seek {
        std::chrono::microseconds offset{0};
    };
    // Go to `position` of the track shown (a call naming another track, or
    // a position outside the track, never reaches here).
    struct SetPosition {
        std::chrono::microseconds position{0};
    };
    using Value = std::variant<Play, Pause, PlayPause, Stop, Next, Previous, Seek, SetPosition>;
    Value value;
};

struct MprisOptions {
    // The name on the bus is "org.mpris.MediaPlayer2." followed by this;
    // when another process holds it, ".instance" and the process id are
    // added, as the interface's convention asks.
    std::string name = "kestruneplayer";
    std::string identity = "KestrunePlayer";
    std::string desktop_entry = "kestruneplayer";
    std::string thread_name = "ks-mpris";
};

// The track shown: its id (which names it on the bus), title, artist and
// album (empty: not given).
struct MprisTrack {
    std::int64_t id = 0;
    std::string title;
    std::string artist;
    std::string album;
};

class MprisPlayer {
  public:
    using Handler = std::function<void(MprisRequest)>;

    static std::expected<std::unique_ptr<MprisPlayer>, DbusError> start(MprisOptions options,
                                                                         Handler handler);
    ~MprisPlayer();
    MprisPlayer(const MprisPlayer&) = delete;
    MprisPlayer& operator=(const MprisPlayer&) = delete;

    // The well-known name the player holds.
    const std::string& bus_name() const;

    // Shows `track` (none: nothing) without a length, with the latest
    // picture when that was for this track; the next timeline is the
    // track's first and never counts as a seek.
    void set_track(std::optional<MprisTrack> track);
    // The picture of the track `track_id` (a URL): shown at once when that
    // track is the one shown, else kept for when it is.
    void set_art(std::int64_t track_id, std::string url);
    void set_status(MprisStatus status);
    // The position and the length of the track shown (the position is
    // clamped into the length). `jumped`: the position moved other than by
    // playing, which the bus is told with the Seeked signal.
    void set_timeline(std::chrono::microseconds position, std::chrono::microseconds length,
                      bool jumped);

  private:
    struct Impl;
    explicit MprisPlayer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace ks_platform::dbus
