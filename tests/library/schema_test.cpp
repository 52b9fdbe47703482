// Schema upgrades from files written by older versions, and refusal of newer ones.

#include <fmt/format.h>

#include "library/db/db.hpp"
#include "library_test_util.hpp"

using namespace ks_test;
using ks_library::db::Library;
using ks_library::db::LibraryError;

namespace {

// The tracks columns with the version that added them and, for the old
// waveform column, the version that dropped it.
struct OldColumn {
    const char* decl;
    // First version that has the column, that version included.
    int since;
    // With 99 the test holds for all versions built here. The waveform column has 2 and 6, so it
    // exists in versions 2 to 5.
    int until;  // present while version < until
};

// The order of the rows is the column order of the created table, and the upgrade test compares
// that order with a new library. A row in the wrong place makes the comparison fail even if the
// set of columns is right.
const OldColumn TRACK_COLUMNS[] = {
    {"id INTEGER PRIMARY KEY", 1, 99},
    {"path TEXT NOT NULL UNIQUE", 1, 99},
    {"size INTEGER NOT NULL DEFAULT 0", 1, 99},
    {"mtime INTEGER NOT NULL DEFAULT 0", 1, 99},
    {"title TEXT", 1, 99},
    {"artist TEXT", 1, 99},
    {"album TEXT", 1, 99},
    {"duration_secs REAL", 1, 99},
    {"sample_rate INTEGER", 1, 99},
    {"channels INTEGER", 1, 99},
    {"replaygain_db REAL", 1, 99},
    {"meta_state INTEGER NOT NULL DEFAULT 0", 1, 99},
    {"bpm REAL", 2, 99},
    {"grid_anchor REAL", 2, 99},
    {"grid_period REAL", 2, 99},
    {"musical_key INTEGER", 2, 99},
    {"waveform BLOB", 2, 6},
    {"analysis_version INTEGER NOT NULL DEFAULT 0", 2, 99},
    {"tag_state INTEGER NOT NULL DEFAULT 0", 3, 99},
    {"tag_note TEXT", 3, 99},
    {"loudness REAL", 3, 99},
    {"true_peak REAL", 3, 99},
    {"genre TEXT", 4, 99},
    {"album_artist TEXT", 5, 99},
    {"year INTEGER", 5, 99},
    {"track_no INTEGER", 5, 99},
    {"composer TEXT", 5, 99},
    {"remixer TEXT", 5, 99},
    {"label TEXT", 5, 99},
    {"grouping TEXT", 5, 99},
    {"comment TEXT", 5, 99},
    {"bitrate INTEGER", 5, 99},
    {"rating INTEGER", 5, 99},
    {"intensity INTEGER", 5, 99},
    {"marks_dirty INTEGER NOT NULL DEFAULT 0", 5, 99},
    {"time_sig TEXT", 8, 99},
};

// Writes a library file as a build of schema version `v` left it, with data.
void make_old_library(const fs::path& file, int v) {
    // Uses a raw connection because opening the file through Library would upgrade it at once.
    sqlite3* db = raw_open(file);
    std::string cols;
    for (const auto& c : TRACK_COLUMNS)
        if (v >= c.since && v < c.until) cols += std::string(cols.empty() ? "" : ", ") + c.decl;
    raw_exec(db, "CREATE TABLE tracks (" + cols + ")");
    raw_exec(db, "CREATE TABLE playlists (id INTEGER PRIMARY KEY, name TEXT NOT NULL, position INTEGER NOT NULL)");
    raw_exec(db,
             "CREATE TABLE playlist_entries (playlist_id INTEGER NOT NULL REFERENCES playlists(id) ON DELETE CASCADE, "
             "position INTEGER NOT NULL, kind INTEGER NOT NULL, track_id INTEGER REFERENCES tracks(id), label TEXT, "
             "PRIMARY KEY (playlist_id, position))");
    raw_exec(db, "CREATE TABLE app_state (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
    // From version 6 on waveforms have a table of their own, matching the waveform row above that
    // ends at 6. The four indexes belong to the same version, and since schema_of lists indexes,
    // the upgrade must create them for older files.
    if (v >= 6) {
        raw_exec(db, "CREATE TABLE waveforms (track_id INTEGER PRIMARY KEY, data BLOB)");
        raw_exec(db, "CREATE INDEX tracks_meta_state ON tracks (meta_state)");
        raw_exec(db, "CREATE INDEX tracks_analysis_version ON tracks (analysis_version)");
        raw_exec(db, "CREATE INDEX tracks_tag_state ON tracks (tag_state)");
        raw_exec(db, "CREATE INDEX tracks_marks_dirty ON tracks (marks_dirty)");
    }
    if (v >= 7) raw_exec(db, "CREATE TABLE tempo_maps (track_id INTEGER PRIMARY KEY, data BLOB NOT NULL)");

    // The three tracks carry meta_state 1, 2 and 3, so the upgrade test can tell which of the
    // states is reset. Track 3 has a NULL title, to see that NULL survives.
    raw_exec(db, "INSERT INTO tracks (id, path, size, mtime, title, meta_state) VALUES "
                 "(1, '/m/one.mp3', 10, 100, 'One', 1), (2, '/m/two.flac', 20, 200, 'Two', 2), "
                 "(3, '/m/three.wav', 30, 300, NULL, 3)");
    if (v >= 2) {
        // Track 1 gets a tempo with a grid: a period of 0.46875 is 60 / 128. Track 2 below gets a
        // tempo but no grid, and the upgrade treats the two differently.
        raw_exec(db, "UPDATE tracks SET bpm = 128.0, grid_anchor = 0.1, grid_period = 0.46875, musical_key = 21, "
                     "analysis_version = 3 WHERE id = 1");
        raw_exec(db, "UPDATE tracks SET bpm = 90.0, analysis_version = 3 WHERE id = 2");
    }
    if (v >= 2 && v < 6) {
        // Large enough that dropping the column leaves free pages behind.
        raw_exec(db, "UPDATE tracks SET waveform = zeroblob(40000) WHERE id = 1");
        raw_exec(db, "UPDATE tracks SET waveform = x'0000000000c062400102' WHERE id = 2");
    }
    // The same two blobs as in the column of versions 2 to 5, so one check for lengths 40000 and
    // 10 fits all versions that have waveforms.
    if (v >= 6) raw_exec(db, "INSERT INTO waveforms VALUES (1, zeroblob(40000)), (2, x'0000000000c062400102')");
    if (v >= 5) raw_exec(db, "UPDATE tracks SET rating = 4, intensity = -2, marks_dirty = 1, year = 1999 WHERE id = 1");
    if (v >= 7) raw_exec(db, "INSERT INTO tempo_maps VALUES (2, x'01')");
    raw_exec(db, "INSERT INTO playlists VALUES (7, 'Mix', 0)");
    // The first entry points to track 2. The second has no track and carries its text in label, so
    // both shapes of row pass through the upgrade. Playlist 7 has to exist before them.
    raw_exec(db, "INSERT INTO playlist_entries VALUES (7, 0, 0, 2, NULL), (7, 1, 1, NULL, 'gone.mp3')");
    raw_exec(db, "INSERT INTO app_state VALUES ('session.position', '12.500')");
    raw_exec(db, fmt::format("PRAGMA user_version = {}", v));
    sqlite3_close(db);
}

// Turns each column into one string in cid order, so a changed order shows as a difference. A
// column declared as size INTEGER NOT NULL DEFAULT 0 gives "size INTEGER 1 0 0". The ifnull is
// needed because joining with NULL would turn the whole string into NULL, and notnull is quoted
// because it is also an SQL keyword.
std::vector<std::string> table_columns(sqlite3* db, const std::string& table) {
    return rows(db, "SELECT name || ' ' || type || ' ' || \"notnull\" || ' ' || ifnull(dflt_value, '-') || ' ' || pk "
                    "FROM pragma_table_info('" + table + "') ORDER BY cid");
}

std::vector<std::string> schema_of(sqlite3* db) {
    // Leaves out names that SQLite makes itself, such as the automatic index behind UNIQUE and the
    // sqlite_sequence table behind AUTOINCREMENT.
    auto out = rows(db, "SELECT type || ' ' || name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY name");
    // Column lists do not show AUTOINCREMENT; the statement does.
    out.push_back(one(db, "SELECT sql FROM sqlite_master WHERE name = 'playlists'"));
    // The table name goes before each column, so a failed comparison shows where the difference
    // is. A new table has to be added to this list for its columns to be compared.
    for (const char* t : {"tracks", "playlists", "playlist_entries", "app_state", "waveforms", "tempo_maps"})
        for (auto& c : table_columns(db, t)) out.push_back(std::string(t) + "." + c);
    return out;
}

}  // namespace

TEST(LibrarySchema, NewFileHasTheCurrentSchema) {
    TempDir dir;
    auto lib = must_open(dir / "library.db");
    sqlite3* db = lib.handle();
    EXPECT_EQ(one(db, "PRAGMA user_version"), "9");
    // TRACK_COLUMNS has 36 rows; without the dropped waveform column 35 remain.
    EXPECT_EQ(one(db, "SELECT count(*) FROM pragma_table_info('tracks')"), "35");
    EXPECT_EQ(one(db, "SELECT count(*) FROM pragma_table_info('tracks') WHERE name = 'waveform'"), "0");
    // cid counts from 0, so 34 is the last of the 35 columns. An upgrade with ADD COLUMN appends
    // at the end, and a new library must have the same order.
    EXPECT_EQ(one(db, "SELECT name FROM pragma_table_info('tracks') WHERE cid = 34"), "time_sig");
    // The index behind the UNIQUE path is named sqlite_autoindex_..., so the pattern does not
    // match it.
    EXPECT_EQ(rows(db, "SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'tracks_%' ORDER BY name"),
              (std::vector<std::string>{"tracks_analysis_version", "tracks_marks_dirty", "tracks_meta_state",
                                        "tracks_tag_state"}));
    EXPECT_EQ(one(db, "PRAGMA journal_mode"), "wal");
    // SQLite keeps this setting per connection and not in the file, so it has to be read through
    // the library's own handle.
    EXPECT_EQ(one(db, "PRAGMA foreign_keys"), "1");
}

// The parameter is the schema version that the file starts from.
class LibraryMigration : public ::testing::TestWithParam<int> {};

TEST_P(LibraryMigration, UpgradesWithDataKept) {
    const int v = GetParam();
    TempDir dir;
    const fs::path file = dir / "library.db";
    make_old_library(file, v);

    // Opening runs the upgrade; all checks below read the result through the same connection.
    auto lib = must_open(file);
    sqlite3* db = lib.handle();
    EXPECT_EQ(one(db, "PRAGMA user_version"), "9");

    // Same tables, columns and order as a library built from nothing.
    auto fresh = Library::open_in_memory();
    // Stops here on failure, because fresh is dereferenced in the next line.
    ASSERT_TRUE(fresh);
    EXPECT_EQ(schema_of(db), schema_of(fresh->handle()));

    EXPECT_EQ(rows(db, "SELECT id, path, size, mtime, title FROM tracks ORDER BY id"),
              (std::vector<std::string>{"1|/m/one.mp3|10|100|One", "2|/m/two.flac|20|200|Two",
                                        "3|/m/three.wav|30|300|NULL"}));
    // Tags are read again after the upgrades that added tag columns; other states stay.
    EXPECT_EQ(one(db, "SELECT meta_state FROM tracks WHERE id = 1"), v < 5 ? "0" : "1");
    // States 2 and 3 must stay whatever the starting version is; the reset touches the finished
    // state 1 alone.
    EXPECT_EQ(one(db, "SELECT meta_state FROM tracks WHERE id = 2"), "2");
    EXPECT_EQ(one(db, "SELECT meta_state FROM tracks WHERE id = 3"), "3");
    // A version-1 file has no analysis columns and so no values to compare.
    if (v >= 2) {
        EXPECT_EQ(one(db, "SELECT bpm, grid_period, musical_key FROM tracks WHERE id = 1"), "128.0|0.46875|21");
        // A version-3 result with a steady grid counts as current; without one it is analysed again.
        EXPECT_EQ(one(db, "SELECT analysis_version FROM tracks WHERE id = 1"), v < 7 ? "4" : "3");
        EXPECT_EQ(one(db, "SELECT analysis_version FROM tracks WHERE id = 2"), "3");
        // For versions 2 to 5 the blobs must have moved out of the tracks column; from 6 on they
        // were in this table already.
        EXPECT_EQ(rows(db, "SELECT track_id, length(data) FROM waveforms ORDER BY track_id"),
                  (std::vector<std::string>{"1|40000", "2|10"}));
    }
    if (v >= 2 && v < 6) {
        // The 40000-byte waveform spills over several pages, which become free once the column is
        // gone. A count of 0 shows that the file was rebuilt without them.
        EXPECT_EQ(one(db, "PRAGMA freelist_count"), "0") << "compacted after the upgrade";
    }
    if (v >= 5) {
        EXPECT_EQ(one(db, "SELECT rating, intensity, marks_dirty, year FROM tracks WHERE id = 1"), "4|-2|1|1999");
    }
    if (v >= 7) {
        EXPECT_EQ(one(db, "SELECT hex(data) FROM tempo_maps WHERE track_id = 2"), "01");
    }
    // No old row has a value here: the column is new for versions 1 to 7, and version 8 has it but
    // make_old_library does not fill it.
    EXPECT_EQ(one(db, "SELECT time_sig FROM tracks WHERE id = 1"), "NULL");
    EXPECT_EQ(rows(db, "SELECT * FROM playlist_entries ORDER BY position"),
              (std::vector<std::string>{"7|0|0|2|NULL", "7|1|1|NULL|gone.mp3"}));
    EXPECT_EQ(one(db, "SELECT value FROM app_state WHERE key = 'session.position'"), "12.500");
}

// The list is fixed, so when the current version moves on from 9, 9 has to be added to be tested
// as a starting point. The name function gives test names such as from_v3.
INSTANTIATE_TEST_SUITE_P(EachOlderVersion, LibraryMigration, ::testing::Values(1, 2, 3, 4, 5, 6, 7, 8),
                         [](const auto& info) { return "from_v" + std::to_string(info.param); });

TEST(LibrarySchema, PlaylistsKeepTheirIdsAndRowsAndNoIdIsHandedOutTwice) {
    TempDir dir;
    const fs::path file = dir / "library.db";
    // A version-8 library whose highest playlist id (12) is not the last one
    // made: playlist 13 was made and deleted, so a table without
    // AUTOINCREMENT would hand out 13 again; the upgrade cannot know that,
    // but from then on no id comes back.
    make_old_library(file, 8);
    {
        sqlite3* db = raw_open(file);
        // Playlists 3 and 12 join number 7 from make_old_library. Their ids and positions run in
        // different orders (7 is at 0, 3 at 1, 12 at 2), so an upgrade that renumbered the rows
        // would be seen.
        raw_exec(db, "INSERT INTO playlists VALUES (3, 'First', 1), (12, 'Last', 2)");
        // Track 1 appears twice in playlist 12, so an upgrade that merged equal entries would lose
        // a row.
        raw_exec(db, "INSERT INTO playlist_entries VALUES (3, 0, 1, NULL, 'side A'), (12, 0, 0, 1, NULL), "
                     "(12, 1, 0, 3, NULL), (12, 2, 0, 1, NULL)");
        sqlite3_close(db);
    }
    const std::vector<std::string> playlists = {"3|First|1", "7|Mix|0", "12|Last|2"};
    const std::vector<std::string> entries = {"3|0|1|NULL|side A", "7|0|0|2|NULL", "7|1|1|NULL|gone.mp3",
                                              "12|0|0|1|NULL",     "12|1|0|3|NULL", "12|2|0|1|NULL"};

    auto lib = must_open(file);
    sqlite3* db = lib.handle();
    EXPECT_EQ(one(db, "PRAGMA user_version"), "9");
    EXPECT_EQ(rows(db, "SELECT * FROM playlists ORDER BY id"), playlists);
    EXPECT_EQ(rows(db, "SELECT * FROM playlist_entries ORDER BY playlist_id, position"), entries);
    EXPECT_EQ(rows(db, "PRAGMA foreign_key_check"), std::vector<std::string>{});
    // Enforcement must be on after the upgrade, or the cascade tested below would not run.
    EXPECT_EQ(one(db, "PRAGMA foreign_keys"), "1");

    const auto a = lib.create_playlist("A", 3).value();
    // The highest id in the old file is 12, so counting starts at 13.
    EXPECT_EQ(a, 13);
    ASSERT_TRUE(lib.delete_playlist(a));
    const auto b = lib.create_playlist("B", 3).value();
    // With 13 deleted the highest id is 12 again. A plain INTEGER PRIMARY KEY would give 13 a
    // second time; the AUTOINCREMENT counter remembers it and gives 14.
    EXPECT_EQ(b, 14) << "a deleted id is not handed out again";

    // Deleting still takes a playlist's rows with it.
    ASSERT_TRUE(lib.delete_playlist(12));
    EXPECT_EQ(one(db, "SELECT count(*) FROM playlist_entries WHERE playlist_id = 12"), "0");
    EXPECT_EQ(lib.create_playlist("C", 4).value(), 15);

    // The counter is in the file: a later opening goes on from it.
    ASSERT_TRUE(lib.delete_playlist(15));
    {
        // Moving into a local ends the library at the closing brace, before the file is opened
        // again. db came from that library and is not used after this.
        Library dropped = std::move(lib);
    }
    auto again = must_open(file);
    // The highest playlist left is 14, so 16 can come just from the stored counter, which had
    // reached 15.
    EXPECT_EQ(again.create_playlist("D", 4).value(), 16);
}

TEST(LibrarySchema, AnUpToDateFileRunsNoScript) {
    TempDir dir;
    const fs::path file = dir / "library.db";
    { auto lib = must_open(file); lib.execute("INSERT INTO tracks (path) VALUES ('/a.mp3')").value(); }
    // A connection of its own sees every commit another connection makes: a
    // script run again (even one that changes nothing but the version) is one.
    sqlite3* watcher = raw_open(file);
    // data_version has meaning only when read twice on the same connection, so the watcher stays
    // open throughout the test. It changes when another connection commits, while schema_version
    // changes with the schema.
    const std::string data_version = one(watcher, "PRAGMA data_version");
    const std::string schema_version = one(watcher, "PRAGMA schema_version");
    {
        auto lib = must_open(file);
        EXPECT_EQ(one(lib.handle(), "SELECT count(*) FROM tracks"), "1");
        EXPECT_EQ(one(watcher, "PRAGMA data_version"), data_version) << "opening wrote to the file";
        EXPECT_EQ(one(watcher, "PRAGMA schema_version"), schema_version);
        EXPECT_EQ(one(watcher, "PRAGMA user_version"), "9");
        // The watcher does see what the opened connection writes.
        lib.execute("INSERT INTO app_state (key, value) VALUES ('k', 'v')").value();
        // Counter-check: without it, a watcher that noticed nothing at all would pass the
        // comparisons above too.
        EXPECT_NE(one(watcher, "PRAGMA data_version"), data_version);
    }
    sqlite3_close(watcher);
}

TEST(LibrarySchema, NewerVersionIsRefusedAndLeftUntouched) {
    TempDir dir;
    const fs::path file = dir / "library.db";
    {
        sqlite3* db = raw_open(file);
        // Version 10 is one past the newest known version. The bare tracks table would not suit
        // the library either, so the refusal has to come from the version.
        raw_exec(db, "CREATE TABLE tracks (id INTEGER PRIMARY KEY, path TEXT); INSERT INTO tracks VALUES (1, 'x');"
                     "PRAGMA user_version = 10");
        sqlite3_close(db);
    }
    const std::string before = read_file(file);
    auto opened = Library::open(file);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind, LibraryError::Kind::TooNew);
    EXPECT_EQ(opened.error().display(),
              "the library was written by a newer version of KestrunePlayer (database version 10, this version knows "
              "up to 9); update KestrunePlayer to open it");
    // Comparing all bytes also catches a switch to WAL mode, which changes the file header even if
    // no row is written.
    EXPECT_EQ(read_file(file), before);
    EXPECT_FALSE(fs::exists(dir / "library.db-wal"));
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().filename(), "library.db") << "nothing kept aside or created";
}

TEST(LibrarySchema, FailingScriptStopsAtTheLastCompletedVersion) {
    TempDir dir;
    const fs::path file = dir / "library.db";
    // Starting at 3 makes the version-4 script the first to run, so the last completed version is
    // still 3.
    make_old_library(file, 3);
    {
        // A column the version-4 script adds already exists: that script fails.
        sqlite3* db = raw_open(file);
        raw_exec(db, "ALTER TABLE tracks ADD COLUMN genre TEXT");
        sqlite3_close(db);
    }
    auto opened = Library::open(file);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind, LibraryError::Kind::Sqlite);
    // Searches for the message instead of comparing the whole text, so other words around it do
    // not matter.
    EXPECT_NE(opened.error().display().find("database error: duplicate column name: genre"), std::string::npos)
        << opened.error().display();
    sqlite3* db = raw_open(file);
    // The version must not move ahead of a script that failed, or the next opening would skip it.
    // The file is read raw because the library refuses to open it.
    EXPECT_EQ(one(db, "PRAGMA user_version"), "3");
    sqlite3_close(db);
}
