// The real program under a private X server takes a file from a second
// start: `kestruneplayer song.wav` while it runs hands the file over and
// ends, and the running copy adds it to its tab, plays it and says so. A
// file handed over again plays from the row it has instead of another.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "common/fixture_cache.hpp"
#include "common/test_paths.hpp"
#include "common/xvfb.hpp"
#include "library/db/db.hpp"
#include "platform/process/spawn.hpp"
#include "platform/window/window.hpp"
#include "program_fixture.hpp"
#include "common/wait_until.hpp"

namespace {

namespace fs = std::filesystem;
using Argv = std::vector<std::string>;
using ks_platform::window::Image;
using ks_test::program::Folder;
using ks_test::program::PATIENCE;
using ks_test::program::PROGRAM;
using ks_test::program::Running;

// The paths of the tracks in the stored playlists' rows, read without
// disturbing the running program (a read-only connection beside it).
std::vector<std::string> stored_rows(const fs::path& library) {
    std::vector<std::string> out;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(library.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 1000);
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db,
                               "SELECT t.path FROM playlist_entries e JOIN tracks t "
                               "ON t.id = e.track_id ORDER BY e.playlist_id, e.position",
                               -1, &st, nullptr) == SQLITE_OK) {
            while (sqlite3_step(st) == SQLITE_ROW)
                out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
}

// The session's current row as the running program last stored it
// ("playlist:row:track"; empty before it stored one).
std::string stored_current(const fs::path& library) {
    std::string out;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(library.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 1000);
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT value FROM app_state WHERE key = 'session.current'",
                               -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0))
            out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
}

// The share of the window's pixels that differ between two pictures.
double changed(const Image& before, const Image& now) {
    if (now.rgba.empty() || now.width != before.width || now.height != before.height) return 0.0;
    std::size_t differ = 0;
    for (std::size_t i = 0; i + 3 < now.rgba.size(); i += 4)
        if (now.rgba[i] != before.rgba[i] || now.rgba[i + 1] != before.rgba[i + 1] ||
            now.rgba[i + 2] != before.rgba[i + 2])
            ++differ;
    return static_cast<double>(differ) / static_cast<double>(now.rgba.size() / 4);
}

TEST(ProgramOutside, ASecondStartHandsItsFileToTheRunningCopyWhichAddsAndPlaysIt) {
    ks_test::Xvfb x(1600, 1000);
    ASSERT_TRUE(x.ok()) << x.error();
    Folder f;
    const fs::path song = ks_test::tone(f.dir, "Song.wav", 60.0);
    const fs::path library = f.data() / "library.db";

    Running app(x.display());
    ASSERT_TRUE(app.ok());
    // Its library made: nothing in any tab yet.
    const Image before = app.first;
    EXPECT_TRUE(stored_rows(library).empty());

    // The second start, as a file manager would make it: the file alone.
    const auto second = ks_platform::process::run(Argv{PROGRAM, song.string()}, PATIENCE);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, 0) << "handed over";

    // The row reaches the library once the tab is saved, half a second on.
    EXPECT_TRUE(ks_test::wait_until([&] { return !stored_rows(library).empty(); }, PATIENCE));
    EXPECT_EQ(stored_rows(library), (std::vector<std::string>{song.string()}));
    // The notice "Added 1 track" shows over the window.
    Image after;
    EXPECT_TRUE(ks_test::wait_until(
        [&] {
            after = app.d.picture(app.w);
            return changed(before, after) > 0.001;
        },
        PATIENCE));
    ASSERT_TRUE(ks_platform::window::write_png(after, ks_test::binary_dir() / "program_outside.png"));

    ASSERT_TRUE(app.close());

    // It played: the session names its row as the current one.
    auto opened = ks_library::db::Library::open(library);
    ASSERT_TRUE(opened);
    const auto current = opened->library.app_state_value("session.current");
    ASSERT_TRUE(current);
    ASSERT_TRUE(*current);
    EXPECT_TRUE((*current)->ends_with(":0:1")) << **current;
    EXPECT_EQ(f.log_text().find("ERROR"), std::string::npos) << f.log_text();
}

// Two files handed over one after the other make two rows, the second
// playing; the first handed over again plays from its own row, and the tab
// keeps its two rows.
TEST(ProgramOutside, AFileHandedOverAgainPlaysFromItsRowInsteadOfAddingAnother) {
    ks_test::Xvfb x(1600, 1000);
    ASSERT_TRUE(x.ok()) << x.error();
    Folder f;
    const fs::path first = ks_test::tone(f.dir, "First.wav", 60.0);
    const fs::path second = ks_test::tone(f.dir, "Second.wav", 60.0, 48000, 660.0);
    const fs::path library = f.data() / "library.db";
    const std::vector<std::string> both{first.string(), second.string()};

    Running app(x.display());
    ASSERT_TRUE(app.ok());
    const auto hand_over = [&](const fs::path& song) {
        const auto started = ks_platform::process::run(Argv{PROGRAM, song.string()}, PATIENCE);
        return started && *started == 0;
    };
    ASSERT_TRUE(hand_over(first));
    ASSERT_TRUE(ks_test::wait_until([&] { return stored_rows(library).size() == 1; }, PATIENCE));
    ASSERT_TRUE(hand_over(second));
    ASSERT_TRUE(ks_test::wait_until([&] { return stored_rows(library) == both; }, PATIENCE))
        << ::testing::PrintToString(stored_rows(library));
    // The second row plays (row 1, the second track), stored while it plays.
    ASSERT_TRUE(ks_test::wait_until(
        [&] { return stored_current(library).ends_with(":1:2"); }, PATIENCE))
        << stored_current(library);

    ASSERT_TRUE(hand_over(first));
    EXPECT_TRUE(ks_test::wait_until(
        [&] { return stored_current(library).ends_with(":0:1"); }, PATIENCE))
        << "the first row plays again: " << stored_current(library);
    EXPECT_EQ(stored_rows(library), both) << "no row added";
    ASSERT_TRUE(ks_platform::window::write_png(app.d.picture(app.w),
                                               ks_test::binary_dir() / "program_outside_again.png"));

    ASSERT_TRUE(app.close());
    // Saved at the exit too: still the two rows, the first playing.
    EXPECT_EQ(stored_rows(library), both);
    EXPECT_TRUE(stored_current(library).ends_with(":0:1")) << stored_current(library);
    EXPECT_EQ(f.log_text().find("ERROR"), std::string::npos) << f.log_text();
}

}  // namespace
