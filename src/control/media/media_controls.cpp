/*
 * Bridges the desktop's MPRIS player and the program in both directions. Requests arriving from
 * the bus become MediaCommands on a channel, each followed by a wake, while the setters pass
 * track, status, timeline and picture on to the player. The two directions share the playback
 * status, which decides what a play-or-pause press means. Pictures travel as files: each is
 * written under a new name, handed over as a URI, and deleted when the next one replaces it or the
 * controls go away.
 */
#include "control/media/media_controls.hpp"

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/file_io.hpp"
#include "platform/dbus/mpris.hpp"

namespace ks_control::media {

namespace {

namespace dbus = ks_platform::dbus;
namespace fs = std::filesystem;
using std::chrono::microseconds;

// Seconds to whole microseconds, so 1.5 gives 1500000. The comparison is written as a negation
// because NaN fails every comparison and must land on 0, and the cap stays below the 64-bit limit
// because casting a double that does not fit is undefined.
microseconds to_micros(std::chrono::duration<double> d) {
    const double us = d.count() * 1e6;
    if (!(us > 0.0)) return microseconds{0};  // negative or not a number
    if (us >= 9.0e18) return microseconds{INT64_C(9000000000000000000)};
    return microseconds{static_cast<std::int64_t>(us)};
}

// The length is tested first, so input shorter than `at` plus the magic is a plain mismatch and
// memcmp never reads past the end.
bool starts_with(std::span<const std::uint8_t> bytes, std::string_view magic, std::size_t at = 0) {
    return bytes.size() >= at + magic.size() &&
           std::memcmp(bytes.data() + at, magic.data(), magic.size()) == 0;
}

}  // namespace

std::string_view picture_extension(std::span<const std::uint8_t> bytes) {
    if (starts_with(bytes, "\xFF\xD8\xFF")) return "jpg";
    if (starts_with(bytes, "\x89PNG\r\n\x1A\n")) return "png";
    if (starts_with(bytes, "GIF8")) return "gif";
    // RIFF also opens other formats such as WAV, so the form name at byte 8, after the four size
    // bytes, has to match too.
    if (starts_with(bytes, "RIFF") && starts_with(bytes, "WEBP", 8)) return "webp";
    if (starts_with(bytes, "BM")) return "bmp";
    return "img";
}

struct MediaControls::Impl {
    ks_core::Sender<MediaCommand> commands;
    Wake wake;
    fs::path picture_folder;
    // Atomic because set_status() writes it while a request on the bus's thread may be reading it.
    std::atomic<PlaybackStatus> status{PlaybackStatus::Stopped};
    std::unique_ptr<dbus::MprisPlayer> player;

    // Guards the two fields below, as set_thumbnail() may run on several threads at once.
    std::mutex picture_mutex;
    std::uint64_t picture_count = 0;
    std::optional<fs::path> picture;  // the file last handed to the desktop

    // The player goes first because its callback holds a bare pointer to this object and uses the
    // members above. The last picture is deleted after that, and a failure to delete it is
    // ignored.
    ~Impl() {
        player.reset();
        if (picture) {
            std::error_code ec;
            fs::remove(*picture, ec);
        }
    }

    // The command is queued before the wake, so whoever wakes finds it waiting.
    void send(MediaCommand command) {
        (void)commands.send(command);
        if (wake) wake();
    }

    void on_request(const dbus::MprisRequest& request) {
        using Kind = MediaCommand::Kind;
        std::visit(
            [this](const auto& r) {
                using R = std::decay_t<decltype(r)>;
                if constexpr (std::is_same_v<R, dbus::MprisRequest::Play>) {
                    send({Kind::Play});
                } else if constexpr (std::is_same_v<R, dbus::MprisRequest::Pause>) {
                    send({Kind::Pause});
                } else if constexpr (std::is_same_v<R, dbus::MprisRequest::PlayPause>) {
                    // The desktop sends a toggle, but the channel carries a definite Play or
                    // Pause: Paused and Stopped both give Play.
                    send({status.load() == PlaybackStatus::Playing ? Kind::Pause : Kind::Play});
                } else if constexpr (std::is_same_v<R, dbus::MprisRequest::Stop>) {
                    send({Kind::Stop});
                } else if constexpr (std::is_same_v<R, dbus::MprisRequest::Next>) {
                    send({Kind::Next});
                } else if constexpr (std::is_same_v<R, dbus::MprisRequest::Previous>) {
                    send({Kind::Previous});
                } else if constexpr (std::is_same_v<R, dbus::MprisRequest::Seek>) {
                    send({Kind::Seek, r.offset});
                } else {
                    // The last branch takes whatever is not named above and reads `position` from
                    // it, so a new kind of request needs its own branch before this one.
                    send({Kind::SetPosition, r.position});
                }
            },
            request.value);
    }
};

MediaControls::MediaControls(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
MediaControls::~MediaControls() = default;

std::expected<std::shared_ptr<MediaControls>, MediaError> MediaControls::create(
    ks_core::Sender<MediaCommand> commands, Wake wake, MediaOptions options) {
    auto impl = std::make_unique<Impl>();
    impl->commands = std::move(commands);
    impl->wake = std::move(wake);
    impl->picture_folder = std::move(options.picture_folder);
    // Stays valid when `impl` is moved below, since only the owning pointer moves. A request may
    // arrive before `player` is assigned; on_request() gets by with the fields already set.
    Impl* raw = impl.get();
    dbus::MprisOptions mpris;
    mpris.name = std::move(options.bus_name);
    auto player = dbus::MprisPlayer::start(
        std::move(mpris), [raw](const dbus::MprisRequest& request) { raw->on_request(request); });
    if (!player) {
        const auto& e = player.error();
        return std::unexpected(MediaError{e.name.empty() ? e.message : e.name + ": " + e.message});
    }
    impl->player = std::move(*player);
    // The constructor is private, which rules out std::make_shared.
    return std::shared_ptr<MediaControls>(new MediaControls(std::move(impl)));
}

void MediaControls::set_display(std::int64_t track_id, std::string_view title, std::string_view artist,
                                std::string_view album) {
    impl_->player->set_track(
        dbus::MprisTrack{track_id, std::string(title), std::string(artist), std::string(album)});
}

void MediaControls::clear_display() {
    impl_->player->set_track(std::nullopt);
}

void MediaControls::set_status(PlaybackStatus status) {
    // Stored before the desktop is told, so a toggle pressed in answer to the new status is judged
    // by it.
    impl_->status.store(status);
    impl_->player->set_status(status == PlaybackStatus::Playing  ? dbus::MprisStatus::Playing
                              : status == PlaybackStatus::Paused ? dbus::MprisStatus::Paused
                                                                 : dbus::MprisStatus::Stopped);
}

void MediaControls::set_timeline(std::chrono::duration<double> position,
                                 std::chrono::duration<double> length, bool jumped) {
    impl_->player->set_timeline(to_micros(position), to_micros(length), jumped);
}

std::expected<void, MediaError> MediaControls::set_thumbnail(std::int64_t track_id,
                                                             std::span<const std::uint8_t> bytes) {
    if (impl_->picture_folder.empty()) return std::unexpected(MediaError{"no folder for pictures"});
    // Held to the end, so that with two callers the picture remembered and the one last handed to
    // the player are the same.
    std::lock_guard lock(impl_->picture_mutex);
    // A name of its own for each picture: a desktop still reading the last
    // one is not handed a file that changes under it.
    const fs::path file =
        impl_->picture_folder / ("cover-" + std::to_string(::getpid()) + "-" +
                                 std::to_string(++impl_->picture_count) + "." +
                                 std::string(picture_extension(bytes)));
    ks_core::file_io::ReplaceOptions replace;
    replace.mode = 0600;
    const auto written = ks_core::file_io::replace_file(
        file, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), replace);
    // The earlier picture stays on disk and on show when writing fails; the number already counted
    // up is simply skipped.
    if (!written) return std::unexpected(MediaError{written.error().message()});
    if (impl_->picture) {
        std::error_code ec;
        fs::remove(*impl_->picture, ec);
    }
    impl_->picture = file;
    impl_->player->set_art(track_id, dbus::file_uri(file));
    return {};
}

const std::string& MediaControls::bus_name() const {
    return impl_->player->bus_name();
}

}  // namespace ks_control::media
