/*
 * Opens the library's SQLite file, brings its schema up to date and recovers from a missing or
 * damaged file through up to three backup generations. Library::open runs open_connection and then
 * from_connection, which checks the version and the file before migrate writes the schema; when
 * that reports damage, the file is renamed aside before a backup is copied to its place.
 * Library::backup goes the other way and copies the tables into a new file with the same schema,
 * leaving the waveforms to a backup of their own. A connection given to keep_to_ui_thread has its
 * thread and its writes checked through SQLite's hooks from then on.
 */
#include "library/db/db.hpp"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "core/file_io.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "core/ui_thread.hpp"
#include "library/db/sqlite_util.hpp"
#include "library/db/wave_backup.hpp"
#include "library/utf8.hpp"

namespace fs = std::filesystem;

namespace ks_library::db {

namespace {

// Diagnostics of this module.
constexpr auto log = ks_core::logging::module<"ks_library::db">;

// The page cache, in KiB, a backup copies through.
constexpr int BACKUP_CACHE_KIB = 2048;

}  // namespace


// ---------------------------------------------------------------- errors

LibraryError LibraryError::sqlite(int code, std::string message) {
    return {Kind::Sqlite, code, std::move(message)};
}
LibraryError LibraryError::io(int err, std::string message) {
    return {Kind::Io, err, std::move(message)};
}
LibraryError LibraryError::damaged(std::string text) { return {Kind::Damaged, 0, std::move(text)}; }
LibraryError LibraryError::not_unicode(std::string path) {
    // The path is made valid UTF-8 here, so that display() can put it into a message as it is.
    return {Kind::NotUnicode, 0, lossy_utf8(path)};
}
LibraryError LibraryError::too_new(std::int64_t found) {
    LibraryError e{Kind::TooNew, 0, {}};
    e.found = found;
    e.known = SCHEMA_VERSION;
    return e;
}

LibraryError LibraryError::writer_stopped(std::string why) { return {Kind::WriterStopped, 0, std::move(why)}; }
LibraryError LibraryError::timed_out() { return {Kind::TimedOut, 0, {}}; }

// Decides whether Library::open moves the file aside and turns to the backups, so an error that
// leaves the file intact must not count. The primary code is compared because open_connection
// switches extended codes on: SQLITE_CORRUPT_VTAB is 267, whose low byte is SQLITE_CORRUPT, 11.
bool LibraryError::is_damage() const {
    if (kind == Kind::Damaged) return true;
    return kind == Kind::Sqlite && (primary_code() == SQLITE_CORRUPT || primary_code() == SQLITE_NOTADB);
}

std::string LibraryError::display() const {
    using ks_core::text::tr;
    switch (kind) {
        case Kind::Sqlite: return tr("database error: {why}", {{"why", why}});
        case Kind::Io: return tr("file error: {why}", {{"why", why}});
        case Kind::Damaged: return tr("the database is damaged: {why}", {{"why", why}});
        case Kind::NotUnicode: return tr("path is not valid Unicode: {why}", {{"why", why}});
        case Kind::WriterStopped: return tr("the library's writer stopped: {why}", {{"why", why}});
        case Kind::TimedOut: return tr("the library's writer did not answer in time");
        case Kind::TooNew:
            return tr("the library was written by a newer version of KestrunePlayer (database version "
                      "{found}, this version knows up to {known}); update KestrunePlayer to open it",
                      {{"found", found}, {"known", known}});
    }
    // The switch has no default, so a kind without a case of its own ends here with its bare text.
    return why;
}

// ---------------------------------------------------------------- schema

namespace {

const char* const MIGRATIONS[] = {
    // 1
    R"(
BEGIN;
CREATE TABLE IF NOT EXISTS tracks (
    id INTEGER PRIMARY KEY,
    path TEXT NOT NULL UNIQUE,
    size INTEGER NOT NULL DEFAULT 0,
    mtime INTEGER NOT NULL DEFAULT 0,
    title TEXT,
    artist TEXT,
    album TEXT,
    duration_secs REAL,
    sample_rate INTEGER,
    channels INTEGER,
    replaygain_db REAL,
    meta_state INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS playlists (
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL,
    position INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS playlist_entries (
    playlist_id INTEGER NOT NULL REFERENCES playlists(id) ON DELETE CASCADE,
    position INTEGER NOT NULL,
    kind INTEGER NOT NULL,
    track_id INTEGER REFERENCES tracks(id),
    label TEXT,
    PRIMARY KEY (playlist_id, position)
);
CREATE TABLE IF NOT EXISTS app_state (key TEXT PRIMARY KEY, value TEXT NOT NULL);
PRAGMA user_version = 1;
COMMIT;)",
    // 2
    R"(
BEGIN;
ALTER TABLE tracks ADD COLUMN bpm REAL;
ALTER TABLE tracks ADD COLUMN grid_anchor REAL;
ALTER TABLE tracks ADD COLUMN grid_period REAL;
ALTER TABLE tracks ADD COLUMN musical_key INTEGER;
ALTER TABLE tracks ADD COLUMN waveform BLOB;
ALTER TABLE tracks ADD COLUMN analysis_version INTEGER NOT NULL DEFAULT 0;
PRAGMA user_version = 2;
COMMIT;)",
    // 3
    R"(
BEGIN;
ALTER TABLE tracks ADD COLUMN tag_state INTEGER NOT NULL DEFAULT 0;
ALTER TABLE tracks ADD COLUMN tag_note TEXT;
ALTER TABLE tracks ADD COLUMN loudness REAL;
ALTER TABLE tracks ADD COLUMN true_peak REAL;
PRAGMA user_version = 3;
COMMIT;)",
    // 4
    R"(
BEGIN;
ALTER TABLE tracks ADD COLUMN genre TEXT;
UPDATE tracks SET meta_state = 0 WHERE meta_state = 1;
PRAGMA user_version = 4;
COMMIT;)",
    // 5
    R"(
BEGIN;
ALTER TABLE tracks ADD COLUMN album_artist TEXT;
ALTER TABLE tracks ADD COLUMN year INTEGER;
ALTER TABLE tracks ADD COLUMN track_no INTEGER;
ALTER TABLE tracks ADD COLUMN composer TEXT;
ALTER TABLE tracks ADD COLUMN remixer TEXT;
ALTER TABLE tracks ADD COLUMN label TEXT;
ALTER TABLE tracks ADD COLUMN grouping TEXT;
ALTER TABLE tracks ADD COLUMN comment TEXT;
ALTER TABLE tracks ADD COLUMN bitrate INTEGER;
ALTER TABLE tracks ADD COLUMN rating INTEGER;
ALTER TABLE tracks ADD COLUMN intensity INTEGER;
ALTER TABLE tracks ADD COLUMN marks_dirty INTEGER NOT NULL DEFAULT 0;
UPDATE tracks SET meta_state = 0 WHERE meta_state = 1;
PRAGMA user_version = 5;
COMMIT;)",
    // 6
    R"(
BEGIN;
CREATE TABLE IF NOT EXISTS waveforms (track_id INTEGER PRIMARY KEY, data BLOB);
INSERT OR REPLACE INTO waveforms (track_id, data) SELECT id, waveform FROM tracks WHERE waveform IS NOT NULL;
ALTER TABLE tracks DROP COLUMN waveform;
CREATE INDEX IF NOT EXISTS tracks_meta_state ON tracks (meta_state);
CREATE INDEX IF NOT EXISTS tracks_analysis_version ON tracks (analysis_version);
CREATE INDEX IF NOT EXISTS tracks_tag_state ON tracks (tag_state);
CREATE INDEX IF NOT EXISTS tracks_marks_dirty ON tracks (marks_dirty);
PRAGMA user_version = 6;
COMMIT;)",
    // 7
    R"(
BEGIN;
CREATE TABLE IF NOT EXISTS tempo_maps (track_id INTEGER PRIMARY KEY, data BLOB NOT NULL);
UPDATE tracks SET analysis_version = 4 WHERE analysis_version = 3 AND grid_period IS NOT NULL;
PRAGMA user_version = 7;
COMMIT;)",
    // 8
    R"(
BEGIN;
ALTER TABLE tracks ADD COLUMN time_sig TEXT;
PRAGMA user_version = 8;
COMMIT;)",
    // 9: playlist ids are never handed out twice (a closed tab that is
    // brought back keeps an id no new playlist has taken). SQLite cannot add
    // AUTOINCREMENT to a table, so the table is rebuilt with every row; the
    // entries' foreign keys are switched off meanwhile so that dropping the
    // old table does not take the entries with it.
    R"(
PRAGMA foreign_keys = OFF;
BEGIN;
CREATE TABLE playlists_new (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    position INTEGER NOT NULL
);
INSERT INTO playlists_new (id, name, position) SELECT id, name, position FROM playlists;
DROP TABLE playlists;
ALTER TABLE playlists_new RENAME TO playlists;
PRAGMA user_version = 9;
COMMIT;
PRAGMA foreign_keys = ON;)",
};

// migrate() indexes the array up to SCHEMA_VERSION - 1, so a script added without raising the
// constant, or the reverse, must not compile.
static_assert(std::size(MIGRATIONS) == SCHEMA_VERSION);

std::int64_t now_secs() {
    const auto t = std::chrono::system_clock::now().time_since_epoch();
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(t).count();
    // A clock set before 1970 gives 0, so the kept names never hold a minus sign.
    return s < 0 ? 0 : s;
}

fs::path with_suffix(const fs::path& p, std::string_view suffix) {
    fs::path out = p;
    // Appends to the name as it stands, with no separator and no change of extension: library.db
    // and "-wal" give library.db-wal, the name SQLite itself uses.
    out += std::string(suffix);
    return out;
}

// Links are not followed, so a link whose target is gone still counts as present and its name as
// taken. A path whose status can't be read counts as absent.
bool exists_quiet(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec)) && !ec;
}

void remove_quiet(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
}

// The library file and its WAL companions.
void remove_database_files(const fs::path& p) {
    remove_quiet(p);
    remove_quiet(with_suffix(p, "-wal"));
    remove_quiet(with_suffix(p, "-shm"));
}

// Moves the -wal and -shm companions aside under the kept name (deleting them when
// that fails), so that a stale log is never replayed into another file.
void move_companions_aside(const fs::path& library, const fs::path& kept) {
    for (const char* suffix : {"-wal", "-shm"}) {
        const fs::path from = with_suffix(library, suffix);
        if (!exists_quiet(from)) continue;
        std::error_code ec;
        // The companions keep their suffix after the new name, as in
        // library.db.broken-1700000000-wal, so a damaged file and its log still belong together
        // when the kept file is opened.
        fs::rename(from, with_suffix(kept, suffix), ec);
        if (ec) remove_quiet(from);
    }
}

// The name a damaged library is kept under: ".broken-" and the time, with
// "-2", "-3" ... after it when an earlier repair (in the same second) kept a
// file under that name, so that no kept file is ever replaced.
fs::path kept_name(const fs::path& library, int n) {
    // With library.db at second 1700000000, n = 1 gives library.db.broken-1700000000 and n = 2
    // gives library.db.broken-1700000000-2. The clock is read on each call, so the second may
    // change between two tries.
    std::string suffix = ".broken-" + std::to_string(now_secs());
    if (n > 1) suffix += "-" + std::to_string(n);
    return with_suffix(library, suffix);
}

// All three names must be free: the companions follow with a plain rename, which would replace a
// file already there.
bool name_is_free(const fs::path& kept) {
    return !exists_quiet(kept) && !exists_quiet(with_suffix(kept, "-wal")) && !exists_quiet(with_suffix(kept, "-shm"));
}

// A free kept name for the companions of a library file that is gone.
fs::path free_kept_name(const fs::path& library) {
    for (int n = 1;; ++n) {
        const fs::path kept = kept_name(library, n);
        if (name_is_free(kept) || n >= 10000) return kept;
    }
}

// Renames the library file to a free kept name (never over another file);
// the name, or the rename's error.
std::expected<fs::path, std::error_code> move_library_aside(const fs::path& library) {
    for (int n = 1; n <= 10000; ++n) {
        const fs::path kept = kept_name(library, n);
        if (!name_is_free(kept)) continue;
        // The check above and the rename are two steps, and another process could take the name in
        // between. RENAME_NOREPLACE makes the kernel refuse with EEXIST then, and the loop goes on
        // to the next number.
        if (::renameat2(AT_FDCWD, library.c_str(), AT_FDCWD, kept.c_str(), RENAME_NOREPLACE) == 0) return kept;
        if (errno == EEXIST) continue;
        // EINVAL and ENOSYS mean that the flag or the call is not supported, and go on to the
        // plain rename. Another error, such as a missing permission, would meet the next name too
        // and is returned at once.
        if (errno != EINVAL && errno != ENOSYS) return std::unexpected(std::error_code(errno, std::generic_category()));
        // A file system without the no-replace rename: the name was free a moment ago.
        std::error_code ec;
        fs::rename(library, kept, ec);
        if (ec) return std::unexpected(ec);
        return kept;
    }
    return std::unexpected(std::error_code(EEXIST, std::generic_category()));
}

// SQLite reads little or nothing of a file when opening it, so a damaged one often passes
// open_connection and fails only in from_connection, at the first statement that reads it.
Result<Library> open_and_prepare(const fs::path& path) {
    auto conn = open_connection(path);
    if (!conn) return std::unexpected(conn.error());
    return Library::from_connection(*conn);
}

// Tries the backup generations in order; the library and the generation used.
// A failed copy over the library path ends everything with an Io error.
Result<std::optional<std::pair<Library, int>>> restore_from_backups(const fs::path& path) {
    // Generation 1 is the newest, since rotate_backups moves each file one number up, so the least
    // work is lost when the first usable one wins.
    for (int n = 1; n <= 3; ++n) {
        const fs::path bak = backup_path(path, n);
        if (!exists_quiet(bak)) continue;
        std::error_code ec;
        // Deletes whatever lies at the library's path. Library::open must therefore have moved a
        // damaged file and its companions aside before it calls this.
        remove_database_files(path);
        fs::copy_file(bak, path, fs::copy_options::overwrite_existing, ec);
        if (ec) return std::unexpected(LibraryError::io(ec.value(), ec.message()));
        // Opening also migrates, so a backup written under an older schema version is usable, and
        // a backup that fails the check is passed over like one that can't be opened.
        auto lib = open_and_prepare(path);
        if (!lib) {
            log().warn("backup {} of the library could not be used: {}", n, lib.error().display());
            remove_database_files(path);
            continue;
        }
        // Library::backup leaves the waveforms table out, so the restored one has to be filled
        // from its own file. A failure here is only logged: the tracks and playlists are there
        // without it.
        auto restored = wave_backup::restore(*lib, waveform_backup_path(path));
        if (restored)
            log().info("{} waveforms restored from their backup", *restored);
        else
            log().warn("the waveforms could not be restored from their backup: {}", restored.error().display());
        // Tracks whose waveform did not come back drop to analysis version 1, so that no row
        // claims its former version while its waveform is missing: a track at version 4 without a
        // waveforms row becomes 1. Those at 0 stay at 0. NOT IN would match nothing if the inner
        // query gave a NULL, but track_id is an INTEGER PRIMARY KEY and can't be NULL.
        auto st = Stmt::prepare(lib->handle(),
                                "UPDATE tracks SET analysis_version = 1\n"
                                "WHERE analysis_version > 0 AND analysis_version < ?1 AND id NOT IN "
                                "(SELECT track_id FROM waveforms)");
        Result<void> updated = st ? st->bind(1, ANY_VERSION) : Result<void>(std::unexpected(st.error()));
        if (updated) updated = st->run();
        if (!updated) {
            log().warn("backup {} of the library could not be used: {}", n, updated.error().display());
            { Library drop = std::move(*lib); }
            remove_database_files(path);
            continue;
        }
        return std::optional<std::pair<Library, int>>(std::in_place, std::move(*lib), n);
    }
    // An empty optional says that no generation was usable, which lets the caller start an empty
    // library; an error would stop the opening altogether.
    return std::optional<std::pair<Library, int>>();
}

bool any_backup_exists(const fs::path& path) {
    for (int n = 1; n <= 3; ++n)
        if (exists_quiet(backup_path(path, n))) return true;
    return false;
}

}  // namespace

Result<void> migrate(sqlite3* conn, std::int64_t from) {
    // Script v leads from version v to v + 1: from 7 runs entries 7 and 8 and ends at 9, and from
    // 9 runs nothing. A negative user_version counts as 0, which keeps the index inside the array.
    for (std::int64_t v = std::max<std::int64_t>(from, 0); v < SCHEMA_VERSION; ++v) {
        auto r = exec(conn, MIGRATIONS[v]);
        if (!r) {
            // A failing script leaves its BEGIN open, and the connection would carry that
            // transaction into whatever runs next. Scripts that finished before it are committed
            // and stay, so the file is left at a whole version.
            rollback_if_open(conn);
            return r;
        }
    }
    return {};
}

// Gives the first row only: "ok" for a sound file, otherwise the first problem found. No row at
// all gives an empty string, which from_connection takes for damage because it is not "ok".
Result<std::string> quick_check(sqlite3* conn) {
    auto st = Stmt::prepare(conn, "PRAGMA quick_check");
    if (!st) return std::unexpected(st.error());
    auto r = st->step();
    if (!r) return std::unexpected(r.error());
    if (!*r) return std::string();
    return st->text(0);
}

// ---------------------------------------------------------------- file names

std::string library_file_name(const fs::path& library) {
    // A path that ends in a slash has no file name; the backups are then named after library.db.
    if (!library.has_filename()) return "library.db";
    return lossy_utf8(library.filename().native());
}

fs::path backup_path(const fs::path& library, int generation) {
    // For generation 2 of /data/library.db this is /data/library.db.bak2, in the library's own
    // folder.
    return library.parent_path() / (library_file_name(library) + ".bak" + std::to_string(generation));
}

fs::path waveform_backup_path(const fs::path& library) {
    return library.parent_path() / (library_file_name(library) + ".waveforms.bak");
}

void rotate_backups(const fs::path& library) {
    // Without a first generation there is nothing to make room for. Rotating all the same would
    // push the older copies out: with .bak2 and .bak3 left after one rotation, a second one would
    // delete .bak3 and put .bak2 in its place.
    if (!exists_quiet(backup_path(library, 1))) return;
    std::error_code ec;
    // From the oldest to the newest, since each rename replaces its target: starting with 1 to 2
    // would overwrite generation 2 before it had moved on. Afterwards the name .bak1 is free for
    // the next backup.
    fs::remove(backup_path(library, 3), ec);
    fs::rename(backup_path(library, 2), backup_path(library, 3), ec);
    fs::rename(backup_path(library, 1), backup_path(library, 2), ec);
}

// ---------------------------------------------------------------- opening

Result<sqlite3*> open_connection(const fs::path& path) {
    const std::string& text = path.native();
    // SQLite takes file names as UTF-8, while a Linux path may hold any bytes.
    if (!valid_utf8(text)) {
        return std::unexpected(LibraryError::sqlite(SQLITE_CANTOPEN, "path is not valid UTF-8: " + lossy_utf8(text)));
    }
    sqlite3* conn = nullptr;
    // CREATE makes an empty file where there is none, so Library::open has to look for a missing
    // library before it comes here. NOMUTEX leaves out SQLite's lock on the connection: two
    // threads must never use one at the same time. With URI, a path that begins with "file:" is
    // read as a URI.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    const int rc = sqlite3_open_v2(text.c_str(), &conn, flags, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open usually still gives a handle, which holds the message and has to be
        // closed. It is null only when there was no memory for it, and closing null does nothing.
        LibraryError e = conn ? sqlite_error(conn) : LibraryError::sqlite(rc, sqlite3_errstr(rc));
        sqlite3_close_v2(conn);
        return std::unexpected(e);
    }
    sqlite3_extended_result_codes(conn, 1);
    return conn;
}

Library::Library(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Library::Library(Library&&) noexcept = default;
Library& Library::operator=(Library&&) noexcept = default;
Library::~Library() = default;

sqlite3* Library::handle() const { return impl_->conn; }

void Library::release_memory() {
    sqlite3_db_release_memory(impl_->conn);
}

namespace {

// What an authorizer action code does to the database, when it changes it.
const char* change_of(int action, const char* database) {
    // Rows of temporary tables are not part of the library file, so changing them is no library
    // write. Creating or dropping a temporary table has action codes of its own and falls to the
    // default.
    const bool temp = database != nullptr && std::strcmp(database, "temp") == 0;
    switch (action) {
        case SQLITE_INSERT: return temp ? nullptr : "insert into";
        case SQLITE_UPDATE: return temp ? nullptr : "update of";
        case SQLITE_DELETE: return temp ? nullptr : "delete from";
        case SQLITE_CREATE_INDEX:
        case SQLITE_CREATE_TABLE:
        case SQLITE_CREATE_TRIGGER:
        case SQLITE_CREATE_VIEW:
        case SQLITE_CREATE_VTABLE: return "create";
        case SQLITE_DROP_INDEX:
        case SQLITE_DROP_TABLE:
        case SQLITE_DROP_TRIGGER:
        case SQLITE_DROP_VIEW:
        case SQLITE_DROP_VTABLE: return "drop";
        case SQLITE_ALTER_TABLE: return "alter";
        case SQLITE_REINDEX:
        case SQLITE_ANALYZE: return "rebuild of";
        default: return nullptr;
    }
}

void check_ui_thread(const Library::Impl& impl) {
    if (std::this_thread::get_id() == *impl.ui_thread) return;
    // Two threads on one connection opened without SQLite's own mutex is a
    // data race: under strict checks it stops here rather than later.
    static constexpr const char* FAULT = "the UI thread's library connection was used on another thread";
    if (ks_core::ui_thread::refuse(FAULT)) {
        std::fprintf(stderr, "%s\n", FAULT);
        // A trace callback has no way to stop the statement it is told about, so ending the
        // process is what keeps the second thread off the connection.
        std::abort();
    }
}

// Asked for every part of a statement as it is prepared.
int ui_authorizer(void* context, int action, const char* what, const char* /*column*/, const char* database,
                  const char* /*trigger*/) {
    const auto& impl = *static_cast<const Library::Impl*>(context);
    check_ui_thread(impl);
    const char* change = change_of(action, database);
    if (change == nullptr) return SQLITE_OK;
    const bool refused = ks_core::ui_thread::refuse(
        fmt::format("a library write on the UI thread: {} {}", change, what ? what : "the schema"));
    // SQLITE_DENY makes the prepare fail, so a refused write never starts to run. Where refuse()
    // returns false the statement is prepared as usual.
    return refused ? SQLITE_DENY : SQLITE_OK;
}

// Called as each statement starts to run, cached ones included.
int ui_trace(unsigned /*type*/, void* context, void* /*statement*/, void* /*sql*/) {
    check_ui_thread(*static_cast<const Library::Impl*>(context));
    return 0;
}

}  // namespace

void Library::keep_to_ui_thread() {
    // Must be set before the hooks below, because check_ui_thread reads it on each call. The
    // thread that calls this method becomes the UI thread of the connection.
    impl_->ui_thread = std::this_thread::get_id();
    // Statements prepared before went past no check: they are prepared again.
    for (auto& [sql, statement] : impl_->cache) sqlite3_finalize(statement);
    impl_->cache.clear();
    // The hooks keep the bare Impl pointer. It stays good when the Library is moved, since the
    // Impl lives on the heap and only the pointer to it changes hands.
    sqlite3_set_authorizer(impl_->conn, ui_authorizer, impl_.get());
    // The authorizer is asked only while a statement is prepared, so a cached one run from another
    // thread would pass it unseen; the trace catches that as the statement starts.
    sqlite3_trace_v2(impl_->conn, SQLITE_TRACE_STMT, ui_trace, impl_.get());
}

Result<Library> Library::from_connection(sqlite3* conn, std::chrono::milliseconds busy_timeout, Check check_file) {
    auto impl = std::make_unique<Impl>();
    impl->conn = conn;
    // Set before the first query, so that even reading the version waits for another connection's
    // lock instead of failing at once.
    if (const int rc = sqlite3_busy_timeout(conn, static_cast<int>(busy_timeout.count())); rc != SQLITE_OK)
        return std::unexpected(sqlite_error(conn, rc));
    auto version = query_int(conn, "PRAGMA user_version");
    if (!version) return std::unexpected(version.error());
    const std::int64_t v = *version;
    // Before anything is written: switching to WAL already changes the file, and a library of a
    // newer version has to stay as it was.
    if (v > SCHEMA_VERSION) return std::unexpected(LibraryError::too_new(v));
    // A larger page cache keeps a big insert from spilling index pages into the
    // log over and over (it is only used as far as it is needed); statement
    // journals stay in memory instead of costing a file write per changed row.
    for (const char* pragma : {"PRAGMA journal_mode = WAL", "PRAGMA synchronous = NORMAL", "PRAGMA foreign_keys = ON",
                               "PRAGMA cache_size = -32768", "PRAGMA temp_store = MEMORY"}) {
        auto st = Stmt::prepare(conn, pragma);
        if (!st) return std::unexpected(st.error());
        if (auto r = st->run(); !r) return std::unexpected(r.error());
    }
    if (check_file == Check::Quick) {
        // The check comes before migrate(), so that a damaged file is kept as it was found and not
        // rewritten by an upgrade first.
        auto check = quick_check(conn);
        if (!check) return std::unexpected(check.error());
        if (*check != "ok") return std::unexpected(LibraryError::damaged(*check));
        // The check read every page of the file into the cache.
        sqlite3_db_release_memory(conn);
    }
    if (auto r = migrate(conn, v); !r) return std::unexpected(r.error());
    // Versions 2 to 5 held the waveforms inside tracks, and script 6 moves them to their own
    // table, which leaves much of the file free; VACUUM gives that space back. Older libraries had
    // no such column and newer ones have moved already. It can't run inside a transaction, hence
    // after migrate(), and a failure costs only disk space.
    if (v >= 2 && v <= 5) {
        if (auto r = exec(conn, "VACUUM"); !r)
            log().warn("the library could not be compacted after its upgrade: {}", r.error().display());
    }
    return Library(std::move(impl));
}

Result<Library> Library::open_in_memory() {
    // The database starts at version 0, so it goes through every migration just as a new file
    // does.
    auto conn = open_connection(":memory:");
    if (!conn) return std::unexpected(conn.error());
    return from_connection(*conn);
}

// Returns the library and, when something had to be repaired, a message for the user. A file that
// opens gives no message.
Result<OpenedLibrary> Library::open(const fs::path& path) {
    // A missing file beside existing backups is a lost library, not a new one:
    // starting empty would let the next backups rotate the good generations away.
    if (!exists_quiet(path) && any_backup_exists(path)) {
        log().error("the library database is missing; its backups are tried: {}", lossy_path(path));
        move_companions_aside(path, free_kept_name(path));
        auto restored = restore_from_backups(path);
        if (!restored) return std::unexpected(restored.error());
        if (*restored) {
            auto& [lib, n] = **restored;
            return OpenedLibrary{std::move(lib),
                                 ks_core::text::tr("The library database was missing. It was restored from backup {n}.",
                                                   {{"n", n}})};
        }
        auto lib = open_and_prepare(path);
        if (!lib) return std::unexpected(lib.error());
        return OpenedLibrary{std::move(*lib),
                             ks_core::text::tr("The library database was missing and no usable backup was "
                                               "found, so the library starts empty.")};
    }

    auto first = open_and_prepare(path);
    if (first) return OpenedLibrary{std::move(*first), std::nullopt};
    const LibraryError& err = first.error();
    // A locked file, a missing permission or a newer version says nothing against the data, so the
    // file stays where it is and the error goes to the caller.
    if (!err.is_damage()) return std::unexpected(err);

    log().error("the library database could not be opened: {}", err.display());
    // Has to succeed before the backups are tried, because restore_from_backups deletes the file
    // at this path. When the rename fails, opening ends here with the damaged file still in place.
    auto moved = move_library_aside(path);
    if (!moved) return std::unexpected(LibraryError::io(moved.error().value(), moved.error().message()));
    const fs::path kept = *moved;
    move_companions_aside(path, kept);
    const std::string kept_text = lossy_path(kept);

    auto restored = restore_from_backups(path);
    if (!restored) return std::unexpected(restored.error());
    if (*restored) {
        auto& [lib, n] = **restored;
        return OpenedLibrary{std::move(lib),
                             ks_core::text::tr("The library database was damaged. It was restored from backup "
                                               "{n}; the damaged file was kept as {file}.",
                                               {{"n", n}, {"file", kept_text}})};
    }
    auto lib = open_and_prepare(path);
    if (!lib) return std::unexpected(lib.error());
    return OpenedLibrary{std::move(*lib),
                         ks_core::text::tr("The library database was damaged and no usable backup was found, "
                                           "so the library starts empty. The damaged file was kept as {file}.",
                                           {{"file", kept_text}})};
}

// ---------------------------------------------------------------- backup

Result<void> Library::backup(const fs::path& destination) {
    // The copy is written to a temporary file beside the destination, and commit() is reached only
    // once both the copying and the detaching have succeeded. An error before that returns with
    // the destination not yet replaced.
    ks_core::file_io::ReplaceOptions options;
    options.temp_name = with_suffix(destination, ".tmp").filename().native();
    auto file = ks_core::file_io::PendingFile::create(destination, std::move(options));
    if (!file) return std::unexpected(LibraryError::io(file.error().value(), file.error().message()));
    const fs::path& tmp = file->temp_path();
    {
        auto conn = open_connection(tmp);
        if (!conn) return std::unexpected(conn.error());
        // Builds the tables with the same scripts as the library's own, so the columns come in the
        // same order. The INSERT ... SELECT * statements below match columns by position and
        // depend on that.
        auto r = migrate(*conn, 0);
        sqlite3_close_v2(*conn);
        if (!r) return r;
    }
    if (!valid_utf8(tmp.native())) return std::unexpected(LibraryError::not_unicode(tmp.native()));
    sqlite3* conn = impl_->conn;
    // The copy reads every page of the library once: through a small cache
    // (the connection's own size is set again after it), so that backing up
    // a large library never fills the connection's cache with all of it.
    const auto cache_before = query_int(conn, "PRAGMA main.cache_size");
    if (auto r = exec(conn, fmt::format("PRAGMA main.cache_size = -{}", BACKUP_CACHE_KIB)); !r)
        return r;
    // Sets the cache size back on every way out of the function, early returns included. If the
    // old size could not be read, it is the -32768 that from_connection sets; a negative size is
    // in KiB, so that is 32 MiB.
    struct CacheBack {
        sqlite3* conn;
        std::int64_t size;
        ~CacheBack() {
            (void)exec(conn, fmt::format("PRAGMA main.cache_size = {}", size));
            sqlite3_db_release_memory(conn);
        }
    } cache_back{conn, cache_before ? *cache_before : -32768};
    {
        // The path is bound as a parameter, so a quote in it can't end the SQL text early.
        auto st = Stmt::prepare(conn, "ATTACH DATABASE ?1 AS bk");
        Result<void> r = st ? st->bind(1, tmp.native()) : Result<void>(std::unexpected(st.error()));
        if (r) r = st->run();
        if (!r) return r;
    }
    // An attached database has a page cache of its own, which the limit set on main does not
    // cover.
    if (auto r = exec(conn, fmt::format("PRAGMA bk.cache_size = -{}", BACKUP_CACHE_KIB)); !r) {
        (void)exec(conn, "DETACH DATABASE bk");
        return r;
    }
    auto copied = exec(conn,
                       "PRAGMA foreign_keys = OFF;\n"
                       "BEGIN;\n"
                       "INSERT INTO bk.tracks SELECT * FROM main.tracks;\n"
                       "INSERT INTO bk.playlists SELECT * FROM main.playlists;\n"
                       "INSERT INTO bk.playlist_entries SELECT * FROM main.playlist_entries;\n"
                       "INSERT INTO bk.app_state SELECT * FROM main.app_state;\n"
                       "INSERT INTO bk.tempo_maps SELECT * FROM main.tempo_maps;\n"
                       // The playlist id counter, so that a restored copy never
                       // hands out an id a deleted playlist had.
                       "DELETE FROM bk.sqlite_sequence;\n"
                       "INSERT INTO bk.sqlite_sequence SELECT * FROM main.sqlite_sequence;\n"
                       "COMMIT;");
    // SQLite can't detach a database inside an open transaction, so a failed copy is rolled back
    // first.
    if (!copied) rollback_if_open(conn);
    // Runs after a failed copy as well: this is the library's live connection, and it would go on
    // without its foreign keys and with the temporary file attached.
    auto detached = exec(conn, "PRAGMA foreign_keys = ON; DETACH DATABASE bk");
    if (!copied) return copied;
    if (!detached) return detached;
    if (auto r = file->commit(); !r) return std::unexpected(LibraryError::io(r.error().value(), r.error().message()));
    return {};
}

namespace {

// Playlists without entries and saved app state do not count as data. EXISTS stops at the first
// row, so the size of the library makes no difference.
constexpr std::string_view HOLDS_DATA_SQL =
    "SELECT EXISTS (SELECT 1 FROM tracks) OR EXISTS (SELECT 1 FROM playlist_entries)";

}  // namespace

Result<bool> Library::holds_data() {
    auto n = query_int(impl_->conn, HOLDS_DATA_SQL);
    if (!n) return std::unexpected(n.error());
    return *n != 0;
}

Result<bool> file_holds_data(const fs::path& path) {
    if (!valid_utf8(path.native()))
        return std::unexpected(LibraryError::not_unicode(lossy_utf8(path.native())));
    sqlite3* conn = nullptr;
    // Read-only and without CREATE: a missing file is an error and is not made, and no migration
    // runs. Both tables date from schema version 1, so older libraries can be asked too, while an
    // empty file has neither and gives an error, not false.
    const int rc = sqlite3_open_v2(path.c_str(), &conn, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        LibraryError e = conn ? sqlite_error(conn) : LibraryError::sqlite(rc, sqlite3_errstr(rc));
        sqlite3_close_v2(conn);
        return std::unexpected(e);
    }
    auto n = query_int(conn, HOLDS_DATA_SQL);
    sqlite3_close_v2(conn);
    if (!n) return std::unexpected(n.error());
    return *n != 0;
}

// A string_view need not end in a zero byte; the copied string does.
Result<void> Library::execute(std::string_view sql) { return exec(impl_->conn, std::string(sql)); }

}  // namespace ks_library::db
