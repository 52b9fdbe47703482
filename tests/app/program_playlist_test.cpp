// The real program under a private X server with a library of three tabs:
// "Set 1" with 200 rows (label rows, the row of the last run's track, rated rows with their
// intensity, a missing file and a file that does not decode), "Road trip" and an empty tab. In a
// wide window with the lyrics panel beside it and in a narrow one the tab strip, the rows and their
// marks show; clicks on the tabs (xdotool) open the empty tab's box, and "Rename" in a tab's menu
// renames it for good. The screenshots are kept beside the test binary for a look.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/ui/theme/colours.hpp"
#include "app/ui/theme/palette.hpp"
#include "common/fixture_cache.hpp"
#include "common/test_paths.hpp"
#include "common/xvfb.hpp"
#include "core/settings/storage/storage.hpp"
#include "library/db/db.hpp"
#include "platform/window/window.hpp"
#include "program_fixture.hpp"
#include "program_look.hpp"
#include "common/wait_until.hpp"

namespace {

namespace fs = std::filesystem;
namespace theme = kestruneplayer::ui::theme;
using ks_platform::gui::Colour;
using ks_platform::window::Image;
using ks_test::program::Folder;
using ks_test::program::PATIENCE;
using ks_test::program::xdotool;

bool near(const std::uint8_t* p, Colour c, int tolerance) {
    return std::abs(p[0] - c.r) + std::abs(p[1] - c.g) + std::abs(p[2] - c.b) <= tolerance;
}

// Pixels of about `c` in the rectangle [x0, x1) × [y0, y1).
int count_of(const Image& image, int x0, int y0, int x1, int y1, Colour c, int tolerance = 24) {
    int n = 0;
    for (int y = std::max(y0, 0); y < std::min(y1, image.height); ++y)
        for (int x = std::max(x0, 0); x < std::min(x1, image.width); ++x)
            n += near(image.pixel(x, y), c, tolerance);
    return n;
}

// The line under the active tab: the first pixel row from the top with a
// run of at least 40 accent pixels in the columns [x0, x1) that has the
// active tab's fill above it and the well below it.
std::optional<int> underline_y(const Image& image, int x0, int x1, const theme::Palette& pal,
                               Colour well) {
    for (int y = 4; y + 3 < image.height; ++y) {
        int run = 0;
        for (int x = std::max(x0, 0); x < std::min(x1, image.width); ++x) {
            run = near(image.pixel(x, y), pal.accent, 12) ? run + 1 : 0;
            if (run >= 40 && near(image.pixel(x - 20, y - 4), pal.panel_hi, 12) &&
                near(image.pixel(x - 20, y + 3), well, 12))
                return y;
        }
    }
    return std::nullopt;
}

// The tabs along pixel row y: runs at least 20 pixels wide that stand out
// from the well colour around them.
std::vector<std::pair<int, int>> tab_runs(const Image& image, int y, int x0, int x1, Colour well) {
    std::vector<std::pair<int, int>> out;
    int start = -1;
    for (int x = std::max(x0, 0); x <= std::min(x1, image.width); ++x) {
        const bool in = x < std::min(x1, image.width) && !near(image.pixel(x, y), well, 12);
        if (in && start < 0) start = x;
        if (!in && start >= 0) {
            if (x - start >= 20) out.emplace_back(start, x);
            start = -1;
        }
    }
    return out;
}

// Pixel rows in [y0, y1) with ink (at least `least` pixels off the row's
// own ground at x0) in the columns [x0, x1).
int inked_rows(const Image& image, int x0, int x1, int y0, int y1, int least) {
    int rows = 0;
    for (int y = std::max(y0, 0); y < std::min(y1, image.height); ++y) {
        const std::uint8_t* g = image.pixel(x0, y);
        int ink = 0;
        for (int x = x0; x < std::min(x1, image.width); ++x) {
            const std::uint8_t* p = image.pixel(x, y);
            if (std::abs(p[0] - g[0]) + std::abs(p[1] - g[1]) + std::abs(p[2] - g[2]) > 60) ++ink;
        }
        if (ink >= least) ++rows;
    }
    return rows;
}

struct Seeded {
    std::int64_t set = 0;
    std::int64_t road = 0;
    std::int64_t empty = 0;
};

// The library of the last run: the three tabs, the session holding Set 1's
// third row, and the files behind the tracks.
Seeded seed(const Folder& f) {
    Seeded out;
    const fs::path music = f.dir.path() / "music";
    fs::create_directories(music);
    const auto base =
        ks_test::fixture("sox -n -r 44100 -c 2 {out} synth 1 sine 330 vol 0.05", "wav");
    EXPECT_TRUE(base) << (base ? "" : base.error());
    if (!base) return out;
    const char* words[] = {"Morning light", "Harbour lights", "Late walk",   "Glass river",
                           "Paper planes",  "Night bus",      "Slow motion", "Copper sky"};
    std::vector<fs::path> paths;
    for (int i = 0; i < 200; ++i) {
        const fs::path p = music / fmt::format("{:03} {}.wav", i + 1, words[i % 8]);
        paths.push_back(p);
        if (i == 1) continue;  // missing
        if (i == 2) {
            std::ofstream(p) << "not a sound at all";
            continue;
        }
        fs::copy_file(*base, p);
    }
    auto opened = ks_library::db::Library::open(f.data() / "library.db");
    EXPECT_TRUE(opened);
    if (!opened) return out;
    auto& lib = opened->library;
    std::vector<ks_library::db::FileStamp> stamps;
    for (const auto& p : paths) {
        std::error_code ec;
        const auto size = fs::file_size(p, ec);
        stamps.push_back({p.string(), ec ? 0 : static_cast<std::int64_t>(size), 0});
    }
    const auto ids = lib.upsert_tracks(stamps);
    EXPECT_TRUE(ids);
    if (!ids) return out;
    // Marks on a few rows near the top: stars and intensity badges.
    for (int i = 3; i < 8; ++i)
        EXPECT_TRUE(lib.set_marks(ids->at(i), static_cast<std::uint8_t>(i - 2),
                                  static_cast<std::int8_t>(7)));
    // Label rows at the top, in the middle and near the end; 197 track rows.
    std::vector<ks_library::EntryData> rows;
    rows.push_back(ks_library::EntryData::label("Warm up"));
    for (int i = 0; i < 197; ++i) {
        if (i == 100) rows.push_back(ks_library::EntryData::label("Peak time"));
        if (i == 180) rows.push_back(ks_library::EntryData::label("Cool down"));
        rows.push_back(ks_library::EntryData::track(ids->at(i)));
    }
    out.set = *lib.create_playlist("Set 1", 0);
    out.road = *lib.create_playlist("Road trip", 1);
    out.empty = *lib.create_playlist("Empty", 2);
    EXPECT_TRUE(lib.rewrite_playlist(out.set, rows));
    const std::vector<ks_library::EntryData> road{ks_library::EntryData::track(ids->at(197)),
                                                  ks_library::EntryData::track(ids->at(198))};
    EXPECT_TRUE(lib.rewrite_playlist(out.road, road));
    EXPECT_TRUE(lib.set_app_state("session.active_tab", std::to_string(out.set)));
    // Row 1 of the playlist (under the first label) holds the first track.
    EXPECT_TRUE(lib.set_app_state("session.current", fmt::format("{}:1:{}", out.set, ids->at(0))));
    EXPECT_TRUE(lib.set_app_state("session.position", "12.000"));
    return out;
}

struct Look {
    theme::Palette pal;
    Colour well;
};

Look look_of(const ks_core::settings::Settings& settings) {
    const auto found = ks_test::program::palette_of(settings.ui.theme);
    EXPECT_TRUE(found);
    const theme::Palette pal = found.value_or(theme::midnight());
    return {pal, theme::well_colour(pal)};
}

struct Window {
    int width = 0;
    int height = 0;
    int place_right = 0;  // where the playlist's place ends (a side panel beyond)
};

// Waits until the rows have their marks, keeps the screenshot as `name` and
// checks what must show: the tab strip, the rows, the playing row, the marks
// of the missing and the undecodable file.
// Returns the screenshot and the line under the active tab.
std::pair<Image, int> check_rows(ks_test::program::Running& run, const Look& look,
                                 const Window& win, const char* name) {
    Image shot;
    std::optional<int> line;
    const int right = win.place_right;
    const bool ready = ks_test::wait_until(
        [&] {
            shot = run.d.picture(run.w);
            if (shot.rgba.empty()) return false;
            line = underline_y(shot, 0, right, look.pal, look.well);
            if (!line) return false;
            // The red marks come once the tags have been read.
            return count_of(shot, right - 120, *line, right, win.height, look.pal.danger, 90) >= 8;
        },
        PATIENCE);
    EXPECT_TRUE(ks_platform::window::write_png(shot, ks_test::binary_dir() / name));
    EXPECT_TRUE(ready) << "no marks in the rows; see " << name;
    if (!line) return {shot, 0};
    const int y = *line;

    // Three tabs and "+" in the strip above the line.
    const auto tabs = tab_runs(shot, y - 14, 0, right, look.well);
    EXPECT_GE(tabs.size(), 4u) << name;
    // The rows: most pixel rows below the header carry text.
    const int body_top = y + 30;
    const int body_bottom = win.height - 26 - 40;
    EXPECT_GT(inked_rows(shot, 40, std::min(right, 400), body_top, body_bottom, 3),
              (body_bottom - body_top) / 4)
        << name;
    // The playing row's ▶ in the number column, and the label rows' accent.
    EXPECT_GT(count_of(shot, 0, body_top, 60, body_bottom, look.pal.accent, 40), 10) << name;
    return {shot, y};
}

void click_at(unsigned long w, int x, int y, const char* button = "1") {
    ASSERT_EQ(
        xdotool({"mousemove", "--window", std::to_string(w), std::to_string(x), std::to_string(y)}),
        0);
    ASSERT_EQ(xdotool({"click", button}), 0);
}

// Waits until the window's picture differs from `before` in [x0, x1) × [y0, y1).
bool changes(ks_test::program::Running& run, const Image& before, int x0, int y0, int x1, int y1) {
    return ks_test::wait_until(
        [&] {
            const Image now = run.d.picture(run.w);
            if (now.rgba.empty() || now.width != before.width) return false;
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x)
                    if (!near(now.pixel(x, y),
                              {before.pixel(x, y)[0], before.pixel(x, y)[1], before.pixel(x, y)[2],
                               255},
                              30))
                        return true;
            return false;
        },
        PATIENCE);
}

TEST(ProgramPlaylist, AWideWindowShowsTheTabsAndRowsClicksOpenTabsAndTheMenuRenames) {
    ks_test::Xvfb x(1700, 1100);
    ASSERT_TRUE(x.ok()) << x.error();
    Folder f;
    fs::create_directories(f.data());
    ks_core::settings::Settings settings;
    settings.ui.lyrics_panel = true;
    settings.ui.lyrics_width = 320.0f;
    ASSERT_TRUE(ks_core::settings::save(settings, f.data() / "settings.toml"));
    const Seeded ids = seed(f);
    ASSERT_NE(ids.set, 0);
    const Look look = look_of(settings);
    const Window win{1500, 900, 1500 - 320 - 8};
    ks_test::EnvVar size{"KS_DEV_SIZE", "1500x900"};

    ks_test::program::Running run(x.display());
    ASSERT_TRUE(run.ok());
    auto [shot, line] = check_rows(run, look, win, "program_playlist_wide.png");
    ASSERT_GT(line, 0);
    // The rated rows' badges in the colour of their intensity (the marks
    // reach the rows apart from what their files' reading found).
    Image marked = shot;
    EXPECT_TRUE(ks_test::wait_until(
        [&] {
            marked = run.d.picture(run.w);
            return !marked.rgba.empty() &&
                   count_of(marked, 0, line + 30, win.place_right, win.height - 26 - 40,
                            theme::intensity_colour(look.pal, 7), 30) > 10;
        },
        PATIENCE))
        << "no intensity badge; see program_playlist_wide_marks.png";
    ASSERT_TRUE(ks_platform::window::write_png(
        marked, ks_test::binary_dir() / "program_playlist_wide_marks.png"));
    // The lyrics panel beside the playlist's place is not the place's well.
    EXPECT_LT(count_of(shot, win.width - 300, line + 40, win.width - 20, line + 200, look.well, 6),
              100);

    // A click on the third tab opens the empty tab: its box in the body.
    const auto tabs = tab_runs(shot, line - 14, 0, win.place_right, look.well);
    ASSERT_GE(tabs.size(), 4u);
    const auto [e0, e1] = tabs[2];
    click_at(run.w, (e0 + e1) / 2 - 8, line - 14);
    const int cx = (tabs[0].first + win.place_right) / 2;
    const int cy = (line + win.height - 26 - 36) / 2;
    Image empty;
    const bool boxed = ks_test::wait_until(
        [&] {
            empty = run.d.picture(run.w);
            return !empty.rgba.empty() &&
                   count_of(empty, cx - 250, cy - 5, cx - 200, cy + 5, look.pal.bg, 6) > 450;
        },
        PATIENCE);
    ASSERT_TRUE(ks_platform::window::write_png(
        empty, ks_test::binary_dir() / "program_playlist_empty_tab.png"));
    EXPECT_TRUE(boxed) << "no empty tab's box; see program_playlist_empty_tab.png";
    // Its dashed outline: the line colour along the box's top edge.
    EXPECT_GT(count_of(empty, cx - 280, cy - 110, cx + 280, cy - 90, look.pal.line, 30), 100);

    // "Rename" in the menu of "Road trip": the new name, then Enter.
    const auto [r0, r1] = tabs[1];
    const int rx = (r0 + r1) / 2 - 8;
    const Image before_menu = run.d.picture(run.w);
    click_at(run.w, rx, line - 14, "3");
    ASSERT_TRUE(changes(run, before_menu, rx + 10, line, rx + 100, line + 30)) << "no tab menu";
    const Image before_rename = run.d.picture(run.w);
    click_at(run.w, rx + 30, line - 14 + 17);
    ASSERT_TRUE(changes(run, before_rename, r0, line - 28, r1, line + 2)) << "no editor";
    ASSERT_EQ(xdotool({"key", "--delay", "60", "ctrl+a"}), 0);
    ASSERT_EQ(xdotool({"type", "--delay", "60", "Night drive"}), 0);
    ASSERT_EQ(xdotool({"key", "Return"}), 0);
    // Back to the first tab, which shows its rows again, with the line
    // under it.
    click_at(run.w, tabs[0].first + 20, line - 14);
    Image back;
    const bool shown = ks_test::wait_until(
        [&] {
            back = run.d.picture(run.w);
            return !back.rgba.empty() &&
                   count_of(back, cx - 250, cy - 5, cx - 200, cy + 5, look.pal.bg, 6) < 100 &&
                   count_of(back, tabs[0].first, line, tabs[0].first + 40, line + 1,
                            look.pal.accent, 12) == 40;
        },
        PATIENCE);
    EXPECT_TRUE(shown) << "see program_playlist_renamed.png";
    ASSERT_TRUE(ks_platform::window::write_png(
        back, ks_test::binary_dir() / "program_playlist_renamed.png"));

    EXPECT_TRUE(run.close());
    EXPECT_EQ(f.log_text().find("ERROR"), std::string::npos) << f.log_text();
    auto opened = ks_library::db::Library::open(f.data() / "library.db");
    ASSERT_TRUE(opened);
    const auto stored = opened->library.load_playlists();
    ASSERT_TRUE(stored);
    std::vector<std::string> names;
    for (const auto& p : *stored) names.push_back(p.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Set 1", "Night drive", "Empty"}))
        << "see program_playlist_renamed.png";
}

TEST(ProgramPlaylist, ANarrowWindowShowsTheTabsAndRowsWithTheirMarks) {
    ks_test::Xvfb x(1200, 800);
    ASSERT_TRUE(x.ok()) << x.error();
    Folder f;
    fs::create_directories(f.data());
    const ks_core::settings::Settings settings;
    ASSERT_TRUE(ks_core::settings::save(settings, f.data() / "settings.toml"));
    ASSERT_NE(seed(f).set, 0);
    const Window win{960, 640, 960 - 8};
    ks_test::EnvVar size{"KS_DEV_SIZE", "960x640"};

    ks_test::program::Running run(x.display());
    ASSERT_TRUE(run.ok());
    check_rows(run, look_of(settings), win, "program_playlist_narrow.png");
    EXPECT_TRUE(run.close());
}

}  // namespace
