// The notification-area icon on a private session bus with a stand-in for
// the desktop's notification area: the window hides into the icon when
// minimized, the menu's choices and the icon's click come back as the
// program's commands, and without a notification area nothing hides.

#include "app/app/logic_ports.hpp"
#include "app/tray/tray.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/app/app.hpp"
#include "app_fixture.hpp"
#include "common/dbus_session.hpp"
#include "common/fake_status_watcher.hpp"
#include "common/shell.hpp"
#include "common/test_env.hpp"
#include "platform/dbus/status_notifier.hpp"
#include "common/wait_until.hpp"

namespace {

namespace ports = kestruneplayer::app;

namespace fs = std::filesystem;
using kestruneplayer::App;
namespace tray = kestruneplayer::tray;

// The window as the tray sees it.
class WindowToolkit final : public kestruneplayer::app::Toolkit {
  public:
    double input_time() const override { return 0.0; }
    float predicted_frame_time() const override { return 1.0f / 60.0f; }
    bool any_pointer_button_down() const override { return false; }
    kestruneplayer::app::MonoTime now() const override { return time; }
    void request_repaint_after(std::chrono::nanoseconds) override {}
    std::optional<bool> window_minimized() const override { return minimized; }
    void set_window_visible(bool on) override { visible = on; }
    void restore_and_focus_window() override {
        minimized = false;
        ++restored;
    }
    void close_window() override { close_requested = true; }

    kestruneplayer::app::MonoTime time = std::chrono::steady_clock::now();
    bool minimized = false;
    bool visible = true;
    int restored = 0;
    bool close_requested = false;
};

struct TrayApp : ::testing::Test {
    ks_test::DbusSession bus;
    ks_test::TempDir dir{"ks-tray-app"};
    std::unique_ptr<App> app;
    WindowToolkit window;
    std::atomic<int> wakes{0};

    void SetUp() override {
        ASSERT_TRUE(bus.running());
        app = std::make_unique<App>(ks_core::AppDirs(dir.path()));
        app->repaint = [this] { ++wakes; };
        app->settings.ui.minimize_to_tray = true;
    }

    std::string call(const std::string& name, const std::string& path, const std::string& method,
                     const std::string& args = "") {
        const auto result = ks_test::run_command("gdbus call --session --dest " + name + " --object-path " +
                                                 path + " --method " + method + " " + args);
        EXPECT_EQ(result.status, 0) << result.output;
        return result.output;
    }
    std::string menu(const std::string& name) {
        return call(name, "/MenuBar", "com.canonical.dbusmenu.GetLayout", "0 'int32 -1' '@as []'");
    }
    // Runs the pump's tray step until `done` (the commands arrive from the
    // bus's thread).
    bool pump_until(const std::function<bool()>& done) {
        return ks_test::wait_until([&] {
            tray::keep_tray(ports::tray_ports(*app), window);
            return done();
        });
    }
};

TEST_F(TrayApp, TheMinimizedWindowHidesIntoTheIconWhoseMenuAndClickReachTheProgram) {
    ks_test::FakeStatusWatcher watcher;
    // Not minimized: nothing happens.
    tray::keep_tray(ports::tray_ports(*app), window);
    EXPECT_FALSE(app->tray.state);

    window.minimized = true;
    ASSERT_TRUE(pump_until([&] { return app->hidden_in_tray; }));
    const auto items = watcher.registered(1);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_FALSE(window.visible);
    const std::string name = items[0];
    EXPECT_NE(call(name, "/StatusNotifierItem", "org.freedesktop.DBus.Properties.Get",
                   "org.kde.StatusNotifierItem ToolTip")
                  .find("'KestrunePlayer'"),
              std::string::npos);
    std::string layout = menu(name);
    for (const char* text : {"'Show KestrunePlayer'", "'Play'", "'Next track'", "'Previous track'",
                             "'separator'", "'Quit'"})
        EXPECT_NE(layout.find(text), std::string::npos) << text << " in " << layout;
    EXPECT_LT(layout.find("'Show KestrunePlayer'"), layout.find("'Quit'"));

    // The player starts: the menu offers Pause.
    app->player.playing = true;
    tray::keep_tray(ports::tray_ports(*app), window);
    EXPECT_TRUE(ks_test::wait_until([&] { return menu(name).find("'Pause'") != std::string::npos; }));

    // Quit from the menu asks the window to close, as closing it does.
    const int before = wakes.load();
    call(name, "/MenuBar", "com.canonical.dbusmenu.Event", "5 clicked '<int32 0>' 0");
    EXPECT_GT(wakes.load(), before);
    EXPECT_TRUE(pump_until([&] { return window.close_requested; }));

    // A click on the icon brings the window back, and the icon goes.
    call(name, "/StatusNotifierItem", "org.kde.StatusNotifierItem.Activate", "0 0");
    EXPECT_TRUE(pump_until([&] { return !app->hidden_in_tray; }));
    EXPECT_TRUE(window.visible);
    EXPECT_EQ(window.restored, 1);
    EXPECT_FALSE(app->tray.state->added());
    std::string why;
    EXPECT_TRUE(ks_test::wait_until([&] {
        const auto owned = ks_platform::dbus::name_has_owner(name, std::chrono::seconds(30));
        if (!owned) why = owned.error().name + ": " + owned.error().message;
        return owned && !*owned;
    })) << why;

    // Minimized again: a new icon.
    window.minimized = true;
    EXPECT_TRUE(pump_until([&] { return app->hidden_in_tray; }));
    EXPECT_EQ(watcher.registered(2).size(), 2u);
    // The setting switched off while hidden brings the window back.
    app->settings.ui.minimize_to_tray = false;
    tray::keep_tray(ports::tray_ports(*app), window);
    EXPECT_FALSE(app->hidden_in_tray);
    EXPECT_TRUE(window.visible);
    EXPECT_EQ(window.restored, 2);
    EXPECT_FALSE(tray::unavailable_note());
}

TEST_F(TrayApp, ANotificationAreaThatStartsAgainGetsTheIconAgain) {
    auto watcher = std::make_unique<ks_test::FakeStatusWatcher>();
    window.minimized = true;
    ASSERT_TRUE(pump_until([&] { return app->hidden_in_tray; }));
    const auto first = watcher->registered(1);
    ASSERT_EQ(first.size(), 1u);
    // The desktop's panel restarts.
    watcher.reset();
    ks_test::FakeStatusWatcher again;
    EXPECT_EQ(again.registered(1), first);
    EXPECT_TRUE(app->hidden_in_tray);
}

TEST_F(TrayApp, WithoutANotificationAreaTheOptionSaysSoAndNothingHides) {
    const auto note = tray::unavailable_note();
    ASSERT_TRUE(note);
    EXPECT_FALSE(note->empty());
    window.minimized = true;
    // The try ends without an icon.
    ASSERT_TRUE(pump_until([&] { return app->tray.state && app->tray.state->retry_at; }));
    EXPECT_FALSE(app->hidden_in_tray);
    EXPECT_TRUE(window.visible);
    EXPECT_TRUE(window.minimized);
    EXPECT_FALSE(app->tray.state->added());
    // With the setting off nothing is even tried.
    App other(ks_core::AppDirs(dir.path()));
    other.settings.ui.minimize_to_tray = false;
    tray::keep_tray(ports::tray_ports(other), window);
    EXPECT_FALSE(other.tray.state);
}

// A notification area that comes after the first try: the frames just
// after a failed try do not try again; the first one past the pause does.
TEST_F(TrayApp, ANotificationAreaThatComesLaterGetsTheIconAtTheNextTry) {
    window.minimized = true;
    ASSERT_TRUE(pump_until([&] { return app->tray.state && app->tray.state->retry_at; }));
    EXPECT_FALSE(app->tray.state->added());
    ks_test::FakeStatusWatcher watcher;
    window.time += std::chrono::milliseconds(tray::RETRY_AFTER) / 2;
    tray::keep_tray(ports::tray_ports(*app), window);
    EXPECT_FALSE(app->tray.state->trying);  // no new try yet
    EXPECT_FALSE(app->tray.state->added());
    EXPECT_FALSE(app->hidden_in_tray);
    window.time += std::chrono::milliseconds(tray::RETRY_AFTER) / 2;
    EXPECT_TRUE(pump_until([&] { return app->hidden_in_tray; }));
    EXPECT_EQ(watcher.registered(1).size(), 1u);
    EXPECT_FALSE(window.visible);
}

// Without a notification area a window left minimized is not tried for
// every second for ever: each failed try doubles the pause, up to the
// longest; no try starts before its pause is over; the window shown and
// minimized again tries at once and starts the pauses anew.
TEST_F(TrayApp, FailedTriesSpaceOutUntilTheWindowShowsAgain) {
    using std::chrono::seconds;
    const auto failed_try = [&] {
        return pump_until([&] { return app->tray.state && !app->tray.state->trying && app->tray.state->retry_at; });
    };
    window.minimized = true;
    ASSERT_TRUE(failed_try());
    const std::vector<seconds> expected{seconds(1),  seconds(2),  seconds(4),  seconds(8),
                                        seconds(16), seconds(32), seconds(60), seconds(60)};
    for (const seconds pause : expected) {
        const auto due = *app->tray.state->retry_at;
        EXPECT_EQ(due - window.time, pause);
        window.time = due - std::chrono::milliseconds(1);
        tray::keep_tray(ports::tray_ports(*app), window);
        EXPECT_FALSE(app->tray.state->trying) << "a try before its pause of " << pause.count() << " s";
        window.time = due;
        tray::keep_tray(ports::tray_ports(*app), window);
        EXPECT_TRUE(app->tray.state->trying || app->tray.state->retry_at != due);
        ASSERT_TRUE(failed_try());
    }
    EXPECT_FALSE(app->hidden_in_tray);
    // Shown, then minimized again: a try at once, and the short pause after it.
    window.minimized = false;
    tray::keep_tray(ports::tray_ports(*app), window);
    window.minimized = true;
    tray::keep_tray(ports::tray_ports(*app), window);
    EXPECT_TRUE(app->tray.state->trying);
    ASSERT_TRUE(failed_try());
    EXPECT_EQ(*app->tray.state->retry_at - window.time, seconds(1));
    // A notification area that comes meanwhile gets the icon at the next try.
    ks_test::FakeStatusWatcher watcher;
    window.time = *app->tray.state->retry_at;
    EXPECT_TRUE(pump_until([&] { return app->hidden_in_tray; }));
}

// A notification area that takes its time to answer: the step that asks
// for the icon returns while the answer is awaited, the window hides once
// it comes, and an icon that comes after the window was brought back goes
// again.
TEST_F(TrayApp, ASlowNotificationAreaNeverHoldsTheFrame) {
    ks_test::FakeStatusWatcher watcher(ks_test::FakeStatusWatcher::Answers::when_let);
    window.minimized = true;
    tray::keep_tray(ports::tray_ports(*app), window);
    // Had the step waited for the answer, it would have given up by now.
    ASSERT_TRUE(app->tray.state);
    EXPECT_TRUE(app->tray.state->trying);
    EXPECT_FALSE(app->hidden_in_tray);
    tray::keep_tray(ports::tray_ports(*app), window);
    EXPECT_TRUE(app->tray.state->trying);
    watcher.let_answer();
    EXPECT_TRUE(pump_until([&] { return app->hidden_in_tray; }));
    EXPECT_FALSE(window.visible);
    EXPECT_TRUE(app->tray.state->added());

    // Back, minimized again, and back before the answer: no icon stays.
    tray::remove_icon(ports::tray_ports(*app), window);
    watcher.hold_answers();
    window.minimized = true;
    tray::keep_tray(ports::tray_ports(*app), window);
    ASSERT_TRUE(app->tray.state->trying);
    window.minimized = false;
    watcher.let_answer();
    EXPECT_TRUE(pump_until([&] { return !app->tray.state->trying; }));
    EXPECT_FALSE(app->tray.state->added());
    EXPECT_FALSE(app->hidden_in_tray);
    EXPECT_TRUE(window.visible);
}

TEST(TrayTooltip, NamesThePlayersTrack) {
    ks_test::app::AppWorld w;
    EXPECT_EQ(tray::update_tooltip(ports::player_track(*w.app)), "KestrunePlayer");
    struct Case {
        std::optional<std::string> title;
        std::optional<std::string> artist;
        std::string expected;
    };
    const Case cases[] = {
        {"Night Drive", "The Examples", "The Examples \u2013 Night Drive\nKestrunePlayer"},
        {"Night Drive", std::nullopt, "Night Drive\nKestrunePlayer"},
        {"Night Drive", "", "Night Drive\nKestrunePlayer"},
        {std::nullopt, "The Examples", "The Examples \u2013 song\nKestrunePlayer"},
    };
    std::int64_t id = 0;
    for (const auto& c : cases) {
        ks_library::Track track;
        track.id = ++id;
        track.path = "/music/song.mp3";
        track.meta.title = c.title;
        track.meta.artist = c.artist;
        w.app->track_map.insert(track);
        w.model().current = kestruneplayer::playback::RowRef{1, 1, id};
        EXPECT_EQ(tray::update_tooltip(ports::player_track(*w.app)), c.expected);
    }
    // A row whose track is not loaded.
    w.model().current = kestruneplayer::playback::RowRef{1, 1, 99};
    EXPECT_EQ(tray::update_tooltip(ports::player_track(*w.app)), "KestrunePlayer");
}

}  // namespace
