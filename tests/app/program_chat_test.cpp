// The real programs' chat, each under a private X server and driven with
// xdotool as a person would, through the radio server program on loopback:
// one program goes on the air from its Radio menu, a second tunes in by the
// station's code; the listener's chat panel asks for the age, takes a date
// of birth picked from its three drop-downs, then a name, and the listener
// says hello, which reaches the station's chat (its history on disk holds
// it). Where the panel's controls lie is worked out by drawing the same
// panel headless with the program's fonts, put where the real panel's
// "Chat" badge shows.

#include <gtest/gtest.h>
#include <imgui.h>

#include <filesystem>
#include <string>
#include <thread>

#include "app/app/app.hpp"
#include "app/chat/chat_side.hpp"
#include "app/chat/panel_rules.hpp"
#include "app/radio/radio_side.hpp"
#include "app/ui/chat/chat_panel.hpp"
#include "app/ui/status_bar.hpp"
#include "app/ui/theme/fonts.hpp"
#include "app/ui/theme/palette.hpp"
#include "common/test_env.hpp"
#include "common/ui_fixture.hpp"
#include "common/xvfb.hpp"
#include "core/settings/storage/storage.hpp"
#include "program_fixture.hpp"
#include "program_radio_seat.hpp"
#include "radio_server_process.hpp"
#include "stream/radio/radio.hpp"
#include "wait_until.hpp"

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
using namespace std::chrono_literals;

// The top left corner of the chat badge: in the right 420 pixels (the
// panel is 400 wide), a box of the accent 24 to 40 pixels wide and at
// least 12 high (the player's accent buttons are wider).
std::optional<gui::Pos2> badge_corner(const Image& shot) {
    const gui::Colour a = kestruneplayer::ui::theme::midnight().accent;
    const auto accent = [&](int x, int y) {
        const std::uint8_t* p = shot.pixel(x, y);
        return std::abs(p[0] - a.r) < 8 && std::abs(p[1] - a.g) < 8 && std::abs(p[2] - a.b) < 8;
    };
    const auto run_at = [&](int x, int y) {
        int end = x;
        while (end < shot.width && accent(end, y)) ++end;
        return end - x;
    };
    for (int y = 0; y + 12 < shot.height; ++y)
        for (int x = std::max(1, shot.width - 420); x < shot.width; ++x) {
            if (!accent(x, y) || accent(x - 1, y)) continue;
            const int run = run_at(x, y);
            if (run < 20 || run > 40) {
                x += run;
                continue;
            }
            // The same box 10 rows down (its corners are rounded).
            int below = 0;
            for (int xx = x - 3; xx <= x + 3 && !below; ++xx)
                if (accent(xx, y + 10) && !accent(xx - 1, y + 10)) below = run_at(xx, y + 10);
            if (below >= 24 && below <= 44) return gui::Pos2{static_cast<float>(x - 2), static_cast<float>(y)};
            x += run;
        }
    return std::nullopt;
}

// The panel drawn headless in a window of the real one's size: where its
// widgets lie for a state of the chat.
struct Oracle {
    ks_test::TempDir dir{"ks-chat-oracle"};
    kestruneplayer::App app{ks_core::AppDirs(dir.path())};
    ks_test::UiFixture f;
    gui::Rect panel;

    Oracle(int width, int height) : f({static_cast<float>(width), static_cast<float>(height)}) {
        kestruneplayer::ui::theme::install_palette(f.ctx(), kestruneplayer::ui::theme::midnight());
        kestruneplayer::ui::theme::install_fonts(f.ctx(), std::nullopt, false);
        f.build_fonts();
        app.chat->shown.emplace(true, "http://127.0.0.1/radio/?c=X", 5, std::vector<kc::ChatEntry>{});
    }
    void draw(gui::Ui& u) {
        ImGui::SetCursorScreenPos({panel.min.x, panel.min.y});
        ImGui::BeginChild("panel", {panel.width(), panel.height()});
        gui::Ui p(u.ctx());
        kestruneplayer::ui::chat::chat_panel(app, p);
        ImGui::EndChild();
    }
    auto drawer() {
        return [this](gui::Ui& u) { draw(u); };
    }
    std::optional<gui::WidgetInfo> widget(std::string_view label) {
        f.frames(3, drawer());
        for (const auto& w : f.ctx().described())
            if (w.label == label) return w;
        return std::nullopt;
    }
    // Places the panel so that its badge lies at `corner`, `bottom` its
    // lower edge.
    bool place(gui::Pos2 corner, float right, float bottom) {
        panel = {{0, 0}, {right, bottom}};
        const auto badge = widget("Chat");
        if (!badge) return false;
        panel = {{corner.x - badge->rect.min.x, corner.y - badge->rect.min.y}, {right, bottom}};
        return true;
    }
    void click(gui::Pos2 p) { f.click(p, drawer()); }
};

// The station's history files on disk, one after the other.
std::string history_text(const Folder& f) {
    std::string all;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(f.data() / "chat", ec)) all += ks_test::read_file(e.path());
    return all;
}

}  // namespace

TEST(ProgramChat, AListenerPassesTheAgeCheckNamesItselfAndSaysHello) {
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
    ASSERT_TRUE(ks_core::settings::save(settings, f.data() / "settings.toml"));
    Running run(x.display());
    ASSERT_TRUE(run.ok());
    Seat station(run, x.display());
    auto menu = station.open_menu();
    ASSERT_TRUE(menu) << "no Radio menu above the bar";
    auto rows = station.entries(*menu);
    ASSERT_GE(rows.size(), 3u);
    station.click(menu->min.x + 30.0f, rows[0]);  // Go on the air
    std::string code;
    ASSERT_TRUE(ks_test::wait_until(
        [&] {
            const auto listed = sr::list_stations(*kestruneplayer::radio::web_http(), server.address);
            if (!listed || listed->empty()) return false;
            code = (*listed)[0].code;
            return true;
        },
        PATIENCE))
        << f.log_text();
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
    ear.click(menu2->min.x + 60.0f, rows2[1] - 24.0f);  // the code field
    ear.here();
    ASSERT_EQ(xdotool({"type", "--delay", "40", code}), 0);
    ASSERT_EQ(xdotool({"key", "Return"}), 0);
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

    EXPECT_TRUE(run2.close());
    EXPECT_TRUE(run.close());
    // The listener's age outcome and name were kept; never the date.
    const std::string saved = ks_test::read_file(g.data() / "settings.toml");
    EXPECT_NE(saved.find("chat_age = \"adult\""), std::string::npos) << saved;
    EXPECT_NE(saved.find("chat_nick = \"Ann\""), std::string::npos) << saved;
}
