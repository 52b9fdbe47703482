// The real programs' chat, each under a private X server and driven with
// xdotool as a person would, through the radio server program, all in a
// network namespace with nothing but loopback:
// one program goes on the air from its Radio menu, a second tunes in by the
// station's code; the listener's chat panel asks for the age, takes a date
// of birth picked from its three drop-downs, then a name, and the listener
// says hello, which reaches the station's chat (its history on disk holds
// it). The listener then downloads the file the station shares into a
// Downloads folder of its own; the host opens a private conversation with
// the listener from its people list, writes and pastes a picture that xclip
// put on its clipboard as image/png; the listener opens the conversation's
// tab, where the picture shows, and enlarges it. Where the panel's controls
// lie is worked out by drawing the same panel headless with the program's
// fonts, put where the real panel's "Chat" badge shows.

#include <gtest/gtest.h>
#include <imgui.h>

#include <filesystem>
#include <string>
#include <thread>

#include "app/app/app.hpp"
#include "app/chat/chat_side.hpp"
#include "app/chat/panel_rules.hpp"
#include "app/radio/radio_side.hpp"
#include "stream/e2e/keyring.hpp"
#include "stream/namespace_rig.hpp"
#include "app/ui/chat/chat_panel.hpp"
#include "app/ui/status_bar.hpp"
#include "app/ui/theme/fonts.hpp"
#include "app/ui/theme/palette.hpp"
#include "common/test_env.hpp"
#include "common/ui_fixture.hpp"
#include "common/xvfb.hpp"
#include "core/settings/storage/storage.hpp"
#include "program_fixture.hpp"
#include "program_chat_oracle.hpp"
#include "program_radio_seat.hpp"
#include "radio_server_process.hpp"
#include "stream/radio/radio.hpp"
#include "common/wait_until.hpp"

namespace {

namespace fs = std::filesystem;
namespace gui = ks_platform::gui;
namespace sr = ks_stream::radio;
namespace kc = kestruneplayer::chat;
using ks_platform::window::Image;
using ks_test::program::Folder;
using ks_test::program::keep;
using ks_test::program::PATIENCE;
using ks_test::program::Running;
using ks_test::program::Seat;
using ks_test::program::xdotool;
using ks_stream::chat::Person;
using ks_test::program::badge_corner;
using ks_test::program::colour_box;
using ks_test::program::history_text;
using ks_test::program::Oracle;
using ks_test::program::solid_picture;
using namespace std::chrono_literals;

}  // namespace

// The programs, the radio server and the X servers in a network of their
// own with nothing but loopback.
TEST(ProgramChat, TwoProgramsChatInANetworkOfTheirOwn) {
    ks_test::TempDir dir{"ks-chat-netns"};
    const auto inside = ks_test::run_inside("ProgramChat.DISABLED_Inside", dir.path(), "KS_CHAT_INSIDE");
    if (!inside.ran) GTEST_SKIP() << inside.skip_reason;
    EXPECT_EQ(inside.status, 0) << inside.output;
    EXPECT_NE(inside.output.find("[  PASSED  ] 1 test"), std::string::npos) << inside.output;
}

TEST(ProgramChat, DISABLED_Inside) {
    ASSERT_TRUE(ks_test::loopback_up());
    ks_test::RadioServerProcess server;
    ASSERT_FALSE(server.address.empty());
    ks_test::EnvVar loopback{"KS_REMOTE_LOOPBACK", "1"};
    ks_test::EnvVar log{"KS_LOG", "info"};

    // The station: a radio server, a name, its chat name and age known.
    ks_test::Xvfb x(1600, 1000);
    ASSERT_TRUE(x.ok()) << x.error();
    std::optional<Folder> station_folder;
    station_folder.emplace();
    Folder& f = *station_folder;
    fs::create_directories(f.data());
    ks_core::settings::Settings settings;
    settings.radio.server = server.address;
    settings.radio.name = "Xvfb FM";
    settings.radio.chat_nick = "Night Owl";
    settings.radio.chat_age = ks_core::settings::ChatAge::Adult;
    const fs::path shared = f.dir.path() / "Friday mix.txt";
    const std::string shared_bytes(30'000, 'k');
    ks_test::write_file(shared, shared_bytes);
    settings.radio.shared = {shared.string()};
    ASSERT_TRUE(ks_core::settings::save(settings, f.data() / "settings.toml"));
    Running run(x.display());
    ASSERT_TRUE(run.ok());
    Seat station(run, x.display());
    const std::string code = station.go_on_air(server.address, "Xvfb FM");
    ASSERT_FALSE(code.empty()) << "not on the air: " << f.log_text();
    // The station's own chat shows in its panel.
    std::optional<gui::Pos2> station_badge;
    ASSERT_TRUE(ks_test::wait_until([&] { return (station_badge = badge_corner(station.picture())).has_value(); },
                                    PATIENCE));
    keep(station.picture(), "program_chat_station.png");

    // The listener, in a folder and on an X server of its own.
    ks_test::Xvfb x2(1600, 1000);
    ASSERT_TRUE(x2.ok()) << x2.error();
    std::optional<Folder> listener_folder;
    listener_folder.emplace();
    Folder& g = *listener_folder;
    fs::create_directories(g.data());
    // Its Downloads folder, as xdg-user-dir names it.
    const fs::path downloads = g.dir.path() / "Downloads";
    fs::create_directories(downloads);
    fs::create_directories(g.dir.path() / "config");
    ks_test::write_file(g.dir.path() / "config" / "user-dirs.dirs",
                        "XDG_DOWNLOAD_DIR=\"" + downloads.string() + "\"\n");
    ks_test::EnvVar config_home{"XDG_CONFIG_HOME", (g.dir.path() / "config").c_str()};
    ks_core::settings::Settings theirs;
    theirs.radio.server = server.address;
    ASSERT_TRUE(ks_core::settings::save(theirs, g.data() / "settings.toml"));
    Running run2(x2.display());
    ASSERT_TRUE(run2.ok());
    Seat ear(run2, x2.display());
    ASSERT_TRUE(ear.listen_by_code(code));
    ASSERT_TRUE(ks_test::wait_until(
        [&] { return g.log_text().find("listening: connected") != std::string::npos; }, PATIENCE))
        << g.log_text();

    // The listener's panel: the age check.
    std::optional<gui::Pos2> badge;
    ASSERT_TRUE(ks_test::wait_until([&] { return (badge = badge_corner(ear.picture())).has_value(); }, PATIENCE))
        << "the listener's chat panel";
    std::this_thread::sleep_for(500ms);
    keep(ear.picture(), "program_chat_age.png");
    const float bottom = static_cast<float>(ear.height) - kestruneplayer::ui::MAIN_BAR_HEIGHT;
    Oracle oracle(ear.width, ear.height);
    ASSERT_TRUE(oracle.place(*badge, static_cast<float>(ear.width), bottom));

    // Day 1 and month 1: the first entries of their drop-downs.
    for (const char* picker : {"Day: \u2014", "Month: \u2014"}) {
        const auto combo = oracle.widget(picker);
        ASSERT_TRUE(combo) << picker;
        oracle.click(combo->rect.center());
        const auto first = oracle.widget("1");
        ASSERT_TRUE(first) << picker << "'s list";
        ear.click(combo->rect.center().x, combo->rect.center().y);
        std::this_thread::sleep_for(300ms);
        ear.click(first->rect.center().x, first->rect.center().y);
        std::this_thread::sleep_for(300ms);
        oracle.click(first->rect.center());
    }
    // A year far down the list: scrolled well past the last eighteen years.
    const auto year = oracle.widget("Year: \u2014");
    ASSERT_TRUE(year);
    oracle.click(year->rect.center());
    const auto newest = oracle.widget(std::to_string(kc::local_today().year));
    ASSERT_TRUE(newest) << "the year list";
    ear.click(year->rect.center().x, year->rect.center().y);
    std::this_thread::sleep_for(300ms);
    ear.move(newest->rect.center().x, newest->rect.center().y + 60.0f);
    ear.here();
    ASSERT_EQ(xdotool({"click", "--repeat", "40", "--delay", "30", "5"}), 0);
    std::this_thread::sleep_for(400ms);
    ear.click(newest->rect.center().x, newest->rect.center().y + 60.0f);
    std::this_thread::sleep_for(300ms);
    keep(ear.picture(), "program_chat_age_picked.png");
    const auto go = oracle.widget("Continue");
    ASSERT_TRUE(go);
    ear.click(go->rect.center().x, go->rect.center().y);

    // The name step: its field has the keyboard, and Enter enters the chat.
    std::this_thread::sleep_for(800ms);
    keep(ear.picture(), "program_chat_name.png");
    ear.here();
    ASSERT_EQ(xdotool({"type", "--delay", "40", "Ann"}), 0);
    std::this_thread::sleep_for(200ms);
    ASSERT_EQ(xdotool({"key", "Return"}), 0);

    // The chat: "hello" typed into the composer and sent with Enter.
    oracle.app.settings.radio.chat_age = ks_core::settings::ChatAge::Adult;
    oracle.app.settings.radio.chat_nick = "Ann";
    oracle.app.chat->shown->hello_sent = true;
    const auto field = oracle.widget("Write to everyone\u2026");
    ASSERT_TRUE(field) << "the oracle's composer";
    std::this_thread::sleep_for(1500ms);  // the hello goes out with the name
    ear.click(field->rect.center().x, field->rect.center().y);
    ear.here();
    ASSERT_EQ(xdotool({"type", "--delay", "40", "hello"}), 0);
    ASSERT_EQ(xdotool({"key", "Return"}), 0);

    // The station's chat has it (its history is written every 5 s).
    EXPECT_TRUE(ks_test::wait_until(
        [&] {
            const std::string h = history_text(f);
            return h.find("hello") != std::string::npos && h.find("Ann") != std::string::npos;
        },
        PATIENCE))
        << history_text(f) << f.log_text();
    std::this_thread::sleep_for(500ms);
    keep(ear.picture(), "program_chat_listener_said.png");
    keep(station.picture(), "program_chat_station_heard.png");

    // The listener downloads what the station shares.
    oracle.app.chat->shown->shares = {ks_stream::chat::Share{7, "Friday mix.txt", shared_bytes.size()}};
    const auto shares_button = oracle.widget("What the station shares: download it");
    ASSERT_TRUE(shares_button) << "the oracle's shares button";
    ear.click(shares_button->rect.center().x, shares_button->rect.center().y);
    oracle.app.chat->shown->shares_shown = true;
    const auto download = oracle.widget("Download");
    ASSERT_TRUE(download) << "the oracle's share row";
    std::this_thread::sleep_for(500ms);
    ear.click(download->rect.center().x, download->rect.center().y);
    EXPECT_TRUE(ks_test::wait_until(
        [&] { return ks_test::read_file(downloads / "Friday mix.txt") == shared_bytes; }, PATIENCE))
        << g.log_text();
    keep(ear.picture(), "program_chat_downloaded.png");
    const auto back = oracle.widget("Back to the conversation");
    ASSERT_TRUE(back);
    ear.click(back->rect.center().x, back->rect.center().y);
    oracle.app.chat->shown->shares_shown = false;

    // The host writes to the listener privately from its people list.
    Oracle host(station.width, station.height);
    host.app.chat->shown.emplace(false, "http://127.0.0.1/radio/?c=Y", 0, std::vector<kc::ChatEntry>{});
    host.app.settings.radio.chat_age = ks_core::settings::ChatAge::Adult;
    host.app.settings.radio.chat_nick = "Night Owl";
    host.app.settings.radio.shared = {shared.string()};
    host.app.chat->shown->people = {Person{1, "Ann", 0, {}, false, false}};
    ASSERT_TRUE(host.place(*station_badge, static_cast<float>(station.width),
                           static_cast<float>(station.height) - kestruneplayer::ui::MAIN_BAR_HEIGHT));
    const auto who = host.widget("Show who's here");
    ASSERT_TRUE(who);
    station.click(who->rect.center().x, who->rect.center().y);
    host.app.chat->shown->people_shown = true;
    const auto ann = host.widget("Ann");
    ASSERT_TRUE(ann) << "the host's people list";
    std::this_thread::sleep_for(400ms);
    station.click(ann->rect.center().x, ann->rect.center().y);
    host.app.chat->shown->people_shown = false;
    host.app.chat->shown->switch_conversation(1);
    const auto private_field = host.widget("Write to Ann privately\u2026");
    ASSERT_TRUE(private_field) << "the host's private composer";
    std::this_thread::sleep_for(400ms);
    station.click(private_field->rect.center().x, private_field->rect.center().y);
    station.here();
    ASSERT_EQ(xdotool({"type", "--delay", "40", "psst"}), 0);
    ASSERT_EQ(xdotool({"key", "Return"}), 0);

    // A picture on the host's clipboard, pasted into the conversation.
    const Image magenta = solid_picture(320, 200, 255, 0, 255);
    const fs::path png = f.dir.path() / "picture.png";
    ASSERT_TRUE(ks_platform::window::write_png(magenta, png));
    station.here();
    const auto offered = ks_test::run_command("xclip -selection clipboard -t image/png -i " +
                                              ks_test::sh_quote(png.string()) + " >/dev/null 2>&1");
    ASSERT_EQ(offered.status, 0) << offered.output;
    std::this_thread::sleep_for(500ms);
    station.click(private_field->rect.center().x, private_field->rect.center().y);
    station.here();
    ASSERT_EQ(xdotool({"key", "ctrl+v"}), 0);
    EXPECT_TRUE(ks_test::wait_until([&] { return colour_box(station.picture(), 255, 0, 255).has_value(); },
                                    PATIENCE))
        << "the pasted picture in the host's conversation" << f.log_text();
    keep(station.picture(), "program_chat_station_private.png");

    // The listener opens the conversation's tab: the text, the key check
    // and the picture, which opens larger.
    kc::ChatEntry from_host;
    from_host.text = "psst";
    from_host.with.emplace(0, "Night Owl");
    oracle.app.chat->shown->push_entry(from_host, true);
    const auto tab = oracle.widget("Night Owl");
    ASSERT_TRUE(tab) << "the oracle's private tab";
    ear.click(tab->rect.center().x, tab->rect.center().y);
    std::optional<gui::Rect> small;
    EXPECT_TRUE(ks_test::wait_until([&] { return (small = colour_box(ear.picture(), 255, 0, 255)).has_value(); },
                                    PATIENCE))
        << "the picture in the listener's conversation" << g.log_text();
    ear.move(static_cast<float>(ear.width) / 2, static_cast<float>(ear.height) / 2);
    std::this_thread::sleep_for(400ms);
    keep(ear.picture(), "program_chat_listener_private.png");

    // Both ends show the same fingerprint of their pair of keys, where the
    // private rows put it.
    {
        kc::Chat& hc = *host.app.chat->shown;
        const ks_stream::e2e::Keyring other(5);
        hc.people[0].key = other.public_key_text();
        const std::string fp = hc.keyring.pair_fingerprint(hc.people[0]);
        ASSERT_FALSE(fp.empty());
        const auto at = host.widget(fp);
        ASSERT_TRUE(at) << "the oracle's fingerprint";
        const Image here = station.picture();
        const Image there = ear.picture();
        const int x0 = static_cast<int>(at->rect.min.x) - 2, y0 = static_cast<int>(at->rect.min.y) - 1;
        const int x1 = static_cast<int>(at->rect.max.x) + 2, y1 = static_cast<int>(at->rect.max.y) + 1;
        EXPECT_EQ(ks_test::program::differing(here, there, x0, y0, x1, y1), 0)
            << "the two fingerprints differ";
        const std::uint8_t* bg = here.pixel(x0, y0);
        int ink = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) ink += here.pixel(x, y)[0] != bg[0];
        EXPECT_GT(ink, 40) << "a fingerprint is shown";
    }
    if (small) {
        ear.click(small->center().x, small->center().y);
        std::optional<gui::Rect> large;
        EXPECT_TRUE(ks_test::wait_until(
            [&] {
                // Over the window, left of the chat panel.
                large = colour_box(ear.picture(), 255, 0, 255, static_cast<int>(oracle.panel.min.x) - 2);
                return large && large->width() >= 319.0f;
            },
            PATIENCE))
            << "the picture enlarged (at its own size, 320 wide)";
        keep(ear.picture(), "program_chat_enlarged.png");
        ear.here();
        ASSERT_EQ(xdotool({"key", "Escape"}), 0);
    }

    EXPECT_TRUE(run2.close());
    EXPECT_TRUE(run.close());
    // The listener's age outcome and name were kept; never the date.
    const std::string saved = ks_test::read_file(g.data() / "settings.toml");
    EXPECT_NE(saved.find("chat_age = \"adult\""), std::string::npos) << saved;
    EXPECT_NE(saved.find("chat_nick = \"Ann\""), std::string::npos) << saved;
    EXPECT_NE(history_text(g).find("Night Owl"), std::string::npos)
        << "the private conversation opened and kept on the listener's side";
}
