// The UI thread's library connection: it reads, refuses writes under strict
// checks (logging them otherwise) and stops the program when another thread
// uses it; adding files is refused on the UI thread.

#include <sqlite3.h>

#include <optional>
#include <thread>

#include "common/captured_log.hpp"
#include "common/strict_checks.hpp"
#include "core/ui_thread.hpp"
#include "library/db/add_paths.hpp"
#include "library/db/db.hpp"
#include "library_test_util.hpp"

using namespace ks_test;
using ks_library::db::Library;

namespace {

// A library file with one playlist, and the UI thread's connection to it.
struct UiLibrary {
    TempDir dir;
    fs::path file = dir / "library.db";
    Library library = [this] {
        auto lib = must_open(file);
        lib.create_playlist_as(7, "Seven", 0).value();
        return lib;
    }();
    UiLibrary() { library.keep_to_ui_thread(); }
    std::string name() {
        sqlite3* db = raw_open(file);
        const std::string n = one(db, "SELECT name FROM playlists WHERE id = 7");
        sqlite3_close(db);
        return n;
    }
};

}  // namespace

TEST(UiConnection, ReadsAndRefusesWritesUnderStrictChecks) {
    StrictChecks strict(true);
    UiLibrary ui;
    auto loaded = ui.library.load_playlists();
    ASSERT_TRUE(loaded) << loaded.error().display();
    ASSERT_EQ(loaded->size(), 1u);
    EXPECT_EQ(ui.library.app_state_value("session.current").value(), std::nullopt);

    CapturedLog log;
    auto renamed = ui.library.rename_playlist(7, "Renamed");
    ASSERT_FALSE(renamed);
    EXPECT_EQ(renamed.error().code, SQLITE_AUTH);
    const std::vector<ks_library::db::MarksChange> marks = {{1, 3, std::nullopt}};
    EXPECT_FALSE(ui.library.set_marks_of(marks));
    EXPECT_FALSE(ui.library.create_playlist_as(8, "Eight", 1));
    EXPECT_EQ(ui.name(), "Seven");
    EXPECT_NE(log.text().find("a library write on the UI thread: update of playlists (refused)"), std::string::npos);
}

TEST(UiConnection, WithoutStrictChecksAWriteIsLoggedAndDone) {
    StrictChecks strict(false);
    UiLibrary ui;
    CapturedLog log;
    ASSERT_TRUE(ui.library.rename_playlist(7, "Renamed"));
    EXPECT_EQ(ui.name(), "Renamed");
    const std::string text = log.text();
    EXPECT_NE(text.find("a library write on the UI thread: update of playlists"), std::string::npos) << text;
    EXPECT_EQ(text.find("(refused)"), std::string::npos);
}

TEST(UiConnection, AnotherThreadUsingItStopsTheProgramUnderStrictChecks) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a death test starts a thread in a forked child, which TSan does not follow";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            StrictChecks strict(true);
            UiLibrary ui;
            std::thread([&] { (void)ui.library.load_playlists(); }).join();
        },
        "the UI thread's library connection was used on another thread");
#endif
}

// An application made on a start-up thread and run on another: once the
// mark is moved, that thread alone is the UI thread, and no thread started
// later (which may be given the ended start-up thread's id) is taken for it.
TEST(UiThreadMark, MovedToTheThreadThatRunsTheApplication) {
    std::optional<ks_core::ui_thread::Mark> mark;
    std::thread([&] { mark.emplace(); }).join();
    EXPECT_FALSE(ks_core::ui_thread::is_ui_thread());
    mark->move_here();
    EXPECT_TRUE(ks_core::ui_thread::is_ui_thread());
    for (int i = 0; i < 8; ++i) {
        bool other = true;
        std::thread([&] { other = ks_core::ui_thread::is_ui_thread(); }).join();
        EXPECT_FALSE(other) << "thread " << i;
    }
    mark.reset();
    EXPECT_FALSE(ks_core::ui_thread::is_ui_thread());
}

TEST(AddPathsOffTheUiThread, RefusedOnTheUiThreadDoneOnAnother) {
    StrictChecks strict(true);
    TempDir dir;
    const fs::path song = dir / "song.mp3";
    std::ofstream(song) << "x";
    Library lib = must_open(dir / "library.db");
    const std::vector<fs::path> paths = {song};
    {
        ks_core::ui_thread::Mark ui;
        const auto refused = ks_library::add_paths_to_library(lib, paths);
        EXPECT_TRUE(refused.ids.empty());
        ASSERT_TRUE(refused.error);
        EXPECT_EQ(*refused.error, "files are added in the background only");
        EXPECT_EQ(one(lib.handle(), "SELECT count(*) FROM tracks"), "0");

        ks_library::AddedTracks added;
        std::thread([&] { added = ks_library::add_paths_to_library(lib, paths); }).join();
        EXPECT_FALSE(added.error);
        EXPECT_EQ(added.ids.size(), 1u);
    }
    // No UI thread marked: any thread adds.
    EXPECT_FALSE(ks_library::add_paths_to_library(lib, paths).error);
}
