// The media controls on a private session bus: what desktops call becomes
// the program's commands, and what the program shows is what they read back
// (with gdbus, a client of its own).

#include "control/media/media_controls.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "common/dbus_session.hpp"
#include "common/mpris_listener.hpp"
#include "common/shell.hpp"
#include "common/test_env.hpp"

namespace {

using ks_control::media::MediaCommand;
using ks_control::media::MediaControls;
using ks_control::media::PlaybackStatus;
using Kind = MediaCommand::Kind;
using namespace std::chrono_literals;

constexpr std::chrono::milliseconds PATIENCE{30000};
constexpr const char* PLAYER = "org.mpris.MediaPlayer2.Player";

// A plain literal reaches this as a string_view that ends at its first zero byte, so callers pass
// texts without one.
std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

// The test sets state on controls_ directly and plays the desktop through gdbus. Members are
// destroyed in reverse order, so controls_ goes before the counter its callback raises, the
// receiver, the picture folder and the bus.
class MediaBus : public ::testing::Test {
  protected:
    // A failed ASSERT here keeps the test body from running, so the bodies use controls_ and
    // commands_ without checking them.
    void SetUp() override {
        ASSERT_TRUE(bus_.running());
        auto [sender, receiver] = ks_core::make_channel<MediaCommand>();
        commands_.emplace(std::move(receiver));
        ks_control::media::MediaOptions options;
        options.picture_folder = pictures_.path();
        // The sender moves into the controls and the fixture keeps the receiving end. The callback
        // captures `this`, so the controls must not outlive the fixture.
        auto made = MediaControls::create(std::move(sender), [this] { ++wakes_; }, options);
        ASSERT_TRUE(made.has_value()) << made.error().display();
        controls_ = std::move(*made);
    }

    // gdbus's answer to a call of `method` with `args` on the player.
    std::string call(const std::string& method, const std::string& args = "") {
        // The command is one line of text, so an argument with a space, such as 'int64 5000000',
        // brings its own quotes; the type word makes gdbus send a 64-bit integer.
        const auto result = ks_test::run_command(
            "gdbus call --session --dest " + controls_->bus_name() +
            " --object-path /org/mpris/MediaPlayer2 --method " + method + " " + args);
        EXPECT_EQ(result.status, 0) << result.output;
        return result.output;
    }
    std::string property(const std::string& name) {
        return call("org.freedesktop.DBus.Properties.Get", std::string(PLAYER) + " " + name);
    }
    // Empty when the wait runs out or the channel closes; compared with an expected command, that
    // fails the check.
    std::optional<MediaCommand> next_command() {
        std::optional<MediaCommand> command;
        if (commands_->recv_for(command, PATIENCE) != ks_core::RecvStatus::Message) return std::nullopt;
        return command;
    }

    ks_test::DbusSession bus_;
    ks_test::TempDir pictures_{"ks-pictures"};
    std::optional<ks_core::Receiver<MediaCommand>> commands_;
    std::atomic<int> wakes_{0};
    std::shared_ptr<MediaControls> controls_;
};

// Track 7 at 10 s of 200 s is the ground for the rows: SetPosition must name that track and stay
// within its length to become a command. PlayPause depends on the status; the other methods are
// tried without setting one.
TEST_F(MediaBus, CallsFromTheDesktopBecomeCommands) {
    controls_->set_display(7, "Song", "Artist", "Album");
    controls_->set_timeline(10s, 200s, false);
    struct Case {
        std::optional<PlaybackStatus> status;  // set before the call
        std::string method;
        std::string args;
        MediaCommand expected;
    };
    // Rows run in order on the same controls, so a row without a status keeps the last one set:
    // from the fourth on it is Paused. D-Bus times are microseconds: 5000000 is 5s and -2500000 is
    // -2500ms, while 201000000 is 201 s, one second past the end.
    const Case cases[] = {
        {PlaybackStatus::Stopped, "PlayPause", "", {Kind::Play}},
        {PlaybackStatus::Playing, "PlayPause", "", {Kind::Pause}},
        {PlaybackStatus::Paused, "PlayPause", "", {Kind::Play}},
        {std::nullopt, "Play", "", {Kind::Play}},
        {std::nullopt, "Pause", "", {Kind::Pause}},
        {std::nullopt, "Stop", "", {Kind::Stop}},
        {std::nullopt, "Next", "", {Kind::Next}},
        {std::nullopt, "Previous", "", {Kind::Previous}},
        {std::nullopt, "Seek", "'int64 5000000'", {Kind::Seek, 5s}},
        {std::nullopt, "Seek", "'int64 -2500000'", {Kind::Seek, -2500ms}},
        {std::nullopt, "SetPosition", "/org/kestruneplayer/track/7 'int64 42000000'",
         {Kind::SetPosition, 42s}},
        // Another track, a place before the start or past the end: ignored,
        // so the next command through is the Next that follows.
        {std::nullopt, "SetPosition", "/org/kestruneplayer/track/8 'int64 1000000'", {Kind::Next}},
        {std::nullopt, "SetPosition", "/org/kestruneplayer/track/7 'int64 -1'", {Kind::Next}},
        {std::nullopt, "SetPosition", "/org/kestruneplayer/track/7 'int64 201000000'", {Kind::Next}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.args);
        if (c.status) controls_->set_status(*c.status);
        const int wakes_before = wakes_.load();
        call(std::string(PLAYER) + "." + c.method, c.args);
        // An ignored call leaves nothing to wait for, so a Next is sent behind it. Had the
        // SetPosition come through, it would be first in the channel and the comparison below
        // would fail.
        if (c.method == "SetPosition" && c.expected.kind == Kind::Next) call(std::string(PLAYER) + ".Next");
        EXPECT_EQ(next_command(), c.expected);
        EXPECT_GT(wakes_.load(), wakes_before);
        // One call gives one command: a second one left here would also spoil the next row.
        std::optional<MediaCommand> extra;
        EXPECT_EQ(commands_->try_recv(extra), ks_core::RecvStatus::Empty);
    }
}

// The checks look for pieces of gdbus's printed text, so its quotes, brackets and type words are
// part of what is compared.
TEST_F(MediaBus, MetadataShowsTheTrackItsLengthAndPicture) {
    EXPECT_NE(property("Metadata").find("/org/mpris/MediaPlayer2/TrackList/NoTrack"), std::string::npos);
    EXPECT_NE(property("PlaybackStatus").find("'Stopped'"), std::string::npos);

    controls_->set_display(12, "Night Drive", "The Examples", "Roads");
    controls_->set_status(PlaybackStatus::Playing);
    controls_->set_timeline(3s, 215.5s, false);
    // The first bytes mark a JPEG, which is where the .jpg below comes from; the rest need not
    // decode.
    const auto jpeg = bytes_of("\xFF\xD8\xFF\xE0 not much of a picture");
    ASSERT_TRUE(controls_->set_thumbnail(12, jpeg).has_value());

    const std::string metadata = property("Metadata");
    EXPECT_NE(metadata.find("'xesam:title': <'Night Drive'>"), std::string::npos) << metadata;
    EXPECT_NE(metadata.find("'xesam:artist': <['The Examples']>"), std::string::npos) << metadata;
    EXPECT_NE(metadata.find("'xesam:album': <'Roads'>"), std::string::npos) << metadata;
    // Lengths go out in whole microseconds: 215.5 s times 1,000,000 is 215500000.
    EXPECT_NE(metadata.find("'mpris:length': <int64 215500000>"), std::string::npos) << metadata;
    EXPECT_NE(metadata.find("'mpris:trackid': <objectpath '/org/kestruneplayer/track/12'>"),
              std::string::npos)
        << metadata;
    const auto art_at = metadata.find("'mpris:artUrl': <'file://");
    ASSERT_NE(art_at, std::string::npos) << metadata;
    const auto path_at = art_at + std::string_view("'mpris:artUrl': <'file://").size();
    const std::filesystem::path art = metadata.substr(path_at, metadata.find('\'', path_at) - path_at);
    EXPECT_EQ(art.parent_path(), pictures_.path());
    EXPECT_EQ(art.extension(), ".jpg");
    EXPECT_EQ(ks_test::read_file(art), std::string(jpeg.begin(), jpeg.end()));
    EXPECT_NE(property("PlaybackStatus").find("'Playing'"), std::string::npos);

    // A new track shows no picture until its own arrives; a late picture of
    // the track before is not shown with it, and the old file goes.
    controls_->set_display(13, "Second", "", "");
    ASSERT_TRUE(controls_->set_thumbnail(12, bytes_of("\x89PNG\r\n\x1A\n late")).has_value());
    const std::string second = property("Metadata");
    EXPECT_NE(second.find("'xesam:title': <'Second'>"), std::string::npos) << second;
    EXPECT_EQ(second.find("xesam:artist"), std::string::npos) << second;
    EXPECT_EQ(second.find("mpris:artUrl"), std::string::npos) << second;
    EXPECT_FALSE(std::filesystem::exists(art));

    controls_->clear_display();
    EXPECT_NE(property("Metadata").find("/org/mpris/MediaPlayer2/TrackList/NoTrack"), std::string::npos);
    // The pictures go with the controls.
    controls_.reset();
    // is_empty() throws if the folder is gone, so this also needs the folder itself to be left in
    // place.
    EXPECT_TRUE(std::filesystem::is_empty(pictures_.path()));
}

TEST_F(MediaBus, APictureFoundBeforeItsTrackIsShownWaitsForIt) {
    // The cover search can answer before the player reports the track.
    const auto png = bytes_of("\x89PNG\r\n\x1A\n early");
    ASSERT_TRUE(controls_->set_thumbnail(21, png).has_value());
    // Showing track 20 in between must neither use the picture of 21 nor drop it.
    controls_->set_display(20, "Other", "", "");
    EXPECT_EQ(property("Metadata").find("mpris:artUrl"), std::string::npos);
    controls_->set_display(21, "Early", "", "");
    const std::string shown = property("Metadata");
    const auto at = shown.find("'mpris:artUrl': <'file://");
    ASSERT_NE(at, std::string::npos) << shown;
    const auto path_at = at + std::string_view("'mpris:artUrl': <'file://").size();
    EXPECT_EQ(ks_test::read_file(shown.substr(path_at, shown.find('\'', path_at) - path_at)),
              std::string(png.begin(), png.end()));
    // Stopped and shown again: the same picture, with no new search.
    controls_->clear_display();
    controls_->set_display(21, "Early", "", "");
    EXPECT_NE(property("Metadata").find("mpris:artUrl"), std::string::npos);
}

TEST_F(MediaBus, AJumpIsToldWithSeekedAndThePositionReadsBack) {
    ks_test::SeekedListener listener(controls_->bus_name());
    controls_->set_display(3, "Song", "", "");
    controls_->set_status(PlaybackStatus::Paused);
    // A new track's first timeline is never a seek, whatever the caller saw.
    controls_->set_timeline(0s, 180s, true);
    controls_->set_timeline(5s, 180s, false);  // played on: no signal
    controls_->set_timeline(61.5s, 180s, true);
    controls_->set_timeline(400s, 180s, true);  // clamped to the end
    // The exact list also covers the silent calls: a signal from the first two timelines would
    // stand ahead of 61'500'000. The 400 s jump arrives as the track's 180 s.
    EXPECT_EQ(listener.seen(2), (std::vector<std::int64_t>{61'500'000, 180'000'000}));
    EXPECT_NE(property("Position").find("<int64 180000000>"), std::string::npos);
}

TEST(MediaControlsBus, ASecondPlayerOnTheBusTakesANameOfItsOwn) {
    ks_test::DbusSession bus;
    ASSERT_TRUE(bus.running());
    auto first = MediaControls::create({}, {}, {});
    // Both live in this process at once: the first holds the plain name, so the second adds
    // .instance and the process id.
    auto second = MediaControls::create({}, {}, {});
    ASSERT_TRUE(first.has_value() && second.has_value());
    EXPECT_EQ((*first)->bus_name(), "org.mpris.MediaPlayer2.kestruneplayer");
    EXPECT_EQ((*second)->bus_name(),
              "org.mpris.MediaPlayer2.kestruneplayer.instance" + std::to_string(::getpid()));
    // Without a folder for pictures a thumbnail is refused, not written
    // somewhere else.
    EXPECT_FALSE((*first)->set_thumbnail(1, bytes_of("\xFF\xD8\xFF")).has_value());
}

TEST(MediaControlsBus, NoSessionBusIsAnError) {
    ks_test::TempDir dir;
    const std::string nowhere = "unix:path=" + (dir / "none").string();
    ks_test::EnvVar address("DBUS_SESSION_BUS_ADDRESS", nowhere.c_str());
    const auto made = MediaControls::create({}, {}, {});
    ASSERT_FALSE(made.has_value());
    EXPECT_FALSE(made.error().display().empty());
}

TEST(MediaControls, PictureKindsAreToldByTheirFirstBytes) {
    using ks_control::media::picture_extension;
    using namespace std::string_view_literals;
    // The sv suffix keeps the zero bytes inside a literal; read as a C string, the RIFF rows would
    // end after four bytes. Those two rows show that RIFF alone does not settle the kind: WEBP at
    // offset 8 gives webp, WAVE gives img. Two bytes of the JPEG mark are too few and give img
    // too.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"\xFF\xD8\xFF\xE1"sv, "jpg"sv},     {"\x89PNG\r\n\x1A\nxx"sv, "png"sv}, {"GIF89a"sv, "gif"sv},
        {"RIFF\0\0\0\0WEBPVP8"sv, "webp"sv}, {"BM\0\0"sv, "bmp"sv},             {""sv, "img"sv},
        {"\xFF\xD8"sv, "img"sv},             {"RIFF\0\0\0\0WAVE"sv, "img"sv},
    };
    for (const auto& [bytes, ext] : cases) {
        const std::vector<std::uint8_t> b(bytes.begin(), bytes.end());
        EXPECT_EQ(picture_extension(b), ext) << bytes;
    }
}

}  // namespace
