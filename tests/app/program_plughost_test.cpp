// The real program with a DJ effect unit saved to run in a plug-in host
// process of its own: the host starts from the program's copy when the
// output opens, and when it is killed the program stays up, tells the
// user, and still ends cleanly without losing the unit's saved state.

#include <gtest/gtest.h>

#include "common/processes.hpp"
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/fixture_cache.hpp"
#include "common/shell.hpp"
#include "common/xvfb.hpp"
#include "core/settings/storage/storage.hpp"
#include "program_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using ks_test::program::Folder;
using ks_test::program::PATIENCE;
using ks_test::program::Running;
using ks_test::program::xdotool;

constexpr const char* PLUGIN = "/usr/lib/vst/3BandEQ-vst.so";

// The plug-in host processes started from copies under `bin`.
std::vector<pid_t> hosts_under(const fs::path& bin) { return ks_test::processes_started_from(bin); }

TEST(ProgramPlughost, AUnitsHostThatIsKilledLeavesTheProgramUpAndTellsTheUser) {
    if (::access(PLUGIN, R_OK) != 0) GTEST_SKIP() << "dpf-plugins-vst is not installed (scripts/setup.sh)";
    ks_test::Xvfb x(1600, 1000);
    ASSERT_TRUE(x.ok()) << x.error();
    Folder f;
    fs::create_directories(f.data() / "fx");
    ks_core::settings::Settings saved;
    ks_core::settings::DjUnitSettings unit;
    unit.plugin = ks_core::settings::FxSlotSettings{};
    unit.plugin->path = PLUGIN;
    unit.plugin->format = "vst2";
    unit.plugin->name = "3 Band EQ";
    unit.plugin->state_file = "fx-1-1.state";
    unit.plugin->own_process = true;
    saved.dj.units.push_back(unit);
    ASSERT_TRUE(ks_core::settings::save(saved, f.data() / "settings.toml"));
    // A state the plugin does not take: the crashed host has no state to
    // give, and the file is not replaced by an empty one.
    ks_test::write_file(f.data() / "fx" / "fx-1-1.state", "kept state bytes");

    Running app(x.display());
    ASSERT_TRUE(app.ok());
    // The unit is open once the plugin in the host has been handed the state.
    ASSERT_TRUE(ks_test::wait_until(
        [&] { return f.log_text().find("3 Band EQ: the saved plugin state is damaged") != std::string::npos; },
        PATIENCE))
        << f.log_text();
    const auto hosts = hosts_under(f.data() / "bin");
    ASSERT_EQ(hosts.size(), 1u);
    ASSERT_EQ(::kill(hosts.front(), SIGKILL), 0);
    ASSERT_TRUE(ks_test::wait_until(
        [&] { return f.log_text().find("the plugin has crashed") != std::string::npos; }, PATIENCE))
        << f.log_text();
    EXPECT_EQ(::kill(*app.pid, 0), 0);  // still running
    // The notice shows in the window: the frame after the one that found the crash.
    const auto before = app.d.picture(app.w);
    ks_platform::window::Image shot;
    EXPECT_TRUE(ks_test::wait_until(
        [&] {
            shot = app.d.picture(app.w);
            return !shot.rgba.empty() && shot.rgba != before.rgba;
        },
        std::chrono::seconds(10)));
    (void)ks_platform::window::write_png(shot, fs::path(::testing::TempDir()) / "plughost_crash.png");
    EXPECT_TRUE(hosts_under(f.data() / "bin").empty());
    EXPECT_TRUE(app.close());
    // The unit stays in the settings for the next start.
    const auto after = ks_core::settings::load(f.data() / "settings.toml");
    ASSERT_FALSE(after.settings.dj.units.empty());
    EXPECT_TRUE(after.settings.dj.units.front().plugin);
    EXPECT_EQ(ks_test::read_file(f.data() / "fx" / "fx-1-1.state"), "kept state bytes");
}

// A plug-in host stopped (SIGSTOP) while the master chain's plugin runs in
// it and a track plays: the window draws on through the watchdog's 20 s
// (each screenshot differs from the one before, where the time and the
// playhead move), the host is told not answering within a few seconds,
// and only past 20 s is it ended, for not answering rather than for a
// crash; the program still ends cleanly.
TEST(ProgramPlughost, AStoppedHostNeverHoldsTheWindow) {
    if (::access(PLUGIN, R_OK) != 0)
        GTEST_SKIP() << "dpf-plugins-vst is not installed (scripts/setup.sh)";
    ks_test::Xvfb x(1600, 1000);
    ASSERT_TRUE(x.ok()) << x.error();
    Folder f;
    fs::create_directories(f.data() / "fx");
    ks_core::settings::Settings saved;
    ks_core::settings::FxSlotSettings eq;
    eq.path = PLUGIN;
    eq.format = "vst2";
    eq.name = "3 Band EQ";
    eq.state_file = "fx-1-2.state";
    eq.own_process = true;
    saved.fx.chain.push_back(eq);
    ASSERT_TRUE(ks_core::settings::save(saved, f.data() / "settings.toml"));
    // Two minutes of kicks, to play through the whole test.
    const fs::path song = f.dir.path() / "music" / "Kicks.wav";
    const auto made = ks_test::fixture_copy(
        "sox -n -r 44100 -c 2 {out} synth 0.5 sine 90:45 fade q 0.002 0.5 0.45 vol 0.8 repeat 239",
        song);
    ASSERT_TRUE(made) << made.error();
    ASSERT_TRUE(ks_test::program::last_run_with(f, {song}, "0.000"));

    Running app(x.display());
    ASSERT_TRUE(app.ok());
    // The chain is restored once the output runs, its plugin in a host.
    ASSERT_TRUE(
        ks_test::wait_until([&] { return hosts_under(f.data() / "bin").size() == 1; }, PATIENCE));
    const pid_t host = hosts_under(f.data() / "bin").front();
    const std::string window = std::to_string(app.w);
    ASSERT_EQ(xdotool({"windowfocus", "--sync", window}), 0);
    ASSERT_EQ(xdotool({"key", "space"}), 0);
    // Playing: the picture moves by itself.
    ks_platform::window::Image before = app.d.picture(app.w);
    ASSERT_TRUE(ks_test::wait_until(
        [&] {
            const auto now = app.d.picture(app.w);
            return !now.rgba.empty() && now.rgba != before.rgba;
        },
        PATIENCE));

    ASSERT_EQ(::kill(host, SIGSTOP), 0);
    const auto stopped = std::chrono::steady_clock::now();
    before = app.d.picture(app.w);
    for (int shot = 1; std::chrono::steady_clock::now() - stopped < std::chrono::seconds(22);
         ++shot) {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const auto now = app.d.picture(app.w);
        ASSERT_FALSE(now.rgba.empty());
        EXPECT_NE(now.rgba, before.rgba) << "the window stood still at shot " << shot;
        if (shot == 3)
            (void)ks_platform::window::write_png(
                now, fs::path(::testing::TempDir()) / "plughost_stopped.png");
        before = now;
    }
    EXPECT_NE(f.log_text().find("the plug-in host of 3 Band EQ is not answering"),
              std::string::npos)
        << f.log_text();
    ASSERT_TRUE(ks_test::wait_until(
        [&] {
            return f.log_text().find(
                       "3 Band EQ stopped answering in its own process and was ended") !=
                   std::string::npos;
        },
        PATIENCE))
        << f.log_text();
    EXPECT_EQ(f.log_text().find("the plugin 3 Band EQ crashed"), std::string::npos);
    EXPECT_TRUE(
        ks_test::wait_until([&] { return hosts_under(f.data() / "bin").empty(); }, PATIENCE));
    EXPECT_TRUE(app.close());
}

}  // namespace
