// The chat between a station and a listener in one process, through the
// radio server program, the stream host and the stream listener (null
// audio output): the introduction, public messages, the bot's greeting and
// its answer through a local AI service, a sealed private message, a
// picture in parts and a shared file saved in a Downloads folder; and the
// station as the program runs it, whose "Clear bans" and pictures switch
// reach the chat on the air.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <thread>

#include "app/app/app.hpp"
#include "app/app/chat_ports.hpp"
#include "app/app/radio_ports.hpp"
#include "app/app/tasks.hpp"
#include "app/chat/history.hpp"
#include "app/chat/host_chat.hpp"
#include "app/chat/pump.hpp"
#include "app/chat/shares.hpp"
#include "app/radio/radio_side.hpp"
#include "app/ui/chat/chat_panel.hpp"
#include "app/ui/dialog_windows.hpp"
#include "app/ui/dialogs/settings_window.hpp"
#include "app/ui/views.hpp"
#include "chat_rig.hpp"
#include "common/local_http_server.hpp"
#include "common/test_env.hpp"
#include "common/ui_fixture.hpp"
#include "core/settings/storage/secret.hpp"
#include "engine/engine.hpp"
#include "hover_map.hpp"
#include "platform/fake_audio_host.hpp"
#include "platform/window/window.hpp"
#include "radio_server_process.hpp"
#include "stream/e2e/keyring.hpp"

namespace {

using namespace std::chrono_literals;
namespace chat = kestruneplayer::chat;
namespace radio = kestruneplayer::radio;
namespace pictures = kestruneplayer::chat::pictures;
namespace fs = std::filesystem;

std::string read_saved(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(ChatLive, AStationAndAListenerTalk) {
    ks_test::RadioServerProcess server;
    ASSERT_FALSE(server.address.empty());
    ks_test::LocalHttpServer ai([](const std::string&, const std::string& request) {
        const std::string body = request.find("KestruneBot, what plays") != std::string::npos
                                     ? R"({"choices":[{"message":{"content":"KestruneBot: A sine, of course."}}]})"
                                     : R"({"choices":[]})";
        return ks_test::ServerAnswer{"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                     std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body};
    });

    ks_test::ChatProgram station, listener;
    ks_core::settings::secret::set_key_file(station.dir / "secret.key");
    station.settings.server = server.address;
    station.settings.name = "Xvfb FM";
    station.settings.chat_nick = "DJ";
    auto& bot = station.chat_settings.bot;
    bot.on = true;
    bot.ai = true;
    bot.welcome_lines = "Hi {nick}, welcome to {station}!";
    bot.endpoint = ai.base() + "/v1/chat/completions";
    listener.settings.server = server.address;
    listener.settings.chat_nick = "ann";

    ASSERT_FALSE(radio::go_on_air(station.side, *station.radio_ports));
    ASSERT_FALSE(radio::listen(listener.side, *listener.radio_ports, station.settings.code));

    // The listener is welcomed, says it is an adult and hello; the bot greets it.
    ASSERT_TRUE(ks_test::frames_until(station, listener, [&] {
        return listener.shown() && listener.shown()->hello_sent && listener.has_text("Hi ann, welcome to Xvfb FM!");
    }));
    chat::Chat& heard = *listener.shown();
    ASSERT_TRUE(heard.own_id());
    EXPECT_EQ(heard.host_person.nick, "DJ");
    ASSERT_TRUE(ks_test::frames_until(station, listener, [&] { return station.shown()->find_person(*heard.own_id()); }));

    // A public message, answered by the bot through the AI service.
    listener.send_up(ks_stream::chat::up::Say{"KestruneBot, what plays?"});
    ASSERT_TRUE(ks_test::frames_until(station, listener, [&] { return listener.has_text("A sine, of course."); }));
    EXPECT_TRUE(station.has_text("KestruneBot, what plays?"));

    // A sealed private message to the host: the station's chat opens it.
    auto sealed = ks_stream::e2e::seal_private(
        heard.keyring, heard.host_person, "just for you",
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                       .count()));
    ASSERT_TRUE(sealed);
    EXPECT_EQ(sealed->data.find("just"), std::string::npos);
    listener.send_up(ks_stream::chat::up::Pm{0, sealed->iv, sealed->data});
    ASSERT_TRUE(ks_test::frames_until(station, listener, [&] { return station.has_text("just for you"); }));

    // A picture of many parts, prepared, sent and decoded on the other side.
    pictures::Rgba noise{900, 700, std::vector<std::uint8_t>(900 * 700 * 4)};
    std::mt19937 random(3);
    for (auto& b : noise.pixels) b = static_cast<std::uint8_t>(random());
    chat::ChatPorts lp = listener.ports();
    chat::start_share_transfer(lp, *pictures::encode_png(noise), false, 0);
    ASSERT_TRUE(ks_test::frames_until(station, listener, [&] {
        for (const auto& e : station.shown()->log)
            if (e.picture && e.picture->state() == pictures::PictureState::Pixels) return true;
        return false;
    }));

    // A shared file of 1 MB, asked for and saved in the listener's Downloads.
    std::string bytes(1'000'000, '\0');
    for (auto& c : bytes) c = static_cast<char>(random());
    const fs::path shared = station.dir / "mix.bin";
    std::ofstream(shared, std::ios::binary) << bytes;
    chat::ChatPorts sp = station.ports();
    chat::share_file(sp, shared, true);
    ASSERT_TRUE(ks_test::frames_until(station, listener, [&] { return !listener.shown()->shares.empty(); }));
    const auto get = chat::ask_for_share(*listener.shown(), listener.shown()->shares[0].id);
    ASSERT_TRUE(get);
    listener.side.listener->send_chat(*get);
    const fs::path saved = listener.dir / "Downloads" / "mix.bin";
    ASSERT_TRUE(ks_test::frames_until(station, listener, [&] { return fs::exists(saved); }, 60s));
    EXPECT_EQ(read_saved(saved), bytes);
    EXPECT_TRUE(ks_test::frames_until(station, listener, [&] {
        return listener.has_text("Downloaded mix.bin into " + (listener.dir / "Downloads").string() + ".");
    }));

    // Off the air: the station's chat closes with its history saved.
    radio::go_off_air(station.side, *station.radio_ports);
    station.frame();
    EXPECT_FALSE(station.chats.shown);
    EXPECT_FALSE(chat::load_history(chat::chat_folder(station.dir / "data"),
                                    ks_stream::radio::listen_link(station.settings.server, station.settings.code))
                     .empty());
    ks_core::settings::secret::set_key_file({});
}

// Joining another station's chat as a guest (no sound), over loopback
// through the radio server: the guest is welcomed, says hello and talks
// both ways; joining the same station again replaces the connection, and
// the station then has the guest once, under the same name.
TEST(ChatLive, AGuestJoinsAStationsChatTalksAndJoinsItAgain) {
    ks_test::RadioServerProcess server;
    ASSERT_FALSE(server.address.empty());
    ks_test::ChatProgram station, guest;
    station.settings.server = server.address;
    station.settings.name = "Xvfb FM";
    station.settings.chat_nick = "DJ";
    guest.settings.chat_nick = "gus";  // and no radio server of its own: the link names it
    ASSERT_FALSE(radio::go_on_air(station.side, *station.radio_ports));
    const std::string link = ks_stream::radio::listen_link(server.address, station.settings.code);

    const auto guests_at_station = [&] {
        std::vector<std::string> nicks;
        if (station.shown())
            for (const auto& p : station.shown()->people)
                if (p.id != 0) nicks.push_back(p.nick);
        return nicks;
    };
    const auto in_the_chat = [&](std::optional<std::uint64_t> not_as) {
        const chat::Chat* c = guest.shown();
        return c && c->guest && c->hello_sent && c->own_id() && c->own_id() != not_as &&
               guests_at_station() == std::vector<std::string>{"gus"};
    };
    const auto say = [&](const std::string& text) {
        ASSERT_TRUE(guest.chats.guest && guest.chats.guest->listener);
        guest.chats.guest->listener->send_chat(ks_stream::chat::encode_up(ks_stream::chat::up::Say{text}));
    };

    chat::ChatPorts gp = guest.ports();
    ASSERT_FALSE(chat::join_as_guest(gp, link));
    ASSERT_TRUE(ks_test::frames_until(station, guest, [&] { return in_the_chat(std::nullopt); }))
        << "the station's guests: " << guests_at_station().size();
    EXPECT_EQ(guest.shown()->host_person.nick, "DJ");
    EXPECT_FALSE(guest.side.listener) << "a guest hears nothing: no listener of the radio's";
    say("hello from a guest");
    station.side.host->say("welcome, guest");
    ASSERT_TRUE(ks_test::frames_until(station, guest, [&] {
        return station.has_text("hello from a guest") && guest.has_text("hello from a guest") &&
               guest.has_text("welcome, guest");
    }));

    // The same station again: one connection, the same name.
    const std::uint64_t first = *guest.shown()->own_id();
    chat::ChatPorts again = guest.ports();
    ASSERT_FALSE(chat::join_as_guest(again, link));
    ASSERT_TRUE(ks_test::frames_until(station, guest, [&] {
        return in_the_chat(first) && station.side.host->listeners().size() == 1;
    })) << "the station's guests: " << guests_at_station().size();
    say("back again");
    ASSERT_TRUE(ks_test::frames_until(station, guest, [&] {
        return station.has_text("back again") && guest.has_text("back again");
    }));
    EXPECT_EQ(guests_at_station(), std::vector<std::string>{"gus"});
    EXPECT_EQ(station.side.host->listeners().size(), 1u);
}

// A guest join that the radio server refuses: the station's code is known to
// no one on the air. The guest's connection stops with the server's reason,
// the notice names the station, and no guest chat is left behind.
TEST(ChatLive, AGuestJoinToAStationOffTheAirSaysWhyItFailed) {
    ks_test::RadioServerProcess server;
    ASSERT_FALSE(server.address.empty());
    ks_test::ChatProgram guest;
    guest.settings.chat_nick = "gus";
    const std::string code = "G3F8X-1IA8G";
    const std::string link = ks_stream::radio::listen_link(server.address, code);

    chat::ChatPorts gp = guest.ports();
    ASSERT_FALSE(chat::join_as_guest(gp, link));
    ASSERT_TRUE(guest.chats.guest);
    const std::string expected =
        "Couldn't join " + *ks_stream::radio::normalize_code(code) + "'s chat: The station is off air.";
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < end && guest.notices.empty()) {
        guest.frame();
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(guest.notices, std::vector<std::string>{expected});
    EXPECT_FALSE(guest.chats.guest) << "the failed join leaves no guest link";
    EXPECT_FALSE(guest.shown()) << "no chat opens for a join that failed";
    // Later frames say it once only.
    for (int i = 0; i < 5; ++i) guest.frame();
    EXPECT_EQ(guest.notices.size(), 1u);
}

}  // namespace

namespace {

using namespace std::chrono_literals;
namespace chat = kestruneplayer::chat;
namespace radio = kestruneplayer::radio;
namespace fs = std::filesystem;
namespace gui = ks_platform::gui;

// A station as the program runs it: the application object on the air over
// loopback, its chat panel and its settings window drawn headless, and each
// frame the finished tasks and the chat's step of the pump.
struct AppStation {
    ks_test::TempDir dir{"ks-chat-app"};
    ks_test::EnvVar loopback{"KS_REMOTE_LOOPBACK", "1"};
    std::unique_ptr<kestruneplayer::App> app;
    ks_test::UiFixture ui{{1440.0f, 880.0f}};

    explicit AppStation(const std::string& server) {
        fs::create_directories(dir.path() / "data");
        app = std::make_unique<kestruneplayer::App>(ks_core::AppDirs(dir.path()));
        app->app_folder_writable = true;
        auto& hosts = kestruneplayer::ui::views(*app).device_hosts;
        hosts.shared = std::make_shared<ks_platform::audio::FakeHost>("fake");
        hosts.multi = std::make_shared<ks_platform::audio::FakeHost>("multi");
        auto& r = app->settings.radio;
        r.server = server;
        r.name = "Xvfb FM";
        r.chat_nick = "DJ";
        r.chat_age = ks_core::settings::ChatAge::Adult;
    }
    std::optional<std::string> go_on_air() {
        auto ports = kestruneplayer::app::radio_ports(*app);
        return radio::go_on_air(*app->radio, ports);
    }
    void frame() {
        kestruneplayer::app::run_finished_tasks(*app);
        auto ports = kestruneplayer::app::chat_ports(*app);
        chat::pump(ports);
    }
    chat::Chat* shown() { return app->chat->shown ? &*app->chat->shown : nullptr; }
    bool has_person(std::uint64_t id) { return shown() && shown()->find_person(id); }
    std::vector<std::string> toasts() const {
        std::vector<std::string> out;
        for (const auto& t : app->toast_list) out.push_back(t.text);
        return out;
    }

    // The chat panel, as the window's right side holds it.
    void draw_panel() {
        ImGui::SetCursorScreenPos({0.0f, 0.0f});
        ImGui::BeginChild("panel", {420.0f, 600.0f});
        gui::Ui p(ui.ctx());
        kestruneplayer::ui::chat::chat_panel(*app, p);
        ImGui::EndChild();
    }
    void draw_settings() { kestruneplayer::ui::show_dialog(*app, ui.ctx()); }
    // Clicks the widget with this label in what `draw` draws.
    template <class Draw>
    bool click(std::string_view label, Draw draw) {
        const auto drawer = [&](gui::Ui&) { draw(); };
        ui.frames(2, drawer);
        for (const auto& w : ui.ctx().described())
            if (w.label == label) {
                ui.click(w.rect.center(), drawer);
                return true;
            }
        return false;
    }
    bool click_in_panel(std::string_view label) {
        return click(label, [this] { draw_panel(); });
    }
    bool click_in_settings(std::string_view label) {
        return click(label, [this] { draw_settings(); });
    }
};

bool frames_until(AppStation& station, ks_test::ChatProgram& listener, const std::function<bool()>& done,
                  std::chrono::seconds limit = 30s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        station.frame();
        listener.frame();
        if (done()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return done();
}

// The listener tunes in and introduces itself; its id at the station.
std::optional<std::uint64_t> tune_in(AppStation& station, ks_test::ChatProgram& listener, const std::string& code) {
    if (auto refused = radio::listen(listener.side, *listener.radio_ports, code)) {
        ADD_FAILURE() << *refused;
        return std::nullopt;
    }
    const bool in = frames_until(station, listener, [&] {
        const chat::Chat* c = listener.shown();
        return c && c->hello_sent && c->own_id() && station.has_person(*c->own_id());
    });
    if (!in) return std::nullopt;
    return listener.shown()->own_id();
}

// "Clear bans" in the station's chat while it is on the air: someone
// removed, and turned away when coming back from the same address, is let
// back in once the bans are cleared, and the station is told so.
TEST(ChatLive, ClearBansInTheMoreMenuLetsSomeoneRemovedBackWhileOnTheAir) {
    ks_test::RadioServerProcess server;
    ASSERT_FALSE(server.address.empty());
    AppStation station(server.address);
    ks_test::ChatProgram listener;
    listener.settings.server = server.address;
    listener.settings.chat_nick = "ann";
    ASSERT_FALSE(station.go_on_air());
    const std::string code = station.app->settings.radio.code;
    const auto id = tune_in(station, listener, code);
    ASSERT_TRUE(id);

    station.app->radio->host->send(ks_stream::host::command::RemovePerson{*id});
    ASSERT_TRUE(frames_until(station, listener, [&] { return listener.has_text("The host removed you from the station."); }));
    radio::stop_listening(listener.side, *listener.radio_ports);
    ASSERT_FALSE(radio::listen(listener.side, *listener.radio_ports, code));
    const std::string turned_away =
        "The host turned you away: someone at your address was removed a short while ago.";
    ASSERT_TRUE(frames_until(station, listener, [&] { return listener.has_text(turned_away); }));
    radio::stop_listening(listener.side, *listener.radio_ports);

    ASSERT_TRUE(station.click_in_panel("More: your name and picture, the chat's switches, erasing"));
    ASSERT_TRUE(station.click_in_panel("Clear bans"));
    EXPECT_EQ(station.toasts(), std::vector<std::string>{"Bans cleared: everyone removed may come back."});
    station.ui.frames(2, [&](gui::Ui&) { station.draw_panel(); });
    EXPECT_FALSE(ks_test::described(station.ui.ctx(), "Clear bans")) << "the menu closes";

    const auto back = tune_in(station, listener, code);
    ASSERT_TRUE(back) << "let back in";
    EXPECT_NE(*back, *id);
    // Neither its address nor its key is held against it a while later.
    const auto byes = [&] {
        std::size_t n = 0;
        for (const auto& e : listener.shown()->log)
            n += e.text == turned_away || e.text == "The host removed you from the station.";
        return n;
    };
    const std::size_t told = byes();
    frames_until(station, listener, [] { return false; }, 2s);
    EXPECT_EQ(byes(), told);
    EXPECT_TRUE(station.has_person(*back));
}

// "Offer the pictures in the avatars folder to everyone in your chat"
// switched in the settings while on the air: the station's pictures reach
// the listeners in the chat at once, and go when it is switched off.
TEST(ChatLive, TheStationsPicturesSwitchedInTheSettingsReachTheChatWhileOnTheAir) {
    ks_test::RadioServerProcess server;
    ASSERT_FALSE(server.address.empty());
    AppStation station(server.address);
    station.app->settings.chat.share_avatars = false;
    const fs::path folder = station.app->dirs.root() / "avatars";
    fs::create_directories(folder);
    for (int i = 0; i < 2; ++i) {
        ks_platform::window::Image image;
        image.width = image.height = 20;
        image.rgba.assign(20 * 20 * 4, static_cast<std::uint8_t>(90 * i + 40));
        ASSERT_TRUE(ks_platform::window::write_png(image, folder / ("p" + std::to_string(i) + ".png")));
    }
    ks_test::ChatProgram listener;
    listener.settings.server = server.address;
    listener.settings.chat_nick = "ann";
    ASSERT_FALSE(station.go_on_air());
    ASSERT_TRUE(tune_in(station, listener, station.app->settings.radio.code));
    EXPECT_TRUE(listener.shown()->station_pictures.empty());

    kestruneplayer::ui::dialogs::open_settings_at(*station.app, kestruneplayer::ui::dialogs::SettingsSection::Chat);
    const auto settings = [&](gui::Ui&) { station.draw_settings(); };
    ASSERT_TRUE(frames_until(station, listener, [&] {
        station.ui.frame(settings);
        return ks_test::described(station.ui.ctx(), "2 pictures ready").has_value();
    }));
    const char* share = "Offer the pictures in the avatars folder to everyone in your chat";
    ASSERT_TRUE(station.click_in_settings(share));
    EXPECT_TRUE(station.app->settings.chat.share_avatars);
    EXPECT_TRUE(station.app->settings_changed);
    EXPECT_TRUE(frames_until(station, listener, [&] { return listener.shown()->station_pictures.size() == 2; }))
        << listener.shown()->station_pictures.size();

    ASSERT_TRUE(station.click_in_settings(share));
    EXPECT_FALSE(station.app->settings.chat.share_avatars);
    EXPECT_TRUE(frames_until(station, listener, [&] { return listener.shown()->station_pictures.empty(); }))
        << listener.shown()->station_pictures.size();
}

}  // namespace
