// The library backup keeps the last three generations and never lets an
// empty library push a backup that holds the user's library out; the
// clean-up of a replaced program file tries 30 times.

#include <gtest/gtest.h>

#include <fstream>

#include "app/app/background.hpp"
#include "common/test_env.hpp"
#include "library/db/db.hpp"
#include "library/db/wave_backup.hpp"

namespace {

namespace fs = std::filesystem;
namespace db = ks_library::db;
using kestruneplayer::app::BackupOutcome;
using kestruneplayer::app::run_backup;
using kestruneplayer::app::run_update_clean;

db::Library open_raw(const fs::path& path) {
    auto conn = db::open_connection(path);
    EXPECT_TRUE(conn);
    auto lib = db::Library::from_connection(*conn);
    EXPECT_TRUE(lib) << lib.error().display();
    return std::move(*lib);
}

// The names of the playlists of a library file, in order.
std::vector<std::string> playlist_names(const fs::path& path) {
    db::Library lib = open_raw(path);
    auto lists = lib.load_playlists();
    EXPECT_TRUE(lists);
    std::vector<std::string> names;
    for (const auto& p : *lists) names.push_back(p.name);
    return names;
}

void add_track(db::Library& lib, const std::string& path) {
    const db::FileStamp stamp{path, 1, 1};
    ASSERT_TRUE(lib.upsert_tracks(std::span(&stamp, 1)));
}

TEST(LibraryBackup, FourStartsKeepTheLastThreeGenerations) {
    ks_test::TempDir dir;
    const fs::path library = dir / "library.db";
    {
        auto opened = db::Library::open(library);
        ASSERT_TRUE(opened);
        add_track(opened->library, "/music/a.mp3");
    }
    for (int run = 1; run <= 4; ++run) {
        {
            db::Library lib = open_raw(library);
            ASSERT_TRUE(lib.create_playlist("run " + std::to_string(run), run));
        }
        EXPECT_EQ(run_backup(library), BackupOutcome::Written);
    }
    EXPECT_EQ(playlist_names(db::backup_path(library, 1)),
              (std::vector<std::string>{"run 1", "run 2", "run 3", "run 4"}));
    EXPECT_EQ(playlist_names(db::backup_path(library, 2)).size(), 3u);
    EXPECT_EQ(playlist_names(db::backup_path(library, 3)).size(), 2u);
    EXPECT_FALSE(fs::exists(db::backup_path(library, 4)));
    EXPECT_TRUE(fs::exists(db::waveform_backup_path(library)));
}

TEST(LibraryBackup, AnEmptyLibraryNeverRotatesAGoodBackupOut) {
    ks_test::TempDir dir;
    const fs::path library = dir / "library.db";
    {
        auto opened = db::Library::open(library);
        ASSERT_TRUE(opened);
        add_track(opened->library, "/music/a.mp3");
        ASSERT_TRUE(opened->library.create_playlist("kept", 0));
    }
    ASSERT_EQ(run_backup(library), BackupOutcome::Written);
    {
        db::Library lib = open_raw(library);
        ASSERT_TRUE(lib.execute(
            "DELETE FROM playlist_entries; DELETE FROM playlists; DELETE FROM tracks;"));
    }
    for (int start = 0; start < 3; ++start) EXPECT_EQ(run_backup(library), BackupOutcome::Skipped);
    EXPECT_EQ(playlist_names(db::backup_path(library, 1)), std::vector<std::string>{"kept"});
    EXPECT_FALSE(fs::exists(db::backup_path(library, 2)));

    // A good backup in any generation counts; an unreadable one is kept too.
    fs::rename(db::backup_path(library, 1), db::backup_path(library, 3));
    EXPECT_EQ(run_backup(library), BackupOutcome::Skipped);
    std::ofstream(db::backup_path(library, 1)) << "not a database";
    EXPECT_EQ(run_backup(library), BackupOutcome::Skipped);
}

TEST(LibraryBackup, AnEmptyLibraryWithoutBackupsOrAMissingFile) {
    ks_test::TempDir dir;
    const fs::path library = dir / "library.db";
    // Missing: nothing is made.
    EXPECT_EQ(run_backup(library), BackupOutcome::Failed);
    EXPECT_FALSE(fs::exists(library));
    EXPECT_FALSE(fs::exists(db::backup_path(library, 1)));
    // A new, empty library with no backup to lose is backed up.
    ASSERT_TRUE(db::Library::open(library));
    EXPECT_EQ(run_backup(library), BackupOutcome::Written);
    EXPECT_TRUE(fs::exists(db::backup_path(library, 1)));
    EXPECT_EQ(run_backup(library), BackupOutcome::Written);
    EXPECT_TRUE(fs::exists(db::backup_path(library, 2)));
}

TEST(LibraryBackup, AGenerationThatCannotMoveStopsNeitherTheRotationNorTheBackup) {
    ks_test::TempDir dir;
    const fs::path library = dir / "library.db";
    {
        auto opened = db::Library::open(library);
        ASSERT_TRUE(opened);
        add_track(opened->library, "/music/a.mp3");
        ASSERT_TRUE(opened->library.create_playlist("first", 0));
    }
    ASSERT_EQ(run_backup(library), BackupOutcome::Written);
    {
        db::Library lib = open_raw(library);
        ASSERT_TRUE(lib.create_playlist("second", 1));
    }
    ASSERT_EQ(run_backup(library), BackupOutcome::Written);
    // Generation 3's place is held by a folder with something in it: it can
    // be neither removed nor replaced, so generation 2 cannot move there.
    fs::create_directories(db::backup_path(library, 3) / "inside");
    {
        db::Library lib = open_raw(library);
        ASSERT_TRUE(lib.create_playlist("third", 2));
    }
    EXPECT_EQ(run_backup(library), BackupOutcome::Written);
    EXPECT_EQ(playlist_names(db::backup_path(library, 1)), (std::vector<std::string>{"first", "second", "third"}));
    EXPECT_EQ(playlist_names(db::backup_path(library, 2)), (std::vector<std::string>{"first", "second"}))
        << "generation 1 still moved on";
    EXPECT_TRUE(fs::is_directory(db::backup_path(library, 3) / "inside"));
    EXPECT_FALSE(fs::exists(db::backup_path(library, 1).string() + ".tmp"));
}

TEST(UpdateClean, TriesThirtyTimesAndStopsOnceTheFileIsGone) {
    ks_test::TempDir dir;
    const fs::path old = dir / "kestruneplayer.old";
    int pauses = 0;
    const auto count = [&](std::chrono::milliseconds pause) {
        EXPECT_EQ(pause, std::chrono::seconds(1));
        ++pauses;
    };

    std::ofstream(old) << "x";
    EXPECT_TRUE(run_update_clean(old, 30, count));
    EXPECT_FALSE(fs::exists(old));
    EXPECT_EQ(pauses, 0);

    // A folder with something in it cannot be removed: it stays.
    fs::create_directories(old / "inside");
    EXPECT_FALSE(run_update_clean(old, 30, count));
    EXPECT_EQ(pauses, 29);
    EXPECT_TRUE(fs::exists(old));

    // Another process removes it meanwhile: the next check ends the tries.
    pauses = 0;
    EXPECT_TRUE(run_update_clean(old, 30, [&](std::chrono::milliseconds) {
        if (++pauses == 3) fs::remove_all(old);
    }));
    EXPECT_EQ(pauses, 3);
}

}  // namespace
