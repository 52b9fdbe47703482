// Statements on tracks, blobs and application state.

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "core/logging.hpp"
#include "library/db/db.hpp"
#include "library/db/import_notes.hpp"
#include "library/db/sqlite_util.hpp"
#include "library/utf8.hpp"

namespace ks_library::db {

namespace {

constexpr auto log = ks_core::logging::module<"ks_library::db">;

// Ids per select. SQLite limits the number of bound parameters in one statement, and a fixed full
// size lets the statement for it be cached: 1,200 ids run as 500, 500 and 200.
constexpr std::size_t CHUNK = 500;

// The order is a contract with track_from_row and read_analysis, which read by index: id is 0, bpm
// 10, analysis_version 14, time_sig 32. A new column goes at the end, or the indexes after it must
// all move.
constexpr const char* TRACK_COLUMNS =
    "id, path, title, artist, album, duration_secs, sample_rate, channels, replaygain_db, meta_state, "
    "bpm, grid_anchor, grid_period, musical_key, analysis_version, tag_state, tag_note, loudness, "
    "true_peak, genre, album_artist, year, track_no, composer, remixer, label, grouping, comment, "
    "bitrate, rating, intensity, marks_dirty, time_sig";

const char* type_name(int t) {
    switch (t) {
        case SQLITE_INTEGER: return "Integer";
        case SQLITE_FLOAT: return "Real";
        case SQLITE_TEXT: return "Text";
        case SQLITE_BLOB: return "Blob";
        default: return "Null";
    }
}

// Reads the columns of one row with the strict typing of a track row: a value
// of the wrong type fails the row.
struct RowReader {
    const Stmt& st;
    // The first mismatch of the row. Later ones leave it alone, so track_from_row can read every
    // column and check once at the end.
    std::optional<LibraryError> error;

    void mismatch(int col) {
        if (!error)
            error = LibraryError::sqlite(
                SQLITE_MISMATCH, fmt::format("Invalid column type {} at index: {}, name: {}",
                                             type_name(st.type(col)), col,
                                             sqlite3_column_name(st.get(), col)));
    }
    std::optional<std::string> text(int col) {
        const int t = st.type(col);
        if (t == SQLITE_NULL) return std::nullopt;
        if (t != SQLITE_TEXT) return mismatch(col), std::nullopt;
        return st.text(col);
    }
    std::optional<std::int64_t> integer(int col) {
        const int t = st.type(col);
        if (t == SQLITE_NULL) return std::nullopt;
        if (t != SQLITE_INTEGER) return mismatch(col), std::nullopt;
        return st.int64(col);
    }
    // For columns that must hold a number. A NULL passes integer() without an error, so it is
    // reported here; for a wrong type integer() has already set the error and the second call
    // changes nothing. The 0 only fills the gap, since the row fails.
    std::int64_t required_integer(int col) {
        auto v = integer(col);
        if (!v) mismatch(col);
        return v.value_or(0);
    }
    std::optional<double> real(int col) {
        const int t = st.type(col);
        if (t == SQLITE_NULL) return std::nullopt;
        if (t != SQLITE_INTEGER && t != SQLITE_FLOAT) return mismatch(col), std::nullopt;
        return st.real(col);
    }
    // Analysis columns: anything but a number reads as none.
    std::optional<double> lenient_real(int col) const {
        const int t = st.type(col);
        if (t != SQLITE_INTEGER && t != SQLITE_FLOAT) return std::nullopt;
        return st.real(col);
    }
    std::optional<std::int64_t> lenient_integer(int col) const {
        if (st.type(col) != SQLITE_INTEGER) return std::nullopt;
        return st.int64(col);
    }
};

template <typename T>
std::optional<T> in_range(std::optional<std::int64_t> v, std::int64_t lo, std::int64_t hi) {
    // Tested before the cast, which would otherwise wrap: a year of 65536 would turn into 0 in 16
    // bits. Out of range reads as none and does not fail the row.
    if (!v || *v < lo || *v > hi) return std::nullopt;
    return static_cast<T>(*v);
}

// A version below 1 means the track has no current analysis. upsert_tracks sets 0 when a file
// changed but leaves bpm, grid and the rest in the row, so the version test is what keeps those
// stale values from being shown.
std::optional<TrackAnalysis> read_analysis(RowReader& r, std::int64_t version) {
    if (version < 1) return std::nullopt;
    TrackAnalysis a;
    a.bpm = r.lenient_real(10);
    const auto anchor = r.lenient_real(11);
    const auto period = r.lenient_real(12);
    // A grid needs both halves and a period above zero; without them only the grid is left out,
    // and the other values still count.
    if (anchor && period && *period > 0.0) a.grid = std::make_pair(*anchor, *period);
    a.key = in_range<std::uint8_t>(r.lenient_integer(13), 0, 23);
    if (auto l = r.lenient_real(17)) a.loudness = static_cast<float>(*l);
    if (auto p = r.lenient_real(18)) a.true_peak = static_cast<float>(*p);
    return a;
}

// The reverse of set_tag_state, which stores the kind as a number, so the numbers here must match
// the values of that kind. An unknown number reads as pending, and a missing note becomes an empty
// one.
TagState tag_state_from_columns(std::int64_t state, std::optional<std::string> note) {
    switch (state) {
        case 1: return TagState::written();
        case 2: return TagState::file_differs(note.value_or(""));
        case 3: return TagState::file_kept();
        case 4: return TagState::failed(note.value_or(""));
        case 5: return TagState::partial(note.value_or(""));
        default: return TagState::pending();
    }
}

std::optional<TimeSig> time_sig_from_text(const Stmt& st, int col) {
    if (st.type(col) != SQLITE_TEXT) return std::nullopt;
    return TimeSig::parse(st.text(col));
}

// Turns the current row of a select on TRACK_COLUMNS into a Track. All columns are read first, and
// a mismatch in any strictly read one then fails the whole row.
Result<Track> track_from_row(const Stmt& st) {
    RowReader r{st, std::nullopt};
    Track t;
    t.id = r.required_integer(0);
    if (auto p = r.text(1))
        t.path = std::move(*p);
    else
        r.mismatch(1);
    auto& m = t.meta;
    m.title = r.text(2);
    m.artist = r.text(3);
    m.album = r.text(4);
    m.duration_secs = r.real(5);
    if (auto v = r.integer(6)) m.sample_rate = static_cast<std::uint32_t>(*v);
    if (auto v = r.integer(7)) m.channels = static_cast<std::uint8_t>(*v);
    if (auto v = r.real(8)) m.replaygain_db = static_cast<float>(*v);
    const std::int64_t meta_state = r.required_integer(9);
    // An unknown state falls back to 0 rather than failing the row.
    t.meta_state = (meta_state >= 0 && meta_state <= 3) ? static_cast<std::uint8_t>(meta_state) : 0;
    const std::int64_t version = r.required_integer(14);
    const std::int64_t tag_state = r.required_integer(15);
    auto tag_note = r.text(16);
    m.genre = r.text(19);
    m.album_artist = r.text(20);
    m.year = in_range<std::uint16_t>(r.integer(21), 0, 65535);
    m.track_no = in_range<std::uint32_t>(r.integer(22), 0, 4294967295LL);
    m.composer = r.text(23);
    m.remixer = r.text(24);
    m.label = r.text(25);
    m.grouping = r.text(26);
    m.comment = r.text(27);
    m.bitrate = in_range<std::uint32_t>(r.integer(28), 0, 4294967295LL);
    m.rating = in_range<std::uint8_t>(r.integer(29), 1, 5);
    m.intensity = in_range<std::int8_t>(r.integer(30), -128, 127);
    // Both 1 (still to be written) and 2 (the last write failed) count as dirty.
    t.marks_dirty = r.required_integer(31) != 0;
    t.analysis = read_analysis(r, version);
    t.tag_state = tag_state_from_columns(tag_state, std::move(tag_note));
    t.time_sig = time_sig_from_text(st, 32);
    if (r.error) return std::unexpected(*r.error);
    return t;
}

// For 3 it gives "?,?,?"; SQLite numbers bare question marks from 1, which is what the binding
// loop relies on.
std::string placeholders(std::size_t n) {
    std::string s;
    s.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) s += i ? ",?" : "?";
    return s;
}

// Runs the select that `make_sql(n)` gives for each run of at most CHUNK ids
// (bound as ?1..?n, in order) and hands every row to `on_row`, which may fail.
template <typename MakeSql, typename OnRow>
Result<void> each_row_of_ids(Library::Impl& impl, std::span<const std::int64_t> ids, MakeSql make_sql,
                             OnRow on_row) {
    // An empty list runs no statement, which also keeps "IN ()" from being built. An id repeated
    // within one run yields its row once; repeated in two runs, twice.
    for (std::size_t start = 0; start < ids.size(); start += CHUNK) {
        const std::size_t n = std::min(CHUNK, ids.size() - start);
        const std::string sql = make_sql(placeholders(n));
        // Only the full-size text is cached. Shorter runs differ in length from call to call, and
        // caching each could add up to 499 more statements per query.
        auto st = n == CHUNK ? impl.cached(sql) : Stmt::prepare(impl.conn, sql);
        if (!st) return std::unexpected(st.error());
        for (std::size_t i = 0; i < n; ++i)
            if (auto r = st->bind(static_cast<int>(i + 1), ids[start + i]); !r) return std::unexpected(r.error());
        for (;;) {
            auto r = st->step();
            if (!r) return std::unexpected(r.error());
            if (!*r) break;
            if (auto row = on_row(*st); !row) return row;
        }
    }
    return {};
}

Result<std::vector<TrackPath>> track_paths(Stmt& st) {
    std::vector<TrackPath> out;
    for (;;) {
        auto r = st.step();
        if (!r) return std::unexpected(r.error());
        if (!*r) return out;
        out.push_back({st.int64(0), st.text(1)});
    }
}

// Binds the arguments as ?1, ?2 and so on in the order given, whatever order the SQL uses them in:
// set_meta_state passes the id first although its text mentions ?2 first. The first bind that
// fails skips the rest and is returned. An update that matches no row is a success.
template <typename... Args>
Result<void> run_update(Library::Impl& impl, std::string_view sql, const Args&... args) {
    auto st = impl.cached(sql);
    if (!st) return std::unexpected(st.error());
    int i = 0;
    Result<void> r;
    ((r = r ? st->bind(++i, args) : r), ...);
    if (!r) return r;
    return st->run();
}

// Runs `body` inside "BEGIN DEFERRED" ... "COMMIT"; rolls back on any failure.
template <typename F>
auto in_transaction(sqlite3* conn, F&& body) -> decltype(body()) {
    // SQLite does not nest BEGIN, so a body must not call a method that opens its own transaction,
    // such as set_marks_of, store_analysis or rewrite_playlist. DEFERRED takes no lock yet: the
    // write lock comes with the first write, so a busy database can show up in the body.
    if (auto r = exec(conn, "BEGIN DEFERRED"); !r) return std::unexpected(r.error());
    auto out = body();
    if (out) {
        if (auto c = exec(conn, "COMMIT"); !c) {
            // A COMMIT that fails, for instance as busy, can leave the transaction open; the next
            // BEGIN on this connection would then fail.
            rollback_if_open(conn);
            return std::unexpected(c.error());
        }
        return out;
    }
    rollback_if_open(conn);
    return out;
}

}  // namespace

// ---------------------------------------------------------------- reading rows

Result<void> Library::each_track_by_ids(std::span<const std::int64_t> ids,
                                        const std::function<void(Track&&)>& on_track) {
    // Rows come in the order SQLite finds them, not in that of `ids`, and an id without a track is
    // left out without an error. Tracks already given to `on_track` stay given when a later row
    // fails.
    return each_row_of_ids(
        *impl_, ids,
        [](const std::string& marks) {
            return fmt::format("SELECT {} FROM tracks WHERE id IN ({})", TRACK_COLUMNS, marks);
        },
        [&](Stmt& st) -> Result<void> {
            auto t = track_from_row(st);
            if (!t) return std::unexpected(t.error());
            on_track(std::move(*t));
            return {};
        });
}

Result<std::vector<Track>> Library::tracks_by_ids(std::span<const std::int64_t> ids) {
    std::vector<Track> out;
    out.reserve(ids.size());
    // Gathers the stream into one list; on an error the partial list is thrown away. Callers that
    // need the order of `ids` must restore it themselves, as finish_import_notes does.
    auto r = each_track_by_ids(ids, [&](Track&& track) { out.push_back(std::move(track)); });
    if (!r) return std::unexpected(r.error());
    return out;
}

namespace {

// The blob of a one-column select: none for no row or NULL; an error for another type.
Result<std::optional<std::vector<std::uint8_t>>> read_blob(Stmt& st) {
    auto r = st.step();
    if (!r) return std::unexpected(r.error());
    if (!*r || st.is_null(0)) return std::optional<std::vector<std::uint8_t>>();
    if (st.type(0) != SQLITE_BLOB)
        return std::unexpected(LibraryError::sqlite(
            SQLITE_MISMATCH, fmt::format("Invalid column type {} at index: 0, name: data", type_name(st.type(0)))));
    // Copied, because SQLite's blob memory is valid only until the statement is stepped, reset or
    // finalized.
    auto b = st.blob(0);
    return std::optional<std::vector<std::uint8_t>>(std::in_place, b.begin(), b.end());
}

}  // namespace

Result<std::optional<Waveform>> Library::waveform(std::int64_t track_id) {
    auto st = impl_->cached("SELECT data FROM waveforms WHERE track_id = ?1");
    if (!st) return std::unexpected(st.error());
    if (auto r = st->bind(1, track_id); !r) return std::unexpected(r.error());
    auto blob = read_blob(*st);
    if (!blob) return std::unexpected(blob.error());
    if (!*blob) return std::optional<Waveform>();
    return Waveform::from_bytes(**blob);
}

Result<std::optional<TempoMap>> Library::tempo_map(std::int64_t track_id) {
    auto st = impl_->cached("SELECT data FROM tempo_maps WHERE track_id = ?1");
    if (!st) return std::unexpected(st.error());
    if (auto r = st->bind(1, track_id); !r) return std::unexpected(r.error());
    auto blob = read_blob(*st);
    if (!blob) return std::unexpected(blob.error());
    if (!*blob) return std::optional<TempoMap>();
    return TempoMap::from_bytes(**blob);
}

// ---------------------------------------------------------------- work queues

Result<std::vector<TrackPath>> Library::tracks_to_analyze(std::int64_t version, std::int64_t limit) {
    // Picks tracks whose analysis is older than `version`: for 4, those at 0 to 3. Raising the
    // number therefore queues tracks again that were done at the old one, except those in meta
    // state 2 or 3. Storing an analysis with that version takes a track out, so repeated calls
    // walk the queue; a negative limit means no limit in SQLite.
    auto st = impl_->cached(
        "SELECT id, path FROM tracks WHERE analysis_version < ?1 AND meta_state NOT IN (?2, ?3) ORDER BY id "
        "LIMIT ?4");
    if (!st) return std::unexpected(st.error());
    Result<void> r = st->bind(1, version);
    if (r) r = st->bind(2, 3);
    if (r) r = st->bind(3, 2);
    if (r) r = st->bind(4, limit);
    if (!r) return std::unexpected(r.error());
    return track_paths(*st);
}

Result<std::vector<TrackPath>> Library::tracks_by_meta_state(std::uint8_t state, std::int64_t limit) {
    auto st = impl_->cached("SELECT id, path FROM tracks WHERE meta_state = ?1 ORDER BY id LIMIT ?2");
    if (!st) return std::unexpected(st.error());
    Result<void> r = st->bind(1, static_cast<std::int64_t>(state));
    if (r) r = st->bind(2, limit);
    if (!r) return std::unexpected(r.error());
    return track_paths(*st);
}

Result<std::vector<TrackPath>> Library::tracks_to_tag(std::int64_t limit) {
    // Tags wait for the analysis. When a file changes, upsert_tracks sets both analysis_version
    // and tag_state to 0, so the track comes back here only after it has been analyzed again.
    auto st = impl_->cached(
        "SELECT id, path FROM tracks WHERE analysis_version > 0 AND tag_state = 0 AND meta_state NOT IN (?1, ?2)\n"
        "ORDER BY id LIMIT ?3");
    if (!st) return std::unexpected(st.error());
    Result<void> r = st->bind(1, 3);
    if (r) r = st->bind(2, 2);
    if (r) r = st->bind(3, limit);
    if (!r) return std::unexpected(r.error());
    return track_paths(*st);
}

Result<std::vector<MarksRow>> Library::marks_to_write(std::int64_t limit) {
    // Only 1 is taken: a track whose write failed is at 2 and returns to this queue when set_marks
    // sets it to 1 again.
    auto st = impl_->cached(
        "SELECT id, path, rating, intensity FROM tracks WHERE marks_dirty = 1 ORDER BY id LIMIT ?1");
    if (!st) return std::unexpected(st.error());
    if (auto r = st->bind(1, limit); !r) return std::unexpected(r.error());
    std::vector<MarksRow> out;
    for (;;) {
        auto r = st->step();
        if (!r) return std::unexpected(r.error());
        if (!*r) return out;
        MarksRow row{st->int64(0), std::filesystem::path(st->text(1)), std::nullopt, std::nullopt};
        if (!st->is_null(2)) {
            // The cast makes a negative value huge, so one comparison covers both ends: -1 becomes
            // 18446744073709551615 and is dropped. The row is still returned, with no rating.
            const auto v = static_cast<std::uint64_t>(st->int64(2));
            if (v <= 255) row.rating = static_cast<std::uint8_t>(v);
        }
        if (!st->is_null(3)) row.intensity = in_range<std::int8_t>(st->int64(3), -128, 127);
        out.push_back(std::move(row));
    }
}

Result<std::vector<std::int64_t>> Library::tracks_with_tempo_maps(std::span<const std::int64_t> ids) {
    std::vector<std::int64_t> out;
    auto r = each_row_of_ids(
        *impl_, ids,
        [](const std::string& marks) {
            return fmt::format("SELECT track_id FROM tempo_maps WHERE track_id IN ({}) ORDER BY track_id", marks);
        },
        [&](Stmt& st) -> Result<void> {
            out.push_back(st.int64(0));
            return {};
        });
    if (!r) return std::unexpected(r.error());
    return out;
}

// ---------------------------------------------------------------- single-track updates

Result<void> Library::set_meta_state(std::int64_t id, std::uint8_t state) {
    return run_update(*impl_, "UPDATE tracks SET meta_state = ?2 WHERE id = ?1", id,
                      static_cast<std::int64_t>(state));
}

Result<void> Library::set_marks(std::int64_t id, std::optional<std::uint8_t> rating,
                                std::optional<std::int8_t> intensity) {
    // marks_dirty = 1 goes into the same statement, so new marks cannot be stored without also
    // being queued for marks_to_write.
    return run_update(*impl_, "UPDATE tracks SET rating = ?2, intensity = ?3, marks_dirty = 1 WHERE id = ?1", id,
                      rating, intensity);
}

Result<void> Library::set_marks_of(std::span<const MarksChange> changes) {
    return in_transaction(impl_->conn, [&]() -> Result<void> {
        for (const MarksChange& c : changes)
            if (auto r = set_marks(c.id, c.rating, c.intensity); !r) return r;
        return {};
    });
}

Result<void> Library::transaction(const std::function<Result<void>()>& body) {
    // Lets a caller join several calls into one commit. Inside, use methods of a single statement
    // such as set_marks or put_playlist; those that begin a transaction themselves would fail.
    return in_transaction(impl_->conn, [&]() -> Result<void> { return body(); });
}

Result<void> Library::set_marks_written(std::int64_t id) {
    return run_update(*impl_, "UPDATE tracks SET marks_dirty = 0 WHERE id = ?1", id);
}

Result<void> Library::set_marks_write_failed(std::int64_t id) {
    // 2 keeps the marks flagged as unwritten for track_from_row but out of marks_to_write, so one
    // file that cannot be written is not tried over and over.
    return run_update(*impl_, "UPDATE tracks SET marks_dirty = 2 WHERE id = ?1", id);
}

Result<void> Library::set_file_stamp(std::int64_t id, std::int64_t size, std::int64_t mtime) {
    // Records a new stamp without touching the states. After that upsert_tracks, given the same
    // size and time, keeps the analysis, where a stale stamp would reset its version to 0.
    return run_update(*impl_, "UPDATE tracks SET size = ?2, mtime = ?3 WHERE id = ?1", id, size, mtime);
}

Result<void> Library::set_tag_state(std::int64_t id, const TagState& state) {
    const std::optional<std::string> note = state.has_note() ? std::optional<std::string>(state.note) : std::nullopt;
    return run_update(*impl_, "UPDATE tracks SET tag_state = ?2, tag_note = ?3 WHERE id = ?1", id,
                      static_cast<std::int64_t>(state.kind), note);
}

Result<void> Library::set_time_sig(std::int64_t id, std::optional<TimeSig> sig) {
    const std::optional<std::string> text = sig ? std::optional<std::string>(sig->text()) : std::nullopt;
    return run_update(*impl_, "UPDATE tracks SET time_sig = ?2 WHERE id = ?1", id, text);
}

// ---------------------------------------------------------------- adding and storing

Result<std::vector<std::int64_t>> Library::upsert_tracks(
    std::span<const FileStamp> items,
    const std::function<Result<void>(std::span<const std::int64_t> ids)>& also) {
    sqlite3* conn = impl_->conn;
    return in_transaction(conn, [&]() -> Result<std::vector<std::int64_t>> {
        // New paths are inserted. For a known path the CASE lines compare the stored stamp with
        // the new one: the same size and mtime keep the states, while a size going from 100 to 120
        // sets all three to 0, which makes the track due for reading and analysis again. RETURNING
        // gives the id in both cases.
        auto st = impl_->cached(
            "INSERT INTO tracks (path, size, mtime) VALUES (?1, ?2, ?3)\n"
            "ON CONFLICT(path) DO UPDATE SET\n"
            "meta_state = CASE WHEN tracks.size != excluded.size OR tracks.mtime != excluded.mtime\n"
            "THEN 0 ELSE tracks.meta_state END,\n"
            "analysis_version = CASE WHEN tracks.size != excluded.size OR tracks.mtime != excluded.mtime\n"
            "THEN 0 ELSE tracks.analysis_version END,\n"
            "tag_state = CASE WHEN tracks.size != excluded.size OR tracks.mtime != excluded.mtime\n"
            "THEN 0 ELSE tracks.tag_state END,\n"
            "size = excluded.size,\n"
            "mtime = excluded.mtime\n"
            "RETURNING id");
        if (!st) return std::unexpected(st.error());
        std::vector<std::int64_t> ids;
        ids.reserve(items.size());
        for (const FileStamp& item : items) {
            // A path is kept byte for byte, also one that is not valid UTF-8
            // (Linux allows any bytes in a name): SQLite stores and returns a
            // text's bytes as they are bound.
            st->reset();
            Result<void> b = st->bind(1, item.path);
            if (b) b = st->bind(2, item.size);
            if (b) b = st->bind(3, item.mtime);
            if (!b) return std::unexpected(b.error());
            auto row = st->step();
            if (!row) return std::unexpected(row.error());
            if (!*row)
                return std::unexpected(LibraryError::sqlite(SQLITE_ERROR, "the insert returned no row"));
            // Read here because a column is valid only while the statement stands on its row. The
            // ids line up with `items`, and a path given twice gives the same id twice.
            ids.push_back(st->int64(0));
            if (auto done = st->run(); !done) return std::unexpected(done.error());
        }
        // Runs before the commit, so what it writes on this connection, such as an import note, is
        // stored together with the tracks or not at all. It must not begin a transaction.
        if (also)
            if (auto done = also(ids); !done) return std::unexpected(done.error());
        return ids;
    });
}

Result<void> Library::store_analysis(std::int64_t id, const TrackAnalysis& values,
                                     const std::optional<TempoMap>& tempo_map, const Waveform& waveform,
                                     std::int64_t version) {
    return store_analysis_rows(id, values, tempo_map, &waveform, version);
}

Result<void> Library::store_analysis_keeping_waveform(std::int64_t id, const TrackAnalysis& values,
                                                      const std::optional<TempoMap>& tempo_map,
                                                      std::int64_t version) {
    // The null pointer leaves the stored waveform row as it is; it does not delete it.
    return store_analysis_rows(id, values, tempo_map, nullptr, version);
}

Result<void> Library::store_analysis_rows(std::int64_t id, const TrackAnalysis& values,
                                          const std::optional<TempoMap>& tempo_map,
                                          const Waveform* waveform, std::int64_t version) {
    sqlite3* conn = impl_->conn;
    return in_transaction(conn, [&]() -> Result<void> {
        {
            auto st = impl_->cached(
                "UPDATE tracks SET bpm = ?2, grid_anchor = ?3, grid_period = ?4, musical_key = ?5,\n"
                "analysis_version = ?6, loudness = ?7, true_peak = ?8 WHERE id = ?1");
            if (!st) return std::unexpected(st.error());
            std::optional<double> anchor, period;
            if (values.grid) anchor = values.grid->first, period = values.grid->second;
            Result<void> r = st->bind(1, id);
            if (r) r = st->bind(2, values.bpm);
            if (r) r = st->bind(3, anchor);
            if (r) r = st->bind(4, period);
            if (r) r = st->bind(5, values.key);
            if (r) r = st->bind(6, version);
            if (r) r = st->bind(7, values.loudness);
            if (r) r = st->bind(8, values.true_peak);
            if (r) r = st->run();
            if (!r) return r;
        }
        if (waveform) {
            // The SELECT from tracks yields no row when the track has been deleted meanwhile, so
            // nothing is inserted and no waveform is left without its track. The UPDATE above
            // matches nothing then, and the call still succeeds.
            auto st = impl_->cached("INSERT OR REPLACE INTO waveforms (track_id, data) SELECT id, ?2 FROM tracks WHERE id = ?1");
            if (!st) return std::unexpected(st.error());
            const auto blob = waveform->to_bytes();
            Result<void> r = st->bind(1, id);
            if (r) r = st->bind_blob(2, blob);
            if (r) r = st->run();
            if (!r) return r;
        }
        if (tempo_map) {
            auto st = impl_->cached(
                "INSERT OR REPLACE INTO tempo_maps (track_id, data) SELECT id, ?2 FROM tracks WHERE id = ?1");
            if (!st) return std::unexpected(st.error());
            const auto blob = tempo_map->to_bytes();
            Result<void> r = st->bind(1, id);
            if (r) r = st->bind_blob(2, blob);
            if (r) r = st->run();
            return r;
        }
        // No tempo map in the new analysis: one from an earlier run must go, or tempo_map() would
        // still return it.
        return run_update(*impl_, "DELETE FROM tempo_maps WHERE track_id = ?1", id);
    });
}

Result<std::optional<std::string>> Library::app_state_value(std::string_view key) {
    auto st = impl_->cached("SELECT value FROM app_state WHERE key = ?1");
    if (!st) return std::unexpected(st.error());
    if (auto r = st->bind(1, key); !r) return std::unexpected(r.error());
    auto r = st->step();
    if (!r) return std::unexpected(r.error());
    if (!*r) return std::optional<std::string>();
    // A row whose value is NULL is an error here, while a missing row is just none.
    if (st->type(0) != SQLITE_TEXT)
        return std::unexpected(LibraryError::sqlite(
            SQLITE_MISMATCH, fmt::format("Invalid column type {} at index: 0, name: value", type_name(st->type(0)))));
    return std::optional<std::string>(st->text(0));
}

Result<void> Library::set_app_state(std::string_view key, std::string_view value) {
    return run_update(*impl_,
                      "INSERT INTO app_state (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = "
                      "excluded.value",
                      key, value);
}

Result<std::vector<std::pair<std::string, std::string>>> Library::app_state_with_prefix(
    std::string_view prefix) {
    // substr rather than LIKE: "_" and "%" in the prefix are plain characters.
    auto st = impl_->cached(
        "SELECT key, value FROM app_state WHERE substr(key, 1, length(?1)) = ?1 ORDER BY key");
    if (!st) return std::unexpected(st.error());
    if (auto r = st->bind(1, prefix); !r) return std::unexpected(r.error());
    std::vector<std::pair<std::string, std::string>> out;
    for (;;) {
        auto r = st->step();
        if (!r) return std::unexpected(r.error());
        if (!*r) break;
        // Unlike app_state_value, a value that is not text is passed over, so one odd row does not
        // hide the others.
        if (st->type(1) != SQLITE_TEXT) continue;
        out.emplace_back(st->text(0), st->text(1));
    }
    return out;
}

// ---------------------------------------------------------------- playlists

Result<std::vector<StoredPlaylist>> Library::load_playlists() {
    std::vector<StoredPlaylist> out;
    {
        auto st = impl_->cached("SELECT id, name FROM playlists ORDER BY position, id");
        if (!st) return std::unexpected(st.error());
        for (;;) {
            auto r = st->step();
            if (!r) return std::unexpected(r.error());
            if (!*r) break;
            out.push_back({st->int64(0), st->text(1), {}});
        }
    }
    auto st = impl_->cached("SELECT kind, track_id, label FROM playlist_entries WHERE playlist_id = ?1 ORDER BY position");
    if (!st) return std::unexpected(st.error());
    for (auto& pl : out) {
        // SQLite refuses to bind a statement that was stepped and not reset, and this one is used
        // again for each playlist.
        st->reset();
        if (auto r = st->bind(1, pl.id); !r) return std::unexpected(r.error());
        for (;;) {
            auto r = st->step();
            if (!r) return std::unexpected(r.error());
            if (!*r) break;
            if (st->int64(0) == 0) {
                // A track row without a track is left out, so an entry's index in memory can be
                // lower than its stored position until the next rewrite numbers the rows from 0
                // again.
                if (st->is_null(1)) continue;
                pl.entries.push_back(EntryData::track(st->int64(1)));
            } else {
                pl.entries.push_back(EntryData::label(st->is_null(2) ? std::string() : st->text(2)));
            }
        }
    }
    return out;
}

Result<std::int64_t> Library::create_playlist(std::string_view name, std::int64_t position) {
    if (auto r = run_update(*impl_, "INSERT INTO playlists (name, position) VALUES (?1, ?2)", name, position); !r)
        return std::unexpected(r.error());
    // The id SQLite chose; it must be asked for before another insert on this connection.
    return sqlite3_last_insert_rowid(impl_->conn);
}

Result<void> Library::create_playlist_as(std::int64_t id, std::string_view name, std::int64_t position) {
    // Fails when the id is taken, where put_playlist would overwrite name and position and
    // restore_playlist would let SQLite choose another id.
    return run_update(*impl_, "INSERT INTO playlists (id, name, position) VALUES (?1, ?2, ?3)", id, name, position);
}

Result<void> Library::put_playlist(std::int64_t id, std::string_view name, std::int64_t position) {
    return run_update(*impl_,
                      "INSERT INTO playlists (id, name, position) VALUES (?1, ?2, ?3) "
                      "ON CONFLICT(id) DO UPDATE SET name = excluded.name, position = excluded.position",
                      id, name, position);
}

Result<void> Library::rename_playlist(std::int64_t id, std::string_view name) {
    return run_update(*impl_, "UPDATE playlists SET name = ?2 WHERE id = ?1", id, name);
}

Result<void> Library::save_playlist_order(std::span<const std::int64_t> ids) {
    return in_transaction(impl_->conn, [&]() -> Result<void> {
        // The index becomes the position: {7, 3, 5} gives playlist 7 position 0, playlist 3
        // position 1 and playlist 5 position 2. Playlists not in the list keep their old number,
        // which may then equal a new one.
        for (std::size_t i = 0; i < ids.size(); ++i) {
            auto r = run_update(*impl_, "UPDATE playlists SET position = ?2 WHERE id = ?1", ids[i],
                                static_cast<std::int64_t>(i));
            if (!r) return r;
        }
        return {};
    });
}

Result<void> Library::delete_playlist(std::int64_t id) {
    return run_update(*impl_, "DELETE FROM playlists WHERE id = ?1", id);
}

Result<std::int64_t> Library::restore_playlist(std::int64_t id, std::string_view name, std::int64_t position) {
    return in_transaction(impl_->conn, [&]() -> Result<std::int64_t> {
        if (auto r = run_update(*impl_,
                                "INSERT INTO playlists (id, name, position) VALUES (?1, ?2, ?3) "
                                "ON CONFLICT(id) DO NOTHING",
                                id, name, position);
            !r)
            return std::unexpected(r.error());
        // No change means the id is in use by now, so the playlist gets a fresh one. The caller
        // has to go on with the returned id, not the one it passed.
        if (sqlite3_changes(impl_->conn) > 0) return id;
        if (auto r = run_update(*impl_, "INSERT INTO playlists (name, position) VALUES (?1, ?2)", name, position); !r)
            return std::unexpected(r.error());
        return sqlite3_last_insert_rowid(impl_->conn);
    });
}

namespace {

// The playlist's rows replaced, inside the caller's transaction.
Result<void> rewrite_playlist_rows(Library::Impl& impl, std::int64_t id,
                                   std::span<const EntryData> entries) {
    // Deleted first, as the new rows use the positions from 0 again. Without the caller's
    // transaction, an end between the two steps would leave the playlist empty.
    if (auto r = run_update(impl, "DELETE FROM playlist_entries WHERE playlist_id = ?1", id); !r)
        return r;
    auto st = impl.cached(
        "INSERT INTO playlist_entries (playlist_id, position, kind, track_id, label) VALUES (?1, "
        "?2, ?3, ?4, ?5)");
    if (!st) return std::unexpected(st.error());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        st->reset();
        Result<void> r = st->bind(1, id);
        if (r) r = st->bind(2, static_cast<std::int64_t>(i));
        if (const auto* t = std::get_if<EntryData::LibraryTrack>(&entries[i].value)) {
            if (r) r = st->bind(3, 0);
            if (r) r = st->bind(4, t->track_id);
            // SQLite keeps bindings over a reset, so the unused column is set to NULL each time;
            // otherwise a track row after a label would carry that label's text.
            if (r) r = st->bind_null(5);
        } else {
            const auto& l = std::get<EntryData::Label>(entries[i].value);
            if (r) r = st->bind(3, 1);
            if (r) r = st->bind_null(4);
            if (r) r = st->bind(5, l.text);
        }
        if (r) r = st->run();
        if (!r) return r;
    }
    return {};
}

}  // namespace

Result<void> Library::rewrite_playlist(std::int64_t id, std::span<const EntryData> entries,
                                       std::span<const std::string> done_notes) {
    return in_transaction(impl_->conn, [&]() -> Result<void> {
        // The notes go in the transaction that stores their rows. Removed earlier, a crash could
        // lose the rows; removed later, the next start could add them a second time.
        for (const std::string& key : done_notes)
            if (auto r = run_update(*impl_, "DELETE FROM app_state WHERE key = ?1", key); !r)
                return r;
        return rewrite_playlist_rows(*impl_, id, entries);
    });
}

Result<std::size_t> Library::finish_import_notes() {
    auto notes = app_state_with_prefix(IMPORT_NOTE_PREFIX);
    if (!notes) return std::unexpected(notes.error());
    if (notes->empty()) return std::size_t{0};
    auto playlists = load_playlists();
    if (!playlists) return std::unexpected(playlists.error());
    // One transaction for all notes: an error undoes the deletions too, so the notes are there for
    // another try.
    return in_transaction(impl_->conn, [&]() -> Result<std::size_t> {
        for (const auto& [key, text] : *notes) {
            // Deleted before it is looked at, so a note that cannot be used does not come back at
            // each start.
            if (auto r = run_update(*impl_, "DELETE FROM app_state WHERE key = ?1", key); !r)
                return std::unexpected(r.error());
            const auto note = parse_import_note(text);
            if (!note) {
                log().warn("an import note that cannot be read was dropped: {}", key);
                continue;
            }
            const auto playlist =
                std::find_if(playlists->begin(), playlists->end(),
                             [&](const StoredPlaylist& p) { return p.id == note->playlist_id; });
            if (playlist == playlists->end()) continue;
            // Only tracks the library still holds.
            auto tracks = tracks_by_ids(note->track_ids);
            if (!tracks) return std::unexpected(tracks.error());
            std::vector<EntryData> rows;
            if (!note->position) rows.push_back(EntryData::label(note->group_label));
            // Walks the note's ids rather than `tracks`, which come in database order, so the rows
            // follow the order of the import.
            for (const std::int64_t id : note->track_ids)
                if (std::any_of(tracks->begin(), tracks->end(),
                                [&](const Track& t) { return t.id == id; }))
                    rows.push_back(EntryData::track(id));
            // A reference into `playlists`, so the rows added here are seen by the next note for
            // the same playlist. With a copy, that note's rewrite would drop them.
            auto& entries = playlist->entries;
            // Clamped to the rows there are: position 10 in a playlist of 4 gives 4, the end. No
            // position means the end as well, where the label row added above comes first.
            const std::size_t at =
                std::min(note->position.value_or(entries.size()), entries.size());
            entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(at), rows.begin(),
                           rows.end());
            if (auto r = rewrite_playlist_rows(*impl_, playlist->id, entries); !r)
                return std::unexpected(r.error());
            log().info(
                "an import ended before its rows were saved: {} track(s) put into playlist {}",
                rows.size() - (note->position ? 0 : 1), playlist->id);
        }
        // Counts every note handled, also those dropped as unreadable or for a missing playlist.
        return notes->size();
    });
}

}  // namespace ks_library::db
