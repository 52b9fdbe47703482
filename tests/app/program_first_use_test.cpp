// The real program under a private X server, used as a person new to it
// would, with xdotool: a click on the tempo fader's handle changes nothing
// and a drag follows the hand; after a quiet while a second start is taken
// at once, and the tab it opens while the search field has the keyboard
// shows its own rows; a Japanese title draws in its script with an English
// interface; the window, once mapped, shows a drawn frame at once. The
// screenshots of each step are kept beside the test binary.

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

#include "app/ui/player/view_layout.hpp"
#include "common/fixture_cache.hpp"
#include "common/test_paths.hpp"
#include "common/xvfb.hpp"
#include "core/settings/settings.hpp"
#include "core/settings/storage/storage.hpp"
#include "platform/process/spawn.hpp"
#include "platform/window/window.hpp"
#include "program_fixture.hpp"
#include "program_look.hpp"
#include "wait_until.hpp"

namespace {

namespace fs = std::filesystem;
namespace gui = ks_platform::gui;
namespace layout = kestruneplayer::ui::player_layout;
using Clock = std::chrono::steady_clock;
using ks_platform::window::Image;
using ks_test::program::bands;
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

// The window is mapped once the program can draw into it: it is never seen
// black for long, as it was while the program started.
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
    EXPECT_LT(black_for, std::chrono::milliseconds(1500))
        << std::chrono::duration<double>(black_for).count() << " s black after mapping";
    d.ask_to_close(w);
    int status = 0;
    EXPECT_EQ(::waitpid(*started, &status, 0), *started);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
