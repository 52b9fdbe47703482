// The effect chains in the real program under a private X server, driven
// with xdotool as a person would: a scan of the plugin folders (Debian's
// plugins and a copy of the test plugin that crashes as it is opened) in
// child processes, written to plugins.json; the FX chip opens the plugin
// browser on the master chain, a search finds the test plugin, a click adds
// it, its EDIT pill opens its window (whose focus lends the program its
// plugin's folder until the program's window has the focus again), and its
// header's menu moves it into a plug-in host process, where it is again
// after a quit and a start; and a
// plugin that crashes the program while the saved chain is restored trips
// the guard, so the next start comes up without it. The pictures are kept
// beside the test binary for a look.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "app/fx/catalog.hpp"
#include "app/ui/player/transport.hpp"
#include "common/test_paths.hpp"
#include "common/xvfb.hpp"
#include "core/settings/storage/storage.hpp"
#include "formats/plugins/plugin_cache.hpp"
#include "platform/process/spawn.hpp"
#include "platform/window/window.hpp"
#include "program_fixture.hpp"
#include "program_look.hpp"
#include "common/wait_until.hpp"

namespace {

namespace fs = std::filesystem;
namespace gui = ks_platform::gui;
namespace fx = kestruneplayer::fx;
using ks_platform::window::Image;
using ks_test::program::Folder;
using ks_test::program::PATIENCE;
using ks_test::program::xdotool;

std::string str(float v) { return std::to_string(static_cast<int>(std::lround(v))); }

void save(const Image& shot, const char* name) {
    ASSERT_TRUE(ks_platform::window::write_png(shot, ks_test::binary_dir() / name));
}

// The pixels of exactly `c` inside `r`: their count and bounds.
struct Found {
    int count = 0;
    gui::Rect bounds{{1e9f, 1e9f}, {-1e9f, -1e9f}};
};
Found find(const Image& image, gui::Colour c, gui::Rect r) {
    Found f;
    for (int y = std::max(0, static_cast<int>(r.min.y)); y < std::min(image.height, static_cast<int>(r.max.y)); ++y)
        for (int x = std::max(0, static_cast<int>(r.min.x)); x < std::min(image.width, static_cast<int>(r.max.x)); ++x) {
            const std::uint8_t* p = image.pixel(x, y);
            if (p[0] != c.r || p[1] != c.g || p[2] != c.b) continue;
            ++f.count;
            f.bounds.min.x = std::min(f.bounds.min.x, static_cast<float>(x));
            f.bounds.min.y = std::min(f.bounds.min.y, static_cast<float>(y));
            f.bounds.max.x = std::max(f.bounds.max.x, static_cast<float>(x + 1));
            f.bounds.max.y = std::max(f.bounds.max.y, static_cast<float>(y + 1));
        }
    return f;
}

int click(unsigned long w, gui::Pos2 at, int button = 1) {
    return xdotool({"mousemove", "--window", std::to_string(w), str(at.x), str(at.y), "sleep", "0.3", "click",
                    std::to_string(button)});
}

// Processes whose parent is `pid` and whose name is `name`.
// The process's working folder.
fs::path working_folder(int pid) {
    std::error_code ec;
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/cwd", ec);
}

int children_named(int pid, const std::string& name) {
    int n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        std::ifstream stat(e.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        const auto open = line.find('(');
        const auto close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        const std::string comm = line.substr(open + 1, close - open - 1);
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        int ppid = 0;
        rest >> state >> ppid;
        if (ppid == pid && comm.starts_with(name.substr(0, 15))) ++n;
    }
    return n;
}

// A plugins.json that already describes every plugin file of the folders
// the program lists (as a finished scan leaves it), the test plugin among
// them with its one class.
void scanned_cache(const Folder& f) {
    const fx::Listing listing = fx::list_plugin_files(fx::plugin_folders(f.app(), {}));
    std::vector<ks_formats::plugins::Entry> entries;
    for (const fx::PluginFile& file : listing.files) {
        ks_formats::plugins::Entry e{file.path, file.modified, {}, std::nullopt};
        const bool ours = file.path.filename() == "KsTestGain.so";
        e.classes.push_back({ours ? "KsTest Gain" : file.name, ours ? "Kestrune Tests" : "Other", "", "Fx"});
        entries.push_back(std::move(e));
    }
    ks_formats::plugins::save_plugin_cache(f.data(), entries);
}

struct Stage {
    ks_test::Xvfb x{1600, 1000};
    Folder f;
    ks_test::EnvVar size{"KS_DEV_SIZE", "1440x880"};
    Stage() {
        fs::create_directories(f.data());
        fs::create_directories(f.app() / "plugins");
        fs::copy_file(KS_TEST_VST2, f.app() / "plugins" / "KsTestGain.so");
    }
};

}  // namespace

TEST(ProgramFx, AScanOfThePluginFoldersWritesTheCacheAndACrashingPluginFailsAlone) {
    Stage s;
    ASSERT_TRUE(s.x.ok()) << s.x.error();
    fs::copy_file(KS_TEST_VST2, s.f.app() / "plugins" / "crashes.so");
    ks_test::EnvVar open{"KS_DEV_OPEN", "scan-plugins"};
    const fx::Listing listing = fx::list_plugin_files(fx::plugin_folders(s.f.app(), {}));
    ASSERT_GT(listing.files.size(), 150u);
    ks_test::program::Running run(s.x.display());
    ASSERT_TRUE(run.ok());
    // Rewritten after every frame with results: done once every file has one.
    std::vector<ks_formats::plugins::Entry> cache;
    ASSERT_TRUE(ks_test::wait_until(
        [&] {
            cache = ks_formats::plugins::load_plugin_cache(s.f.data());
            return cache.size() == listing.files.size();
        },
        std::chrono::seconds(240)))
        << cache.size() << " of " << listing.files.size();
    std::size_t described = 0;
    std::vector<std::string> failed;
    for (const auto& e : cache) {
        if (e.error)
            failed.push_back(e.path.filename().string() + ": " + *e.error);
        else if (!e.classes.empty())
            ++described;
    }
    EXPECT_GE(described, listing.files.size() - 2);
    EXPECT_NE(std::find(failed.begin(), failed.end(), "crashes.so: It crashed while being opened."), failed.end())
        << ::testing::PrintToString(failed);
    EXPECT_LE(failed.size(), 2u) << ::testing::PrintToString(failed);
    EXPECT_TRUE(run.close());
}

TEST(ProgramFx, TheBrowserAddsAPluginToTheMasterItsWindowOpensAndItMovesToItsOwnProcess) {
    Stage s;
    ASSERT_TRUE(s.x.ok()) << s.x.error();
    scanned_cache(s.f);
    std::string window;
    {
        ks_test::program::Running run(s.x.display());
        ASSERT_TRUE(run.ok());
        window = std::to_string(run.w);
        const auto facts = run.d.facts(run.w);
        ASSERT_TRUE(facts);
        const auto view = ks_test::program::player_view_in(facts->width, facts->height);
        const auto places = kestruneplayer::ui::transport_layout(ks_core::settings::Blocks{}, view.transport);
        ASSERT_TRUE(places.effects);
        const gui::Rect chip{{places.effects->x, places.effects->y + 36.0f},
                             {places.effects->x + 52.0f, places.effects->y + 64.0f}};
        // The FX chip opens the browser on the master chain, in the playlist's place.
        ASSERT_EQ(click(run.w, chip.center()), 0);
        const float top = ks_test::program::player_panel_bottom(facts->width, facts->height);
        const gui::Rect column{{0.0f, top + 90.0f}, {300.0f, static_cast<float>(facts->height) - 30.0f}};
        const auto pal = ks_test::program::default_palette();
        ASSERT_TRUE(pal);
        Image shot;
        // The browser's rows carry the effect stripe (the theme's playhead colour).
        ASSERT_TRUE(ks_test::wait_until(
            [&] {
                shot = run.d.picture(run.w);
                return !shot.rgba.empty() && find(shot, pal->playhead, column).count > 100;
            },
            PATIENCE))
            << "no browser";
        // The search field: the first band of the field colour in the column.
        const Found field = find(shot, pal->panel_hi, {{column.min.x, column.min.y + 24.0f}, {column.max.x, column.min.y + 70.0f}});
        const gui::Pos2 search = field.count > 0 ? field.bounds.center() : gui::Pos2{140.0f, column.min.y + 44.0f};
        ASSERT_EQ(click(run.w, search), 0);
        ASSERT_EQ(xdotool({"type", "--delay", "60", "kstest"}), 0);
        // One row left: the test plugin's.
        ASSERT_TRUE(ks_test::wait_until(
            [&] {
                shot = run.d.picture(run.w);
                const Found stripe = find(shot, pal->playhead, column);
                return stripe.count > 20 && stripe.bounds.height() < 40.0f;
            },
            PATIENCE))
            << "the search did not narrow the list";
        save(shot, "program_fx_browser.png");
        const Found stripe = find(shot, pal->playhead, column);
        ASSERT_EQ(click(run.w, {stripe.bounds.max.x + 80.0f, stripe.bounds.center().y}), 0);
        // Its module: the plugin stripe (0, 204, 255) along its top, and EDIT.
        const gui::Rect chain{{280.0f, top + 90.0f}, {static_cast<float>(facts->width), top + 260.0f}};
        Found module;
        ASSERT_TRUE(ks_test::wait_until(
            [&] {
                shot = run.d.picture(run.w);
                module = find(shot, gui::Colour::rgb(0, 204, 255), {chain.min, {chain.min.x + 300.0f, chain.max.y}});
                return module.count > 200;
            },
            PATIENCE))
            << "no module";
        save(shot, "program_fx_chain.png");
        const gui::Pos2 edit{module.bounds.min.x + 236.0f - 30.0f - 23.0f, module.bounds.min.y + 15.0f};
        ASSERT_EQ(click(run.w, edit), 0);
        unsigned long editor = 0;
        ASSERT_TRUE(ks_test::wait_until([&] { return (editor = run.d.find_window("KsTest Gain")) != 0; }, PATIENCE))
            << "the plugin's window did not open";
        Image editor_shot;
        ASSERT_TRUE(ks_test::wait_until(
            [&] {
                editor_shot = run.d.picture(editor);
                return !editor_shot.rgba.empty();
            },
            PATIENCE));
        save(editor_shot, "program_fx_editor.png");
        // With the focus, the plugin's window makes its plugin's folder the
        // working folder; the program's window, given the focus again, puts
        // the one before back.
        const fs::path started_in = working_folder(*run.pid);
        ASSERT_FALSE(started_in.empty());
        const fs::path plugin_folder = fs::canonical(s.f.app() / "plugins");
        ASSERT_EQ(xdotool({"windowfocus", "--sync", std::to_string(editor)}), 0);
        EXPECT_TRUE(ks_test::wait_until([&] { return working_folder(*run.pid) == plugin_folder; }, PATIENCE))
            << working_folder(*run.pid);
        ASSERT_EQ(xdotool({"windowfocus", "--sync", window}), 0);
        EXPECT_TRUE(ks_test::wait_until([&] { return working_folder(*run.pid) == started_in; }, PATIENCE))
            << working_folder(*run.pid);
        run.d.ask_to_close(editor);

        // Its header's menu: "Run in its own process".
        const gui::Pos2 header{module.bounds.min.x + 120.0f, module.bounds.min.y + 15.0f};
        ASSERT_EQ(click(run.w, header, 3), 0);
        ASSERT_EQ(xdotool({"sleep", "0.5", "mousemove_relative", "--", "30", "12", "sleep", "0.3", "click", "1"}), 0);
        EXPECT_TRUE(ks_test::wait_until([&] { return children_named(*run.pid, "kestruneplayer-plughost") == 1; },
                                        PATIENCE))
            << "no plug-in host";
        // The module says where it runs now.
        ASSERT_EQ(xdotool({"mousemove", "--window", window, "700", "700"}), 0);
        // (the info line's end, blank before the move: "· own process")
        const gui::Rect info{{module.bounds.min.x + 125.0f, module.bounds.min.y + 38.0f},
                             {module.bounds.min.x + 225.0f, module.bounds.min.y + 56.0f}};
        EXPECT_TRUE(ks_test::wait_until(
            [&] {
                shot = run.d.picture(run.w);
                return !shot.rgba.empty() &&
                       ks_test::program::inked(shot, info, gui::Colour::rgb(29, 29, 29)) > 30;
            },
            PATIENCE))
            << "no \"own process\" on the module";
        save(shot, "program_fx_own_process.png");
        EXPECT_TRUE(run.close());
    }
    const auto saved = ks_core::settings::load(s.f.data() / "settings.toml");
    ASSERT_EQ(saved.settings.fx.chain.size(), 1u);
    EXPECT_EQ(saved.settings.fx.chain[0].name, "KsTest Gain");
    EXPECT_EQ(saved.settings.fx.chain[0].own_process, true);
    EXPECT_TRUE(fs::exists(s.f.data() / "fx" / saved.settings.fx.chain[0].state_file));

    // At the next start it is back in a host process of its own.
    ks_test::program::Running again(s.x.display());
    ASSERT_TRUE(again.ok());
    EXPECT_TRUE(ks_test::wait_until([&] { return children_named(*again.pid, "kestruneplayer-plughost") == 1; },
                                    PATIENCE));
    EXPECT_TRUE(again.close());
    EXPECT_EQ(s.f.log_text().find("could not load the effect"), std::string::npos) << s.f.log_text();
}

TEST(ProgramFx, APluginThatCrashesWhileTheChainIsRestoredIsLeftOutAtTheNextStart) {
    Stage s;
    ASSERT_TRUE(s.x.ok()) << s.x.error();
    fs::copy_file(KS_TEST_VST2, s.f.app() / "plugins" / "crashes.so");
    ks_core::settings::Settings settings;
    ks_core::settings::FxSlotSettings gate;
    gate.path = "kestrune:gate";
    gate.format = "native";
    gate.name = "KestruneGate";
    gate.state_file = "fx-1-1.state";
    ks_core::settings::FxSlotSettings crash;
    crash.path = (s.f.app() / "plugins" / "crashes.so").string();
    crash.format = "vst2";
    crash.name = "KsTest Gain";
    crash.state_file = "fx-1-2.state";
    crash.own_process = false;
    settings.fx.chain = {gate, crash};
    ASSERT_TRUE(ks_core::settings::save(settings, s.f.data() / "settings.toml"));

    // The first start dies inside the plugin while restoring the chain.
    {
        ks_test::XDisplay d(s.x.display());
        const auto pid = ks_platform::process::spawn(std::vector<std::string>{ks_test::program::PROGRAM});
        ASSERT_TRUE(pid);
        int status = 0;
        ASSERT_TRUE(ks_test::wait_until([&] { return ::waitpid(*pid, &status, WNOHANG) == *pid; }, PATIENCE));
        EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0));
        EXPECT_TRUE(fs::exists(s.f.data() / "fx" / "loading"));
    }
    // The next one comes up without the saved chain and says why.
    ks_test::program::Running run(s.x.display());
    ASSERT_TRUE(run.ok());
    Image shot;
    const auto pal = ks_test::program::default_palette();
    ASSERT_TRUE(pal);
    // The error notice at the bottom right, outlined in the accent colour.
    const gui::Rect corner{{1440.0f - 700.0f, 880.0f - 260.0f}, {1440.0f, 880.0f - 30.0f}};
    EXPECT_TRUE(ks_test::wait_until(
        [&] {
            shot = run.d.picture(run.w);
            return !shot.rgba.empty() && find(shot, pal->accent, corner).count > 200;
        },
        PATIENCE));
    save(shot, "program_fx_guard.png");
    EXPECT_TRUE(run.close());
    EXPECT_FALSE(fs::exists(s.f.data() / "fx" / "loading"));
    EXPECT_NE(s.f.log_text().find("the saved effects are left out"), std::string::npos) << s.f.log_text();
    const auto saved = ks_core::settings::load(s.f.data() / "settings.toml");
    EXPECT_TRUE(saved.settings.fx.chain.empty());
}

// A plugin in the program's process that opens well and crashes on its
// first blocks: the guard still names its chain as the program dies, so the
// next start leaves that chain's effects out and says so, and keeps the
// chain of the program's own device.
TEST(ProgramFx, APluginThatCrashesOnItsFirstBlocksIsLeftOutAtTheNextStartWithItsChainAlone) {
    Stage s;
    ASSERT_TRUE(s.x.ok()) << s.x.error();
    ks_core::settings::Settings settings;
    ks_core::settings::FxSlotSettings gain;
    gain.path = (s.f.app() / "plugins" / "KsTestGain.so").string();
    gain.format = "vst2";
    gain.name = "KsTest Gain";
    gain.state_file = "fx-1-1.state";
    gain.own_process = false;
    settings.fx.chain = {gain};
    ks_core::settings::FxSlotSettings gate;
    gate.path = "kestrune:gate";
    gate.format = "native";
    gate.name = "KestruneGate";
    gate.state_file = "fx-1-2.state";
    settings.inputs.slots[0].chain = {gate};
    ASSERT_TRUE(ks_core::settings::save(settings, s.f.data() / "settings.toml"));

    // The first start opens the chains and dies in the plugin's first block.
    {
        ks_test::EnvVar crash{"KSTEST_OPTIONS", "crash_in_process"};
        ks_test::XDisplay d(s.x.display());
        const auto pid = ks_platform::process::spawn(std::vector<std::string>{ks_test::program::PROGRAM});
        ASSERT_TRUE(pid);
        int status = 0;
        ASSERT_TRUE(ks_test::wait_until([&] { return ::waitpid(*pid, &status, WNOHANG) == *pid; }, PATIENCE));
        EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0));
        std::ifstream marker(s.f.data() / "fx" / "loading", std::ios::binary);
        ASSERT_TRUE(marker) << s.f.log_text();
        const std::string named{std::istreambuf_iterator<char>(marker), {}};
        EXPECT_EQ(named, "Master\tstarting\tKsTest Gain\n");
    }
    // The next one comes up without the master's effects and says why.
    ks_test::program::Running run(s.x.display());
    ASSERT_TRUE(run.ok());
    Image shot;
    const auto pal = ks_test::program::default_palette();
    ASSERT_TRUE(pal);
    const gui::Rect corner{{1440.0f - 700.0f, 880.0f - 260.0f}, {1440.0f, 880.0f - 30.0f}};
    EXPECT_TRUE(ks_test::wait_until(
        [&] {
            shot = run.d.picture(run.w);
            return !shot.rgba.empty() && find(shot, pal->accent, corner).count > 200;
        },
        PATIENCE));
    save(shot, "program_fx_guard_first_block.png");
    EXPECT_TRUE(run.close());
    EXPECT_FALSE(fs::exists(s.f.data() / "fx" / "loading"));
    EXPECT_NE(s.f.log_text().find("the saved effects are left out"), std::string::npos) << s.f.log_text();
    const auto saved = ks_core::settings::load(s.f.data() / "settings.toml");
    EXPECT_TRUE(saved.settings.fx.chain.empty());
    ASSERT_EQ(saved.settings.inputs.slots[0].chain.size(), 1u);
    EXPECT_EQ(saved.settings.inputs.slots[0].chain[0].path, "kestrune:gate");

    // Added again, a plugin that runs well: the guard ends by itself once
    // it has run a while, with nobody touching the window, and the chain
    // stays.
    auto again = saved.settings;
    again.fx.chain = {gain};
    ASSERT_TRUE(ks_core::settings::save(again, s.f.data() / "settings.toml"));
    ks_test::program::Running well(s.x.display());
    ASSERT_TRUE(well.ok());
    EXPECT_TRUE(ks_test::wait_until(
        [&] { return s.f.log_text().find("the crash guard is down") != std::string::npos; }, PATIENCE))
        << s.f.log_text();
    EXPECT_FALSE(fs::exists(s.f.data() / "fx" / "loading"));
    EXPECT_TRUE(well.close());
    EXPECT_EQ(ks_core::settings::load(s.f.data() / "settings.toml").settings.fx.chain.size(), 1u);
}
