// The real program under a private X server, driven with xdotool as a
// person would: the last run's track (a 120 BPM beat) comes back paused, the
// program analyses it and draws its waveform with the beat grid; Space plays
// it, a drag along the overview seeks where it ends, and a click on the loop
// strip's "4" makes the engine loop four beats, which the media controls on
// the session bus show as the jumps back to the loop's start. The
// screenshot of the playing loop is kept beside the test binary for a look.

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "app/ui/frame/frame.hpp"
#include "app/ui/notices.hpp"
#include "app/ui/playlist/panel.hpp"
#include "app/ui/player/view_layout.hpp"
#include "app/ui/status_bar.hpp"
#include "app/ui/theme/palette.hpp"
#include "common/dbus_session.hpp"
#include "core/settings/settings.hpp"
#include "common/fixture_cache.hpp"
#include "common/mpris_listener.hpp"
#include "common/test_paths.hpp"
#include "common/xvfb.hpp"
#include "library/db/db.hpp"
#include "platform/dbus/status_notifier.hpp"
#include "platform/process/spawn.hpp"
#include "platform/window/window.hpp"
#include "program_fixture.hpp"
#include "program_look.hpp"
#include "program_still.hpp"
#include "common/wait_until.hpp"

namespace {

namespace fs = std::filesystem;
namespace gui = ks_platform::gui;
namespace layout = kestruneplayer::ui::player_layout;
using ks_platform::window::Image;
using ks_test::program::Folder;
using ks_test::program::PATIENCE;
using ks_test::program::exactly;
using ks_test::program::inked;
using ks_test::program::xdotool;

std::string str(float v) { return std::to_string(static_cast<int>(std::lround(v))); }

TEST(ProgramPlayer, PlaysSeeksByTheOverviewAndLoopsFourBeatsFromTheLoopStrip) {
    ks_test::Xvfb x(1600, 1000);
    ASSERT_TRUE(x.ok()) << x.error();
    Folder f;
    ks_test::DbusSession bus;
    ASSERT_TRUE(bus.running());
    fs::create_directories(f.data());

    // A minute of kicks at 120 BPM.
    const fs::path song = f.dir.path() / "music" / "Beat.wav";
    const auto made = ks_test::fixture_copy(
        "sox -n -r 44100 -c 2 {out} synth 0.5 sine 90:45 fade q 0.002 0.5 0.45 vol 0.8 repeat 119",
        song);
    ASSERT_TRUE(made) << made.error();
    const auto seeded = ks_test::program::last_run_with(f, {song}, "0.000");
    ASSERT_TRUE(seeded) << seeded.error();
    const std::int64_t track_id = seeded->at(0);

    ks_test::program::Running run(x.display());
    ASSERT_TRUE(run.ok());
    const std::string name = "org.mpris.MediaPlayer2.kestruneplayer";
    ASSERT_TRUE(ks_test::wait_until(
        [&] { return ks_platform::dbus::name_has_owner(name, PATIENCE) == true; }, PATIENCE));
    ks_test::SeekedListener seeked(name);

    // Where the view lies in the window: the player panel at the top with
    // its margins of 10, as the frame lays it out.
    const auto facts = run.d.facts(run.w);
    ASSERT_TRUE(facts);
    const layout::ViewLayout l = ks_test::program::player_view_in(facts->width, facts->height);
    ASSERT_TRUE(l.waveform);
    const gui::Rect strip = *l.waveform;
    const gui::Rect overview = *l.overview;

    const auto theme = ks_test::program::default_palette();
    ASSERT_TRUE(theme);
    const auto& pal = *theme;

    // The analysis gives the track its waveform: the strip right of the
    // playhead fills (above the zero line, away from the placeholder text).
    const gui::Rect ahead{{strip.center().x + 60.0f, strip.min.y + 12.0f},
                          {strip.max.x - 60.0f, strip.center().y - 20.0f}};
    Image shot;
    const bool drawn = ks_test::wait_until(
        [&] {
            shot = run.d.picture(run.w);
            return !shot.rgba.empty() &&
                   static_cast<float>(inked(shot, ahead, pal.bg)) > ahead.width() * 4.0f;
        },
        PATIENCE);
    if (!drawn)
        (void)ks_platform::window::write_png(shot, ks_test::binary_dir() / "program_player_waiting.png");
    ASSERT_TRUE(drawn) << "no waveform drawn; see program_player_waiting.png";

    // Space plays.
    const std::string window = std::to_string(run.w);
    ASSERT_EQ(xdotool({"windowfocus", "--sync", window}), 0);
    ASSERT_EQ(xdotool({"key", "space"}), 0);
    const auto status = [&] {
        return ks_test::run_command("gdbus call --session --dest " + name +
                                    " --object-path /org/mpris/MediaPlayer2 --method "
                                    "org.freedesktop.DBus.Properties.Get "
                                    "org.mpris.MediaPlayer2.Player PlaybackStatus")
            .output;
    };
    ASSERT_TRUE(ks_test::wait_until([&] { return status() == "(<'Playing'>,)\n"; }, PATIENCE))
        << status();

    // A drag along the overview from a tenth to three quarters of the track.
    const float oy = overview.center().y;
    ASSERT_EQ(xdotool({"mousemove", "--window", window, str(overview.min.x + 0.1f * overview.width()),
                       str(oy), "mousedown", "1", "sleep", "0.3", "mousemove", "--window", window,
                       str(overview.min.x + 0.4f * overview.width()), str(oy), "sleep", "0.3",
                       "mousemove", "--window", window,
                       str(overview.min.x + 0.75f * overview.width()), str(oy), "sleep", "0.3",
                       "mouseup", "1"}),
              0);
    // The media controls tell the jump to where the drag ended.
    std::vector<std::int64_t> jumps;
    const auto near = [](std::int64_t micros, double seconds, double within) {
        return std::abs(static_cast<double>(micros) / 1e6 - seconds) < within;
    };
    ASSERT_TRUE(ks_test::wait_until(
        [&] {
            jumps = seeked.seen(0);
            return std::ranges::any_of(jumps, [&](std::int64_t j) { return near(j, 45.0, 0.5); });
        },
        PATIENCE));
    const std::size_t before_loop = jumps.size();

    // The loop strip's "4" (the sixth beat button) in the transport band's
    // one row.
    const float x0 = 10.0f;
    const float x1 = static_cast<float>(facts->width) - 10.0f;
    const float xf = (x1 - 432.0f - 20.0f) - 172.0f;
    const float strip_left = std::round((x0 + 156.0f + xf) / 2.0f) - 285.0f;
    ASSERT_EQ(l.transport.height(), 64.0f);
    const float bx = strip_left + 38.0f + 36.0f * 5.0f + 17.0f;
    const float by = l.transport.min.y + 16.0f;
    ASSERT_EQ(xdotool({"mousemove", "--window", window, str(bx), str(by), "sleep", "0.3",
                       "mousedown", "1", "sleep", "0.3", "mouseup", "1"}),
              0);

    // The engine loops: every two seconds the position jumps back to the
    // loop's start, near where the seek went. Each jump is told at the first
    // frame after it, somewhat past the start on a busy machine, but every
    // one of them within the loop's two seconds.
    ASSERT_TRUE(ks_test::wait_until(
        [&] {
            jumps = seeked.seen(0);
            return jumps.size() >= before_loop + 4;
        },
        PATIENCE));
    const std::vector<std::int64_t> wraps(jumps.begin() + static_cast<std::ptrdiff_t>(before_loop) + 1,
                                          jumps.end());
    const auto [low, high] = std::ranges::minmax(wraps);
    EXPECT_LT(static_cast<double>(high - low) / 1e6, 2.0);
    const double start = static_cast<double>(low) / 1e6;
    EXPECT_GT(start, 44.0);
    EXPECT_LT(start, 49.0);

    // The strip shows the loop: its fill, edges and the length pill in the
    // accent colour.
    ASSERT_TRUE(ks_test::wait_until(
        [&] {
            shot = run.d.picture(run.w);
            return !shot.rgba.empty() && exactly(shot, strip, pal.accent) > 300;
        },
        PATIENCE));
    ASSERT_TRUE(ks_platform::window::write_png(shot, ks_test::binary_dir() / "program_player.png"));

    EXPECT_TRUE(run.close());
    EXPECT_EQ(f.log_text().find("ERROR"), std::string::npos) << f.log_text();

    // The analysis found the beat: 120 BPM.
    auto opened = ks_library::db::Library::open(f.data() / "library.db");
    ASSERT_TRUE(opened);
    const auto tracks = opened->library.tracks_by_ids(std::span(&track_id, 1));
    ASSERT_TRUE(tracks);
    ASSERT_EQ(tracks->size(), 1u);
    ASSERT_TRUE(tracks->front().analysis && tracks->front().analysis->grid);
    EXPECT_NEAR(tracks->front().analysis->grid->second, 0.5, 0.01);
}

// The notices standing in the window's bottom right corner: the runs of
// rows, going up from the corner the stack sits in, that hold the notices'
// fill; the gap and the frames between two notices part them.
int notices_in(const Image& shot, const kestruneplayer::ui::theme::Palette& pal) {
    const float corner = static_cast<float>(shot.height) -
                         (kestruneplayer::ui::MAIN_BAR_HEIGHT + kestruneplayer::ui::playlist::TOOLBAR_BAR_HEIGHT +
                          kestruneplayer::ui::NOTICES_GAP);
    int runs = 0;
    bool in_one = false;
    for (float y = corner - 1.0f; y > corner - 240.0f; y -= 1.0f) {
        const gui::Rect row{{static_cast<float>(shot.width) - 250.0f, y},
                            {static_cast<float>(shot.width) - 12.0f, y + 1.0f}};
        const bool filled = exactly(shot, row, pal.panel_hi) >= 10;
        if (filled && !in_one) ++runs;
        in_one = filled;
    }
    return runs;
}

// A beat loop's digit key pressed again and again with no track loaded:
// one notice says so, however often it is pressed.
TEST(ProgramPlayer, ABeatLoopKeyWithNoTrackSaysSoInOneNotice) {
    ks_test::Xvfb x(1600, 1000);
    ASSERT_TRUE(x.ok()) << x.error();
    Folder f;
    ks_test::program::Running run(x.display());
    ASSERT_TRUE(run.ok());
    const auto theme = ks_test::program::default_palette();
    ASSERT_TRUE(theme);
    ASSERT_EQ(notices_in(run.first, *theme), 0);
    const std::string window = std::to_string(run.w);
    ASSERT_EQ(xdotool({"windowfocus", "--sync", window}), 0);
    Image shot;
    for (int press = 0; press < 4; ++press) {
        ASSERT_EQ(xdotool({"key", "4"}), 0);
        // Each press drawn before the next.
        EXPECT_TRUE(ks_test::wait_until(
            [&] {
                shot = run.d.picture(run.w);
                return notices_in(shot, *theme) >= 1;
            },
            PATIENCE));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    shot = ks_test::program::still_picture(run);
    (void)ks_platform::window::write_png(shot, ks_test::binary_dir() / "program_player_no_track.png");
    EXPECT_EQ(notices_in(shot, *theme), 1) << "see program_player_no_track.png";
    EXPECT_TRUE(run.close());
}

}  // namespace
