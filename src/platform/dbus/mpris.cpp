/*
 * Publishes a media player object on the session bus and holds the state it reports there. Calls
 * from the bus become MprisRequest values passed to the handler, while the setters post tasks that
 * update the state and announce the change. Both run on the BusLoop's thread, which is why the
 * state has no lock. start() keeps a strict order: connect, register the object, take the name,
 * and only then start the thread.
 */
#include "platform/dbus/mpris.hpp"

#include <unistd.h>

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "platform/dbus/bus_loop.hpp"

namespace ks_platform::dbus {

namespace {

constexpr const char* OBJECT_PATH = "/org/mpris/MediaPlayer2";
constexpr const char* ROOT = "org.mpris.MediaPlayer2";
constexpr const char* PLAYER = "org.mpris.MediaPlayer2.Player";
constexpr const char* NO_TRACK = "/org/mpris/MediaPlayer2/TrackList/NoTrack";

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;

// The object path that names a track on the bus.
std::string track_path(std::int64_t id) {
    // An object path may not contain "-", so negative ids get an "n" instead. Adding 1 before
    // negating keeps the smallest 64-bit value from overflowing: -1 gives "n0" and -5 gives "n4".
    if (id < 0) return "/org/kestruneplayer/track/n" + std::to_string(-(id + 1));
    return "/org/kestruneplayer/track/" + std::to_string(id);
}

const char* status_text(MprisStatus status) {
    switch (status) {
        case MprisStatus::Playing:
            return "Playing";
        case MprisStatus::Paused:
            return "Paused";
        case MprisStatus::Stopped:
            break;
    }
    return "Stopped";
}

}  // namespace

// The registered callbacks and the posted tasks hold plain pointers to this object, so it must
// stay at one address and outlive the loop's thread.
struct MprisPlayer::Impl {
    // Written before the thread starts and not changed afterwards, so bus_name() can read it from
    // any thread.
    std::string bus_name;
    // Called on the loop's thread, so a handler that blocks holds up the bus calls and the
    // setters' tasks behind it. It may call the setters, since they only post.
    MprisPlayer::Handler handler;

    // Touched only on the loop's thread once it runs.
    std::optional<MprisTrack> track;
    // The picture of the track shown; while it is empty the metadata leaves the entry out.
    std::string art_url;
    // The latest picture handed over and its track: a picture can arrive
    // before its track is shown, and a track shown again gets it back.
    std::optional<std::pair<std::int64_t, std::string>> latest_art;
    // Empty from set_track until the next timeline; meanwhile the metadata gives no length and
    // positions have no upper bound.
    std::optional<microseconds> length;
    MprisStatus status = MprisStatus::Stopped;
    microseconds position{0};        // at `position_at`
    Clock::time_point position_at{};  // when `position` was reported
    // Whether a timeline has come since the last set_track; the first one sends no Seeked signal.
    bool timeline_since_track = false;

    std::unique_ptr<sdbus::IObject> object;
    std::unique_ptr<BusLoop> loop;

    // Left to themselves, members are destroyed in reverse order, so the loop and its connection
    // would go before the object made on them. The explicit reset puts the object first.
    ~Impl() {
        // The thread ends first; then nothing else touches the object.
        if (loop) loop->stop();
        object.reset();
    }

    // Worked out on demand from the last report. With 10 s reported while playing, a read 3 s
    // later gives 13 s, or 12 s if the track is 12 s long. The steady clock keeps changes of the
    // system time out of it.
    microseconds current_position() const {
        microseconds now_at = position;
        if (status == MprisStatus::Playing)
            now_at += std::chrono::duration_cast<microseconds>(Clock::now() - position_at);
        if (length) now_at = std::min(now_at, *length);
        return std::max(now_at, microseconds{0});
    }

    std::map<std::string, sdbus::Variant> metadata() const {
        std::map<std::string, sdbus::Variant> m;
        if (!track) {
            m["mpris:trackid"] = sdbus::Variant(sdbus::ObjectPath(NO_TRACK));
            return m;
        }
        m["mpris:trackid"] = sdbus::Variant(sdbus::ObjectPath(track_path(track->id)));
        m["xesam:title"] = sdbus::Variant(track->title);
        // The interface defines the artist as a list of strings, so the single name is wrapped in
        // one.
        if (!track->artist.empty())
            m["xesam:artist"] = sdbus::Variant(std::vector<std::string>{track->artist});
        if (!track->album.empty()) m["xesam:album"] = sdbus::Variant(track->album);
        if (length) m["mpris:length"] = sdbus::Variant(static_cast<std::int64_t>(length->count()));
        if (!art_url.empty()) m["mpris:artUrl"] = sdbus::Variant(art_url);
        return m;
    }

    void request(MprisRequest::Value value) const { handler(MprisRequest{std::move(value)}); }

    void set_position(const sdbus::ObjectPath& id, std::int64_t to) const {
        // A call for a track no longer shown is stale; a position outside
        // the track is not a place to go.
        if (!track || id != track_path(track->id) || to < 0) return;
        // The end itself is allowed: with a length of 180 s, 180000000 passes and 180000001 is
        // dropped. The caller gets no error in either case.
        if (length && microseconds{to} > *length) return;
        request(MprisRequest::SetPosition{microseconds{to}});
    }

    void register_interfaces(sdbus::IConnection& connection, const MprisOptions& options);
};

// Must run before the loop's thread starts, as it uses the connection directly. The name is
// requested last, so whoever sees it appear finds the object already complete.
void MprisPlayer::Impl::register_interfaces(sdbus::IConnection& connection,
                                            const MprisOptions& options) {
    object = sdbus::createObject(connection, OBJECT_PATH);
    auto& o = *object;
    // The program has no window to raise from here and quits only from its
    // own window, which the two flags below tell the desktop.
    o.registerMethod("Raise").onInterface(ROOT).implementedAs([] {});
    o.registerMethod("Quit").onInterface(ROOT).implementedAs([] {});
    o.registerProperty("CanQuit").onInterface(ROOT).withGetter([] { return false; });
    o.registerProperty("CanRaise").onInterface(ROOT).withGetter([] { return false; });
    o.registerProperty("HasTrackList").onInterface(ROOT).withGetter([] { return false; });
    // The text is copied into the getter, because `options` is gone once start() returns while the
    // getter lives as long as the object.
    o.registerProperty("Identity").onInterface(ROOT).withGetter([id = options.identity] { return id; });
    o.registerProperty("DesktopEntry").onInterface(ROOT).withGetter(
        [entry = options.desktop_entry] { return entry; });
    o.registerProperty("SupportedUriSchemes").onInterface(ROOT).withGetter(
        [] { return std::vector<std::string>{}; });
    o.registerProperty("SupportedMimeTypes").onInterface(ROOT).withGetter(
        [] { return std::vector<std::string>{}; });

    // The reply goes out once the handler returns, so it tells the caller that the request was
    // handed over, not that playback changed.
    o.registerMethod("Play").onInterface(PLAYER).implementedAs([this] { request(MprisRequest::Play{}); });
    o.registerMethod("Pause").onInterface(PLAYER).implementedAs([this] { request(MprisRequest::Pause{}); });
    o.registerMethod("PlayPause").onInterface(PLAYER).implementedAs(
        [this] { request(MprisRequest::PlayPause{}); });
    o.registerMethod("Stop").onInterface(PLAYER).implementedAs([this] { request(MprisRequest::Stop{}); });
    o.registerMethod("Next").onInterface(PLAYER).implementedAs([this] { request(MprisRequest::Next{}); });
    o.registerMethod("Previous").onInterface(PLAYER).implementedAs(
        [this] { request(MprisRequest::Previous{}); });
    // The offset is passed on unchecked; the handler has to deal with one that leads before the
    // start or past the end.
    o.registerMethod("Seek").onInterface(PLAYER).withInputParamNames("Offset").implementedAs(
        [this](std::int64_t offset) { request(MprisRequest::Seek{microseconds{offset}}); });
    o.registerMethod("SetPosition")
        .onInterface(PLAYER)
        .withInputParamNames("TrackId", "Position")
        .implementedAs([this](const sdbus::ObjectPath& id, std::int64_t to) { set_position(id, to); });
    o.registerMethod("OpenUri").onInterface(PLAYER).withInputParamNames("Uri").implementedAs(
        [](const std::string&) {
            // sdbus-c++ sends an error thrown by a method back to the caller as the D-Bus error
            // reply.
            throw sdbus::Error("org.freedesktop.DBus.Error.NotSupported", "Opening URIs is not supported");
        });
    o.registerSignal("Seeked").onInterface(PLAYER).withParameters<std::int64_t>("Position");

    o.registerProperty("PlaybackStatus").onInterface(PLAYER).withGetter(
        [this] { return std::string(status_text(status)); });
    // Equal minimum and maximum rates tell the desktop that the speed is fixed. Volume has no
    // setter either, so it is read-only on the bus.
    o.registerProperty("Rate").onInterface(PLAYER).withGetter([] { return 1.0; });
    o.registerProperty("MinimumRate").onInterface(PLAYER).withGetter([] { return 1.0; });
    o.registerProperty("MaximumRate").onInterface(PLAYER).withGetter([] { return 1.0; });
    o.registerProperty("Volume").onInterface(PLAYER).withGetter([] { return 1.0; });
    o.registerProperty("Metadata").onInterface(PLAYER).withGetter([this] { return metadata(); });
    // The position changes all the time while playing, so it is not announced; clients count on
    // from their last reading and correct themselves on Seeked.
    o.registerProperty("Position")
        .onInterface(PLAYER)
        .withGetter([this] { return static_cast<std::int64_t>(current_position().count()); })
        .withUpdateBehavior(sdbus::Flags::EMITS_NO_SIGNAL);
    for (const char* flag : {"CanGoNext", "CanGoPrevious", "CanPlay", "CanPause", "CanSeek", "CanControl"})
        o.registerProperty(flag).onInterface(PLAYER).withGetter([] { return true; });
    o.finishRegistration();

    // The usual name, else one of this process's own.
    const std::string base = "org.mpris.MediaPlayer2." + options.name;
    // requestName throws when another process owns the name. Process 4242 would then take the base
    // name with ".instance4242" added; if that fails too, the error reaches start().
    try {
        connection.requestName(base);
        bus_name = base;
    } catch (const sdbus::Error&) {
        bus_name = base + ".instance" + std::to_string(::getpid());
        connection.requestName(bus_name);
    }
}

MprisPlayer::MprisPlayer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because destroying the unique_ptr needs the complete Impl, which the header only
// declares.
MprisPlayer::~MprisPlayer() = default;

std::expected<std::unique_ptr<MprisPlayer>, DbusError> MprisPlayer::start(MprisOptions options,
                                                                          Handler handler) {
    auto impl = std::make_unique<Impl>();
    // Set before registration, so the handler is in place before a call from the bus can be
    // served.
    impl->handler = std::move(handler);
    auto loop = BusLoop::connect();
    if (!loop) return std::unexpected(loop.error());
    impl->loop = std::move(*loop);
    try {
        // On failure the return destroys impl, which releases the object and closes the
        // connection; no thread is running yet.
        impl->register_interfaces(impl->loop->connection(), options);
    } catch (const sdbus::Error& e) {
        return std::unexpected(error_of(e));
    }
    if (auto ran = impl->loop->run(options.thread_name); !ran) return std::unexpected(ran.error());
    return std::unique_ptr<MprisPlayer>(new MprisPlayer(std::move(impl)));
}

const std::string& MprisPlayer::bus_name() const {
    return impl_->bus_name;
}

void MprisPlayer::set_track(std::optional<MprisTrack> track) {
    // The plain pointer stays valid because ~Impl stops the loop, which finishes the tasks already
    // posted, before any member goes. The setter itself returns before the change is made.
    impl_->loop->post([impl = impl_.get(), track = std::move(track)](sdbus::IConnection&) mutable {
        impl->track = std::move(track);
        // Cleared first, so a track without a stored picture doesn't show the one before it.
        impl->art_url.clear();
        if (impl->track && impl->latest_art && impl->latest_art->first == impl->track->id)
            impl->art_url = impl->latest_art->second;
        impl->length.reset();
        impl->position = microseconds{0};
        // If the status is Playing, the position counts up from zero from this moment, even before
        // the first timeline arrives.
        impl->position_at = Clock::now();
        impl->timeline_since_track = false;
        // The signal's new values are read through the getters, so it comes after the fields are
        // set.
        impl->object->emitPropertiesChangedSignal(PLAYER, {"Metadata"});
    });
}

void MprisPlayer::set_art(std::int64_t track_id, std::string url) {
    impl_->loop->post([impl = impl_.get(), track_id, url = std::move(url)](sdbus::IConnection&) mutable {
        // Stored even when its track isn't shown, replacing the picture before it, since only one
        // is kept. The URL is copied here because it may be moved from below.
        impl->latest_art.emplace(track_id, url);
        if (!impl->track || impl->track->id != track_id || impl->art_url == url) return;
        impl->art_url = std::move(url);
        impl->object->emitPropertiesChangedSignal(PLAYER, {"Metadata"});
    });
}

void MprisPlayer::set_status(MprisStatus status) {
    impl_->loop->post([impl = impl_.get(), status](sdbus::IConnection&) {
        if (impl->status == status) return;
        // The position runs on from where it is now, or stops there.
        impl->position = impl->current_position();
        // The position is taken under the old status, so this and the status change must follow
        // it. Playing from 10 s and paused 5 s later, it holds 15 s; resetting the time on
        // resuming keeps the length of the pause out of it.
        impl->position_at = Clock::now();
        impl->status = status;
        impl->object->emitPropertiesChangedSignal(PLAYER, {"PlaybackStatus"});
    });
}

void MprisPlayer::set_timeline(std::chrono::microseconds position, std::chrono::microseconds length,
                               bool jumped) {
    impl_->loop->post([impl = impl_.get(), position, length, jumped](sdbus::IConnection&) {
        // A negative length becomes 0, since clamp needs its upper bound to be no lower than 0. A
        // position of 200 s in a track of 180 s is stored as 180 s.
        const microseconds end = std::max(length, microseconds{0});
        const microseconds at = std::clamp(position, microseconds{0}, end);
        // Read before the flag is set below, or the first timeline of a track would look like a
        // later one.
        const bool first = !impl->timeline_since_track;
        // An empty length differs from any value, even 0, so the first timeline after set_track
        // counts as a change and announces the metadata again, now with the length.
        const bool length_changed = impl->length != end;
        impl->length = end;
        impl->position = at;
        impl->position_at = Clock::now();
        impl->timeline_since_track = true;
        if (length_changed && impl->track) impl->object->emitPropertiesChangedSignal(PLAYER, {"Metadata"});
        // A new track starts where it starts: the changed metadata says so.
        if (jumped && !first)
            impl->object->emitSignal("Seeked").onInterface(PLAYER).withArguments(
                static_cast<std::int64_t>(at.count()));
    });
}

}  // namespace ks_platform::dbus
