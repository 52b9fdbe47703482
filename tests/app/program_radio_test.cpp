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
#include "radio_server_process.hpp"
#include "stream/radio/radio.hpp"
#include "wait_until.hpp"

namespace {

namespace fs = std::filesystem;
namespace gui = ks_platform::gui;
namespace sr = ks_stream::radio;
using ks_platform::window::Image;
using ks_test::program::Folder;
using ks_test::program::PATIENCE;
using ks_test::program::Running;
using ks_test::program::xdotool;
using namespace std::chrono_literals;

// The centres of the main bar's Radio button, right to left from About:
// the buttons' widths as the program measures them, with its fonts.
float radio_button_x(int width) {
    ks_test::UiFixture fixture;
    kestruneplayer::ui::theme::install_fonts(fixture.ctx(), std::nullopt, false);
    float radio = 0, settings = 0;
    fixture.frame([&](gui::Ui&) {
        settings = kestruneplayer::ui::icon_button_width("Settings");
        radio = kestruneplayer::ui::icon_button_width("Radio");
    });
    return static_cast<float>(width) - kestruneplayer::ui::ICON_BUTTON_WIDTH - 4.0f - settings -
           4.0f - radio / 2.0f;
}

int differing(const Image& a, const Image& b, int x0, int y0, int x1, int y1) {
    if (a.width != b.width || a.height != b.height) return 0;
    int n = 0;
    for (int y = std::max(y0, 0); y < std::min(y1, a.height); ++y)
        for (int x = std::max(x0, 0); x < std::min(x1, a.width); ++x) {
            const std::uint8_t* p = a.pixel(x, y);
            const std::uint8_t* q = b.pixel(x, y);
            n += p[0] != q[0] || p[1] != q[1] || p[2] != q[2];
        }
    return n;
}

// The box of what differs between two pictures in the lower right corner
// above the main bar, where the Radio menu opens (the player's readouts,
// meters and playing row above it move while a track plays).
std::optional<gui::Rect> changed_box(const Image& before, const Image& now, int bottom) {
    if (now.rgba.empty() || now.width != before.width || now.height != before.height)
        return std::nullopt;
    int lx = now.width, ly = bottom, hx = -1, hy = -1;
    for (int y = now.height * 11 / 20; y < std::min(bottom, now.height); ++y)
        for (int x = std::max(0, now.width - 520); x < now.width; ++x) {
            const std::uint8_t* a = before.pixel(x, y);
            const std::uint8_t* b = now.pixel(x, y);
            if (a[0] == b[0] && a[1] == b[1] && a[2] == b[2]) continue;
            lx = std::min(lx, x), ly = std::min(ly, y), hx = std::max(hx, x), hy = std::max(hy, y);
        }
    if (hx < 0) return std::nullopt;
    return gui::Rect{{static_cast<float>(lx), static_cast<float>(ly)},
                     {static_cast<float>(hx + 1), static_cast<float>(hy + 1)}};
}

// One program with its window, as a person at it.
struct Seat {
    Running& run;
    std::string display;  // xdotool reaches this program's X server
    int width = 0;
    int height = 0;
    std::string w;
    Seat(Running& r, std::string d) : run(r), display(std::move(d)), w(std::to_string(r.w)) {
        width = r.first.width;
        height = r.first.height;
    }
    void here() const { ::setenv("DISPLAY", display.c_str(), 1); }
    void move(float x, float y) {
        here();
        EXPECT_EQ(xdotool({"mousemove", "--window", w, std::to_string(static_cast<int>(x)),
                           std::to_string(static_cast<int>(y))}),
                  0);
        std::this_thread::sleep_for(60ms);
    }
    void click(float x, float y) {
        move(x, y);
        here();
        EXPECT_EQ(xdotool({"mousedown", "1"}), 0);
        std::this_thread::sleep_for(120ms);
        EXPECT_EQ(xdotool({"mouseup", "1"}), 0);
        std::this_thread::sleep_for(120ms);
    }
    Image picture() { return run.d.picture(run.w); }
    int bar_top() const { return height - static_cast<int>(kestruneplayer::ui::MAIN_BAR_HEIGHT); }

    // Opens the Radio menu; its box.
    std::optional<gui::Rect> open_menu() {
        here();
        EXPECT_EQ(xdotool({"windowfocus", "--sync", w}), 0);
        move(static_cast<float>(width) / 2, static_cast<float>(height) / 2);
        const Image before = picture();
        click(radio_button_x(width),
              static_cast<float>(height) - kestruneplayer::ui::MAIN_BAR_HEIGHT / 2);
        std::optional<gui::Rect> box;
        ks_test::wait_until(
            [&] {
                box = changed_box(before, picture(), bar_top() - 1);
                return box && box->height() > 60.0f;
            },
            PATIENCE);
        return box;
    }

    // The menu's entries that light up under the pointer: the middles of
    // the bands, top to bottom.
    std::vector<float> entries(const gui::Rect& menu) {
        const float x = menu.min.x + 30.0f;
        move(x, menu.min.y + 2.0f);
        std::this_thread::sleep_for(300ms);
        const Image rest = picture();
        std::vector<float> middles;
        float band_start = -1.0f;  // none yet
        float last_lit = 0.0f;
        for (float y = menu.min.y + 4.0f; y < menu.max.y - 2.0f; y += 4.0f) {
            move(x, y);
            // An entry lights up across the menu's width (the code field's
            // frame only across its own 260 points); a busy machine may take
            // a few frames to show it.
            const auto lit_row = [&](const Image& now) {
                return differing(rest, now, static_cast<int>(menu.min.x + 4), static_cast<int>(y),
                                 static_cast<int>(menu.max.x - 4), static_cast<int>(y) + 1);
            };
            const int needed = static_cast<int>((menu.width() - 8.0f) * 0.85f);
            bool wide = false;
            for (int look = 0; look < 6 && !wide; ++look) {
                wide = lit_row(picture()) > needed;
                if (!wide) std::this_thread::sleep_for(40ms);
            }
            if (wide && band_start < 0) band_start = y;
            if (wide) last_lit = y;
            if (!wide && band_start >= 0) {
                middles.push_back((band_start + last_lit) / 2.0f);
                band_start = -1.0f;
            }
        }
        return middles;
    }
};

void keep(const Image& shot, const char* name) {
    ASSERT_TRUE(ks_platform::window::write_png(shot, ks_test::binary_dir() / name));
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

    auto menu = station.open_menu();
    ASSERT_TRUE(menu) << "no Radio menu above the bar";
    keep(station.picture(), "program_radio_menu.png");
    auto rows = station.entries(*menu);
    ASSERT_GE(rows.size(), 3u)
        << "the menu's entries: Go on the air, Listen by code, Look for stations";
    station.click(menu->min.x + 30.0f, rows[0]);  // Go on the air

    std::string code;
    ASSERT_TRUE(ks_test::wait_until(
        [&] {
            const auto listed =
                sr::list_stations(*kestruneplayer::radio::web_http(), server.address);
            if (!listed || listed->empty() || (*listed)[0].name != "Xvfb FM") return false;
            code = (*listed)[0].code;
            return true;
        },
        PATIENCE))
        << f.log_text();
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
    auto menu2 = ear.open_menu();
    ASSERT_TRUE(menu2);
    auto rows2 = ear.entries(*menu2);
    ASSERT_GE(rows2.size(), 3u);
    // The code field lies between Go on the air and Listen by code, just
    // above the latter.
    ear.click(menu2->min.x + 60.0f, rows2[1] - 24.0f);
    ear.here();
    ASSERT_EQ(xdotool({"type", "--delay", "40", code}), 0);
    std::this_thread::sleep_for(200ms);
    keep(ear.picture(), "program_radio_code_typed.png");
    ASSERT_EQ(xdotool({"key", "Return"}), 0);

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
        PATIENCE));
    std::this_thread::sleep_for(1500ms);
    keep(ear.picture(), "program_radio_listening.png");
    keep(station.picture(), "program_radio_station_with_listener.png");

    // Go off the air: the station leaves the list, the listener hears the end.
    menu = station.open_menu();
    ASSERT_TRUE(menu);
    rows = station.entries(*menu);
    ASSERT_GE(rows.size(), 1u);
    station.click(menu->min.x + 30.0f, rows[0]);  // Go off the air
    EXPECT_TRUE(ks_test::wait_until(
        [&] {
            const auto listed =
                sr::list_stations(*kestruneplayer::radio::web_http(), server.address);
            return listed && listed->empty();
        },
        PATIENCE));
    EXPECT_TRUE(ks_test::wait_until(
        [&] { return g.log_text().find("the stream ended") != std::string::npos; }, PATIENCE))
        << g.log_text();
    EXPECT_TRUE(run2.close());
    EXPECT_TRUE(run.close());
}
