// A listener without the program: the real program goes on the air from its
// Radio menu under a private X server, with a sound server of the test's
// own whose output is recorded, and headless Chromium opens the station's
// listen link on the radio server program, all in a network namespace with
// nothing but loopback. The web page (tests/listen_page/drive_listen.py
// drives it) hears the station's tone, passes the age check, takes a name
// and says hello, which reaches the station's chat; it writes to the host
// privately, which opens there, shows a picture, which shows there, and
// downloads the file the station shares. The host answers from its chat
// panel and the page shows it; the host puts the page's listener on the air
// from its people list, the page says yes with the browser's fake
// microphone (a 1 kHz tone), the guest's strip shows in the console, the
// station's recording holds the tone and the page hears the station without
// its own voice; TAKE BACK on the strip ends it, the page hears so, and the
// tone leaves the recording. Where the panel's controls lie is worked out by
// drawing the same panel headless.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>
#include <numbers>
#include <string>
#include <thread>

#include "app/ui/status_bar.hpp"
#include "common/fixture_cache.hpp"
#include "common/shell.hpp"
#include "common/test_paths.hpp"
#include "common/wait_until.hpp"
#include "common/xvfb.hpp"
#include "core/settings/storage/secret.hpp"
#include "core/settings/storage/storage.hpp"
#include "formats/chat_history/history.hpp"
#include "common/test_env.hpp"
#include "program_chat_oracle.hpp"
#include "program_look.hpp"
#include "program_radio_seat.hpp"
#include "program_sound.hpp"
#include "radio_server_process.hpp"
#include "stream/browser_rig.hpp"
#include "app/ui/theme/palette.hpp"

namespace {

namespace fs = std::filesystem;
namespace gui = ks_platform::gui;
namespace kc = kestruneplayer::chat;
using ks_platform::window::Image;
using ks_stream::chat::Person;
using ks_test::program::badge_corner;
using ks_test::program::colour_box;
using ks_test::program::Folder;
using ks_test::program::history_text;
using ks_test::program::keep;
using ks_test::program::Oracle;
using ks_test::program::PATIENCE;
using ks_test::program::Running;
using ks_test::program::Seat;
using ks_test::program::solid_picture;
using ks_test::program::xdotool;
using namespace std::chrono_literals;

constexpr double RATE = 48000.0;

// The amplitude of the sine at `hz` in the samples (a Goertzel filter).
double level_at(const std::vector<float>& x, double hz) {
    if (x.empty()) return 0.0;
    const double w = 2.0 * std::numbers::pi * hz / RATE;
    const double c = 2.0 * std::cos(w);
    double s1 = 0.0, s2 = 0.0;
    for (const float v : x) {
        const double s = v + c * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
    return 2.0 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(x.size());
}

// The private texts of a program's chat history, opened as the program
// opens them (they are sealed under the user's key, which the test's
// folder shares with the program).
std::vector<std::string> private_texts(const Folder& f) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& file : fs::directory_iterator(f.data() / "chat", ec)) {
        const auto entries = ks_formats::chat_history::read_history(ks_test::read_file(file.path()));
        if (!entries) continue;
        for (const auto& e : *entries)
            if (e.with)
                if (const auto text = ks_core::settings::secret::open(e.text)) out.push_back(*text);
    }
    return out;
}

}  // namespace

TEST(ProgramListenPage, AListenerWithoutTheProgramListensChatsAndGoesOnTheAir) {
    ks_test::run_in_browser_namespace("ProgramListenPage.DISABLED_Inside", "KS_LISTEN_INSIDE");
}

TEST(ProgramListenPage, DISABLED_Inside) {
    (void)ks_test::browser_namespace_folder("KS_LISTEN_INSIDE");
    ks_test::quiet_alsa();
    ks_test::RadioServerProcess server;
    ASSERT_FALSE(server.address.empty());
    ks_test::EnvVar loopback{"KS_REMOTE_LOOPBACK", "1"};
    ks_test::EnvVar log{"KS_LOG", "info"};

    // The station: a sine in the player, its chat name and age known, the
    // console open, its output recorded.
    // A window tall enough for the console at its height below the
    // playlist's rows, so that its strips are drawn tall.
    ks_test::Xvfb x(1600, 1100);
    ASSERT_TRUE(x.ok()) << x.error();
    ks_test::EnvVar size("KS_DEV_SIZE", "1440x1000");
    Folder f;
    ks_test::program::PrivateSound sound;
    const std::string no_sound = sound.start(f.dir.path());
    ASSERT_TRUE(no_sound.empty()) << no_sound;
    fs::create_directories(f.data());
    const fs::path song = f.dir.path() / "music" / "Sine 440.wav";
    const auto made = ks_test::fixture_copy("sox -n -r 48000 -c 2 {out} synth 600 sine 440 vol 0.3", song);
    ASSERT_TRUE(made) << made.error();
    ASSERT_TRUE(ks_test::program::last_run_with(f, {song}));
    ks_core::settings::Settings settings;
    settings.radio.server = server.address;
    settings.radio.name = "Xvfb FM";
    settings.radio.chat_nick = "Night Owl";
    settings.radio.chat_age = ks_core::settings::ChatAge::Adult;
    settings.inputs.panel = true;
    settings.inputs.panel_height = 480.0f;
    const fs::path shared = f.dir.path() / "Friday mix.txt";
    ks_test::write_file(shared, std::string(30'000, 'k'));
    settings.radio.shared = {shared.string()};
    ASSERT_TRUE(ks_core::settings::save(settings, f.data() / "settings.toml"));
    Running run(x.display());
    ASSERT_TRUE(run.ok()) << f.log_text();
    Seat station(run, x.display());
    // On the air first: the console's meters, which move while the sine
    // plays, lie where the Radio menu opens.
    const std::string code = station.go_on_air(server.address, "Xvfb FM");
    ASSERT_FALSE(code.empty()) << "not on the air: " << f.log_text();
    station.here();
    ASSERT_EQ(xdotool({"windowfocus", "--sync", station.w}), 0);
    ASSERT_EQ(xdotool({"key", "space"}), 0);  // the sine plays
    std::optional<gui::Pos2> badge;
    ASSERT_TRUE(ks_test::wait_until([&] { return (badge = badge_corner(station.picture())).has_value(); }, PATIENCE));
    keep(station.picture(), "program_listen_page_station.png");

    // The listener: the listen link in headless Chromium, its microphone a
    // 1 kHz tone.
    const fs::path tone = f.dir.path() / "tone.wav";
    const auto tone_made = ks_test::fixture_copy("sox -n -r 48000 -c 1 -b 16 {out} synth 60 sine 1000 vol 0.5", tone);
    ASSERT_TRUE(tone_made) << tone_made.error();
    const fs::path picture = f.dir.path() / "picture.png";
    ASSERT_TRUE(ks_platform::window::write_png(solid_picture(320, 200, 255, 0, 255), picture));
    const std::string link = server.address + "/radio/?c=" + code;
    const fs::path driver = ks_test::source_dir() / "listen_page" / "drive_listen.py";
    const fs::path driver_log = f.dir.path() / "driver.log";
    auto driven = std::async(std::launch::async, [&] {
        return ks_test::run_command("timeout 900 python3 " + ks_test::sh_quote(driver.string()) + " " +
                                    ks_test::sh_quote(link) + " " +
                                    ks_test::sh_quote((f.dir.path() / "chromium" / "profile").string()) + " " +
                                    ks_test::sh_quote(tone.string()) + " " + ks_test::sh_quote(picture.string()) + " " +
                                    ks_test::sh_quote(ks_test::binary_dir().string()) + " 2> " +
                                    ks_test::sh_quote(driver_log.string()));
    });
    const auto report = [&] {
        return "the driver:\n" + ks_test::read_file(driver_log) + "\nthe station:\n" + f.log_text();
    };

    // The page's hello reaches the station's chat (its history is written
    // every 5 s).
    ASSERT_TRUE(ks_test::wait_until(
        [&] {
            const std::string h = history_text(f);
            return h.find("hello from the web") != std::string::npos && h.find("Web Ann") != std::string::npos;
        },
        2 * PATIENCE))
        << report();
    // Its private message opens in the station's chat, and its picture
    // shows there.
    EXPECT_TRUE(ks_test::wait_until(
        [&] {
            const auto texts = private_texts(f);
            return std::find(texts.begin(), texts.end(), "a secret for the host") != texts.end();
        },
        PATIENCE))
        << report();
    // (Within 8 a channel: the page sends its pictures as JPEG.)
    const auto shown_picture = [&] {
        const auto box = colour_box(station.picture(), 255, 0, 255, 1 << 20, 8);
        return box && box->width() > 40.0f && box->height() > 20.0f;
    };
    EXPECT_TRUE(ks_test::wait_until(shown_picture, PATIENCE))
        << "the page's picture in the station's chat" << report();
    keep(station.picture(), "program_listen_page_station_heard.png");

    // The host answers from its chat panel.
    Oracle host(station.width, station.height);
    host.app.chat->shown.emplace(false, "http://127.0.0.1/radio/?c=Y", 0, std::vector<kc::ChatEntry>{});
    host.app.settings.radio.chat_age = ks_core::settings::ChatAge::Adult;
    host.app.settings.radio.chat_nick = "Night Owl";
    host.app.settings.inputs.panel = true;
    host.app.settings.inputs.panel_height = 480.0f;
    host.app.settings.radio.shared = {shared.string()};
    host.app.chat->shown->people = {Person{1, "Web Ann", 12, {}, true, false}};
    ASSERT_TRUE(host.place(*badge, static_cast<float>(station.width),
                           static_cast<float>(station.height) - kestruneplayer::ui::MAIN_BAR_HEIGHT));
    const auto field = host.widget("Write to everyone\u2026");
    ASSERT_TRUE(field) << "the oracle's composer";
    station.click(field->rect.center().x, field->rect.center().y);
    station.here();
    ASSERT_EQ(xdotool({"type", "--delay", "40", "welcome to the web"}), 0);
    ASSERT_EQ(xdotool({"key", "Return"}), 0);

    // The host puts the listener on the air from its people list.
    const Image before_guest = station.picture();
    const auto who = host.widget("Show who's here");
    ASSERT_TRUE(who);
    station.click(who->rect.center().x, who->rect.center().y);
    host.app.chat->shown->people_shown = true;
    const auto ann = host.widget("Web Ann");
    ASSERT_TRUE(ann) << "the host's people list";
    std::this_thread::sleep_for(600ms);
    keep(station.picture(), "program_listen_page_people.png");
    // Ann's person menu, opened with a right click in the program and in the
    // oracle that finds its entries.
    const auto open_anns_menu = [&] {
        station.move(ann->rect.center().x, ann->rect.center().y);
        station.here();
        ASSERT_EQ(xdotool({"click", "3"}), 0);
        host.f.pause(host.drawer());
        host.f.move_to(ann->rect.center());
        host.f.frame(host.drawer());
        host.f.press(1);
        host.f.frame(host.drawer());
        host.f.release(1);
        host.f.frame(host.drawer());
    };
    ASSERT_NO_FATAL_FAILURE(open_anns_menu());
    const auto put_on = host.widget("Put on the air (give a voice)\u2026");
    ASSERT_TRUE(put_on) << "the oracle's person menu";
    std::this_thread::sleep_for(400ms);
    station.move(put_on->rect.center().x, put_on->rect.center().y);
    std::this_thread::sleep_for(400ms);
    keep(station.picture(), "program_listen_page_person_menu.png");
    station.click(put_on->rect.center().x, put_on->rect.center().y);

    // The page says yes: its tone is in the station's recording.
    const auto tone_heard = [&] {
        const auto last = sound.recorder.last(0, static_cast<std::size_t>(RATE));
        return last.size() == static_cast<std::size_t>(RATE) ? level_at(last, 1000.0) : 0.0;
    };
    EXPECT_LT(tone_heard(), 0.01) << "the tone before the guest is on the air";
    ASSERT_TRUE(ks_test::wait_until([&] { return tone_heard() > 0.02; }, 2 * PATIENCE)) << report();
    std::this_thread::sleep_for(1s);
    const Image with_guest = station.picture();
    keep(with_guest, "program_listen_page_guest_on_air.png");
    EXPECT_GT(level_at(sound.recorder.last(0, static_cast<std::size_t>(RATE)), 440.0), 0.02)
        << "the station's own sound goes on";
    // The voice holds: two seconds of the recording carry the tone in
    // (nearly) every 10 ms, at the level the microphone sent.
    std::this_thread::sleep_for(2s);
    const auto two = sound.recorder.last(0, static_cast<std::size_t>(2 * RATE));
    std::vector<double> levels;
    for (std::size_t at = 0; at + 480 <= two.size(); at += 480)
        levels.push_back(level_at(std::vector<float>(two.begin() + static_cast<std::ptrdiff_t>(at),
                                                     two.begin() + static_cast<std::ptrdiff_t>(at + 480)),
                                  1000.0));
    ASSERT_EQ(levels.size(), 200u);
    EXPECT_LE(std::count_if(levels.begin(), levels.end(), [](double l) { return l < 0.15; }), 4)
        << "10 ms stretches without the guest's voice, of 200";
    std::sort(levels.begin(), levels.end());
    EXPECT_NEAR(levels[100], 0.5, 0.1) << "the voice's level";

    // The guest's strip in the console: TAKE BACK ends it.
    const auto theme = ks_test::program::default_palette();
    ASSERT_TRUE(theme);
    const std::uint32_t danger =
        (static_cast<std::uint32_t>(theme->danger.r) << 16) | (theme->danger.g << 8) | theme->danger.b;
    // The strip's top band is new (the RADIO card's has the same colour).
    Image new_only = with_guest;
    for (int y = 0; y < new_only.height; ++y)
        for (int x = 0; x < new_only.width; ++x)
            if (ks_test::program::is(before_guest.pixel(x, y), danger))
                std::fill_n(new_only.rgba.data() + (static_cast<std::size_t>(y) * new_only.width + x) * 4, 3, 0);
    const auto strip = ks_test::program::band_of(new_only, danger);
    ASSERT_TRUE(strip) << "the guest's strip";
    // Where TAKE BACK sits follows the strip's height, which follows the
    // room the console has: beside FX 69 to 87 points below the top of a
    // compact strip, where a tall one has its GUEST box's label; in a tall
    // strip 107 to 123 points below, where a compact one has its EQ row (a
    // click there, unheeded, changes nothing: the wait below still holds).
    const float strip_x = static_cast<float>(strip->left + strip->right) / 2.0f;
    station.click(strip_x, static_cast<float>(strip->top) + 78.0f);
    if (!ks_test::wait_until([&] { return tone_heard() < 0.005; }, std::chrono::seconds(5)))
        station.click(strip_x, static_cast<float>(strip->top) + 115.0f);
    ASSERT_TRUE(ks_test::wait_until([&] { return tone_heard() < 0.005; }, PATIENCE)) << report();
    std::this_thread::sleep_for(1s);
    keep(station.picture(), "program_listen_page_taken_back.png");

    // The host removes the page from the station; a second page of the
    // same browser, at the same address, listens on.
    ASSERT_TRUE(ks_test::wait_until(
        [&] { return ks_test::read_file(driver_log).find("second page listening") != std::string::npos; },
        2 * PATIENCE))
        << report();
    host.f.key(ImGuiKey_Escape, true);  // the oracle's menu from before
    host.f.frame(host.drawer());
    host.f.key(ImGuiKey_Escape, false);
    host.f.frame(host.drawer());
    ASSERT_NO_FATAL_FAILURE(open_anns_menu());
    const auto remove = host.widget("Remove from the station");
    ASSERT_TRUE(remove) << "the oracle's person menu";
    std::this_thread::sleep_for(400ms);
    station.move(remove->rect.center().x, remove->rect.center().y);
    std::this_thread::sleep_for(400ms);
    keep(station.picture(), "program_listen_page_remove.png");
    station.click(remove->rect.center().x, remove->rect.center().y);
    EXPECT_TRUE(ks_test::wait_until(
        [&] { return ks_test::read_file(driver_log).find("removed; the second page") != std::string::npos; },
        2 * PATIENCE))
        << report();
    EXPECT_EQ(f.log_text().find("turned away"), std::string::npos) << "the second page was there first";
    std::this_thread::sleep_for(1s);
    keep(station.picture(), "program_listen_page_removed.png");

    // What the page saw.
    ASSERT_EQ(driven.wait_for(2 * PATIENCE), std::future_status::ready) << report();
    const auto out = driven.get();
    const auto seen = nlohmann::json::parse(out.output, nullptr, false);
    ASSERT_TRUE(seen.is_object()) << out.output << report();
    EXPECT_FALSE(seen.contains("error")) << seen.dump();
    EXPECT_EQ(seen.value("opened", false), true) << seen.dump();
    EXPECT_EQ(seen.value("station", ""), "Xvfb FM");
    EXPECT_EQ(seen.value("listening", false), true) << seen.dump();
    EXPECT_NEAR(seen["heard"].value("hz", 0.0), 440.0, 3.0) << seen.dump();
    EXPECT_GT(seen["heard"].value("rms", 0.0), 0.05) << seen.dump();
    EXPECT_EQ(seen.value("age_asked", false), true);
    EXPECT_EQ(seen.value("name_asked", false), true);
    EXPECT_EQ(seen.value("own_message_back", false), true) << seen.dump();
    EXPECT_EQ(seen.value("composer_emptied", false), true);
    // The name typed with a bidirectional control is kept without it; a
    // message with one is an isolate of its own, on the page and in the
    // station's history.
    EXPECT_EQ(seen.value("nick_kept", ""), "Web Ann");
    ASSERT_TRUE(seen["isolated"].is_object()) << seen.dump();
    EXPECT_EQ(seen["isolated"].value("dir", ""), "auto");
    EXPECT_EQ(seen["isolated"].value("text", ""), "\u2068\u202Eeulb si yks eht\u202C\u2069");
    EXPECT_TRUE(ks_test::wait_until(
        [&] { return history_text(f).find("\u2068\u202Eeulb si yks eht\u202C\u2069") != std::string::npos; },
        PATIENCE))
        << history_text(f);
    EXPECT_EQ(seen.value("write_privately", false), true) << seen.dump();
    EXPECT_EQ(seen.value("private_shown", false), true);
    EXPECT_EQ(seen.value("private_placeholder", ""), "Write to Night Owl privately\u2026");
    EXPECT_EQ(seen.value("keys_shown", false), true) << "the three key fingerprints";
    EXPECT_EQ(seen.value("private_kept", false), true);
    EXPECT_EQ(seen.value("picture_shown", false), true) << seen.dump();
    EXPECT_EQ(seen["shares"], nlohmann::json::array({"Friday mix.txt"})) << seen.dump();
    EXPECT_EQ(seen["downloaded"], nlohmann::json({{"length", 30000}, {"ks", 30000}})) << seen.dump();
    EXPECT_EQ(seen.value("save_again", ""), "Friday mix.txt") << seen.dump();
    EXPECT_EQ(seen.value("download_noted", false), true) << seen.dump();
    EXPECT_EQ(seen.value("host_message", false), true) << seen.dump();
    EXPECT_EQ(seen.value("host_name_shown", ""), "Night Owl");
    EXPECT_EQ(seen.value("asked_on_air", false), true) << seen.dump();
    EXPECT_NE(seen.value("asked_text", "").find("Night Owl asks you on the air"), std::string::npos) << seen.dump();
    EXPECT_EQ(seen.value("on_air", false), true) << seen.dump();
    // On the air it hears the station but not its own voice.
    EXPECT_NEAR(seen["heard_on_air"].value("hz", 0.0), 440.0, 3.0) << seen.dump();
    EXPECT_LT(seen["heard_on_air"].value("db1000", 0.0), seen["heard_on_air"].value("db440", 0.0) - 30.0)
        << seen.dump();
    EXPECT_EQ(seen.value("taken_back", false), true) << seen.dump();
    EXPECT_EQ(seen.value("still_listening", false), true) << seen.dump();
    // Removed, the page says so; the second page at its address hears on.
    EXPECT_EQ(seen.value("removed_note", ""), "The host removed you from the station.") << seen.dump();
    EXPECT_EQ(seen.value("removed_status", ""), "The host removed you from the station.") << seen.dump();
    EXPECT_EQ(seen.value("second_listening", false), true) << seen.dump();
    EXPECT_NEAR(seen["second_heard"].value("hz", 0.0), 440.0, 3.0) << seen.dump();
    EXPECT_GT(seen["second_heard"].value("rms", 0.0), 0.05) << seen.dump();
    EXPECT_TRUE(seen["errors"].is_array() && seen["errors"].empty()) << seen.dump();
    EXPECT_TRUE(run.close());
}

