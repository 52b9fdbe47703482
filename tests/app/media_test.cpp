// The application's side of the media controls: the rules of the media keys,
// the status and the timeline, and, on a private session bus, the desktop's
// calls becoming the player's actions and the playing track shown with its
// length and the picture the cover search finds.

#include "app/app/logic_ports.hpp"
#include "app/media/media.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "app/app/app.hpp"
#include "app/pump/cover.hpp"
#include "app/pump/pump.hpp"
#include "common/dbus_session.hpp"
#include "common/fixture_cache.hpp"
#include "common/mpris_listener.hpp"
#include "common/shell.hpp"
#include "common/test_env.hpp"
#include "fake_toolkit.hpp"
#include "common/wait_until.hpp"

namespace {

namespace ports = kestruneplayer::app;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kestruneplayer::App;
using kestruneplayer::app::MonoTime;
using kestruneplayer::PlayerReport;
using kestruneplayer::playback::PlayerAction;
using ks_control::media::MediaCommand;
using ks_control::media::PlaybackStatus;
using ks_engine::engine::EngineCommand;
using Kind = MediaCommand::Kind;
namespace media = kestruneplayer::media;

// Sets only the four fields the media rules are tested with; the rest keep their defaults. A track
// of nullopt means nothing is loaded, a length of nullopt that the length is unknown.
PlayerReport player(std::optional<std::int64_t> track, bool playing, double position = 0.0,
                    std::optional<double> length = std::nullopt) {
    PlayerReport p;
    p.engine_track = track;
    p.playing = playing;
    p.position = position;
    p.duration = length;
    return p;
}

// An action as text, for comparing: "player <tag>", "pause", "stop",
// "seek <seconds>", "none".
std::string describe(const std::optional<media::MediaAction>& action) {
    // An empty optional has to be dealt with first, because the lines below dereference it. For a
    // PlayerAction only the tag goes into the text, so two actions of one kind with different data
    // compare equal.
    if (!action) return "none";
    if (const auto* a = std::get_if<PlayerAction>(&*action)) return "player " + std::to_string(a->tag());
    const auto& command = std::get<EngineCommand>(*action);
    if (std::holds_alternative<EngineCommand::Pause>(command.value)) return "pause";
    if (std::holds_alternative<EngineCommand::Stop>(command.value)) return "stop";
    // std::to_string writes six decimals, so a seek to 115 reads "seek 115.000000" in the expected
    // values.
    if (const auto* seek = std::get_if<EngineCommand::Seek>(&command.value))
        return "seek " + std::to_string(seek->seconds);
    return "other";
}

// Built from the tags themselves, so the expected texts stay right when the action kinds are
// reordered.
const std::string PLAY_PAUSE = "player " + std::to_string(PlayerAction(PlayerAction::PlayPause{}).tag());
const std::string NEXT = "player " + std::to_string(PlayerAction(PlayerAction::NextTrack{}).tag());
const std::string PREVIOUS = "player " + std::to_string(PlayerAction(PlayerAction::PreviousTrack{}).tag());

TEST(MediaKeys, EachKeyGivesItsActionByThePlayersState) {
    const auto playing = player(4, true, 100.0, 200.0);
    const auto paused = player(4, false, 100.0, 200.0);
    const auto unknown_length = player(4, true, 100.0);
    const auto empty = player(std::nullopt, false);
    struct Case {
        PlayerReport state;
        MediaCommand command;
        std::string expected;
    };
    // A Seek is relative to the position: 100 + 15 gives 115, 100 - 150 is held at 0, and 100 +
    // 101 lies past the length of 200 and becomes the next track. With no known length there is no
    // end to pass, so 100 + 500 stays a seek to 600. SetPosition is absolute: 42500 ms is 42.5,
    // whatever the position was.
    const Case cases[] = {
        {paused, {Kind::Play}, PLAY_PAUSE},
        {playing, {Kind::Play}, "none"},  // already playing
        {playing, {Kind::Pause}, "pause"},
        {paused, {Kind::Pause}, "none"},  // already paused
        {playing, {Kind::Stop}, "stop"},
        {empty, {Kind::Next}, NEXT},
        {playing, {Kind::Previous}, PREVIOUS},
        {playing, {Kind::Seek, 15s}, "seek 115.000000"},
        {playing, {Kind::Seek, -150s}, "seek 0.000000"},  // not before the start
        {playing, {Kind::Seek, 101s}, NEXT},              // past the end: the next track
        {unknown_length, {Kind::Seek, 500s}, "seek 600.000000"},
        {empty, {Kind::Seek, 5s}, "none"},
        {paused, {Kind::SetPosition, 42500ms}, "seek 42.500000"},
        {empty, {Kind::SetPosition, 1s}, "none"},
    };
    for (const auto& c : cases) {
        // Names the command's kind when a row fails; several rows share a kind, so the expected
        // text is needed to tell them apart.
        SCOPED_TRACE(static_cast<int>(c.command.kind));
        EXPECT_EQ(describe(media::media_action(c.state, c.command)), c.expected);
    }
    EXPECT_EQ(media::status_of(playing), PlaybackStatus::Playing);
    EXPECT_EQ(media::status_of(paused), PlaybackStatus::Paused);
    // The playing flag is set here without a track: having no track outranks it.
    EXPECT_EQ(media::status_of(player(std::nullopt, true)), PlaybackStatus::Stopped);
}

TEST(MediaTimeline, SentAfterAJumpElseEveryFiveSeconds) {
    media::TimelineClock clock;
    // Starting an hour after the clock's zero keeps the earlier times set below positive.
    const MonoTime t0 = MonoTime{} + 1h;
    clock.timeline_at = t0 - 10s;  // due, as after a track change
    clock.last_frame_at = t0 - 16ms;
    clock.last_position = 10.0;
    struct Step {
        std::chrono::milliseconds at;  // since t0
        double position;
        bool playing;
        bool send;
        bool jumped;
    };
    // A jump is a position that does not match the last one plus the time played since. At 2000 ms
    // about 12.0 would follow from 11.0, so 40.0 is a jump. While paused the position is expected
    // to stand still, so 45.1 to 44.0 is one as well, and it is sent only 0.3 s after the send
    // before it.
    const Step steps[] = {
        {0ms, 10.0, true, true, false},       // due
        {1000ms, 11.0, true, false, false},   // played on
        {2000ms, 40.0, true, true, true},     // a seek forward
        {2500ms, 40.5, true, false, false},
        {6900ms, 44.9, true, false, false},   // 4.9 s since the last send
        {7100ms, 45.1, true, true, false},    // 5.1 s
        {8100ms, 45.1, false, false, false},  // paused: the position stands
        {12000ms, 45.1, false, false, false},
        {12200ms, 45.1, false, true, false},  // 5.1 s since the last send
        {12500ms, 44.0, false, true, true},   // a seek back while paused
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.at.count());
        const MonoTime now = t0 + s.at;
        // The loop never writes last_position or last_frame_at, so timeline_due has to carry them
        // on in the clock itself. Without that, 40.5 at 2500 ms would still be measured against
        // the starting 10.0 and count as a jump.
        const auto due = media::timeline_due(clock, s.position, s.playing, now);
        EXPECT_EQ(due.send, s.send);
        EXPECT_EQ(due.jumped, s.jumped);
        // The caller records the send. Moving timeline_at on every step instead would restart the
        // five seconds each time, and the send at 7100 ms would not come due.
        if (due.send) clock.timeline_at = now;
    }
}

// The program's side with its controls on a private session bus.
struct MediaApp : ::testing::Test {
    // Members are destroyed in reverse order, so the bus and the directory, declared before the
    // app, outlive it and its controls.
    ks_test::DbusSession bus;
    ks_test::TempDir dir{"ks-media-app"};
    std::unique_ptr<App> app;
    // Atomic, so that a wake-up may be counted from another thread while the test reads the
    // number.
    std::atomic<int> wakes{0};

    // A failed ASSERT here keeps the test body from running, which matters because the tests
    // dereference media_controls and media_keys. The repaint callback must be set before the
    // controls start, as it is handed over in that call.
    void SetUp() override {
        ASSERT_TRUE(bus.running());
        fs::create_directories(dir / "pictures");
        app = std::make_unique<App>(ks_core::AppDirs(dir.path()));
        app->repaint = [this] { ++wakes; };
        media::start_media_controls(ports::media_ports(*app), app->repaint, dir / "pictures");
        ASSERT_TRUE(app->media_controls);
        ASSERT_TRUE(app->media_keys);
    }

    // Runs gdbus as a process of its own and waits for it to end, so successive calls reach the
    // player in order. The arguments go into the shell command as they are: a value with a space
    // needs its own quotes, as in "'int64 15000000'".
    std::string call(const std::string& method, const std::string& args = "") {
        const auto result = ks_test::run_command(
            "gdbus call --session --dest " + app->media_controls->bus_name() +
            " --object-path /org/mpris/MediaPlayer2 --method " + method + " " + args);
        // EXPECT rather than ASSERT, since ASSERT macros only work in functions returning void.
        EXPECT_EQ(result.status, 0) << result.output;
        return result.output;
    }
    std::string metadata() {
        return call("org.freedesktop.DBus.Properties.Get", "org.mpris.MediaPlayer2.Player Metadata");
    }
    // The pump's cover step for the player's track, its search run at once.
    void keep_cover() {
        // The callback takes the place of a background search: cover_search has finished and sent
        // its result through app->cover.sender by the time this returns.
        kestruneplayer::app::keep_cover(*app, toolkit, [this](ks_library::cover::CoverRequest r) {
            ks_library::cover::cover_search(app->cover.sender, r.path, r.track, nullptr, r.found);
        });
    }
    // The bytes of the picture file the desktop is pointed at, once shown.
    std::string shown_picture() {
        std::string shown;
        // Asks again until the picture's address appears. On a timeout the last metadata is
        // returned as text, so the failed comparison shows what was published instead.
        if (!ks_test::wait_until([&] {
                shown = metadata();
                return shown.find("mpris:artUrl") != std::string::npos;
            }))
            return "none shown: " + shown;
        const std::string_view key = "'mpris:artUrl': <'file://";
        const auto at = shown.find(key) + key.size();
        return ks_test::read_file(shown.substr(at, shown.find('\'', at) - at));
    }
    ks_test::FakeToolkit toolkit;
};

TEST_F(MediaApp, PlayPauseNextAndSeekFromTheDesktopBecomeThePlayersActions) {
    // The cast assigns only the PlayerReport part of app->player and leaves what the derived type
    // adds.
    static_cast<PlayerReport&>(app->player) = player(5, true, 30.0, 200.0);
    media::keep_transport_display(ports::media_ports(*app), MonoTime{} + 1h);
    call("org.mpris.MediaPlayer2.Player.PlayPause");
    call("org.mpris.MediaPlayer2.Player.Next");
    // MPRIS counts in microseconds: 15000000 is 15 s forward, which from position 30 gives the
    // seek to 45 expected below.
    call("org.mpris.MediaPlayer2.Player.Seek", "'int64 15000000'");
    // The presses woke the window, and the pump's drain finds them in order.
    EXPECT_GE(wakes.load(), 3);
    std::vector<std::string> actions;
    // The commands may arrive spread over several polls, so each poll appends what it took. The
    // player's state stays unchanged meanwhile, so every command is judged as playing at 30.
    ASSERT_TRUE(ks_test::wait_until([&] {
        for (const auto& command : kestruneplayer::take_waiting(*app->media_keys))
            actions.push_back(describe(media::media_action(app->player, command)));
        return actions.size() >= 3;
    }));
    EXPECT_EQ(actions, (std::vector<std::string>{"pause", NEXT, "seek 45.000000"}));
}

TEST_F(MediaApp, ThePlayingTrackIsShownWithItsLengthPictureAndJumps) {
    // A track with an embedded front cover.
    const fs::path file = dir / "song.mp3";
    const auto made = ks_test::fixture_copy(
        "ffmpeg -nostdin -y -loglevel error -f lavfi -i sine=frequency=440:duration=1 -c:a libmp3lame "
        "-b:a 64k {out}",
        file);
    ASSERT_TRUE(made.has_value()) << made.error();
    // Must equal the bytes the script below embeds. The space after \xE0 also ends the escape;
    // without it the letter a would be read as another hex digit.
    const std::string cover = "\xFF\xD8\xFF\xE0 a front cover";
    // The doubled backslashes reach Python as \xff escapes inside its bytes literal. The script
    // needs the mutagen module; without it the status is not 0 and the test stops here.
    const auto tagged = ks_test::run_command(
        "/usr/bin/python3 -c " +
        ks_test::sh_quote("import sys\nfrom mutagen.id3 import ID3, APIC\nt = ID3(sys.argv[1])\n"
                          "t.add(APIC(encoding=3, mime='image/jpeg', type=3, desc='f', "
                          "data=b'\\xff\\xd8\\xff\\xe0 a front cover'))\nt.save(sys.argv[1])\n") +
        " " + ks_test::sh_quote(file.string()));
    ASSERT_EQ(tagged.status, 0) << tagged.output;
    ks_library::Track track;
    track.id = 9;
    track.path = file;
    track.meta.title = "Night Drive";
    track.meta.artist = "The Examples";
    app->track_map.insert(track);
    // Has to listen before the jump is made, because D-Bus does not keep signals for later
    // subscribers.
    ks_test::SeekedListener seeked(app->media_controls->bus_name());

    const MonoTime t0 = MonoTime{} + 1h;
    // The length differs from the one-second file on purpose for the check: the 215500000
    // microseconds expected below can only come from this report of 215.5 s.
    static_cast<PlayerReport&>(app->player) = player(9, true, 30.0, 215.5);
    app->player.current_track = 9;
    // The cover search for the player's track hands its picture over too.
    keep_cover();
    media::keep_transport_display(ports::media_ports(*app), t0);
    EXPECT_EQ(shown_picture(), cover);
    const std::string shown = metadata();
    EXPECT_NE(shown.find("'xesam:title': <'Night Drive'>"), std::string::npos) << shown;
    EXPECT_NE(shown.find("'xesam:artist': <['The Examples']>"), std::string::npos) << shown;
    EXPECT_NE(shown.find("'mpris:length': <int64 215500000>"), std::string::npos) << shown;

    // Played on for a second: nothing to tell; then a jump to 1:30.
    app->player.position = 31.0;
    // One second later and one second further on, so this is no jump. The next call finds 90.0
    // where about 32.0 was due, and that single jump is the whole list expected from the listener.
    media::keep_transport_display(ports::media_ports(*app), t0 + 1s);
    app->player.position = 90.0;
    media::keep_transport_display(ports::media_ports(*app), t0 + 2s);
    EXPECT_EQ(seeked.seen(1), std::vector<std::int64_t>{90'000'000});

    // The player lets go of the track: nothing is shown.
    static_cast<PlayerReport&>(app->player) = player(std::nullopt, false);
    media::keep_transport_display(ports::media_ports(*app), t0 + 3s);
    // NoTrack is the track id MPRIS reserves for having no current track.
    EXPECT_NE(metadata().find("TrackList/NoTrack"), std::string::npos);
    EXPECT_FALSE(app->media_shown);
}

TEST_F(MediaApp, AFolderPictureFoundBeforeThePlayerReportsTheTrackIsItsThumbnail) {
    // No picture in the file; a cover file beside it.
    const fs::path file = dir / "album" / "song.wav";
    fs::create_directories(file.parent_path());
    // Just enough for the file to exist; nothing in this test plays it, and the picture has to
    // come from the folder.
    ks_test::write_file(file, "RIFF");
    const std::string png = "\x89PNG\r\n\x1A\n the folder's cover";
    ks_test::write_file(file.parent_path() / "Folder.png", png);
    ks_library::Track track;
    track.id = 4;
    track.path = file;
    app->track_map.insert(track);

    // The playlist chose the track; the engine has not started it yet.
    app->player.current_track = 4;
    keep_cover();
    media::keep_transport_display(ports::media_ports(*app), MonoTime{} + 1h);
    // The search has already ended, but the engine reports no track yet, so its picture must not
    // be shown.
    EXPECT_EQ(metadata().find("mpris:artUrl"), std::string::npos);
    static_cast<PlayerReport&>(app->player) = player(4, true, 0.0, 10.0);
    app->player.current_track = 4;
    // keep_cover is not called again, so the picture shown now must have been kept from the search
    // made before the engine's report.
    media::keep_transport_display(ports::media_ports(*app), MonoTime{} + 1h + 1s);
    EXPECT_EQ(shown_picture(), png);
}

TEST(MediaAppNoBus, WithoutASessionBusTheProgramGoesOnWithoutControls) {
    ks_test::TempDir dir;
    // A socket path inside the fresh directory where nothing listens, so connecting fails. The
    // variable must be set before the controls are started.
    const std::string nowhere = "unix:path=" + (dir / "none").string();
    ks_test::EnvVar address("DBUS_SESSION_BUS_ADDRESS", nowhere.c_str());
    App app(ks_core::AppDirs(dir.path()));
    media::start_media_controls(ports::media_ports(app), app.repaint, dir.path());
    EXPECT_FALSE(app.media_controls);
    EXPECT_FALSE(app.media_keys);
    // With a playing track there would be something to show, so both calls a frame makes have to
    // cope with the controls and the key queue being null.
    static_cast<PlayerReport&>(app.player) = player(1, true, 1.0, 2.0);
    media::apply_media_keys(ports::media_ports(app));
    media::keep_transport_display(ports::media_ports(app), MonoTime{} + 1h);
    EXPECT_FALSE(app.media_shown);
}

}  // namespace
