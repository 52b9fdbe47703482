/*
 * Keeps a second SQLite file in step with the library's stored waveforms and can fill gaps in the
 * library from it. The backup is attached as `wb` to the library's own connection, so single SQL
 * statements read one file and write the other. `sync` wraps `sync_once`, which checks the format
 * over a short-lived connection, makes the schema if needed, then attaches and runs `sync_body` in
 * one transaction. `restore` copies the other way under the same identity rule. Both roll back
 * before they detach.
 */
#include "library/db/wave_backup.hpp"

#include <system_error>

#include "core/logging.hpp"
#include "library/db/sqlite_util.hpp"
#include "library/utf8.hpp"

namespace fs = std::filesystem;

namespace ks_library::wave_backup {

namespace {

// Diagnostics of this module.
constexpr auto log = ks_core::logging::module<"ks_library::wave_backup">;

}  // namespace


using db::exec;
using db::LibraryError;
using db::Result;
using db::rollback_if_open;
using db::Stmt;

namespace {

// The table and `user_version` are committed together, so a file whose version reads 1 has its
// table. The index holds every identity column and `len`, which lets the comparison in `sync_body`
// run without touching the large `data` blobs.
constexpr const char* CREATE_SCRIPT = R"(
BEGIN;
CREATE TABLE IF NOT EXISTS waveforms (
    track_id INTEGER PRIMARY KEY,
    path TEXT NOT NULL,
    version INTEGER NOT NULL,
    bpm REAL,
    grid_anchor REAL,
    grid_period REAL,
    musical_key INTEGER,
    loudness REAL,
    true_peak REAL,
    len INTEGER NOT NULL,
    data BLOB NOT NULL
);
CREATE INDEX IF NOT EXISTS waveforms_identity ON waveforms (track_id, path, version, bpm, grid_anchor, grid_period, musical_key, loudness, true_peak, len);
PRAGMA user_version = 1;
COMMIT;)";

// `IS` treats two NULLs as equal. With `=` a track that has no bpm or key would never match its
// own backup row and would be copied on every pass. A query using this must name the backup row
// `b` and the track `t`.
constexpr const char* IDENTITY =
    "b.path IS t.path AND b.version IS t.analysis_version AND b.bpm IS t.bpm AND "
    "b.grid_anchor IS t.grid_anchor AND b.grid_period IS t.grid_period AND "
    "b.musical_key IS t.musical_key AND b.loudness IS t.loudness AND b.true_peak IS t.true_peak";

Result<void> attach(sqlite3* conn, const fs::path& backup) {
    if (!valid_utf8(backup.native())) return std::unexpected(LibraryError::not_unicode(backup.native()));
    // The path is bound, not pasted into the SQL, so quotes in a folder name need no escaping.
    auto st = Stmt::prepare(conn, "ATTACH DATABASE ?1 AS wb");
    if (!st) return std::unexpected(st.error());
    if (auto r = st->bind(1, backup.native()); !r) return r;
    return st->run();
}

void detach(sqlite3* conn) { sqlite3_exec(conn, "DETACH DATABASE wb", nullptr, nullptr, nullptr); }

// Reads the whole first column into memory, so that the callers' insert loops do not change tables
// a SELECT is still walking.
Result<std::vector<std::int64_t>> select_ids(sqlite3* conn, const std::string& sql) {
    auto st = Stmt::prepare(conn, sql);
    if (!st) return std::unexpected(st.error());
    std::vector<std::int64_t> ids;
    for (;;) {
        auto r = st->step();
        if (!r) return std::unexpected(r.error());
        if (!*r) break;
        ids.push_back(st->int64(0));
    }
    return ids;
}

// A freshly made SQLite file reads as 0, which `sync_once` takes to mean that no schema exists
// yet. The connection is closed whether or not the query succeeded.
Result<std::int64_t> read_user_version(const fs::path& backup) {
    auto conn = db::open_connection(backup);
    if (!conn) return std::unexpected(conn.error());
    sqlite3_busy_timeout(*conn, static_cast<int>(db::BUSY_TIMEOUT.count()));
    auto v = db::query_int(*conn, "PRAGMA user_version");
    sqlite3_close_v2(*conn);
    return v;
}

Result<void> create_schema(const fs::path& backup) {
    auto conn = db::open_connection(backup);
    if (!conn) return std::unexpected(conn.error());
    sqlite3_busy_timeout(*conn, static_cast<int>(db::BUSY_TIMEOUT.count()));
    // SQLite honours this without a full VACUUM only if it is set before the first table exists.
    // The `incremental_vacuum` in `sync_body` depends on it.
    auto r = exec(*conn, "PRAGMA auto_vacuum = INCREMENTAL");
    if (r) r = exec(*conn, CREATE_SCRIPT);
    if (!r) rollback_if_open(*conn);
    sqlite3_close_v2(*conn);
    return r;
}

// The transaction body of a sync pass, after BEGIN.
Result<SyncCounts> sync_body(sqlite3* conn) {
    SyncCounts counts;
    // Drops the rows of tracks that are gone, are no longer analysed or have an empty waveform.
    auto removed = exec(conn,
                        "DELETE FROM wb.waveforms WHERE track_id NOT IN (SELECT w.track_id FROM "
                        "main.waveforms w JOIN main.tracks t ON t.id = w.track_id WHERE "
                        "t.analysis_version > 0 AND length(w.data) > 0)");
    if (!removed) return std::unexpected(removed.error());
    // Must be read before the next write, since it reports only the latest one.
    counts.removed = sqlite3_changes64(conn);
    // Lists tracks with no matching backup row: if a bpm goes from 120 to 121, the old row stops
    // matching and the track is listed. Waveforms are compared by length, not by content. `INDEXED
    // BY` makes the prepare fail rather than fall back to another plan.
    auto ids = select_ids(conn, std::string("SELECT t.id FROM main.tracks t JOIN main.waveforms w ON w.track_id = t.id "
                                            "WHERE t.analysis_version > 0 AND length(w.data) > 0 AND NOT EXISTS ("
                                            "SELECT 1 FROM wb.waveforms b INDEXED BY waveforms_identity "
                                            "WHERE b.track_id = t.id AND ") +
                                    IDENTITY + " AND b.len = length(w.data)) ORDER BY t.id");
    if (!ids) return std::unexpected(ids.error());
    auto ins = Stmt::prepare(conn,
                             "INSERT OR REPLACE INTO wb.waveforms (track_id, path, version, bpm, grid_anchor, "
                             "grid_period, musical_key, loudness, true_peak, len, data) SELECT t.id, t.path, "
                             "t.analysis_version, t.bpm, t.grid_anchor, t.grid_period, t.musical_key, t.loudness, "
                             "t.true_peak, length(w.data), w.data FROM main.tracks t JOIN main.waveforms w ON "
                             "w.track_id = t.id WHERE t.id = ?1");
    if (!ins) return std::unexpected(ins.error());
    for (std::int64_t id : *ids) {
        // SQLite refuses new bindings on a statement that has run and was not reset.
        ins->reset();
        if (auto r = ins->bind(1, id); !r) return std::unexpected(r.error());
        if (auto r = ins->run(); !r) return std::unexpected(r.error());
    }
    counts.written = static_cast<std::int64_t>(ids->size());
    // COMMIT comes last, so a failure anywhere above leaves the transaction for `sync_once` to
    // roll back.
    if (auto r = exec(conn, "PRAGMA wb.incremental_vacuum; COMMIT"); !r) return std::unexpected(r.error());
    return counts;
}

}  // namespace

void remove_files(const fs::path& backup) {
    std::error_code ec;
    fs::remove(backup, ec);
    // A rollback journal left behind could be played back into the new database made under the
    // same name.
    fs::path journal = backup;
    journal += "-journal";
    fs::remove(journal, ec);
}

Result<SyncCounts> sync_once(db::Library& library, const fs::path& backup) {
    auto w = read_user_version(backup);
    if (!w) return std::unexpected(w.error());
    // Version 0 only needs the schema. Any other foreign version, say 2, means the file is deleted
    // and built anew.
    if (*w != FORMAT_VERSION) {
        if (*w != 0) {
            log().warn("the waveform backup has format {}: it is made again", *w);
            remove_files(backup);
        }
        if (auto r = create_schema(backup); !r) return std::unexpected(r.error());
    }
    sqlite3* conn = library.handle();
    if (auto r = attach(conn, backup); !r) return std::unexpected(r.error());
    Result<SyncCounts> out = std::unexpected(LibraryError::sqlite(SQLITE_ERROR, "not run"));
    if (auto r = exec(conn, "PRAGMA wb.synchronous = FULL; BEGIN"); !r) {
        out = std::unexpected(r.error());
    } else {
        out = sync_body(conn);
    }
    // The rollback has to come first: SQLite will not detach a database that an open transaction
    // is using.
    if (!out) rollback_if_open(conn);
    detach(conn);
    return out;
}

Result<SyncCounts> sync(db::Library& library, const fs::path& backup) {
    auto first = sync_once(library, backup);
    // Only damage leads to a rebuild; other errors go straight back, and the second attempt's
    // result is final.
    if (first || !first.error().is_damage()) return first;
    log().warn("the waveform backup was damaged and is made again: {}", first.error().display());
    remove_files(backup);
    return sync_once(library, backup);
}

Result<std::int64_t> restore(db::Library& library, const fs::path& backup) {
    std::error_code ec;
    // Having no backup is a normal case: nothing is restored and no error is raised.
    if (!fs::is_regular_file(backup, ec)) return 0;
    sqlite3* conn = library.handle();
    if (auto r = attach(conn, backup); !r) return std::unexpected(r.error());
    // As a lambda, the body lets its statements go out of scope before the rollback and detach
    // below.
    auto body = [&]() -> Result<std::int64_t> {
        auto check = Stmt::prepare(conn, "PRAGMA wb.quick_check");
        if (!check) return std::unexpected(check.error());
        auto row = check->step();
        if (!row) return std::unexpected(row.error());
        const std::string text = *row ? check->text(0) : std::string();
        // `quick_check` gives the single row "ok" for a sound file. Having no row counts as damage
        // too, and all this happens before the library is written.
        if (text != "ok") return std::unexpected(LibraryError::damaged(text));
        auto v = db::query_int(conn, "PRAGMA wb.user_version");
        if (!v) return std::unexpected(v.error());
        if (*v != FORMAT_VERSION) return 0;
        if (auto r = exec(conn, "BEGIN"); !r) return std::unexpected(r.error());
        // Tracks that already have a waveform are left out, so restoring never overwrites one and
        // the plain INSERT below meets no existing row. The stored `len` must also agree with the
        // blob.
        auto ids = select_ids(conn, std::string("SELECT b.track_id FROM wb.waveforms b JOIN main.tracks t ON "
                                                "t.id = b.track_id WHERE t.analysis_version > 0 AND ") +
                                        IDENTITY +
                                        " AND length(b.data) = b.len AND NOT EXISTS (SELECT 1 FROM "
                                        "main.waveforms m WHERE m.track_id = t.id) ORDER BY b.track_id");
        if (!ids) return std::unexpected(ids.error());
        auto ins = Stmt::prepare(conn,
                                 "INSERT INTO main.waveforms (track_id, data) SELECT track_id, data FROM "
                                 "wb.waveforms WHERE track_id = ?1");
        if (!ins) return std::unexpected(ins.error());
        for (std::int64_t id : *ids) {
            ins->reset();
            if (auto r = ins->bind(1, id); !r) return std::unexpected(r.error());
            if (auto r = ins->run(); !r) return std::unexpected(r.error());
        }
        if (auto r = exec(conn, "COMMIT"); !r) return std::unexpected(r.error());
        return static_cast<std::int64_t>(ids->size());
    };
    auto out = body();
    if (!out) rollback_if_open(conn);
    detach(conn);
    return out;
}

}  // namespace ks_library::wave_backup
