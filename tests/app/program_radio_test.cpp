// The real program on the air and a second one tuning in, each under a
// private X server and driven with xdotool as a person would, through the
// radio server program on loopback: the main bar's Radio menu, Go on the
// air, the station found in the server's public list, the second program's
// Radio menu with the station's code typed in and Listen by code, the
// listener connected and counted by the station, and Go off the air.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <thread>

#include "app/radio/radio_side.hpp"
#include "app/ui/icon_button.hpp"
#include "app/ui/status_bar.hpp"
#include "app/ui/theme/fonts.hpp"
#include "common/fixture_cache.hpp"
#include "common/test_paths.hpp"
#include "common/ui_fixture.hpp"
#include "common/xvfb.hpp"
#include "core/settings/storage/storage.hpp"
#include "platform/window/window.hpp"
#include "program_fixture.hpp"
#include "program_radio_seat.hpp"
#include "radio_server_process.hpp"
#include "stream/radio/radio.hpp"
#include "common/wait_until.hpp"

namespace {

namespace fs = std::filesystem;
namespace gui = ks_platform::gui;
namespace sr = ks_stream::radio;
using ks_platform::window::Image;
using ks_test::program::Folder;
using ks_test::program::PATIENCE;
using ks_test::program::Running;
using ks_test::program::xdotool;
using ks_test::program::keep;
using ks_test::program::Seat;
using namespace std::chrono_literals;

}  // namespace

TEST(ProgramRadio, OnTheAirFromTheRadioMenuAndASecondProgramTunesInByCode) {
    ks_test::RadioServerProcess server;
    ASSERT_FALSE(server.address.empty());
    ks_test::EnvVar loopback{"KS_REMOTE_LOOPBACK", "1"};
    ks_test::EnvVar log{"KS_LOG", "info"};

    // The station's program: a radio server and a name, a sine in the player.
    ks_test::Xvfb x(1600, 1000);
    ASSERT_TRUE(x.ok()) << x.error();
    std::optional<Folder> station_folder;
    station_folder.emplace();
    Folder& f = *station_folder;
    fs::create_directories(f.data());
    const fs::path song = f.dir.path() / "music" / "Sine 440.wav";
    const auto made =
        ks_test::fixture_copy("sox -n -r 48000 -c 2 {out} synth 300 sine 440 vol 0.5", song);
    ASSERT_TRUE(made) << made.error();
    ASSERT_TRUE(ks_test::program::last_run_with(f, {song}));
    ks_core::settings::Settings settings;
    settings.radio.server = server.address;
    settings.radio.name = "Xvfb FM";
    settings.radio.is_public = true;
    ASSERT_TRUE(ks_core::settings::save(settings, f.data() / "settings.toml"));

    Running run(x.display());
    ASSERT_TRUE(run.ok());
    Seat station(run, x.display());
    station.here();
    ASSERT_EQ(xdotool({"windowfocus", "--sync", station.w}), 0);
    ASSERT_EQ(xdotool({"key", "space"}), 0);  // the sine plays

    const std::string code = station.go_on_air(server.address, "Xvfb FM", "program_radio_menu.png");
    ASSERT_FALSE(code.empty()) << "not on the air: " << f.log_text();
    keep(station.picture(), "program_radio_on_air.png");

    // The listening program, in a folder and on an X server of its own.
    ks_test::Xvfb x2(1600, 1000);
    ASSERT_TRUE(x2.ok()) << x2.error();
    std::optional<Folder> listener_folder;
    {
        // Its environment is its own folder's while it starts.
        listener_folder.emplace();
    }
    Folder& g = *listener_folder;
    fs::create_directories(g.data());
    ks_core::settings::Settings theirs;
    theirs.radio.server = server.address;
    ASSERT_TRUE(ks_core::settings::save(theirs, g.data() / "settings.toml"));
    Running run2(x2.display());
    ASSERT_TRUE(run2.ok());
    Seat ear(run2, x2.display());
    ASSERT_TRUE(ear.listen_by_code(code, "program_radio_code_typed.png"));

    EXPECT_TRUE(ks_test::wait_until(
        [&] { return g.log_text().find("listening: connected") != std::string::npos; }, PATIENCE))
        << g.log_text();
    // The station counts its listener (announced every 15 s).
    EXPECT_TRUE(ks_test::wait_until(
        [&] {
            const auto s =
                sr::look_up_station(*kestruneplayer::radio::web_http(), server.address, code);
            return s && *s && (*s)->listeners == 1;
        },
        PATIENCE, ks_test::ASK_SERVER_EVERY))
        << "the station's log:\n" << f.log_text() << "\nthe listener's log:\n" << g.log_text();
    std::this_thread::sleep_for(1500ms);
    keep(ear.picture(), "program_radio_listening.png");
    keep(station.picture(), "program_radio_station_with_listener.png");

    // Go off the air: the station leaves the list, the listener hears the end.
    auto menu = station.open_menu();
    ASSERT_TRUE(menu);
    auto rows = station.entries(*menu);
    ASSERT_GE(rows.size(), 1u);
    station.click(menu->min.x + 30.0f, rows[0]);  // Go off the air
    EXPECT_TRUE(ks_test::wait_until(
        [&] {
            const auto listed =
                sr::list_stations(*kestruneplayer::radio::web_http(), server.address);
            return listed && listed->empty();
        },
        PATIENCE, ks_test::ASK_SERVER_EVERY));
    EXPECT_TRUE(ks_test::wait_until(
        [&] { return g.log_text().find("the stream ended") != std::string::npos; }, PATIENCE))
        << g.log_text();
    EXPECT_TRUE(run2.close());
    EXPECT_TRUE(run.close());
}
