// Titles and names written right to left in the real program under a
// private X server, with the radio server, all in a network namespace with
// nothing but loopback: a playlist of a Hebrew and an Arabic title, the
// Hebrew one current in the player's header, and the station's chat, on
// the air under a Hebrew chat name, where an Arabic message is typed on the
// keyboard and sent. The message reaches the chat's history as typed, and
// once the window settles no glyph of the titles, the name or the message
// (Arabic in its joined forms) is drawn as a box. Then the tag editor:
// the second row's title, Alt+clicked, is typed over in Hebrew (the field
// shows it as typed) and drawn again in reading order once Enter ends the
// edit. The screenshots are kept beside the test binary for a look.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <tuple>

#include "app/app/app.hpp"
#include "app/chat/chat_side.hpp"
#include "app/ui/status_bar.hpp"
#include "common/shell.hpp"
#include "common/fixture_cache.hpp"
#include "common/test_env.hpp"
#include "common/xvfb.hpp"
#include "core/settings/storage/storage.hpp"
#include "program_look.hpp"
#include "program_chat_oracle.hpp"
#include "program_fixture.hpp"
#include "program_radio_seat.hpp"
#include "radio_server_process.hpp"
#include "stream/namespace_rig.hpp"
#include "common/wait_until.hpp"

namespace {

namespace fs = std::filesystem;
using ks_test::program::badge_corner;
using ks_test::program::Folder;
using ks_test::program::last_boxed;
using ks_test::program::history_text;
using ks_test::program::keep;
using ks_test::program::Oracle;
using ks_test::program::PATIENCE;
using ks_test::program::Running;
using ks_test::program::Seat;
using ks_test::program::xdotool;
using namespace std::chrono_literals;

// The first band of `least` to `most` pixel rows in [y0, y1) each holding
// a pixel of [x0, x1) that `wanted` takes: its middle.
template <typename F>
std::optional<int> band_middle(const ks_platform::window::Image& shot, int x0, int x1, int y0, int y1, int least,
                               int most, F&& wanted) {
    std::optional<int> top;
    for (int y = std::max(y0, 0); y < std::min(y1, shot.height); ++y) {
        bool any = false;
        for (int x = std::max(x0, 0); x < std::min(x1, shot.width) && !any; ++x) any = wanted(shot.pixel(x, y));
        if (any && !top) top = y;
        if (!any && top) {
            if (y - *top >= least && y - *top <= most) return (*top + y) / 2;
            top.reset();
        }
    }
    return std::nullopt;
}

}  // namespace

TEST(ProgramRightToLeft, HebrewAndArabicInThePlaylistTheHeaderAndTheChat) {
    ks_test::TempDir dir{"ks-rtl-netns"};
    const auto inside = ks_test::run_inside("ProgramRightToLeft.DISABLED_Inside", dir.path(), "KS_RTL_INSIDE");
    if (!inside.ran) GTEST_SKIP() << inside.skip_reason;
    EXPECT_EQ(inside.status, 0) << inside.output;
    EXPECT_NE(inside.output.find("[  PASSED  ] 1 test"), std::string::npos) << inside.output;
}

TEST(ProgramRightToLeft, DISABLED_Inside) {
    ASSERT_TRUE(ks_test::loopback_up());
    ks_test::RadioServerProcess server;
    ASSERT_FALSE(server.address.empty());
    ks_test::EnvVar loopback{"KS_REMOTE_LOOPBACK", "1"};
    ks_test::EnvVar log{"KS_LOG", "info,kestruneplayer::glyphs=debug"};

    ks_test::Xvfb x(1600, 1000);
    ASSERT_TRUE(x.ok()) << x.error();
    Folder f;
    fs::create_directories(f.data());
    const std::string hebrew = "שלום עולם";
    const std::string arabic = "سلام عليكم";
    const std::string name = "נועה";
    const std::string message = "مرحبا بكم";
    // The titles and artists as the files' tags hold them.
    const fs::path first = f.dir.path() / "music" / "one.flac";
    const fs::path second = f.dir.path() / "music" / "two.flac";
    for (const auto& [song, title, artist] :
         {std::tuple{first, hebrew, std::string("فيروز")}, std::tuple{second, arabic, std::string("עפרה חזה")}}) {
        const auto made = ks_test::fixture_copy("ffmpeg -loglevel error -f lavfi -i sine=frequency=330:duration=60 "
                                                "-metadata title=" + ks_test::sh_quote(title) +
                                                    " -metadata artist=" + ks_test::sh_quote(artist) + " {out}",
                                                song);
        ASSERT_TRUE(made) << made.error();
    }
    const auto seeded = ks_test::program::last_run_with(f, {first, second}, "12.000");
    ASSERT_TRUE(seeded) << seeded.error();
    ks_core::settings::Settings settings;
    settings.radio.server = server.address;
    settings.radio.name = "Xvfb FM";
    settings.radio.chat_nick = name;
    settings.radio.chat_age = ks_core::settings::ChatAge::Adult;
    ASSERT_TRUE(ks_core::settings::save(settings, f.data() / "settings.toml"));

    Running run(x.display());
    ASSERT_TRUE(run.ok());
    Seat station(run, x.display());
    const std::string code = station.go_on_air(server.address, "Xvfb FM");
    ASSERT_FALSE(code.empty()) << "not on the air: " << f.log_text();
    std::optional<ks_platform::gui::Pos2> badge;
    ASSERT_TRUE(ks_test::wait_until([&] { return (badge = badge_corner(station.picture())).has_value(); }, PATIENCE));

    // The station's composer, where the same panel drawn headless puts it.
    Oracle host(station.width, station.height);
    host.app.chat->shown.emplace(false, "http://127.0.0.1/radio/?c=Y", 0,
                                 std::vector<kestruneplayer::chat::ChatEntry>{});
    host.app.settings.radio.chat_age = ks_core::settings::ChatAge::Adult;
    host.app.settings.radio.chat_nick = name;
    ASSERT_TRUE(host.place(*badge, static_cast<float>(station.width),
                           static_cast<float>(station.height) - kestruneplayer::ui::MAIN_BAR_HEIGHT));
    const auto field = host.widget("Write to everyone\u2026");
    ASSERT_TRUE(field) << "the host's composer";
    station.click(field->rect.center().x, field->rect.center().y);
    station.here();
    ASSERT_EQ(xdotool({"type", "--delay", "60", message}), 0);
    std::this_thread::sleep_for(300ms);
    keep(station.picture(), "program_right_to_left_typing.png");
    ASSERT_EQ(xdotool({"key", "Return"}), 0);

    // The history holds the message as typed (written every 5 s).
    EXPECT_TRUE(ks_test::wait_until([&] { return history_text(f).find(message) != std::string::npos; }, PATIENCE))
        << history_text(f) << f.log_text();
    // No glyph drawn as a box once the added glyphs are in.
    station.move(static_cast<float>(station.width) / 2, static_cast<float>(station.height) / 2);
    EXPECT_TRUE(ks_test::wait_until(
        [&] {
            const auto boxed = last_boxed(f.log_text());
            return boxed && *boxed == 0;
        },
        PATIENCE))
        << f.log_text();
    std::this_thread::sleep_for(500ms);
    keep(station.picture(), "program_right_to_left.png");
    EXPECT_EQ(f.log_text().find("font was found"), std::string::npos) << f.log_text();

    // The tag editor: Alt+click on the second row's title, a Hebrew title
    // typed over the Arabic one, Enter. The playing row's ▶ (the accent, in
    // the number column) and the "2" below it find the row.
    const auto shot = station.picture();
    const auto pal = ks_test::program::default_palette().value();
    const auto near = [](const std::uint8_t* p, ks_platform::gui::Colour c, int within) {
        return std::abs(p[0] - c.r) + std::abs(p[1] - c.g) + std::abs(p[2] - c.b) < within;
    };
    // (The tab's accent line above the rows is two pixels high, the CUE
    // button above them thirty.)
    const auto playing = band_middle(shot, 0, 30, shot.height / 3, shot.height, 5, 16,
                                     [&](const std::uint8_t* p) { return near(p, pal.accent, 60); });
    ASSERT_TRUE(playing) << "the playing row's mark";
    const auto second_row = band_middle(shot, 2, 24, *playing + 12, *playing + 60, 4, 16,
                                        [&](const std::uint8_t* p) { return !near(p, pal.bg, 90); });
    ASSERT_TRUE(second_row) << "the second row's number";
    const std::string retitled = "שיר חדש";
    station.move(100.0f, static_cast<float>(*second_row));
    station.here();
    ASSERT_EQ(xdotool({"keydown", "alt"}), 0);
    station.click(100.0f, static_cast<float>(*second_row));
    ASSERT_EQ(xdotool({"keyup", "alt"}), 0);
    std::this_thread::sleep_for(400ms);
    ASSERT_EQ(xdotool({"key", "ctrl+a"}), 0);
    ASSERT_EQ(xdotool({"type", "--delay", "60", retitled}), 0);
    std::this_thread::sleep_for(300ms);
    const auto typed_shot = station.picture();
    keep(typed_shot, "program_right_to_left_tag_typed.png");
    ASSERT_EQ(xdotool({"key", "Return"}), 0);
    // The edit ends: the row's title is drawn again, in reading order (the
    // typed field showed it as typed).
    const auto& typed = typed_shot;
    const int row = *second_row;
    EXPECT_TRUE(ks_test::wait_until(
        [&] {
            const auto now = station.picture();
            if (now.width != typed.width || now.height != typed.height) return false;
            int changed = 0;
            for (int y = row - 8; y < row + 8; ++y)
                for (int x = 60; x < 230; ++x)
                    changed += !near(now.pixel(x, y), {typed.pixel(x, y)[0], typed.pixel(x, y)[1], typed.pixel(x, y)[2], 255}, 60);
            return changed > 40;
        },
        PATIENCE))
        << f.log_text();
    std::this_thread::sleep_for(500ms);
    keep(station.picture(), "program_right_to_left_tag_edited.png");
    EXPECT_TRUE(run.close());
}
