// The real program under a private X server while another program holds its
// library in a write transaction: a rating given with Ctrl+3 shows at once;
// once the library has refused it (after its busy time-out) a notice says
// why and the old rating comes back, and so does the old name of a tab
// renamed from its menu; the library keeps the old ones. The screenshots are kept
// beside the test binary for a look.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/ui/playlist/panel.hpp"
#include "app/ui/status_bar.hpp"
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

constexpr int WIDTH = 1200;
constexpr int HEIGHT = 800;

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
// run of at least 40 accent pixels that has the active tab's fill above it
// and the well below it.
std::optional<int> underline_y(const Image& image, const theme::Palette& pal, Colour well) {
    for (int y = 4; y + 3 < image.height; ++y) {
        int run = 0;
        for (int x = 20; x < image.width; ++x) {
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
std::vector<std::pair<int, int>> tab_runs(const Image& image, int y, Colour well) {
    std::vector<std::pair<int, int>> out;
    int start = -1;
    for (int x = 0; x <= image.width; ++x) {
        const bool in = x < image.width && !near(image.pixel(x, y), well, 12);
        if (in && start < 0) start = x;
        if (!in && start >= 0) {
            if (x - start >= 20) out.emplace_back(start, x);
            start = -1;
        }
    }
    return out;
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
                              {before.pixel(x, y)[0], before.pixel(x, y)[1], before.pixel(x, y)[2], 255}, 30))
                        return true;
            return false;
        },
        PATIENCE);
}

void click_at(unsigned long w, int x, int y, const char* button = "1") {
    ASSERT_EQ(
        xdotool({"mousemove", "--window", std::to_string(w), std::to_string(x), std::to_string(y)}),
        0);
    ASSERT_EQ(xdotool({"click", button}), 0);
}

// Another program's hold on the library: a write transaction left open,
// which the running program's writes wait for up to their busy time-out and
// then give up on.
class HeldLibrary {
  public:
    explicit HeldLibrary(const fs::path& file) {
        if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return;
        sqlite3_busy_timeout(db_, 60'000);
        held_ = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    ~HeldLibrary() { release(); }
    HeldLibrary(const HeldLibrary&) = delete;
    HeldLibrary& operator=(const HeldLibrary&) = delete;
    bool held() const { return held_; }
    void release() {
        if (held_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        held_ = false;
        if (db_) sqlite3_close(db_);
        db_ = nullptr;
    }

  private:
    sqlite3* db_ = nullptr;
    bool held_ = false;
};

// How many tracks the running program has still to read the tags of, to
// analyse or to write the marks of into their files, read beside it; -1
// when the library could not be read.
int tracks_unsettled(const fs::path& file) {
    sqlite3* db = nullptr;
    int left = -1;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 1000);
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM tracks WHERE meta_state = 0 OR analysis_version = 0 OR marks_dirty != 0", -1,
                               &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            left = sqlite3_column_int(st, 0);
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return left;
}

struct Seeded {
    std::vector<std::int64_t> tracks;
    std::int64_t set = 0;
    std::int64_t road = 0;
};

// The last run's library: "Set 1" with six unrated tracks, the first of
// them the current one, and "Road trip" with one.
Seeded seed(const Folder& f) {
    Seeded out;
    const fs::path music = f.dir.path() / "music";
    fs::create_directories(music);
    const auto base = ks_test::fixture("sox -n -r 44100 -c 2 {out} synth 1 sine 330 vol 0.05", "wav");
    EXPECT_TRUE(base) << (base ? "" : base.error());
    if (!base) return out;
    std::vector<ks_library::db::FileStamp> stamps;
    for (int i = 0; i < 7; ++i) {
        const fs::path p = music / fmt::format("{:02} Song.wav", i + 1);
        fs::copy_file(*base, p);
        stamps.push_back({p.string(), static_cast<std::int64_t>(fs::file_size(p)), 0});
    }
    auto opened = ks_library::db::Library::open(f.data() / "library.db");
    EXPECT_TRUE(opened);
    if (!opened) return out;
    auto& lib = opened->library;
    const auto ids = lib.upsert_tracks(stamps);
    EXPECT_TRUE(ids);
    if (!ids) return out;
    out.tracks = *ids;
    std::vector<ks_library::EntryData> rows;
    for (int i = 0; i < 6; ++i) rows.push_back(ks_library::EntryData::track(ids->at(i)));
    out.set = *lib.create_playlist("Set 1", 0);
    out.road = *lib.create_playlist("Road trip", 1);
    EXPECT_TRUE(lib.rewrite_playlist(out.set, rows));
    const std::vector<ks_library::EntryData> road{ks_library::EntryData::track(ids->at(6))};
    EXPECT_TRUE(lib.rewrite_playlist(out.road, road));
    EXPECT_TRUE(lib.set_app_state("session.active_tab", std::to_string(out.set)));
    EXPECT_TRUE(lib.set_app_state("session.current", fmt::format("{}:0:{}", out.set, ids->at(0))));
    return out;
}

TEST(ProgramWriteFailure, ARatingAndATabNameTheLibraryRefusesSaySoAndTheOldOnesComeBack) {
    ks_test::Xvfb x(WIDTH + 200, HEIGHT + 200);
    ASSERT_TRUE(x.ok()) << x.error();
    Folder f;
    fs::create_directories(f.data());
    const ks_core::settings::Settings settings;
    ASSERT_TRUE(ks_core::settings::save(settings, f.data() / "settings.toml"));
    const Seeded seeded = seed(f);
    ASSERT_EQ(seeded.tracks.size(), 7u);
    const auto found = ks_test::program::palette_of(settings.ui.theme);
    ASSERT_TRUE(found);
    const theme::Palette pal = *found;
    const Colour well = theme::well_colour(pal);
    ks_test::EnvVar size{"KS_DEV_SIZE", fmt::format("{}x{}", WIDTH, HEIGHT).c_str()};

    ks_test::program::Running run(x.display());
    ASSERT_TRUE(run.ok());
    Image shot;
    std::optional<int> line;
    ASSERT_TRUE(ks_test::wait_until(
        [&] {
            shot = run.d.picture(run.w);
            return !shot.rgba.empty() && (line = underline_y(shot, pal, well)).has_value();
        },
        PATIENCE))
        << "no tabs";
    const int y = *line;
    // The rows below the header, right of the number column (whose ▶ marks
    // the playing row), where the filled stars of a rating are drawn in the
    // accent colour; and the corner above the toolbar strip where notices
    // stand, an error's with an accent frame.
    const int rows_top = y + 30;
    const int rows_bottom = rows_top + 6 * 30 + 5;
    const int notice_bottom = HEIGHT - static_cast<int>(kestruneplayer::ui::MAIN_BAR_HEIGHT +
                                                         kestruneplayer::ui::playlist::TOOLBAR_BAR_HEIGHT);
    auto stars = [&](const Image& image) { return count_of(image, 60, rows_top, WIDTH, rows_bottom, pal.accent, 30); };
    auto notices = [&](const Image& image) {
        return count_of(image, WIDTH / 3, rows_bottom, WIDTH, notice_bottom, pal.accent, 30);
    };
    const auto tabs = tab_runs(shot, y - 14, well);
    ASSERT_GE(tabs.size(), 3u) << "two tabs and +";
    const int road_width = tabs[1].second - tabs[1].first;
    const int stars_before = stars(shot);
    const int notices_before = notices(shot);

    // The program has read the files' tags and analysed them: what it
    // stores of its own accord is stored.
    ASSERT_TRUE(ks_test::wait_until([&] { return tracks_unsettled(f.data() / "library.db") == 0; }, PATIENCE));
    HeldLibrary hold(f.data() / "library.db");
    ASSERT_TRUE(hold.held());

    // The first row selected, then Ctrl+3: three stars at once.
    click_at(run.w, 200, rows_top + 8);
    ASSERT_EQ(xdotool({"key", "ctrl+3"}), 0);
    Image rated;
    EXPECT_TRUE(ks_test::wait_until(
        [&] {
            rated = run.d.picture(run.w);
            return !rated.rgba.empty() && stars(rated) > stars_before + 30;
        },
        PATIENCE))
        << "no stars; see program_write_failure_rated.png";
    ASSERT_TRUE(ks_platform::window::write_png(rated, ks_test::binary_dir() / "program_write_failure_rated.png"));
    // The library refuses it once its busy time-out is over: the stars go
    // and the notice says why.
    Image refused;
    EXPECT_TRUE(ks_test::wait_until(
        [&] {
            refused = run.d.picture(run.w);
            return !refused.rgba.empty() && stars(refused) < stars_before + 10 &&
                   notices(refused) > notices_before + 40;
        },
        PATIENCE))
        << "see program_write_failure_rating.png";
    ASSERT_TRUE(
        ks_platform::window::write_png(refused, ks_test::binary_dir() / "program_write_failure_rating.png"));

    // "Rename" in the menu of "Road trip", once the notice of the rating
    // has gone: the old name comes back with a notice of its own.
    ASSERT_TRUE(ks_test::wait_until(
        [&] { return notices(run.d.picture(run.w)) <= notices_before + 10; }, PATIENCE));
    const int rx = (tabs[1].first + tabs[1].second) / 2 - 8;
    const Image before_menu = run.d.picture(run.w);
    click_at(run.w, rx, y - 14, "3");
    ASSERT_TRUE(changes(run, before_menu, rx + 10, y, rx + 100, y + 30)) << "no tab menu";
    const Image before_rename = run.d.picture(run.w);
    click_at(run.w, rx + 30, y - 14 + 17);
    ASSERT_TRUE(changes(run, before_rename, tabs[1].first, y - 28, tabs[1].second, y + 2)) << "no editor";
    ASSERT_EQ(xdotool({"key", "--delay", "60", "ctrl+a"}), 0);
    ASSERT_EQ(xdotool({"type", "--delay", "60", "Night drive to the coast"}), 0);
    ASSERT_EQ(xdotool({"key", "Return"}), 0);
    Image back;
    EXPECT_TRUE(ks_test::wait_until(
        [&] {
            back = run.d.picture(run.w);
            const auto now = tab_runs(back, y - 14, well);
            return now.size() >= 3 && std::abs(now[1].second - now[1].first - road_width) <= 2 &&
                   notices(back) > notices_before + 40;
        },
        PATIENCE))
        << "the old name did not come back; see program_write_failure_name.png";
    ASSERT_TRUE(ks_platform::window::write_png(back, ks_test::binary_dir() / "program_write_failure_name.png"));

    // The other program lets go; what the library keeps is the old rating
    // and name.
    hold.release();
    EXPECT_TRUE(run.close());
    const std::string log = f.log_text();
    EXPECT_NE(log.find("database is locked"), std::string::npos) << log;
    auto opened = ks_library::db::Library::open(f.data() / "library.db");
    ASSERT_TRUE(opened);
    const auto stored = opened->library.load_playlists();
    ASSERT_TRUE(stored);
    std::vector<std::string> names;
    for (const auto& p : *stored) names.push_back(p.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Set 1", "Road trip"}));
    const std::int64_t first = seeded.tracks[0];
    const auto tracks = opened->library.tracks_by_ids(std::span(&first, 1));
    ASSERT_TRUE(tracks);
    ASSERT_EQ(tracks->size(), 1u);
    EXPECT_FALSE(tracks->front().meta.rating) << "no rating stored";
}

}  // namespace
