// Plugins' own windows in the real program under a private X server,
// driven with xdotool as a person would, with a window manager where its
// close button matters: EDIT on a DJ effect unit opens an OpenGL editor
// (Debian's ZamDelay, VST2 and VST3) in the program's process, and the
// program's window goes on drawing, before and after the editor closes;
// the editor of a plugin in a plug-in host process of its own (ZamComp)
// draws there, its title bar's close button closes it and the unit's pill
// shows it closed; and while two OpenGL editors are open, and once both
// closed, a playing deck's playhead still moves. The pictures are kept
// beside the test binary for a look.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/ui/dj/view_rules.hpp"
#include "app/ui/frame/frame.hpp"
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

std::string str(float v) {
    return std::to_string(static_cast<int>(std::lround(v)));
}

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

struct UnitPlugin {
    std::string path;
    const char* format;
    const char* name;
};

// A DJ set-up of two decks whose first effect units hold `plugins`.
void save_dj_units(const Folder& f, const std::vector<UnitPlugin>& plugins, bool own_process) {
    fs::create_directories(f.data());
    ks_core::settings::Settings settings;
    settings.dj.on = true;
    settings.dj.decks = 2;
    for (std::size_t u = 0; u < plugins.size(); ++u) {
        ks_core::settings::DjUnitSettings unit;
        unit.plugin = ks_core::settings::FxSlotSettings{};
        unit.plugin->path = plugins[u].path;
        unit.plugin->format = plugins[u].format;
        unit.plugin->name = plugins[u].name;
        unit.plugin->state_file = "fx-" + std::to_string(u + 1) + "-1.state";
        unit.plugin->own_process = own_process;
        settings.dj.units.push_back(unit);
    }
    ASSERT_TRUE(ks_core::settings::save(settings, f.data() / "settings.toml"));
}

// The DJ view of two decks in a window of `width` x `height` (its panel at
// the top, margins of 8).
kestruneplayer::ui::dj::DjViewLayout dj_layout(float width, float height) {
    const float panel = kestruneplayer::ui::frame::dj_heights(
                            true, height - kestruneplayer::ui::MAIN_BAR_HEIGHT, 0.0f)
                            .initial;
    return kestruneplayer::ui::dj::dj_view_layout({{8.0f, 8.0f}, {width - 8.0f, panel - 8.0f}}, 2,
                                                  true, true);
}

// An effect unit's EDIT pill there.
gui::Rect unit_edit_pill(float width, float height, std::size_t unit = 0) {
    return *kestruneplayer::ui::dj::unit_header(dj_layout(width, height).units[unit], true, true)
                .edit;
}

struct Program {
    ks_test::program::Running run;
    std::string window;
    gui::Rect edit;

    explicit Program(const std::string& display) : run(display) {
        window = std::to_string(run.w);
        if (const auto facts = run.ok() ? run.d.facts(run.w) : std::nullopt)
            edit =
                unit_edit_pill(static_cast<float>(facts->width), static_cast<float>(facts->height));
    }
    int click(gui::Pos2 at) {
        return xdotool({"mousemove", "--window", window, str(at.x), str(at.y), "sleep", "0.3",
                        "mousedown", "1", "sleep", "0.15", "mouseup", "1", "sleep", "0.2"});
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
    // Waits until the unit's plugin is up: its EDIT pill's own fill covers
    // most of the place where it sits. (Anything else there, such as a
    // frame drawn before the theme or the unit's plugin had come, is not
    // the pill: a click on it opens nothing, and its look is not the one
    // the pill has again once the editor closes.)
    bool shows_edit_pill(Image* shot) {
        const auto pal = ks_test::program::default_palette();
        return pal && shows(
                          [&](const Image& s) {
                              return ks_test::program::exactly(s, edit, pal->panel_hi) >
                                     static_cast<int>(edit.width() * edit.height() / 2.0f);
                          },
                          shot);
    }
    // The plugin's window once it is open and has drawn, or 0. Looked for
    // again each time: a window of that title that went (or one made
    // before the one that stays) is not the editor.
    unsigned long drawn_editor(const std::string& title, Image* shot) {
        unsigned long editor = 0;
        const bool drawn = ks_test::wait_until(
            [&] {
                editor = run.d.find_window(title);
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
    return xdotool({"mousemove", std::to_string(x), std::to_string(y), "sleep", "0.3", "mousedown",
                    "1", "sleep", "0.15", "mouseup", "1"});
}

}  // namespace

// EDIT on a DJ unit opens the plugin's editor, which draws, in the
// program's process (ZamDelay, an OpenGL editor: the program's window goes
// on drawing) or in a plug-in host of its own (ZamComp); closed from its
// window (its title bar's close button under a window manager), it goes
// and the unit's pill reads EDIT again.
TEST(ProgramPluginEditors, EditOnADjUnitOpensAnEditorThatDrawsAndItsWindowClosesIt) {
    const struct {
        const char* path;
        const char* format;
        const char* name;
        bool own_process;
        bool window_manager;
    } cases[] = {{"/usr/lib/vst/ZamDelay-vst.so", "vst2", "ZamDelay", false, false},
                 {"/usr/lib/vst3/ZamDelay.vst3", "vst3", "ZamDelay", false, false},
                 {"/usr/lib/vst/ZamDelay-vst.so", "vst2", "ZamDelay", false, true},
                 {"/usr/lib/vst3/ZamDelay.vst3", "vst3", "ZamDelay", false, true},
                 {"/usr/lib/vst/ZamComp-vst.so", "vst2", "ZamComp", true, true},
                 {"/usr/lib/vst3/ZamComp.vst3", "vst3", "ZamComp", true, true}};
    for (const auto& c : cases) {
        const std::string what = std::string(c.name) + "_" + c.format + (c.own_process ? "_host" : "") +
                                 (c.window_manager ? "_wm" : "");
        SCOPED_TRACE(what);
        if (::access(c.path, R_OK) != 0)
            GTEST_SKIP() << "zam-plugins is not installed (scripts/setup.sh)";
        ks_test::Xvfb x(1600, 1000);
        ASSERT_TRUE(x.ok()) << x.error();
        Folder f;
        ks_test::EnvVar size{"KS_DEV_SIZE", "1440x880"};
        ASSERT_NO_FATAL_FAILURE(save_dj_units(f, {{c.path, c.format, c.name}}, c.own_process));
        Program p(x.display());
        ASSERT_TRUE(p.run.ok());
        ks_test::WindowManager wm;
        if (c.window_manager) {
            ASSERT_TRUE(manage_windows(wm, p.run.d))
                << "openbox is not installed (scripts/setup.sh)";
        }
        Image before;
        ASSERT_TRUE(p.shows_edit_pill(&before)) << "the unit shows no EDIT";
        const auto edit_look = part(before, p.edit);

        ASSERT_EQ(p.click(p.edit.center()), 0);
        Image editor_shot;
        const unsigned long editor = p.drawn_editor(c.name, &editor_shot);
        ASSERT_NE(editor, 0u) << "the editor did not open and draw";
        keep(editor_shot, "program_plugin_editor_" + what + ".png");
        // The window draws on with the editor open: the pill now reads SHOW.
        Image open;
        EXPECT_TRUE(
            p.shows([&](const Image& shot) { return part(shot, p.edit) != edit_look; }, &open))
            << "the window stopped drawing once the editor opened";
        keep(open, "program_plugin_editor_unit_open_" + what + ".png");

        if (c.window_manager)
            ASSERT_EQ(click_close_button(p.run.d, editor), 0);
        else
            p.run.d.ask_to_close(editor);
        EXPECT_TRUE(
            ks_test::wait_until([&] { return p.run.d.find_window(c.name) == 0; }, PATIENCE))
            << "the editor's window did not close";
        // (the pointer off the pill, so that no tooltip covers it)
        ASSERT_EQ(xdotool({"mousemove", "--window", p.window, "700", "800"}), 0);
        Image closed;
        EXPECT_TRUE(
            p.shows([&](const Image& shot) { return part(shot, p.edit) == edit_look; }, &closed))
            << "the pill does not show the editor closed";
        keep(closed, "program_plugin_editor_unit_closed_" + what + ".png");
        EXPECT_EQ(f.log_text().find("the plugin has crashed"), std::string::npos) << f.log_text();
        EXPECT_TRUE(p.run.close());
    }
}

TEST(ProgramPluginEditors, ADecksPlayheadMovesWhileTwoOpenGlEditorsAreOpenAndOnceBothClosed) {
    constexpr const char* COMP = "/usr/lib/vst/ZamComp-vst.so";
    constexpr const char* DELAY = "/usr/lib/vst3/ZamDelay.vst3";
    if (::access(COMP, R_OK) != 0 || ::access(DELAY, R_OK) != 0)
        GTEST_SKIP() << "zam-plugins is not installed (scripts/setup.sh)";
    ks_test::Xvfb x(1600, 1000);
    ASSERT_TRUE(x.ok()) << x.error();
    Folder f;
    ks_test::EnvVar size{"KS_DEV_SIZE", "1440x880"};
    // Two minutes of kicks at 120 BPM, on deck 1, played from its 128th beat.
    const fs::path song = f.dir.path() / "music" / "Kicks 120.wav";
    const auto made = ks_test::fixture_copy(
        "sox -n -r 44100 -c 2 {out} synth 0.5 sine 90:45 fade q 0.002 0.5 0.45 vol 0.8 repeat 239",
        song);
    ASSERT_TRUE(made) << made.error();
    ASSERT_TRUE(ks_test::program::last_run_with(f, {song}));
    ks_test::EnvVar open{"KS_DEV_OPEN", "dj:1,dj-play"};
    // Units 1 and 2 hold ZamComp (VST2) and ZamDelay (VST3), in the program's process.
    ASSERT_NO_FATAL_FAILURE(
        save_dj_units(f, {{COMP, "vst2", "ZamComp"}, {DELAY, "vst3", "ZamDelay"}}, false));

    Program p(x.display());
    ASSERT_TRUE(p.run.ok());
    const auto facts = p.run.d.facts(p.run.w);
    ASSERT_TRUE(facts);
    const float width = static_cast<float>(facts->width);
    const float height = static_cast<float>(facts->height);
    // Deck 1's panel: its waveform scrolls under the playhead, its time runs.
    const gui::Rect deck = dj_layout(width, height).deck_panels.front().second;
    const auto moves = [&](const char* when) {
        const auto first = part(p.picture(), deck);
        Image later;
        const bool moved =
            p.shows([&](const Image& shot) { return part(shot, deck) != first; }, &later);
        keep(later, std::string("program_plugin_editor_playhead_") + when + ".png");
        return moved;
    };
    ASSERT_TRUE(p.shows_edit_pill(nullptr)) << "unit 1 shows no EDIT";
    ASSERT_TRUE(moves("before")) << "deck 1 does not play";

    unsigned long editors[2] = {0, 0};
    const char* names[2] = {"ZamComp", "ZamDelay"};
    for (std::size_t u = 0; u < 2; ++u) {
        ASSERT_EQ(p.click(unit_edit_pill(width, height, u).center()), 0);
        Image shot;
        editors[u] = p.drawn_editor(names[u], &shot);
        ASSERT_NE(editors[u], 0u) << names[u] << "'s editor did not open and draw";
        // Below the program's window, off the pills and the deck.
        ASSERT_EQ(
            xdotool({"windowmove", std::to_string(editors[u]), std::to_string(u * 820), "890"}), 0);
    }
    EXPECT_TRUE(moves("two_editors_open")) << "the window stopped drawing with the editors open";
    for (std::size_t u = 0; u < 2; ++u) {
        p.run.d.ask_to_close(editors[u]);
        EXPECT_TRUE(
            ks_test::wait_until([&] { return p.run.d.find_window(names[u]) == 0; }, PATIENCE));
    }
    EXPECT_TRUE(moves("both_closed")) << "the window stopped drawing once both editors closed";
    EXPECT_TRUE(p.run.close());
}
