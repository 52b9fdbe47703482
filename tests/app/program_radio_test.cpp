// The real program on the air and a second one tuning in, each under a
// private X server and driven with xdotool as a person would, through the
// radio server program on loopback: the main bar's Radio menu, Go on the
// air, the station found in the server's public list, the second program's
// Radio menu with the station's code typed in and Listen by code, the
// listener connected and counted by the station, the listen link copied to
// the clipboard, and Go off the air.

#include <gtest/gtest.h>
#include <signal.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "app/radio/radio_side.hpp"
#include "app/ui/chip_button.hpp"
#include "app/ui/icon_button.hpp"
#include "app/ui/notices.hpp"
#include "app/ui/playlist/panel.hpp"
#include "app/ui/status_bar.hpp"
#include "app/ui/theme/fonts.hpp"
#include "app/ui/theme/palette.hpp"
#include "common/fixture_cache.hpp"
#include "common/test_env.hpp"
#include "common/test_paths.hpp"
#include "common/ui_fixture.hpp"
#include "common/wait_until.hpp"
#include "common/xvfb.hpp"
#include "core/settings/storage/storage.hpp"
#include "platform/window/window.hpp"
#include "program_fixture.hpp"
#include "program_look.hpp"
#include "program_radio_seat.hpp"
#include "radio_server_process.hpp"
#include "stream/radio/radio.hpp"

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

std::vector<float> menu_entries(Seat& seat, const ks_platform::gui::Rect& menu);
std::optional<ks_platform::gui::Rect> changed_anywhere(const Image& before, const Image& now, int x0, int y0,
                                                       int x1, int y1);

// The station's folder: a five-minute sine in the player (its title the
// file's name), its radio server and the public station "Xvfb FM" in its
// settings.
testing::AssertionResult ready_station(Folder& f, const std::string& server,
                                       const std::string& song_name = "Sine 440") {
    fs::create_directories(f.data());
    const fs::path song = f.dir.path() / "music" / (song_name + ".wav");
    const auto made = ks_test::fixture_copy("sox -n -r 48000 -c 2 {out} synth 300 sine 440 vol 0.5", song);
    if (!made) return testing::AssertionFailure() << made.error();
    if (!ks_test::program::last_run_with(f, {song})) return testing::AssertionFailure() << "no last run written";
    ks_core::settings::Settings settings;
    settings.radio.server = server;
    settings.radio.name = "Xvfb FM";
    settings.radio.is_public = true;
    if (!ks_core::settings::save(settings, f.data() / "settings.toml"))
        return testing::AssertionFailure() << "settings not written";
    return testing::AssertionSuccess();
}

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
    // A title as long as a file name may be.
    std::string long_title = "Sine 440, a title that goes on";
    while (long_title.size() < 200) long_title += " and on";
    ASSERT_TRUE(ready_station(f, server.address, long_title));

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

    // The listener's Radio menu with the public stations looked for: the
    // station's long title is cut to one line, and the menu keeps to its
    // texts' width rather than the window's.
    {
        ear.move(static_cast<float>(ear.width) / 2, static_cast<float>(ear.height) / 2);
        const Image closed = ear.picture();
        const auto listening_menu = ear.open_menu();
        ASSERT_TRUE(listening_menu);
        keep(ear.picture(), "program_radio_listening_menu.png");
        // Go on the air, Listen by code, Stop listening (which touch), Look
        // for stations, Chat.
        const auto entries = menu_entries(ear, *listening_menu);
        ASSERT_GE(entries.size(), 5u);
        const Image unlisted = ear.picture();
        ear.click(listening_menu->min.x + 30.0f, entries[3]);
        // The station in the line between Look for stations and Chat, where
        // "No station listed yet" stood.
        const int x0 = static_cast<int>(listening_menu->min.x) + 4;
        const int x1 = static_cast<int>(listening_menu->max.x) - 4;
        EXPECT_TRUE(ks_test::wait_until(
            [&] {
                return ks_test::program::differing(unlisted, ear.picture(), x0, static_cast<int>(entries[3]) + 9,
                                                   x1, static_cast<int>(entries[4]) - 9) > 40;
            },
            PATIENCE))
            << "the station listed in the menu";
        // The menu's box, looked for across the whole width: a menu as wide
        // as its title would reach far to the left.
        const Image listed = ear.picture();
        const auto grown = changed_anywhere(closed, listed, 0, listed.height / 2, listed.width, ear.bar_top() - 1);
        std::this_thread::sleep_for(500ms);
        keep(ear.picture(), "program_radio_stations_listed.png");
        ASSERT_TRUE(grown);
        EXPECT_LT(grown->width(), 480.0f) << "the menu " << grown->width() << " pixels wide";
        ear.here();
        ASSERT_EQ(xdotool({"key", "Escape"}), 0);
        std::this_thread::sleep_for(300ms);
    }

    // On the air the menu's first entry is Copy listen link: the link goes
    // to the clipboard, where another program reads it.
    auto menu = station.open_menu();
    ASSERT_TRUE(menu);
    // Its first two entries touch: each is told apart by its own band.
    auto rows = menu_entries(station, *menu);
    ASSERT_GE(rows.size(), 2u);
    station.click(menu->min.x + 30.0f, rows[0]);  // Copy listen link
    const std::string link = server.address + "/radio/?c=" + code;
    std::string pasted;
    EXPECT_TRUE(ks_test::wait_until(
        [&] {
            pasted = ks_test::run_command("DISPLAY=" + x.display() + " timeout 10 xclip -o -selection clipboard")
                         .output;
            return pasted == link;
        },
        PATIENCE))
        << "the clipboard holds \"" << pasted << "\" (xclip: scripts/setup.sh)";
    std::this_thread::sleep_for(500ms);
    keep(station.picture(), "program_radio_link_copied.png");
    // The notice saying so stands where the menu opens: it goes before the
    // menu is looked at again.
    const auto pal = ks_test::program::default_palette();
    ASSERT_TRUE(pal);
    const float corner = static_cast<float>(station.height) -
                         (kestruneplayer::ui::MAIN_BAR_HEIGHT + kestruneplayer::ui::playlist::TOOLBAR_BAR_HEIGHT +
                          kestruneplayer::ui::NOTICES_GAP);
    const ks_platform::gui::Rect notice{{static_cast<float>(station.width) - 400.0f, corner - 40.0f},
                                        {static_cast<float>(station.width) - 12.0f, corner}};
    EXPECT_TRUE(ks_test::wait_until(
        [&] { return ks_test::program::exactly(station.picture(), notice, pal->panel_hi) < 10; }, PATIENCE));
    std::this_thread::sleep_for(300ms);

    // Go off the air: the station leaves the list, the listener hears the end.
    menu = station.open_menu();
    ASSERT_TRUE(menu);
    rows = menu_entries(station, *menu);
    ASSERT_GE(rows.size(), 2u);
    station.click(menu->min.x + 30.0f, rows[1]);  // Go off the air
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

namespace {

// The box of what differs between two pictures anywhere in the window.
std::optional<ks_platform::gui::Rect> changed_anywhere(const Image& before, const Image& now,
                                                       int x0, int y0, int x1, int y1) {
    if (now.rgba.empty() || now.width != before.width || now.height != before.height)
        return std::nullopt;
    int lx = x1, ly = y1, hx = -1, hy = -1;
    for (int y = std::max(y0, 0); y < std::min(y1, now.height); ++y)
        for (int x = std::max(x0, 0); x < std::min(x1, now.width); ++x) {
            const std::uint8_t* a = before.pixel(x, y);
            const std::uint8_t* b = now.pixel(x, y);
            if (a[0] == b[0] && a[1] == b[1] && a[2] == b[2]) continue;
            lx = std::min(lx, x), ly = std::min(ly, y), hx = std::max(hx, x), hy = std::max(hy, y);
        }
    if (hx < 0) return std::nullopt;
    return ks_platform::gui::Rect{{static_cast<float>(lx), static_cast<float>(ly)},
                                  {static_cast<float>(hx + 1), static_cast<float>(hy + 1)}};
}

// Pixels within a small distance of `colour` in [x0, x1) × [y0, y1).
int near_colour(const Image& image, int x0, int y0, int x1, int y1, ks_platform::gui::Colour c,
                int tolerance = 24) {
    int n = 0;
    for (int y = std::max(y0, 0); y < std::min(y1, image.height); ++y)
        for (int x = std::max(x0, 0); x < std::min(x1, image.width); ++x) {
            const std::uint8_t* p = image.pixel(x, y);
            n += std::abs(p[0] - c.r) + std::abs(p[1] - c.g) + std::abs(p[2] - c.b) < tolerance;
        }
    return n;
}

// The rows of the window's left 60 pixels, from `top`, that hold a little
// of the accent (the active tab's line under it holds a run of it): where
// the playing row's ▶ is.
std::optional<int> playing_row_y(const Image& shot, int top, int bottom) {
    const auto accent = kestruneplayer::ui::theme::midnight().accent;
    int first = -1, last = -1;
    for (int y = top; y < std::min(bottom, shot.height); ++y)
        if (const int n = near_colour(shot, 0, y, 60, y + 1, accent, 40); n > 0 && n <= 12) {
            if (first < 0) first = y;
            last = y;
        } else if (first >= 0) {
            break;
        }
    if (first < 0) return std::nullopt;
    return (first + last) / 2;
}

// The Stop chip of the now-playing header: the longest run, 80 to 92
// pixels, of the chip's fill on a row of the header's top 60 pixels.
std::optional<ks_platform::gui::Pos2> stop_chip(const Image& shot) {
    const auto pal = kestruneplayer::ui::theme::midnight();
    const auto fill = kestruneplayer::ui::chip_colours(pal, false, true, false, -1).fill;
    for (int y = 20; y < std::min(60, shot.height); ++y) {
        int run = 0;
        for (int x = 0; x <= shot.width; ++x) {
            const bool in = x < shot.width && near_colour(shot, x, y, x + 1, y + 1, fill, 6) > 0;
            if (in) {
                ++run;
                continue;
            }
            if (run >= 80 && run <= 92)
                return ks_platform::gui::Pos2{static_cast<float>(x - run / 2),
                                              static_cast<float>(y)};
            run = 0;
        }
    }
    return std::nullopt;
}

// The entries of a menu whose entries touch: the pointer goes down it 4
// pixels at a time, and each distinct band that lights up under it is one
// entry; their middles, top to bottom.
std::vector<float> menu_entries(Seat& seat, const ks_platform::gui::Rect& menu) {
    const float x = menu.min.x + 30.0f;
    seat.move(x, menu.min.y + 2.0f);
    std::this_thread::sleep_for(300ms);
    const Image rest = seat.picture();
    const int x0 = static_cast<int>(menu.min.x) + 4;
    const int x1 = static_cast<int>(menu.max.x) - 4;
    const int needed = (x1 - x0) * 85 / 100;
    std::vector<std::pair<int, int>> bands;
    for (float y = menu.min.y + 4.0f; y < menu.max.y - 2.0f; y += 4.0f) {
        seat.move(x, y);
        const int at = static_cast<int>(y);
        std::optional<std::pair<int, int>> band;
        for (int look = 0; look < 6 && !band; ++look) {
            const Image now = seat.picture();
            const auto lit = [&](int row) {
                return ks_test::program::differing(rest, now, x0, row, x1, row + 1) > needed;
            };
            if (lit(at)) {
                int top = at, bottom = at;
                while (top > menu.min.y && lit(top - 1)) --top;
                while (bottom + 1 < menu.max.y && lit(bottom + 1)) ++bottom;
                band = std::pair(top, bottom);
            } else {
                std::this_thread::sleep_for(40ms);
            }
        }
        if (band && (bands.empty() || bands.back() != *band)) bands.push_back(*band);
    }
    std::vector<float> middles;
    for (const auto& [top, bottom] : bands) middles.push_back((top + bottom) / 2.0f);
    return middles;
}

// The middle of a menu's third entry: its entries stand one pitch apart
// from the first, the pitch the most common step between the bands that
// light up (an entry's tooltip, drawn under the pointer, shifts its own).
std::optional<float> third_entry(Seat& seat, const ks_platform::gui::Rect& menu) {
    const auto middles = menu_entries(seat, menu);
    if (middles.size() < 3) return std::nullopt;
    std::map<int, int> steps;
    for (std::size_t i = 1; i < middles.size(); ++i) {
        const int step = static_cast<int>(std::lround(middles[i] - middles[i - 1]));
        if (step >= 12) ++steps[step];
    }
    if (steps.empty()) return std::nullopt;
    const auto pitch =
        std::max_element(steps.begin(), steps.end(), [](const auto& a, const auto& b) {
            return a.second < b.second;
        })->first;
    return middles.front() + 2.0f * static_cast<float>(pitch);
}

}  // namespace

TEST(ProgramRadio, ARowSharesItsFileTheListenersHeaderShowsTheStationAndALostStationIsSaid) {
    ks_test::RadioServerProcess server;
    ASSERT_FALSE(server.address.empty());
    ks_test::EnvVar loopback{"KS_REMOTE_LOOPBACK", "1"};
    ks_test::EnvVar log{"KS_LOG", "info"};

    ks_test::Xvfb x(1600, 1000);
    ASSERT_TRUE(x.ok()) << x.error();
    std::optional<Folder> station_folder;
    station_folder.emplace();
    Folder& f = *station_folder;
    ASSERT_TRUE(ready_station(f, server.address));

    std::optional<Running> station_run;
    station_run.emplace(x.display());
    Running& run = *station_run;
    ASSERT_TRUE(run.ok());
    Seat station(run, x.display());
    station.here();
    ASSERT_EQ(xdotool({"windowfocus", "--sync", station.w}), 0);
    ASSERT_EQ(xdotool({"key", "space"}), 0);  // the sine plays

    // The playing row's menu: Play, Cue on the headphones, Share with
    // listeners, ...; the third shares the file.
    std::optional<int> row;
    Image playing;
    ASSERT_TRUE(ks_test::wait_until(
        [&] {
            playing = station.picture();
            // Below the transport (its CUE and CUP are in the accent too).
            row = playing_row_y(playing, station.height * 45 / 100, station.bar_top() - 30);
            return row.has_value();
        },
        PATIENCE))
        << "no playing row";
    const auto row_menu = [&]() -> std::optional<ks_platform::gui::Rect> {
        station.move(300.0f, static_cast<float>(*row));
        const Image before = station.picture();
        station.here();
        EXPECT_EQ(xdotool({"mousedown", "3"}), 0);
        std::this_thread::sleep_for(120ms);
        EXPECT_EQ(xdotool({"mouseup", "3"}), 0);
        // The menu opens at the pointer, down and to the right; the row
        // it belongs to lights up too, so its columns come from below it.
        std::optional<ks_platform::gui::Rect> box;
        ks_test::wait_until(
            [&] {
                box = changed_anywhere(before, station.picture(), 300, *row + 14, station.width,
                                       station.bar_top());
                return box && box->height() > 120.0f;
            },
            PATIENCE);
        if (box) box->min.y = static_cast<float>(*row);
        return box;
    };
    auto menu = row_menu();
    ASSERT_TRUE(menu) << "no row menu";
    keep(station.picture(), "program_radio_row_menu_share.png");
    const auto third = third_entry(station, *menu);
    ASSERT_TRUE(third) << "no entries in the row menu";
    station.click(menu->min.x + 30.0f, *third);
    // Shared, and kept in the settings.
    EXPECT_TRUE(ks_test::wait_until(
        [&] {
            return ks_test::read_file(f.data() / "settings.toml").find("Sine 440.wav") !=
                   std::string::npos;
        },
        PATIENCE))
        << ks_test::read_file(f.data() / "settings.toml");
    // The next menu offers to stop sharing it.
    menu = row_menu();
    ASSERT_TRUE(menu);
    keep(station.picture(), "program_radio_row_menu_stop_sharing.png");
    // A click beside it closes it.
    station.click(static_cast<float>(station.width) - 200.0f, menu->max.y + 60.0f);
    std::this_thread::sleep_for(300ms);

    const std::string code = station.go_on_air(server.address, "Xvfb FM");
    ASSERT_FALSE(code.empty()) << "not on the air: " << f.log_text();

    // The listener.
    ks_test::Xvfb x2(1600, 1000);
    ASSERT_TRUE(x2.ok()) << x2.error();
    Folder g;
    fs::create_directories(g.data());
    ks_core::settings::Settings theirs;
    theirs.radio.server = server.address;
    ASSERT_TRUE(ks_core::settings::save(theirs, g.data() / "settings.toml"));
    Running run2(x2.display());
    ASSERT_TRUE(run2.ok());
    Seat ear(run2, x2.display());
    ASSERT_TRUE(ear.listen_by_code(code));
    EXPECT_TRUE(ks_test::wait_until(
        [&] { return g.log_text().find("listening: connected") != std::string::npos; }, PATIENCE))
        << g.log_text();
    // The header: the wave mark in the accent in its box, the title beside
    // it, and Stop at the right.
    const auto pal = kestruneplayer::ui::theme::midnight();
    Image header;
    std::optional<ks_platform::gui::Pos2> stop;
    EXPECT_TRUE(ks_test::wait_until(
        [&] {
            header = ear.picture();
            stop = stop_chip(header);
            return near_colour(header, 0, 0, 110, 110, pal.accent) > 20 && stop;
        },
        PATIENCE))
        << "see program_radio_listening_header.png";
    // The station's meta: its title over "Radio · {code}".
    std::this_thread::sleep_for(2000ms);
    keep(ear.picture(), "program_radio_listening_header.png");
    ASSERT_TRUE(stop);
    ear.click(stop->x, stop->y);
    EXPECT_TRUE(ks_test::wait_until(
        [&] {
            return g.log_text().find("radio: no longer listening to " + code) != std::string::npos;
        },
        PATIENCE))
        << g.log_text();
    std::this_thread::sleep_for(1000ms);
    keep(ear.picture(), "program_radio_header_after_stop.png");

    // Tuned in again, then the station's program is gone without a word:
    // the listener says the connection was lost and offers to tune in again.
    ASSERT_TRUE(ear.listen_by_code(code));
    const auto connected_twice = [&] {
        const std::string text = g.log_text();
        const auto first = text.find("listening: connected");
        return first != std::string::npos &&
               text.find("listening: connected", first + 1) != std::string::npos;
    };
    ASSERT_TRUE(ks_test::wait_until(connected_twice, PATIENCE)) << g.log_text();
    ::kill(*run.pid, SIGKILL);
    EXPECT_TRUE(ks_test::wait_until(
        [&] {
            return g.log_text().find("listening failed: Lost the connection to the host.") !=
                   std::string::npos;
        },
        PATIENCE))
        << g.log_text();
    std::this_thread::sleep_for(500ms);
    keep(ear.picture(), "program_radio_connection_lost.png");
    const auto lost_menu = ear.open_menu();
    ASSERT_TRUE(lost_menu);
    keep(ear.picture(), "program_radio_tune_in_again.png");
    EXPECT_TRUE(run2.close());
}

TEST(ProgramRadio, AStationWhoseRadioServerIsDownSaysWhatThatMeans) {
    std::string address;
    {
        ks_test::RadioServerProcess gone;
        address = gone.address;
    }
    ASSERT_FALSE(address.empty());
    ks_test::EnvVar loopback{"KS_REMOTE_LOOPBACK", "1"};
    ks_test::EnvVar log{"KS_LOG", "info"};
    ks_test::Xvfb x(1600, 1000);
    ASSERT_TRUE(x.ok()) << x.error();
    Folder f;
    fs::create_directories(f.data());
    ks_core::settings::Settings settings;
    settings.radio.server = address;
    settings.radio.name = "Xvfb FM";
    ASSERT_TRUE(ks_core::settings::save(settings, f.data() / "settings.toml"));
    Running run(x.display());
    ASSERT_TRUE(run.ok());
    Seat station(run, x.display());
    const auto menu = station.open_menu();
    ASSERT_TRUE(menu);
    const auto rows = station.entries(*menu);
    ASSERT_GE(rows.size(), 3u);
    station.click(menu->min.x + 30.0f, rows[0]);  // Go on the air
    EXPECT_TRUE(ks_test::wait_until(
        [&] {
            return f.log_text().find("radio: Couldn't reach the radio server") != std::string::npos;
        },
        PATIENCE))
        << f.log_text();
    std::this_thread::sleep_for(1000ms);
    keep(station.picture(), "program_radio_server_down.png");
    ASSERT_TRUE(station.open_menu());
    keep(station.picture(), "program_radio_server_down_menu.png");
    EXPECT_TRUE(run.close());
}

namespace {

std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace

// A listener with a track of its own: Space while the station plays stops
// the station and plays the track; tuned in again, a double click on the
// track's row stops the station too, and the header is the track's again.
TEST(ProgramRadio, SpaceOrADoubleClickOnARowStopsListeningFirst) {
    ks_test::RadioServerProcess server;
    ASSERT_FALSE(server.address.empty());
    ks_test::EnvVar loopback{"KS_REMOTE_LOOPBACK", "1"};
    ks_test::EnvVar log{"KS_LOG", "info"};

    ks_test::Xvfb x(1600, 1000);
    ASSERT_TRUE(x.ok()) << x.error();
    Folder f;
    ASSERT_TRUE(ready_station(f, server.address));
    Running run(x.display());
    ASSERT_TRUE(run.ok());
    Seat station(run, x.display());
    station.here();
    ASSERT_EQ(xdotool({"windowfocus", "--sync", station.w}), 0);
    ASSERT_EQ(xdotool({"key", "space"}), 0);
    const std::string code = station.go_on_air(server.address, "Xvfb FM");
    ASSERT_FALSE(code.empty()) << "not on the air: " << f.log_text();

    // The listener's own track, loaded paused from its last run.
    ks_test::Xvfb x2(1600, 1000);
    ASSERT_TRUE(x2.ok()) << x2.error();
    Folder g;
    ASSERT_TRUE(ready_station(g, server.address, "Own 220"));
    Running run2(x2.display());
    ASSERT_TRUE(run2.ok());
    Seat ear(run2, x2.display());
    const std::string stopped = "radio: no longer listening to " + code;
    const auto connected = [&](std::size_t times) {
        return ks_test::wait_until(
            [&] { return occurrences(g.log_text(), "listening: connected") >= times; }, PATIENCE);
    };

    ASSERT_TRUE(ear.listen_by_code(code));
    ASSERT_TRUE(connected(1)) << g.log_text();
    EXPECT_TRUE(ks_test::wait_until([&] { return stop_chip(ear.picture()).has_value(); }, PATIENCE))
        << "the header says the station is listened to";
    keep(ear.picture(), "program_radio_listening_before_space.png");
    ear.here();
    ASSERT_EQ(xdotool({"windowfocus", "--sync", ear.w}), 0);
    ASSERT_EQ(xdotool({"key", "space"}), 0);
    EXPECT_TRUE(ks_test::wait_until([&] { return occurrences(g.log_text(), stopped) >= 1; }, PATIENCE))
        << g.log_text();
    // The own track plays now: its row carries the ▶.
    std::optional<int> row;
    ASSERT_TRUE(ks_test::wait_until(
        [&] {
            const Image shot = ear.picture();
            row = playing_row_y(shot, ear.height * 45 / 100, ear.bar_top() - 30);
            return row.has_value() && !stop_chip(shot);
        },
        PATIENCE))
        << "see program_radio_after_space.png";
    keep(ear.picture(), "program_radio_after_space.png");

    // Tuned in again: a double click on the row plays it and stops the station.
    ASSERT_TRUE(ear.listen_by_code(code));
    ASSERT_TRUE(connected(2)) << g.log_text();
    EXPECT_TRUE(ks_test::wait_until([&] { return stop_chip(ear.picture()).has_value(); }, PATIENCE));
    keep(ear.picture(), "program_radio_listening_before_double_click.png");
    ear.move(300.0f, static_cast<float>(*row));
    ear.here();
    ASSERT_EQ(xdotool({"click", "--repeat", "2", "--delay", "80", "1"}), 0);
    EXPECT_TRUE(ks_test::wait_until([&] { return occurrences(g.log_text(), stopped) >= 2; }, PATIENCE))
        << g.log_text();
    EXPECT_TRUE(ks_test::wait_until([&] { return !stop_chip(ear.picture()); }, PATIENCE))
        << "see program_radio_after_double_click.png";
    keep(ear.picture(), "program_radio_after_double_click.png");
    EXPECT_TRUE(run2.close());
    EXPECT_TRUE(run.close());
}
