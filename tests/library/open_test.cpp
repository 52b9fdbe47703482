// Opening with repair from the backup generations, backups and the waveform backup.

#include <chrono>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "library/db/db.hpp"
#include "library/db/wave_backup.hpp"
#include "library_test_util.hpp"

using namespace ks_test;
using ks_library::EntryData;
using ks_library::TrackAnalysis;
using ks_library::Waveform;
using ks_library::db::FileStamp;
using ks_library::db::Library;
using ks_library::db::LibraryError;
namespace wave_backup = ks_library::wave_backup;
namespace db = ks_library::db;

namespace {

// Builds a waveform whose columns all hold the same level three times, so that two waveforms are
// easy to tell apart: wave(10, 1) is ten columns of 1, 1, 1.
Waveform wave(int columns, std::uint8_t level) {
    Waveform w;
    w.resolution = 150.0;
    w.columns.assign(columns, {level, level, level});
    return w;
}

// A library with two analysed tracks (with waveforms), a playlist and a session value.
void fill(Library& lib, const std::string& tag) {
    // The tag becomes part of the paths, the playlist name and the session value, so a test can
    // tell from the contents which library or backup it is looking at. The tag "one" gives
    // "/m/one-a.mp3" and "/m/one-b.mp3".
    std::vector<FileStamp> items = {{"/m/" + tag + "-a.mp3", 1, 1}, {"/m/" + tag + "-b.mp3", 2, 2}};
    auto ids = lib.upsert_tracks(items);
    ASSERT_TRUE(ids);
    TrackAnalysis a;
    a.bpm = 120.0;
    // The last argument is stored as the track's analysis_version. Tests later look for 4 where
    // the analysis still holds and for 1 where the track has to be analysed again.
    ASSERT_TRUE(lib.store_analysis((*ids)[0], a, std::nullopt, wave(10, 1), 4));
    a.bpm = 100.0;
    ASSERT_TRUE(lib.store_analysis((*ids)[1], a, std::nullopt, wave(12, 2), 4));
    auto pl = lib.create_playlist(tag, 0);
    ASSERT_TRUE(pl);
    // One track and one label: this is why restored libraries are expected to hold two playlist
    // entries.
    std::vector<EntryData> entries = {EntryData::track((*ids)[0]), EntryData::label("x")};
    ASSERT_TRUE(lib.rewrite_playlist(*pl, entries));
    ASSERT_TRUE(lib.set_app_state("session.active_tab", tag));
}

// Fills a library in a scratch folder and writes its backup under the name that belongs to the
// given library path. The library file itself is neither created nor opened, so a test can set up
// backups for a library that is damaged or missing.
void make_backup(const fs::path& library, int generation, const std::string& tag) {
    TempDir scratch;
    auto lib = must_open(scratch / "source.db");
    fill(lib, tag);
    ASSERT_TRUE(lib.backup(db::backup_path(library, generation)));
}

// Joins the paths in id order, with a semicolon after each one. A library without tracks gives an
// empty string.
std::string tracks_of(Library& lib) {
    auto r = rows(lib.handle(), "SELECT path FROM tracks ORDER BY id");
    std::string s;
    for (auto& p : r) s += p + ";";
    return s;
}

// Finds the damaged database that a repair set aside. SQLite's -wal and -shm companions may have
// been renamed along with it and are skipped. Any count other than one fails the test, and with no
// match the returned path is empty.
fs::path only_broken_file(const fs::path& dir) {
    fs::path found;
    int n = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name.starts_with("library.db.broken-") && name.find("-wal") == std::string::npos &&
            name.find("-shm") == std::string::npos) {
            found = e.path();
            ++n;
        }
    }
    EXPECT_EQ(n, 1);
    return found;
}

}  // namespace

TEST(LibraryOpen, FileNames) {
    const fs::path lib = "/data/library.db";
    EXPECT_EQ(db::backup_path(lib, 1), "/data/library.db.bak1");
    EXPECT_EQ(db::backup_path(lib, 3), "/data/library.db.bak3");
    EXPECT_EQ(db::waveform_backup_path(lib), "/data/library.db.waveforms.bak");
    // A path ending in a slash has no file name of its own, and "library.db" takes its place.
    EXPECT_EQ(db::library_file_name("/data/"), "library.db");
}

// With neither a library nor backups this is a plain first start, so there is no notice. A missing
// library that does have backups is treated differently, as later tests show.
TEST(LibraryOpen, MissingFileIsCreatedWithoutNotice) {
    TempDir dir;
    auto opened = Library::open(dir / "library.db");
    ASSERT_TRUE(opened);
    EXPECT_FALSE(opened->notice);
    // 9 is the schema version a new library carries. The "too new" backup in a later test uses 10
    // for that reason.
    EXPECT_EQ(one(opened->library.handle(), "PRAGMA user_version"), "9");
}

namespace {

// The page cache a connection holds, in bytes.
int cache_used(sqlite3* conn) {
    // SQLite reports no peak for this counter, so only the current value is of use.
    int current = 0;
    int highest = 0;
    sqlite3_db_status(conn, SQLITE_DBSTATUS_CACHE_USED, &current, &highest, 0);
    return current;
}

}  // namespace

// Measures the cache at three points: after opening, after reading every track, and after
// release_memory. The large value in the middle proves that the counter reacts; without it the two
// small values would say little.
TEST(LibraryOpen, TheCheckAndAWholeReadLeaveTheirPagesOutOfTheCache) {
    TempDir dir;
    const fs::path file = dir / "library.db";
    std::vector<std::int64_t> ids;
    {
        // The inner scope closes this connection, so the one opened below starts with an empty
        // cache and has to run its check against the file.
        auto lib = must_open(file);
        std::vector<FileStamp> stamps;
        for (int i = 0; i < 20'000; ++i)
            stamps.push_back(
                {fmt::format("/music/Artist {}/Track number {}.flac", i % 50, i), i, i});
        auto made = lib.upsert_tracks(stamps);
        ASSERT_TRUE(made);
        ids = *made;
    }
    // The file is several megabytes: the check reads all of it.
    ASSERT_GT(fs::file_size(file), 2u << 20);
    auto lib = must_open(file);
    EXPECT_LT(cache_used(lib.handle()), 512 << 10) << "the check's pages stayed cached";
    std::size_t read = 0;
    ASSERT_TRUE(lib.each_track_by_ids(ids, [&](ks_library::Track&&) { ++read; }));
    EXPECT_EQ(read, ids.size());
    // The cache must hold more than 1 MiB here, so the drop below 512 KiB after the release is a
    // real one.
    EXPECT_GT(cache_used(lib.handle()), 1 << 20);
    lib.release_memory();
    EXPECT_LT(cache_used(lib.handle()), 512 << 10);
    // What was released is read again when asked for.
    read = 0;
    ASSERT_TRUE(
        lib.each_track_by_ids(std::span(ids).first(10), [&](ks_library::Track&&) { ++read; }));
    EXPECT_EQ(read, 10u);
}

TEST(LibraryOpen, RandomBytesAreRepairedFromTheFirstBackup) {
    TempDir dir;
    const fs::path file = dir / "library.db";
    make_backup(file, 1, "one");
    // Random bytes in place of a SQLite file, from a fixed seed so that each run sees the same
    // content. The text is kept to prove later that the repair moved the file without altering it.
    const std::string garbage = random_bytes(8192, 7);
    write_file(file, garbage);

    auto opened = Library::open(file);
    ASSERT_TRUE(opened) << opened.error().display();
    const fs::path kept = only_broken_file(dir.path());
    // What follows the prefix must be digits only. The next test relies on these digits being the
    // time in seconds.
    const std::string suffix = kept.filename().string().substr(std::string("library.db.broken-").size());
    EXPECT_FALSE(suffix.empty());
    EXPECT_EQ(suffix.find_first_not_of("0123456789"), std::string::npos) << suffix;
    EXPECT_EQ(read_file(kept), garbage) << "the damaged file is kept as it was";
    ASSERT_TRUE(opened->notice);
    // Compares the complete notice, including the path of the kept file, so any change of wording
    // has to be made here too.
    EXPECT_EQ(*opened->notice, "The library database was damaged. It was restored from backup 1; the damaged file "
                               "was kept as " + kept.string() + ".");
    auto& lib = opened->library;
    EXPECT_EQ(tracks_of(lib), "/m/one-a.mp3;/m/one-b.mp3;");
    EXPECT_EQ(one(lib.handle(), "SELECT count(*) FROM playlist_entries"), "2");
    EXPECT_EQ(lib.app_state_value("session.active_tab").value(), "one");
    // No waveform backup: the analysed tracks are analysed again, their values kept.
    EXPECT_EQ(rows(lib.handle(), "SELECT analysis_version, bpm FROM tracks ORDER BY id"),
              (std::vector<std::string>{"1|120.0", "1|100.0"}));
    EXPECT_TRUE(fs::exists(db::backup_path(file, 1))) << "the backup itself stays";
}

TEST(LibraryOpen, RepairsInTheSameSecondKeepEveryDamagedFile) {
    TempDir dir;
    const fs::path file = dir / "library.db";
    // Files kept by earlier repairs under every name of the coming minute.
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    // Occupies sixty names starting from the current second. Whichever of those seconds a repair
    // falls in, it finds its first choice taken and must pick another name instead of overwriting
    // a file.
    for (auto t = now; t < now + 60; ++t) write_file(dir / fmt::format("library.db.broken-{}", t), "earlier");
    std::vector<std::string> kept_texts;
    for (int round = 0; round < 2; ++round) {
        // Each round has its own seed, so the two damaged files differ and a mix-up between them
        // would show.
        const std::string garbage = random_bytes(4096, 20 + round);
        write_file(file, garbage);
        auto opened = Library::open(file);
        ASSERT_TRUE(opened) << opened.error().display();
        ASSERT_TRUE(opened->notice);
        const std::string prefix = "The library database was damaged and no usable backup was found, so the library "
                                   "starts empty. The damaged file was kept as ";
        ASSERT_TRUE(opened->notice->starts_with(prefix)) << *opened->notice;
        // Takes the path out of the notice by removing the prefix and the final full stop.
        // only_broken_file cannot help here, as dozens of files match its pattern.
        const std::string kept = opened->notice->substr(prefix.size(), opened->notice->size() - prefix.size() - 1);
        EXPECT_EQ(read_file(kept), garbage) << kept;
        kept_texts.push_back(kept);
    }
    EXPECT_NE(kept_texts[0], kept_texts[1]);
    for (auto t = now; t < now + 60; ++t)
        EXPECT_EQ(read_file(dir / fmt::format("library.db.broken-{}", t)), "earlier");
}

// Runs the repair with different sets of backups. The lowest-numbered usable generation wins, and
// a backup that is missing, damaged or too new is passed over. If none is left, the library starts
// empty.
TEST(LibraryOpen, BackupOrderCases) {
    struct Case {
        const char* name;
        std::vector<std::string> generations;  // "good", "bad", "new" (too new) or "" (missing)
        std::string notice_start;
        std::string tracks;
    };
    const std::vector<Case> cases = {
        {"first good", {"good", "good", "good"}, "The library database was damaged. It was restored from backup 1;",
         "/m/g1-a.mp3;/m/g1-b.mp3;"},
        {"first damaged", {"bad", "good", ""}, "The library database was damaged. It was restored from backup 2;",
         "/m/g2-a.mp3;/m/g2-b.mp3;"},
        {"first missing", {"", "bad", "good"}, "The library database was damaged. It was restored from backup 3;",
         "/m/g3-a.mp3;/m/g3-b.mp3;"},
        {"first too new", {"new", "good", ""}, "The library database was damaged. It was restored from backup 2;",
         "/m/g2-a.mp3;/m/g2-b.mp3;"},
        {"none usable", {"bad", "", "bad"},
         "The library database was damaged and no usable backup was found, so the library starts empty. The damaged "
         "file was kept as ",
         ""},
        {"none at all", {"", "", ""},
         "The library database was damaged and no usable backup was found, so the library starts empty.", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path file = dir / "library.db";
        for (int n = 1; n <= 3; ++n) {
            // Generations count from 1 and the vector from 0, hence the shift.
            const std::string& g = c.generations[n - 1];
            // The tag carries the generation number. In "first damaged" the expected "/m/g2-a.mp3"
            // thus proves that backup 2 was the one restored.
            if (g == "good") make_backup(file, n, "g" + std::to_string(n));
            if (g == "bad") write_file(db::backup_path(file, n), random_bytes(4096, n));
            if (g == "new") {
                // This is an intact SQLite file whose version is one above the current 9. It must
                // be rejected for its version, not for damage.
                sqlite3* raw = raw_open(db::backup_path(file, n));
                raw_exec(raw, "CREATE TABLE t (x); PRAGMA user_version = 10");
                sqlite3_close(raw);
            }
        }
        write_file(file, random_bytes(5000, 99));
        auto opened = Library::open(file);
        ASSERT_TRUE(opened) << opened.error().display();
        ASSERT_TRUE(opened->notice);
        EXPECT_TRUE(opened->notice->starts_with(c.notice_start)) << *opened->notice;
        // Only the start of the notice is in the table, because the name of the kept file is not
        // known until the repair has run.
        EXPECT_TRUE(opened->notice->ends_with(only_broken_file(dir.path()).string() + ".")) << *opened->notice;
        EXPECT_EQ(tracks_of(opened->library), c.tracks);
        EXPECT_EQ(one(opened->library.handle(), "PRAGMA quick_check"), "ok");
        // Backups are never consumed by a repair.
        for (int n = 1; n <= 3; ++n)
            EXPECT_EQ(fs::exists(db::backup_path(file, n)), !c.generations[n - 1].empty());
    }
}

// Repair is for damaged or missing libraries. A path that leads through a plain file is neither,
// so the call returns a database error instead of starting an empty library.
TEST(LibraryOpen, OtherFailuresAreNotRepaired) {
    TempDir dir;
    // The library path's folder is a file: the opening fails without touching anything.
    write_file(dir / "notafolder", "x");
    auto opened = Library::open(dir / "notafolder" / "library.db");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind, LibraryError::Kind::Sqlite);
    EXPECT_TRUE(opened.error().display().starts_with("database error: ")) << opened.error().display();
    EXPECT_EQ(read_file(dir / "notafolder"), "x");
}

TEST(LibraryOpen, MissingLibraryWithBackupsIsRestoredNotStartedEmpty) {
    TempDir dir;
    const fs::path file = dir / "library.db";
    make_backup(file, 1, "one");
    make_backup(file, 2, "two");
    // Keeps the exact bytes of generation 1, to recognise them after the rotation has moved them.
    const std::string gen1 = read_file(db::backup_path(file, 1));

    auto opened = Library::open(file);
    ASSERT_TRUE(opened) << opened.error().display();
    ASSERT_TRUE(opened->notice);
    // Nothing was damaged, so the notice mentions no kept file, and backup 1 is chosen although
    // backup 2 is usable as well.
    EXPECT_EQ(*opened->notice, "The library database was missing. It was restored from backup 1.");
    EXPECT_EQ(tracks_of(opened->library), "/m/one-a.mp3;/m/one-b.mp3;");

    // The start-up backup that follows keeps the restored data, not an empty library.
    db::rotate_backups(file);
    // Rotation comes first so that the new backup does not overwrite generation 1. Afterwards
    // generation 2 holds the old bytes and generation 1 the two restored tracks.
    ASSERT_TRUE(opened->library.backup(db::backup_path(file, 1)));
    EXPECT_EQ(read_file(db::backup_path(file, 2)), gen1);
    sqlite3* raw = raw_open(db::backup_path(file, 1));
    EXPECT_EQ(one(raw, "SELECT count(*) FROM tracks"), "2");
    sqlite3_close(raw);
}

// A backup file exists but cannot be used, so the empty start is reported. Without any backup file
// the same start would be silent.
TEST(LibraryOpen, MissingLibraryWithOnlyBadBackupsStartsEmptyAndSaysSo) {
    TempDir dir;
    const fs::path file = dir / "library.db";
    write_file(db::backup_path(file, 1), random_bytes(3000, 1));
    auto opened = Library::open(file);
    ASSERT_TRUE(opened);
    ASSERT_TRUE(opened->notice);
    EXPECT_EQ(*opened->notice,
              "The library database was missing and no usable backup was found, so the library starts empty.");
    EXPECT_EQ(tracks_of(opened->library), "");
}

TEST(LibraryBackup, CopiesEverythingButWaveforms) {
    TempDir dir;
    const fs::path file = dir / "library.db";
    auto lib = must_open(file);
    fill(lib, "x");
    const auto map = *ks_library::TempoMap::create({0.0, 0.5, 1.0}, 0);
    // Gives track 1 a tempo map, since fill stores none. With an empty tempo_maps table the
    // comparison below would pass even if the backup left that table out.
    ASSERT_TRUE(lib.store_analysis(1, TrackAnalysis{}, map, wave(3, 9), 4));
    // A deleted playlist's id stays used in the copy too.
    const auto gone = lib.create_playlist("gone", 1).value();
    // SQLite keeps the highest id ever used in sqlite_sequence. If the backup lost that value, a
    // restored library could give a new playlist the id of a deleted one.
    ASSERT_TRUE(lib.delete_playlist(gone));
    ASSERT_TRUE(lib.backup(db::backup_path(file, 1)));
    // No file with the ".tmp" ending may be left next to the finished backup.
    EXPECT_FALSE(fs::exists(fs::path(db::backup_path(file, 1).string() + ".tmp")));
    sqlite3* raw = raw_open(db::backup_path(file, 1));
    EXPECT_EQ(one(raw, "PRAGMA user_version"), "9");
    // Compares every row of each table with the live library. The waveforms table is left out here
    // and has to be empty in the copy.
    for (const char* t : {"tracks", "playlists", "playlist_entries", "app_state", "tempo_maps", "sqlite_sequence"})
        EXPECT_EQ(rows(raw, std::string("SELECT * FROM ") + t), rows(lib.handle(), std::string("SELECT * FROM ") + t))
            << t;
    EXPECT_EQ(one(raw, "SELECT seq FROM sqlite_sequence WHERE name = 'playlists'"), std::to_string(gone));
    EXPECT_EQ(one(raw, "SELECT count(*) FROM waveforms"), "0");
    sqlite3_close(raw);
    // Foreign key checking is a setting of the connection. The backup must leave it on, or later
    // deletes would no longer be checked.
    EXPECT_EQ(one(lib.handle(), "PRAGMA foreign_keys"), "1");
    EXPECT_EQ(rows(lib.handle(), "SELECT name FROM pragma_database_list WHERE name NOT IN ('main', 'temp')").size(), 0u) << "detached";
}

// A backup reads the whole library through a page cache of 2 MiB, not the
// connection's own 32 MiB, and the connection keeps none of those pages.
TEST(LibraryBackup, CopiesThroughASmallCacheAndKeepsNoneOfIt) {
    TempDir dir;
    const fs::path file = dir / "library.db";
    auto lib = must_open(file);
    // About 16 MB of rows: more than the small cache, less than the large one.
    const std::string long_name(1200, 'n');
    std::vector<FileStamp> items;
    for (int i = 0; i < 12000; ++i)
        items.push_back({fmt::format("/m/{}/{}.flac", long_name, i), i, i});
    ASSERT_TRUE(lib.upsert_tracks(items));
    // Remembered so that the end of the test can prove the connection got its normal cache size
    // back.
    const std::string cache_size = one(lib.handle(), "PRAGMA cache_size");
    // Drops the pages left from the insert. They would otherwise count as memory already in use
    // before the backup and hide part of its growth.
    lib.release_memory();
    sqlite3_int64 used = 0, peak = 0;
    // The final 1 resets the recorded peak to the present use, so the next reading shows the peak
    // of the backup alone. The counter covers the whole process, which is why the use before the
    // backup is subtracted.
    ASSERT_EQ(sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &used, &peak, 1), SQLITE_OK);
    const sqlite3_int64 before = used;
    ASSERT_TRUE(lib.backup(db::backup_path(file, 1)));
    ASSERT_EQ(sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &used, &peak, 0), SQLITE_OK);
    // 8 MiB leaves room for the small cache and SQLite's other needs, yet is well below the size
    // of the data.
    EXPECT_LT(peak - before, 8 << 20);
    int cached = 0, cached_peak = 0;
    ASSERT_EQ(sqlite3_db_status(lib.handle(), SQLITE_DBSTATUS_CACHE_USED, &cached, &cached_peak, 0),
              SQLITE_OK);
    EXPECT_LT(cached, 256 << 10);
    EXPECT_EQ(one(lib.handle(), "PRAGMA cache_size"), cache_size);
    sqlite3* raw = raw_open(db::backup_path(file, 1));
    EXPECT_EQ(one(raw, "SELECT count(*) FROM tracks"), "12000");
    sqlite3_close(raw);
}

// A rotation moves 1 to 2 and 2 to 3, and the former third generation is lost. Without a
// generation 1 nothing moves, so repeated rotations with no new backup in between cannot push the
// older ones out.
TEST(LibraryBackup, RotationShiftsGenerations) {
    TempDir dir;
    const fs::path file = dir / "library.db";
    db::rotate_backups(file);  // nothing there: nothing happens
    write_file(db::backup_path(file, 2), "two");
    db::rotate_backups(file);  // no generation 1: nothing moves
    EXPECT_EQ(read_file(db::backup_path(file, 2)), "two");
    write_file(db::backup_path(file, 1), "one");
    write_file(db::backup_path(file, 3), "three");
    db::rotate_backups(file);
    EXPECT_FALSE(fs::exists(db::backup_path(file, 1)));
    EXPECT_EQ(read_file(db::backup_path(file, 2)), "one");
    EXPECT_EQ(read_file(db::backup_path(file, 3)), "two");
}

// Waveforms live in a file of their own, which can be older than the library backup. After a
// repair a waveform may return only if it belongs to the analysis that the restored track holds.
TEST(LibraryWaveBackup, SyncThenRepairRestoresOnlyMatchingWaveforms) {
    TempDir dir;
    const fs::path file = dir / "library.db";
    {
        auto lib = must_open(file);
        fill(lib, "w");
        auto counts = wave_backup::sync(lib, db::waveform_backup_path(file));
        ASSERT_TRUE(counts) << counts.error().display();
        EXPECT_EQ(counts->written, 2);
        EXPECT_EQ(counts->removed, 0);
        // Unchanged: nothing to write the second time.
        counts = wave_backup::sync(lib, db::waveform_backup_path(file));
        ASSERT_TRUE(counts);
        EXPECT_EQ(counts->written, 0);
        // Track 2 is analysed again after the waveform backup ran.
        TrackAnalysis a;
        a.bpm = 101.0;
        // From here the two files disagree on track 2: the waveform backup still has the one
        // stored with 100 bpm, while the library backup made next says 101.
        ASSERT_TRUE(lib.store_analysis(2, a, std::nullopt, wave(12, 3), 4));
        ASSERT_TRUE(lib.backup(db::backup_path(file, 1)));
    }
    write_file(file, random_bytes(4096, 3));
    // A leftover write-ahead log belongs to the old database and must not be combined with the new
    // bytes. Removing a file that is not there is no error.
    fs::remove(fs::path(file.string() + "-wal"));
    fs::remove(fs::path(file.string() + "-shm"));
    auto opened = Library::open(file);
    ASSERT_TRUE(opened) << opened.error().display();
    auto& lib = opened->library;
    // Track 1 matches, so it gets its waveform and version 4 back. Track 2 does not: it keeps its
    // 101 bpm but drops to version 1, which marks it to be analysed again.
    EXPECT_EQ(rows(lib.handle(), "SELECT id, analysis_version, bpm FROM tracks ORDER BY id"),
              (std::vector<std::string>{"1|4|120.0", "2|1|101.0"}));
    auto w1 = lib.waveform(1);
    // The outer value tells whether the query worked, the inner one whether the track has a
    // waveform. Both are checked before the double dereference.
    ASSERT_TRUE(w1 && *w1);
    EXPECT_EQ(**w1, wave(10, 1));
    EXPECT_FALSE(lib.waveform(2).value());

    // The next sync rewrites the stale row for track 2? It has no waveform now: the row goes.
    auto counts = wave_backup::sync(lib, db::waveform_backup_path(file));
    ASSERT_TRUE(counts);
    EXPECT_EQ(counts->removed, 1);
    // Track 1 was restored from this very file, so its row is already up to date and is not
    // written again.
    EXPECT_EQ(counts->written, 0);
}

TEST(LibraryWaveBackup, ChangedTrackLosesItsRowAndUnknownFormatIsRebuilt) {
    TempDir dir;
    const fs::path file = dir / "library.db";
    const fs::path wb = db::waveform_backup_path(file);
    auto lib = must_open(file);
    fill(lib, "c");
    {
        // Prepares a readable SQLite file with a version other than the expected 1 and a table of
        // its own. If sync only added its tables, "junk" would survive; its absence shows the file
        // was made anew.
        sqlite3* raw = raw_open(wb);
        raw_exec(raw, "CREATE TABLE junk (x); PRAGMA user_version = 2");
        sqlite3_close(raw);
    }
    auto counts = wave_backup::sync(lib, wb);
    ASSERT_TRUE(counts) << counts.error().display();
    EXPECT_EQ(counts->written, 2);
    {
        sqlite3* raw = raw_open(wb);
        EXPECT_EQ(one(raw, "PRAGMA user_version"), "1");
        EXPECT_EQ(one(raw, "SELECT count(*) FROM sqlite_master WHERE name = 'junk'"), "0");
        sqlite3_close(raw);
    }
    // The file of track 1 changed: its analysis is reset and its backup row goes.
    std::vector<FileStamp> changed = {{"/m/c-a.mp3", 1, 999}};
    // The path is the one fill used, but the last number goes from 1 to 999. That counts as a
    // changed file, so the track loses its analysis and with it the claim to a backup row.
    ASSERT_TRUE(lib.upsert_tracks(changed));
    counts = wave_backup::sync(lib, wb);
    ASSERT_TRUE(counts);
    EXPECT_EQ(counts->removed, 1);
    // Track 2 is untouched and its row still fits, so nothing is written.
    EXPECT_EQ(counts->written, 0);

    // A damaged backup file is made again.
    write_file(wb, random_bytes(2048, 5));
    counts = wave_backup::sync(lib, wb);
    ASSERT_TRUE(counts) << counts.error().display();
    // One row, not two: the rebuilt file is filled from the library, where only track 2 still has
    // a waveform.
    EXPECT_EQ(counts->written, 1);
    // Even after meeting a damaged file, sync must leave no extra database attached to the
    // library's connection.
    EXPECT_EQ(rows(lib.handle(), "SELECT name FROM pragma_database_list WHERE name NOT IN ('main', 'temp')").size(), 0u);
}
