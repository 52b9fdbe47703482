// The real program under a private X server, used as a person new to it
// would, with xdotool: a click on the tempo fader's handle changes nothing
// and a drag follows the hand; after a quiet while a second start is taken
// at once, and the tab it opens while the search field has the keyboard
// shows its own rows; a Japanese title draws in its script with an English
// interface; the bottom bar's menus open inside the window and the save
// dialog they lead to takes typed paths; the window, once mapped, shows a
// drawn frame at once. The screenshots of each step are kept beside the
// test binary.

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/ui/notices.hpp"
#include "app/ui/player/view_layout.hpp"
#include "app/ui/playlist/panel.hpp"
#include "app/ui/status_bar.hpp"
#include "common/fixture_cache.hpp"
#include "common/test_paths.hpp"
#include "common/xvfb.hpp"
#include "core/settings/settings.hpp"
#include "core/settings/storage/storage.hpp"
#include "platform/process/spawn.hpp"
#include "platform/window/window.hpp"
#include "program_fixture.hpp"
#include "program_look.hpp"
#include "common/wait_until.hpp"

namespace {

namespace fs = std::filesystem;
namespace gui = ks_platform::gui;
namespace layout = kestruneplayer::ui::player_layout;
using Clock = std::chrono::steady_clock;
using ks_platform::window::Image;
using ks_test::program::bands;
using ks_test::program::changed;
using ks_test::program::differing;
using ks_test::program::first_line;
using ks_test::program::Folder;
using ks_test::program::PATIENCE;
using ks_test::program::PROGRAM;
using ks_test::program::Running;
using ks_test::program::xdotool;

std::string str(float v) { return std::to_string(static_cast<int>(std::lround(v))); }

void save(const Image& shot, const std::string& name) {
    EXPECT_TRUE(ks_platform::window::write_png(shot, ks_test::binary_dir() / name));
}

// Pixels of `r` clearly brighter than the dim text colour.
int brighter(const Image& image, gui::Rect r, gui::Colour dim) {
    const int above = dim.r + dim.g + dim.b + 30;
    int n = 0;
    for (int y = static_cast<int>(r.min.y); y < static_cast<int>(r.max.y); ++y)
        for (int x = static_cast<int>(r.min.x); x < static_cast<int>(r.max.x); ++x) {
            const std::uint8_t* p = image.pixel(x, y);
            n += p[0] + p[1] + p[2] > above;
        }
    return n;
}

// Which pixels of [x0, x1) × [y0, y1) stand out from the pixel at (gx, y).
std::vector<bool> ink(const Image& image, int x0, int x1, int y0, int y1, int gx) {
    std::vector<bool> mask;
    for (int y = y0; y < y1; ++y) {
        const std::uint8_t* g = image.pixel(gx, y);
        for (int x = x0; x < x1; ++x) {
            const std::uint8_t* p = image.pixel(x, y);
            mask.push_back(std::abs(p[0] - g[0]) + std::abs(p[1] - g[1]) + std::abs(p[2] - g[2]) >
                           90);
        }
    }
    return mask;
}

// The share of inked pixels that only one of two masks has.
double mask_difference(const std::vector<bool>& a, const std::vector<bool>& b) {
    int either = 0;
    int one = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        either += a[i] || b[i];
        one += a[i] != b[i];
    }
    return either == 0 ? 0.0 : static_cast<double>(one) / either;
}

// A click on the tempo fader's handle, with the pointer coming from the top
// of the window in the same breath (the window reads the move and the press
// together), leaves the tempo as it was; a drag from the handle 32 points
// down moves it by 32 points of the fader's travel, up being slower.
TEST(ProgramFirstUse, AClickOnTheTempoHandleChangesNothingAndADragFollowsTheHand) {
    ks_test::Xvfb x(1600, 1000);
    ASSERT_TRUE(x.ok()) << x.error();
    Folder f;
    const fs::path song = ks_test::tone(f.dir, "music/Tone.wav", 30.0);
    const auto seeded = ks_test::program::last_run_with(f, {song}, "0.000");
    ASSERT_TRUE(seeded) << seeded.error();

    Running run(x.display());
    ASSERT_TRUE(run.ok());
    const auto facts = run.d.facts(run.w);
    ASSERT_TRUE(facts);
    const layout::ViewLayout l = ks_test::program::player_view_in(facts->width, facts->height);
    ASSERT_TRUE(l.tempo_column);
    const gui::Rect column = *l.tempo_column;
    const float b = column.max.y;
    const gui::Rect fader{{column.min.x, column.min.y + 51.0f}, {column.max.x, b - 90.0f}};
    const gui::Rect readout =
        gui::Rect::from_center_size({column.center().x, b - 78.0f}, {column.width(), 12.0f});
    const auto theme = ks_test::program::default_palette();
    ASSERT_TRUE(theme);
    const std::string window = std::to_string(run.w);
    const float cx = fader.center().x;
    const float cy = fader.center().y;

    for (const float above : {600.0f, 3.0f}) {
        ASSERT_EQ(xdotool({"mousemove", "--window", window, str(cx), str(std::max(cy - above, 2.0f)),
                           "sleep", "0.5", "mousemove", "--window", window, str(cx), str(cy),
                           "click", "1", "mousemove", "--window", window, str(cx + 200.0f),
                           str(cy)}),
                  0);
        // Frames come with the input; a changed tempo would light the readout.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const Image shot = run.d.picture(run.w);
        save(shot, "program_first_use_tempo_click.png");
        EXPECT_EQ(brighter(shot, readout, theme->text_dim), 0)
            << "a click on the handle changed the tempo; see program_first_use_tempo_click.png";
    }

    // The drag: pressed on the handle, carried down 32 points in steps.
    std::vector<std::string> drag{"mousemove", "--window", window, str(cx), str(cy), "sleep", "0.3",
                                  "mousedown", "1"};
    for (int step = 1; step <= 4; ++step) {
        for (const std::string& a : {std::string("sleep"), std::string("0.2"), std::string("mousemove"),
                                     std::string("--window"), window, str(cx),
                                     str(cy + 8.0f * static_cast<float>(step))})
            drag.push_back(a);
    }
    drag.insert(drag.end(), {"sleep", "0.3", "mouseup", "1"});
    ASSERT_EQ(xdotool(drag), 0);
    Image moved;
    EXPECT_TRUE(ks_test::wait_until(
        [&] {
            moved = run.d.picture(run.w);
            return !moved.rgba.empty() && brighter(moved, readout, theme->text_dim) >= 5;
        },
        PATIENCE));
    save(moved, "program_first_use_tempo_drag.png");

    EXPECT_TRUE(run.close());
    const auto saved = ks_core::settings::load(f.data() / "settings.toml");
    // The fader's travel is half its height less 6 points each way, ±8 %.
    const float travel = fader.height() / 2.0f - 6.0f;
    const float wanted = 8.0f * 32.0f / travel;
    EXPECT_NEAR(saved.settings.playback.tempo, wanted, 8.0f * 2.0f / travel)
        << "32 points down of a travel of " << travel;
}

// With the search field holding the keyboard and nothing happening for a
// while, a second start with a folder is taken at once: its tab opens with
// the folder's tracks, not filtered by the search typed in the other tab.
TEST(ProgramFirstUse, AQuietWindowTakesASecondStartAtOnceIntoATabOfItsOwnSearch) {
    ks_test::Xvfb x(1600, 1000);
    ASSERT_TRUE(x.ok()) << x.error();
    Folder f;
    std::vector<fs::path> first;
    for (const char* name : {"music/Alpha.wav", "music/Beta.wav", "music/Gamma.wav"})
        first.push_back(ks_test::tone(f.dir, name, 20.0));
    for (const char* name : {"drop/One.wav", "drop/Two.wav", "drop/Three.wav", "drop/Four.wav"})
        ks_test::tone(f.dir, name, 20.0, 44100, 660.0);
    const auto seeded = ks_test::program::last_run_with(f, first);
    ASSERT_TRUE(seeded) << seeded.error();
    const auto pal = ks_test::program::default_palette();
    ASSERT_TRUE(pal);

    Running run(x.display());
    ASSERT_TRUE(run.ok());
    const std::string w = std::to_string(run.w);
    Image shot = run.first;
    const int width = shot.width;
    const int height = shot.height;
    const auto see = [&](const std::string& name, const auto& shows, std::chrono::seconds within) {
        const bool seen = ks_test::wait_until(
            [&] {
                shot = run.d.picture(run.w);
                return !shot.rgba.empty() && shows(shot);
            },
            within);
        save(shot, name);
        return seen;
    };
    // The rows of the active tab's table: the bands of ink below the line
    // under the active tab (the header is the first).
    // The line under the active tab: below the player, whose lit buttons
    // share its colour.
    const int below_player =
        static_cast<int>(ks_test::program::player_panel_bottom(width, height));
    std::optional<int> line;
    ASSERT_TRUE(see("program_first_use_tab.png", [&](const Image& now) {
        line = first_line(now, 0, 300, pal->accent, below_player);
        return line && bands(now, 60, 400, *line + 6, height - 80, 4, 2).size() == 4;
    }, PATIENCE)) << "the last run's three rows; see program_first_use_tab.png";
    const auto rows = [&](const Image& now) {
        return static_cast<int>(bands(now, 60, 400, *line + 6, height - 80, 4, 2).size()) - 1;
    };

    // A search that matches nothing, typed and left in the field.
    ASSERT_EQ(xdotool({"windowfocus", "--sync", w}), 0);
    ASSERT_EQ(xdotool({"key", "ctrl+f"}), 0);
    ASSERT_EQ(xdotool({"type", "--delay", "100", "zzz"}), 0);
    ASSERT_TRUE(see("program_first_use_searched.png",
                    [&](const Image& now) { return rows(now) == 0; }, PATIENCE));

    // A quiet while: no input, nothing playing.
    constexpr auto QUIET = std::chrono::seconds(20);
    std::this_thread::sleep_for(QUIET);
    const Image quiet = run.d.picture(run.w);

    const auto second =
        ks_platform::process::run(std::vector<std::string>{PROGRAM, (f.dir / "drop").string()},
                                  PATIENCE);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, 0) << "handed over";
    // The new tab shows the folder's label row and its four tracks (at
    // least four rows, where the search of the other tab would leave none),
    // well before another quiet while has passed.
    EXPECT_TRUE(see("program_first_use_second_start.png",
                    [&](const Image& now) {
                        return differing(quiet, now, 0, 0, width, height) > 0 && rows(now) >= 4;
                    },
                    QUIET / 2))
        << "see program_first_use_second_start.png";
    EXPECT_TRUE(run.close());
}

// With an English interface, a track titled in Japanese shows its title in
// the table, not boxes: its first glyphs differ from those of a title in
// characters no font has. Both files have one name (in two folders), so
// until their tags are read the two rows look alike; both titles are much
// longer than that name.
TEST(ProgramFirstUse, AJapaneseTitleDrawsInItsScriptWithAnEnglishInterface) {
    ks_test::Xvfb x(1600, 1000);
    ASSERT_TRUE(x.ok()) << x.error();
    Folder f;
    std::vector<fs::path> songs;
    for (const auto& [name, title] :
         {std::pair{"music/rain/Song.flac", "夜の雨 (Night Rain)"},
          std::pair{"music/none/Song.flac", "\uE000\uE001\uE002 (Night Rain)"}}) {
        const auto made = ks_test::fixture_copy(
            std::string("ffmpeg -nostdin -y -loglevel error -f lavfi -i sine=duration=5 -ac 2 "
                        "-c:a flac -metadata title='") +
                title + "' {out}",
            f.dir.path() / name);
        ASSERT_TRUE(made) << made.error();
        songs.push_back(*made);
    }
    const auto seeded = ks_test::program::last_run_with(f, songs);
    ASSERT_TRUE(seeded) << seeded.error();
    const auto pal = ks_test::program::default_palette();
    ASSERT_TRUE(pal);

    Running run(x.display());
    ASSERT_TRUE(run.ok());
    Image shot;
    std::vector<std::pair<int, int>> rows;
    double difference = 0.0;
    // Once the tags are read and the glyphs added, the two titles' first
    // three characters look nothing alike.
    const bool drawn = ks_test::wait_until(
        [&] {
            shot = run.d.picture(run.w);
            if (shot.rgba.empty()) return false;
            const auto line = first_line(
                shot, 0, 300, pal->accent,
                static_cast<int>(ks_test::program::player_panel_bottom(shot.width, shot.height)));
            if (!line) return false;
            rows = bands(shot, 60, 400, *line + 6, shot.height - 80, 4, 2);
            if (rows.size() != 3) return false;
            // Both titles read: ink well past where the file's name ends.
            for (int k = 1; k <= 2; ++k) {
                const auto row = ink(shot, 120, 160, rows[k].first, rows[k].second, 4);
                if (std::count(row.begin(), row.end(), true) < 10) return false;
            }
            const auto a = ink(shot, 70, 130, rows[1].first, rows[1].second, 4);
            const auto b = ink(shot, 70, 130, rows[2].first, rows[2].second, 4);
            difference = mask_difference(a, b);
            return difference > 0.4;
        },
        PATIENCE);
    save(shot, "program_first_use_japanese.png");
    EXPECT_TRUE(drawn) << "the Japanese title looks like boxes (" << difference
                       << "); see program_first_use_japanese.png";
    EXPECT_TRUE(run.close());
}

// The box around the pixels of [x0, x1) × [y0, y1) that differ between
// two pictures of the same size: min x, min y, max x + 1, max y + 1; none
// when nothing differs.
std::optional<gui::Rect> changed_box(const Image& before, const Image& now, int x0, int y0,
                                     int x1, int y1) {
    if (now.rgba.empty() || now.width != before.width || now.height != before.height)
        return std::nullopt;
    int lx = x1, ly = y1, hx = -1, hy = -1;
    for (int y = std::max(y0, 0); y < std::min(y1, now.height); ++y)
        for (int x = std::max(x0, 0); x < std::min(x1, now.width); ++x) {
            const std::uint8_t* a = before.pixel(x, y);
            const std::uint8_t* b = now.pixel(x, y);
            if (a[0] == b[0] && a[1] == b[1] && a[2] == b[2]) continue;
            lx = std::min(lx, x);
            ly = std::min(ly, y);
            hx = std::max(hx, x);
            hy = std::max(hy, y);
        }
    if (hx < 0) return std::nullopt;
    return gui::Rect{{static_cast<float>(lx), static_cast<float>(ly)},
                     {static_cast<float>(hx + 1), static_cast<float>(hy + 1)}};
}

// The bottom bar's menus as a person meets them: the toolbar's Export menu
// opens upward from the bar, whole inside the window, and its last entry
// can be clicked; it opens the program's own save dialog, which takes a
// typed absolute path, and next time opens in that folder and takes a path
// relative to it. The main bar's View menu at the window's right edge stays
// inside the window.
TEST(ProgramFirstUse, BottomBarMenusOpenInsideTheWindowAndTheSaveDialogTakesTypedPaths) {
    ks_test::Xvfb x(1600, 1000);
    ASSERT_TRUE(x.ok()) << x.error();
    Folder f;
    const fs::path song = ks_test::tone(f.dir, "music/Tone.wav", 10.0);
    const auto seeded = ks_test::program::last_run_with(f, {song});
    ASSERT_TRUE(seeded) << seeded.error();
    // The dialog starts in the home folder (it has no music folder); the
    // exports go elsewhere.
    const fs::path home = f.dir.path() / "home";
    const fs::path out = f.dir.path() / "out";
    fs::create_directories(home);
    fs::create_directories(out / "nested");
    ks_test::EnvVar home_var{"HOME", home.c_str()};
    ks_test::EnvVar config_var{"XDG_CONFIG_HOME", (f.dir.path() / "config").c_str()};

    Running run(x.display());
    ASSERT_TRUE(run.ok());
    const std::string w = std::to_string(run.w);
    Image shot = run.first;
    const int width = shot.width;
    const int height = shot.height;
    const auto see = [&](const std::string& name, const auto& shows) {
        const bool seen = ks_test::wait_until(
            [&] {
                shot = run.d.picture(run.w);
                return !shot.rgba.empty() && shows(shot);
            },
            PATIENCE);
        save(shot, name);
        return seen;
    };
    // The pointer rests where it shows nothing: the empty table below the
    // one row.
    const auto rest = [&] {
        ASSERT_EQ(xdotool({"mousemove", "--window", w, "300", std::to_string(height - 120)}), 0);
    };
    const auto click_at = [&](int px, int py) {
        ASSERT_EQ(xdotool({"mousemove", "--window", w, std::to_string(px), std::to_string(py),
                           "sleep", "0.3", "mousedown", "1", "sleep", "0.2", "mouseup", "1"}),
                  0);
    };
    // A picture that no longer changes: the frames the last input brought
    // are drawn.
    const auto settled = [&] {
        Image last = run.d.picture(run.w);
        for (int same = 0; same < 3;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            Image now = run.d.picture(run.w);
            same = differing(last, now, 0, 0, width, height) == 0 ? same + 1 : 0;
            last = std::move(now);
        }
        return last;
    };

    // The toolbar's chips sit in the strip above the main bar; Export is
    // the last of them, against the right edge.
    const int bar_y = height - static_cast<int>(kestruneplayer::ui::MAIN_BAR_HEIGHT +
                                                kestruneplayer::ui::playlist::TOOLBAR_BAR_HEIGHT / 2.0f);
    int chip_right = width - 2;
    {
        const std::uint8_t* ground = shot.pixel(width - 2, bar_y);
        while (chip_right > width - 100) {
            const std::uint8_t* p = shot.pixel(chip_right, bar_y);
            if (std::abs(p[0] - ground[0]) + std::abs(p[1] - ground[1]) + std::abs(p[2] - ground[2]) >
                30)
                break;
            --chip_right;
        }
    }
    ASSERT_GT(chip_right, width - 100) << "no chip at the bar's right end";
    const int chip_top = bar_y - 14;

    // The notices stand above the toolbar strip; the menu's lowest rows
    // lie in the band between them and the chips.
    const int below_notices =
        height - static_cast<int>(kestruneplayer::ui::MAIN_BAR_HEIGHT +
                                  kestruneplayer::ui::playlist::TOOLBAR_BAR_HEIGHT +
                                  kestruneplayer::ui::NOTICES_GAP);
    // Where the Export menu's last entry is, from the first time it opens.
    std::optional<gui::Rect> menu_box;
    int last_y = 0;

    // Opens the Export menu and clicks its last entry; the dialog opens.
    // Gives the dialog's rectangle. The first time the menu is measured;
    // later (a notice of the export before may still show over the
    // playlist) it is found open by its lowest rows below the notices.
    const auto export_last_entry = [&](const std::string& step) -> std::optional<gui::Rect> {
        rest();
        const Image before = settled();
        click_at(chip_right - 20, bar_y);
        rest();
        if (!menu_box) {
            std::optional<gui::Rect> menu;
            EXPECT_TRUE(see("program_first_use_" + step + "_menu.png", [&](const Image& now) {
                menu = changed_box(before, now, 0, 0, width, chip_top);
                return menu && menu->height() > 40.0f;
            })) << "no menu above the bar; see program_first_use_" << step << "_menu.png";
            if (!menu) return std::nullopt;
            // Whole inside the window, above the chip it belongs to (it was
            // looked for above the chip's top only).
            EXPECT_GE(menu->min.y, 1.0f);
            EXPECT_LE(menu->max.x, static_cast<float>(width));
            const Image open = settled();
            const auto entries = bands(open, static_cast<int>(menu->min.x) + 8,
                                       static_cast<int>(menu->max.x) - 8, static_cast<int>(menu->min.y),
                                       static_cast<int>(menu->max.y), static_cast<int>(menu->min.x) + 3,
                                       2);
            EXPECT_GE(entries.size(), 3u) << "see program_first_use_" << step << "_menu.png";
            if (entries.size() < 3) return std::nullopt;
            menu_box = menu;
            last_y = (entries.back().first + entries.back().second) / 2;
        } else {
            EXPECT_TRUE(see("program_first_use_" + step + "_menu.png", [&](const Image& now) {
                return differing(before, now, static_cast<int>(menu_box->min.x), below_notices,
                                 static_cast<int>(menu_box->max.x), chip_top) > 100;
            })) << "the click on Export opened no menu; see program_first_use_" << step << "_menu.png";
        }
        const Image open = settled();
        // The last entry as this menu shows it now.
        const auto now_entries = bands(open, static_cast<int>(menu_box->min.x) + 8,
                                       static_cast<int>(menu_box->max.x) - 8,
                                       static_cast<int>(menu_box->min.y), static_cast<int>(menu_box->max.y),
                                       static_cast<int>(menu_box->min.x) + 3, 2);
        if (!now_entries.empty())
            last_y = (now_entries.back().first + now_entries.back().second) / 2;
        click_at(static_cast<int>(menu_box->min.x) + 40, last_y);
        rest();
        const gui::Rect dialog{{width / 2.0f - 320.0f, height / 2.0f - 230.0f},
                               {width / 2.0f + 320.0f, height / 2.0f + 230.0f}};
        EXPECT_TRUE(see("program_first_use_" + step + "_dialog.png", [&](const Image& now) {
            return changed(open, now, static_cast<int>(dialog.min.x), static_cast<int>(dialog.min.y),
                           static_cast<int>(dialog.max.x), static_cast<int>(dialog.max.y)) > 0.3;
        })) << "the last entry opened no dialog";
        return dialog;
    };
    // Types `path` over the name in the dialog and presses Enter.
    const auto type_name = [&](const gui::Rect& dialog, const std::string& path,
                               const std::string& step) {
        const Image open = settled();
        save(open, "program_first_use_" + step + "_dialog.png");
        // From the bottom: the buttons, the file type, the name field.
        const auto lines =
            bands(open, static_cast<int>(dialog.min.x) + 12, static_cast<int>(dialog.max.x) - 12,
                  static_cast<int>(dialog.min.y), static_cast<int>(dialog.max.y),
                  static_cast<int>(dialog.min.x) + 4, 2);
        ASSERT_GE(lines.size(), 4u) << "see program_first_use_" << step << "_dialog.png";
        const auto& name_field = lines[lines.size() - 3];
        click_at(static_cast<int>(dialog.center().x), (name_field.first + name_field.second) / 2);
        ASSERT_EQ(xdotool({"key", "--delay", "150", "ctrl+a"}), 0);
        ASSERT_EQ(xdotool({"type", "--delay", "60", path}), 0);
        ASSERT_EQ(xdotool({"key", "--delay", "150", "Return"}), 0);
    };

    // An absolute path typed into the dialog, which shows the home folder.
    const auto first = export_last_entry("export");
    ASSERT_TRUE(first);
    const fs::path absolute = out / "All tabs.nml";
    ASSERT_NO_FATAL_FAILURE(type_name(*first, absolute.string(), "absolute"));
    EXPECT_TRUE(ks_test::wait_until([&] { return fs::exists(absolute); }, PATIENCE))
        << "the typed absolute path was not saved";

    // The next export's dialog shows that folder and takes a path relative
    // to it. The notice of the export before still shows: it leaves the
    // toolbar's buttons free.
    const auto second = export_last_entry("export_again");
    ASSERT_TRUE(second);
    ASSERT_NO_FATAL_FAILURE(type_name(*second, "nested/Relative.nml", "relative"));
    EXPECT_TRUE(ks_test::wait_until([&] { return fs::exists(out / "nested" / "Relative.nml"); },
                                    PATIENCE))
        << "the relative path was not saved in the folder the dialog showed";
    EXPECT_FALSE(fs::exists(home / "nested"));

    // The View menu at the right end of the main bar opens upward and
    // leftward, whole inside the window.
    rest();
    const Image before_view = settled();
    // (Left of the About, Settings and Radio buttons.)
    click_at(width - 200, height - static_cast<int>(kestruneplayer::ui::MAIN_BAR_HEIGHT / 2.0f));
    rest();
    std::optional<gui::Rect> view;
    EXPECT_TRUE(see("program_first_use_view_menu.png", [&](const Image& now) {
        view = changed_box(before_view, now, 0, 0, width,
                           height - static_cast<int>(kestruneplayer::ui::MAIN_BAR_HEIGHT) - 2);
        return view && view->height() > 30.0f;
    })) << "no View menu above the bar; see program_first_use_view_menu.png";
    if (view) {
        EXPECT_LE(view->max.x, static_cast<float>(width)) << "cut at the right edge";
        EXPECT_GT(view->min.x, static_cast<float>(width) - 400.0f) << "not opened leftward from the edge";
        EXPECT_GE(view->min.y, 1.0f);
    }
    ASSERT_EQ(xdotool({"key", "Escape"}), 0);
    EXPECT_TRUE(run.close());
}

// The window is mapped once the program can draw into it, and the program
// draws into it by itself: no pointer or key is needed to show the first
// frame. How long the black lasts depends on how loaded the machine is, so it
// is only reported.
TEST(ProgramFirstUse, TheMappedWindowShowsADrawnFrameAtOnce) {
    ks_test::Xvfb x(1600, 1000);
    ASSERT_TRUE(x.ok()) << x.error();
    Folder f;
    ks_test::XDisplay d(x.display());
    ASSERT_TRUE(d.ok());
    const auto started = ks_platform::process::spawn(std::vector<std::string>{PROGRAM});
    ASSERT_TRUE(started);
    unsigned long w = 0;
    ASSERT_TRUE(ks_test::wait_until([&] { return (w = d.find_window("KestrunePlayer")) != 0; },
                                    PATIENCE));
    const auto mapped = Clock::now();
    Image shot;
    ASSERT_TRUE(ks_test::wait_until(
        [&] {
            shot = d.picture(w);
            if (shot.rgba.empty()) return false;
            const std::uint8_t* mid = shot.pixel(shot.width / 2, shot.height / 2);
            return mid[0] != 0 || mid[1] != 0 || mid[2] != 0;
        },
        PATIENCE));
    const auto black_for = Clock::now() - mapped;
    save(shot, "program_first_use_first_frame.png");
    RecordProperty("black_after_mapping_ms",
                   static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(black_for).count()));
    d.ask_to_close(w);
    int status = 0;
    EXPECT_EQ(::waitpid(*started, &status, 0), *started);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// A library of 30,000 tracks in one tab, its first row playing when the
// last run ended. The library is opened on its own thread while the window
// draws: closed at its first frame (whether or not the library is open by
// then), the program keeps the tab's rows and the session; started again,
// it says so in its log once the library is open, and keeps them again.
TEST(ProgramFirstUse, ALargeLibraryKeepsItsTabAndSessionWhenTheWindowClosesAtOnce) {
    ks_test::Xvfb x(1600, 1000);
    ASSERT_TRUE(x.ok()) << x.error();
    Folder f;
    constexpr int TRACKS = 30'000;
    const fs::path song = ks_test::tone(f.dir, "first.wav", 2.0);
    std::string session;
    {
        fs::create_directories(f.data());
        auto opened = ks_library::db::Library::open(f.data() / "library.db");
        ASSERT_TRUE(opened);
        auto& lib = opened->library;
        std::vector<ks_library::db::FileStamp> stamps{
            {song.string(), static_cast<std::int64_t>(fs::file_size(song)), 0}};
        for (int i = 1; i < TRACKS; ++i)
            stamps.push_back({"/music/Artist " + std::to_string(i % 300) + "/Track " +
                                  std::to_string(i) + ".flac",
                              4'000'000 + i, 1'700'000'000});
        const auto ids = lib.upsert_tracks(stamps).value();
        const auto playlist = lib.create_playlist("Everything", 0).value();
        std::vector<ks_library::EntryData> rows;
        for (const auto id : ids) rows.push_back(ks_library::EntryData::track(id));
        ASSERT_TRUE(lib.rewrite_playlist(playlist, rows));
        session = std::to_string(playlist) + ":0:" + std::to_string(ids.at(0));
        ASSERT_TRUE(lib.set_app_state("session.active_tab", std::to_string(playlist)));
        ASSERT_TRUE(lib.set_app_state("session.current", session));
    }
    const auto stored = [&] {
        auto opened = ks_library::db::Library::open(f.data() / "library.db");
        EXPECT_TRUE(opened);
        std::pair<std::vector<std::size_t>, std::string> out;
        if (!opened) return out;
        const auto lists = opened->library.load_playlists().value();
        for (const auto& p : lists) out.first.push_back(p.entries.size());
        out.second = opened->library.app_state_value("session.current").value().value_or("");
        return out;
    };
    {
        Running r(x.display());
        ASSERT_TRUE(r.ok());
        save(r.first, "program_large_library_first_frame.png");
        EXPECT_TRUE(r.close());
    }
    EXPECT_EQ(stored(), std::make_pair(std::vector<std::size_t>{TRACKS}, session));

    Running r(x.display());
    ASSERT_TRUE(r.ok());
    ASSERT_TRUE(ks_test::wait_until(
        [&] { return f.log_text().find("the library is open: 1 tabs") != std::string::npos; },
        PATIENCE))
        << f.log_text();
    // The frame after the library opened shows the rows and the session's
    // track, unless the first frame came after it (then it already did).
    Image loaded;
    (void)ks_test::wait_until(
        [&] {
            loaded = r.d.picture(r.w);
            return !loaded.rgba.empty() &&
                   differing(r.first, loaded, 0, 0, static_cast<int>(loaded.width),
                             static_cast<int>(loaded.height)) > 0;
        },
        std::chrono::seconds(10));
    save(loaded, "program_large_library_rows.png");
    EXPECT_TRUE(r.close());
    EXPECT_EQ(stored(), std::make_pair(std::vector<std::size_t>{TRACKS}, session));
}

}  // namespace
