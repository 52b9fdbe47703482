// Plugins' own windows in the real program under a private X server,
// driven with xdotool as a person would, with a window manager where its
// close button matters: EDIT on a DJ effect unit opens an OpenGL editor
// (Debian's ZamDelay, VST2 and VST3) in the program's process, and the
// program's window goes on drawing, before and after the editor closes;
// the editor of a plugin in a plug-in host process of its own (ZamComp)
// draws there, its title bar's close button closes it and the unit's pill
// shows it closed; and while an OpenGL editor is open on the master chain
// the player's playhead still moves. The pictures are kept beside the test
// binary for a look.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/ui/dj/view_rules.hpp"
#include "app/ui/frame/frame.hpp"
#include "app/ui/player/transport.hpp"
#include "app/ui/status_bar.hpp"
#include "common/fixture_cache.hpp"
#include "common/test_paths.hpp"
#include "common/wait_until.hpp"
#include "common/xvfb.hpp"
#include "core/settings/storage/storage.hpp"
#include "platform/window/window.hpp"
#include "program_fixture.hpp"
#include "program_look.hpp"

namespace {

namespace fs = std::filesystem;
namespace gui = ks_platform::gui;
using ks_platform::window::Image;
using ks_test::program::Folder;
using ks_test::program::PATIENCE;
using ks_test::program::xdotool;

std::string str(float v) { return std::to_string(static_cast<int>(std::lround(v))); }

void keep(const Image& shot, const std::string& name) {
    (void)ks_platform::window::write_png(shot, ks_test::binary_dir() / name);
}

// The share of a picture's pixels that are not black: an editor that draws
// nothing stays black.
double lit(const Image& shot) {
    if (shot.rgba.empty()) return 0.0;
    std::size_t n = 0;
    for (std::size_t i = 0; i + 3 < shot.rgba.size(); i += 4)
        if (shot.rgba[i] != 0 || shot.rgba[i + 1] != 0 || shot.rgba[i + 2] != 0) ++n;
    return static_cast<double>(n) / (static_cast<double>(shot.rgba.size()) / 4.0);
}

// The pixels of `r` in `shot`, row by row.
std::vector<std::uint8_t> part(const Image& shot, gui::Rect r) {
    std::vector<std::uint8_t> out;
    for (int y = static_cast<int>(r.min.y); y < static_cast<int>(r.max.y); ++y)
        for (int x = static_cast<int>(r.min.x); x < static_cast<int>(r.max.x); ++x)
            if (x >= 0 && y >= 0 && x < shot.width && y < shot.height) {
                const std::uint8_t* p = shot.pixel(x, y);
                out.insert(out.end(), p, p + 3);
            }
    return out;
}

// A DJ set-up of two decks whose first effect unit holds `plugin`.
void save_dj_unit(const Folder& f, const std::string& path, const char* format, const char* name,
                  bool own_process) {
    fs::create_directories(f.data());
    ks_core::settings::Settings settings;
    settings.dj.on = true;
    settings.dj.decks = 2;
    ks_core::settings::DjUnitSettings unit;
    unit.plugin = ks_core::settings::FxSlotSettings{};
    unit.plugin->path = path;
    unit.plugin->format = format;
    unit.plugin->name = name;
    unit.plugin->state_file = "fx-1-1.state";
    unit.plugin->own_process = own_process;
    settings.dj.units.push_back(unit);
    ASSERT_TRUE(ks_core::settings::save(settings, f.data() / "settings.toml"));
}

// The first effect unit's EDIT pill in a window of `width` x `height`
// showing the DJ view of two decks (its panel at the top, margins of 8).
gui::Rect unit_edit_pill(float width, float height) {
    const float panel =
        kestruneplayer::ui::frame::dj_heights(true, height - kestruneplayer::ui::MAIN_BAR_HEIGHT, 0.0f).initial;
    const auto layout = kestruneplayer::ui::dj::dj_view_layout({{8.0f, 8.0f}, {width - 8.0f, panel - 8.0f}}, 2,
                                                               true, true);
    return *kestruneplayer::ui::dj::unit_header(layout.units[0], true, true).edit;
}

struct Program {
    ks_test::program::Running run;
    std::string window;
    gui::Rect edit;

    explicit Program(const std::string& display) : run(display) {
        window = std::to_string(run.w);
        if (const auto facts = run.ok() ? run.d.facts(run.w) : std::nullopt)
            edit = unit_edit_pill(static_cast<float>(facts->width), static_cast<float>(facts->height));
    }
    int click(gui::Pos2 at) {
        return xdotool({"mousemove", "--window", window, str(at.x), str(at.y), "sleep", "0.3", "mousedown", "1",
                        "sleep", "0.15", "mouseup", "1", "sleep", "0.2"});
    }
    Image picture() { return run.d.picture(run.w); }
    // Waits until the window shows a picture that satisfies `seen`.
    bool shows(const std::function<bool(const Image&)>& seen, Image* last = nullptr) {
        Image shot;
        const bool ok = ks_test::wait_until(
            [&] {
                shot = picture();
                return !shot.rgba.empty() && seen(shot);
            },
            PATIENCE);
        if (last != nullptr) *last = shot;
        return ok;
    }
    // Waits until the unit's plugin is up: its EDIT pill covers the
    // panel's ground where it sits.
    bool shows_edit_pill(Image* shot) {
        const auto pal = ks_test::program::default_palette();
        return pal && shows(
                          [&](const Image& s) {
                              return ks_test::program::exactly(s, edit, pal->panel) <
                                     static_cast<int>(edit.width() * edit.height() / 4.0f);
                          },
                          shot);
    }
    // The plugin's window once it is open and has drawn, or 0.
    unsigned long drawn_editor(const std::string& title, Image* shot) {
        unsigned long editor = 0;
        const bool drawn = ks_test::wait_until(
            [&] {
                if (editor == 0) editor = run.d.find_window(title);
                if (editor == 0) return false;
                *shot = run.d.picture(editor);
                return lit(*shot) > 0.2;
            },
            PATIENCE);
        return drawn ? editor : 0;
    }
};

// A window manager taking the screen, once the program's window is up (it
// frames the windows already there).
bool manage_windows(ks_test::WindowManager& wm, const ks_test::XDisplay& d) {
    return wm.ok() && ks_test::wait_until([&] { return d.window_manager_running(); }, PATIENCE);
}

// Clicks the close button openbox puts at the right end of a framed
// window's title bar.
int click_close_button(const ks_test::XDisplay& d, unsigned long window) {
    const auto at = d.screen_position(window);
    const auto facts = d.facts(window);
    const auto title = d.title_bar_height(window);
    if (!at || !facts || !title) return -1;
    const int x = at->first + facts->width - 11;
    const int y = at->second - *title / 2;
    return xdotool({"mousemove", std::to_string(x), std::to_string(y), "sleep", "0.3", "mousedown", "1", "sleep",
                    "0.15", "mouseup", "1"});
}

}  // namespace

TEST(ProgramPluginEditors, EditOnADjUnitOpensAnOpenGlEditorAndTheWindowGoesOnDrawing) {
    const struct {
        const char* path;
        const char* format;
        bool window_manager;
    } cases[] = {{"/usr/lib/vst/ZamDelay-vst.so", "vst2", false},
                 {"/usr/lib/vst3/ZamDelay.vst3", "vst3", false},
                 {"/usr/lib/vst/ZamDelay-vst.so", "vst2", true},
                 {"/usr/lib/vst3/ZamDelay.vst3", "vst3", true}};
    for (const auto& c : cases) {
        const std::string what = std::string(c.format) + (c.window_manager ? "_wm" : "");
        SCOPED_TRACE(what);
        if (::access(c.path, R_OK) != 0) GTEST_SKIP() << "zam-plugins is not installed (scripts/setup.sh)";
        ks_test::Xvfb x(1600, 1000);
        ASSERT_TRUE(x.ok()) << x.error();
        Folder f;
        ks_test::EnvVar size{"KS_DEV_SIZE", "1440x880"};
        ASSERT_NO_FATAL_FAILURE(save_dj_unit(f, c.path, c.format, "ZamDelay", false));
        Program p(x.display());
        ASSERT_TRUE(p.run.ok());
        ks_test::WindowManager wm;
        if (c.window_manager) {
            ASSERT_TRUE(manage_windows(wm, p.run.d)) << "openbox is not installed (scripts/setup.sh)";
        }
        Image before;
        ASSERT_TRUE(p.shows_edit_pill(&before)) << "the unit shows no EDIT";
        const auto edit_look = part(before, p.edit);

        ASSERT_EQ(p.click(p.edit.center()), 0);
        Image editor_shot;
        const unsigned long editor = p.drawn_editor("ZamDelay", &editor_shot);
        ASSERT_NE(editor, 0u) << "the editor did not open and draw";
        keep(editor_shot, "program_plugin_editor_zamdelay_" + what + ".png");
        // The window draws on with the editor open: the pill now reads SHOW.
        Image open;
        EXPECT_TRUE(p.shows([&](const Image& shot) { return part(shot, p.edit) != edit_look; }, &open))
            << "the window stopped drawing once the editor opened";
        keep(open, "program_plugin_editor_dj_open_" + what + ".png");

        // Closed from its window: the window draws on and the pill reads EDIT again.
        if (c.window_manager)
            ASSERT_EQ(click_close_button(p.run.d, editor), 0);
        else
            p.run.d.ask_to_close(editor);
        EXPECT_TRUE(ks_test::wait_until([&] { return p.run.d.find_window("ZamDelay") == 0; }, PATIENCE));
        ASSERT_EQ(xdotool({"mousemove", "--window", p.window, "700", "800"}), 0);  // no tooltip over the pill
        Image closed;
        EXPECT_TRUE(p.shows([&](const Image& shot) { return part(shot, p.edit) == edit_look; }, &closed))
            << "the window stopped drawing once the editor closed";
        keep(closed, "program_plugin_editor_dj_closed_" + what + ".png");
        EXPECT_TRUE(p.run.close());
    }
}

TEST(ProgramPluginEditors, APlugInHostsEditorDrawsAndItsCloseButtonClosesIt) {
    const struct {
        const char* path;
        const char* format;
    } cases[] = {{"/usr/lib/vst/ZamComp-vst.so", "vst2"}, {"/usr/lib/vst3/ZamComp.vst3", "vst3"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        if (::access(c.path, R_OK) != 0) GTEST_SKIP() << "zam-plugins is not installed (scripts/setup.sh)";
        ks_test::Xvfb x(1600, 1000);
        ASSERT_TRUE(x.ok()) << x.error();
        Folder f;
        ks_test::EnvVar size{"KS_DEV_SIZE", "1440x880"};
        ASSERT_NO_FATAL_FAILURE(save_dj_unit(f, c.path, c.format, "ZamComp", true));
        Program p(x.display());
        ASSERT_TRUE(p.run.ok());
        ks_test::WindowManager wm;
        ASSERT_TRUE(manage_windows(wm, p.run.d)) << "openbox is not installed (scripts/setup.sh)";
        Image before;
        ASSERT_TRUE(p.shows_edit_pill(&before)) << "the unit shows no EDIT";
        const auto edit_look = part(before, p.edit);

        ASSERT_EQ(p.click(p.edit.center()), 0);
        Image editor_shot;
        const unsigned long editor = p.drawn_editor("ZamComp", &editor_shot);
        ASSERT_NE(editor, 0u) << "the host's editor did not open and draw";
        keep(editor_shot, std::string("program_plugin_editor_host_zamcomp_") + c.format + ".png");
        EXPECT_TRUE(p.shows([&](const Image& shot) { return part(shot, p.edit) != edit_look; }))
            << "the pill does not show the editor open";

        // Its title bar's close button closes it, and the pill says so.
        ASSERT_EQ(click_close_button(p.run.d, editor), 0);
        EXPECT_TRUE(ks_test::wait_until([&] { return p.run.d.find_window("ZamComp") == 0; }, PATIENCE))
            << "the close button did not close the host's editor";
        ASSERT_EQ(xdotool({"mousemove", "--window", p.window, "700", "800"}), 0);
        Image closed;
        EXPECT_TRUE(p.shows([&](const Image& shot) { return part(shot, p.edit) == edit_look; }, &closed))
            << "the pill does not show the editor closed";
        keep(closed, std::string("program_plugin_editor_host_closed_") + c.format + ".png");
        EXPECT_EQ(f.log_text().find("the plugin has crashed"), std::string::npos) << f.log_text();
        EXPECT_TRUE(p.run.close());
    }
}

TEST(ProgramPluginEditors, ThePlayheadMovesWhileAnOpenGlEditorOfTheMasterChainIsOpenAndAfter) {
    constexpr const char* PLUGIN = "/usr/lib/vst/ZamComp-vst.so";
    if (::access(PLUGIN, R_OK) != 0) GTEST_SKIP() << "zam-plugins is not installed (scripts/setup.sh)";
    ks_test::Xvfb x(1600, 1000);
    ASSERT_TRUE(x.ok()) << x.error();
    Folder f;
    ks_test::EnvVar size{"KS_DEV_SIZE", "1440x880"};
    // A minute of kicks, the current track of the last run.
    const fs::path song = f.dir.path() / "music" / "Beat.wav";
    const auto made = ks_test::fixture_copy(
        "sox -n -r 44100 -c 2 {out} synth 0.5 sine 90:45 fade q 0.002 0.5 0.45 vol 0.8 repeat 119", song);
    ASSERT_TRUE(made) << made.error();
    ASSERT_TRUE(ks_test::program::last_run_with(f, {song}, "0.000"));
    // The master chain holds ZamComp, in the program's process.
    ks_core::settings::Settings settings;
    ks_core::settings::FxSlotSettings slot;
    slot.path = PLUGIN;
    slot.format = "vst2";
    slot.name = "ZamComp";
    slot.state_file = "fx-1-1.state";
    slot.own_process = false;
    settings.fx.chain = {slot};
    ASSERT_TRUE(ks_core::settings::save(settings, f.data() / "settings.toml"));

    Program p(x.display());
    ASSERT_TRUE(p.run.ok());
    const auto facts = p.run.d.facts(p.run.w);
    ASSERT_TRUE(facts);
    const auto view = ks_test::program::player_view_in(facts->width, facts->height);
    // The playhead's time and the time left, right of the title, left of SYNC.
    const gui::Rect times{{view.now_playing.max.x - 260.0f, view.now_playing.min.y},
                          {view.now_playing.max.x - 45.0f, view.now_playing.min.y + 50.0f}};
    const auto moves = [&](const char* when) {
        const auto first = part(p.picture(), times);
        Image later;
        const bool moved = p.shows([&](const Image& shot) { return part(shot, times) != first; }, &later);
        keep(later, std::string("program_plugin_editor_playhead_") + when + ".png");
        return moved;
    };
    ASSERT_EQ(xdotool({"windowfocus", "--sync", p.window}), 0);
    ASSERT_EQ(xdotool({"key", "space"}), 0);
    ASSERT_TRUE(moves("before")) << "the track does not play";

    // The FX chip opens the master chain in the playlist's place (the
    // devices panel, its modules from the left); the module's EDIT opens the
    // plugin's window.
    const auto places = kestruneplayer::ui::transport_layout(ks_core::settings::Blocks{}, view.transport);
    ASSERT_TRUE(places.effects);
    ASSERT_EQ(p.click({places.effects->x + 26.0f, places.effects->y + 50.0f}), 0);
    const float top = ks_test::program::player_panel_bottom(facts->width, facts->height);
    // (below the panel's header, whose chain chip has the stripe's colour)
    const gui::Rect chain{{0.0f, top + 75.0f}, {600.0f, top + 260.0f}};
    gui::Rect module;
    Image chain_shot;
    ASSERT_TRUE(p.shows([&](const Image& shot) {
        // The module's plugin stripe along its top.
        int n = 0;
        module = gui::Rect{{1e9f, 1e9f}, {-1e9f, -1e9f}};
        for (int y = static_cast<int>(chain.min.y); y < static_cast<int>(chain.max.y); ++y)
            for (int xx = static_cast<int>(chain.min.x); xx < static_cast<int>(chain.max.x); ++xx) {
                const std::uint8_t* px = shot.pixel(xx, y);
                if (px[0] != 0 || px[1] != 204 || px[2] != 255) continue;
                ++n;
                module.min.x = std::min(module.min.x, static_cast<float>(xx));
                module.min.y = std::min(module.min.y, static_cast<float>(y));
            }
        return n > 200;
    }, &chain_shot)) << "no module on the master chain";
    keep(chain_shot, "program_plugin_editor_master_chain.png");
    ASSERT_EQ(p.click({module.min.x + 236.0f - 30.0f - 23.0f, module.min.y + 15.0f}), 0);
    Image editor_shot;
    const unsigned long editor = p.drawn_editor("ZamComp", &editor_shot);
    if (editor == 0) keep(p.picture(), "program_plugin_editor_master_no_editor.png");
    ASSERT_NE(editor, 0u) << "the editor did not open and draw";
    keep(editor_shot, "program_plugin_editor_master_zamcomp.png");
    EXPECT_TRUE(moves("editor_open")) << "the window stopped drawing with the editor open";

    p.run.d.ask_to_close(editor);
    EXPECT_TRUE(ks_test::wait_until([&] { return p.run.d.find_window("ZamComp") == 0; }, PATIENCE));
    EXPECT_TRUE(moves("editor_closed")) << "the window stopped drawing once the editor closed";
    EXPECT_TRUE(p.run.close());
}
