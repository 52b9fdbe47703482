#pragma once
// The desktop's media transport controls: the media keys and the desktop's
// player applets and lock screen reach the program here (as commands on a
// channel the UI drains), and the program tells them what plays: title,
// artist, album, picture, playback status and timeline.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/channel.hpp"

namespace ks_control::media {

// One press of a transport button, or a move asked for by the desktop.
struct MediaCommand {
    enum class Kind : std::uint8_t {
        Play = 0,
        Pause = 1,
        Stop = 2,
        Next = 3,
        Previous = 4,
        Seek = 5,         // by `time` (negative: back)
        SetPosition = 6,  // to `time` in the track shown
    };
    Kind kind = Kind::Play;
    std::chrono::microseconds time{0};
    bool operator==(const MediaCommand&) const = default;
};

enum class PlaybackStatus : std::uint8_t { Stopped = 2, Playing = 3, Paused = 4 };

struct MediaError {
    std::string message;
    const std::string& display() const { return message; }
};

struct MediaOptions {
    // Names the controls on the session bus (org.mpris.MediaPlayer2.<name>).
    std::string bus_name = "kestruneplayer";
    // Where the pictures handed to the desktop are kept while shown: a
    // folder only this user can enter.
    std::filesystem::path picture_folder;
};

class MediaControls {
  public:
    using Wake = std::function<void()>;

    // Puts the controls on the session bus. A button press sends its command
    // on `commands` and then calls `wake`, from the bus's thread; a failed
    // send (the receiver is gone) is ignored. Play-or-pause presses become
    // Pause while the status last set is Playing, else Play.
    static std::expected<std::shared_ptr<MediaControls>, MediaError> create(
        ks_core::Sender<MediaCommand> commands, Wake wake, MediaOptions options);
    ~MediaControls();
    MediaControls(const MediaControls&) = delete;
    MediaControls& operator=(const MediaControls&) = delete;

    // Shows the track `track_id` with these texts (empty: not given) and no
    // picture.
    void set_display(std::int64_t track_id, std::string_view title, std::string_view artist,
                     std::string_view album);
    // Shows no track.
    void clear_display();
    void set_status(PlaybackStatus status);
    // The position in the track shown (clamped into [0, length]) and its
    // length. `jumped`: the position moved other than by playing (a seek),
    // which the desktop is told.
    void set_timeline(std::chrono::duration<double> position, std::chrono::duration<double> length,
                      bool jumped);
    // The picture of track `track_id` from its file bytes (any format the
    // desktop reads): shown with that track, now or when it is shown next;
    // only the latest picture is kept. Safe from any thread.
    std::expected<void, MediaError> set_thumbnail(std::int64_t track_id,
                                                  std::span<const std::uint8_t> bytes);

    // The name the controls hold on the bus.
    const std::string& bus_name() const;

  private:
    struct Impl;
    explicit MediaControls(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The file name extension for picture bytes by their first bytes ("jpg",
// "png", "gif", "webp", "bmp"), "img" when none of them.
std::string_view picture_extension(std::span<const std::uint8_t> bytes);

}  // namespace ks_control::media
