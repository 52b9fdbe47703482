#pragma once
// The library database: one prepared SQLite connection per thread, its
// schema and migrations, damage repair from backups, and every statement the
// library runs.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "library/db/track.hpp"

struct sqlite3;

namespace ks_library::db {

inline constexpr std::int64_t SCHEMA_VERSION = 9;
// Above every analysis version: analysing the whole library again passes it.
inline constexpr std::int64_t ANY_VERSION = std::int64_t{1} << 40;
inline constexpr std::int64_t CURRENT_ANALYSIS_VERSION = 4;
// How long a statement waits for a database another connection has locked.
inline constexpr std::chrono::milliseconds BUSY_TIMEOUT{5000};

struct LibraryError {
    // WriterStopped: a writer thread ended on an error (`why`); TimedOut: it
    // did not answer in time.
    enum class Kind : std::uint8_t { Sqlite, Io, Damaged, NotUnicode, TooNew, WriterStopped, TimedOut };
    Kind kind = Kind::Sqlite;
    int code = 0;     // SQLite's extended result code, or errno for Io
    std::string why;  // SQLite's message, the system's message, the check's text or the path
    std::int64_t found = 0;
    std::int64_t known = SCHEMA_VERSION;

    static LibraryError sqlite(int code, std::string message);
    static LibraryError io(int err, std::string message);
    static LibraryError damaged(std::string text);
    static LibraryError not_unicode(std::string path);
    static LibraryError too_new(std::int64_t found);
    static LibraryError writer_stopped(std::string why);
    static LibraryError timed_out();

    int primary_code() const { return code & 0xff; }
    // SQLITE_CORRUPT / SQLITE_NOTADB, or a failed integrity check.
    bool is_damage() const;
    std::string display() const;
};

template <typename T>
using Result = std::expected<T, LibraryError>;

// Runs every migration script above `from` (each in its own transaction).
Result<void> migrate(sqlite3* conn, std::int64_t from);
// "PRAGMA quick_check": the text of its first row.
Result<std::string> quick_check(sqlite3* conn);

std::string library_file_name(const std::filesystem::path& library);
std::filesystem::path backup_path(const std::filesystem::path& library, int generation);
std::filesystem::path waveform_backup_path(const std::filesystem::path& library);
// Shifts generation 1 to 2 and 2 to 3 (only when 1 exists).
void rotate_backups(const std::filesystem::path& library);

// holds_data() of a library file (a backup) opened read-only; fails when
// the file cannot be read as a library.
Result<bool> file_holds_data(const std::filesystem::path& path);

// Opens a raw connection with the library's flags (read-write, create, URI, no mutex).
Result<sqlite3*> open_connection(const std::filesystem::path& path);

// A track and its file, as the lists of work to do hold them. The path is
// kept as its native text: a std::filesystem::path also keeps a list of its
// parts (about 200 bytes more for a path), which lists of 100,000 tracks
// waiting to be read or analysed do not need.
struct TrackPath {
    std::int64_t id = 0;
    std::string path;
    bool operator==(const TrackPath&) const = default;
};

struct MarksRow {
    std::int64_t id = 0;
    std::filesystem::path path;
    std::optional<std::uint8_t> rating;
    std::optional<std::int8_t> intensity;
    bool operator==(const MarksRow&) const = default;
};

struct FileStamp {
    std::string path;  // UTF-8
    std::int64_t size = 0;
    std::int64_t mtime = 0;
};

// New marks of one track (see Library::set_marks).
struct MarksChange {
    std::int64_t id = 0;
    std::optional<std::uint8_t> rating;
    std::optional<std::int8_t> intensity;
    bool operator==(const MarksChange&) const = default;
};

struct StoredPlaylist {
    std::int64_t id = 0;
    std::string name;
    std::vector<EntryData> entries;
    bool operator==(const StoredPlaylist&) const = default;
};

class Library;

struct OpenedLibrary;

class Library {
public:
    // Whether from_connection runs SQLite's quick check of the file. A second
    // connection to a file this run has just opened with open() (which
    // checked it) may skip it: on a large library the check takes a while.
    enum class Check : std::uint8_t { Quick, Skip };

    // Takes the connection (closed on failure too), sets it up, checks it and migrates it.
    static Result<Library> from_connection(sqlite3* conn, std::chrono::milliseconds busy_timeout = BUSY_TIMEOUT,
                                           Check check = Check::Quick);
    // The application's opening: repairs a damaged or missing file from the backups.
    static Result<OpenedLibrary> open(const std::filesystem::path& path);
    static Result<Library> open_in_memory();

    Library(Library&&) noexcept;
    Library& operator=(Library&&) noexcept;
    ~Library();

    sqlite3* handle() const;
    // Hands the pages this connection keeps in its cache back to the heap
    // (after a read of the whole library: they are read again when needed).
    void release_memory();

    // Makes this the UI thread's connection, kept to the calling thread: a
    // statement run on another thread is a fault (logged; under strict
    // checks the program stops), and a statement that would write to the
    // library fails to prepare ("not authorized") under strict checks and is
    // logged otherwise. The UI thread reads through it; its writes go to the
    // library's writer thread.
    void keep_to_ui_thread();

    // Writes a complete copy without waveforms, through `destination` + ".tmp".
    Result<void> backup(const std::filesystem::path& destination);
    // Whether the library holds anything of the user's: a track or a
    // playlist row.
    Result<bool> holds_data();

    // Track rows.
    Result<std::vector<Track>> tracks_by_ids(std::span<const std::int64_t> ids);
    // The same tracks handed one by one to `on_track` as they are read (no
    // list of them all is held at once).
    Result<void> each_track_by_ids(std::span<const std::int64_t> ids, const std::function<void(Track&&)>& on_track);
    Result<std::optional<Waveform>> waveform(std::int64_t track_id);
    Result<std::optional<TempoMap>> tempo_map(std::int64_t track_id);

    // Work queues (ascending id, at most `limit` rows).
    Result<std::vector<TrackPath>> tracks_to_analyze(std::int64_t version, std::int64_t limit);
    Result<std::vector<TrackPath>> tracks_by_meta_state(std::uint8_t state, std::int64_t limit);
    Result<std::vector<TrackPath>> tracks_to_tag(std::int64_t limit);
    Result<std::vector<MarksRow>> marks_to_write(std::int64_t limit);
    Result<std::vector<std::int64_t>> tracks_with_tempo_maps(std::span<const std::int64_t> ids);

    // Single-track updates; an id without a row changes nothing.
    Result<void> set_meta_state(std::int64_t id, std::uint8_t state);
    // The tag set of a file; rating and intensity only while the marks have reached the file.
    Result<void> store_meta(std::int64_t id, const meta::TrackMeta& meta);
    Result<void> set_marks(std::int64_t id, std::optional<std::uint8_t> rating,
                           std::optional<std::int8_t> intensity);
    // set_marks for each change, all in one transaction: all or none.
    Result<void> set_marks_of(std::span<const MarksChange> changes);
    Result<void> set_marks_written(std::int64_t id);
    Result<void> set_marks_write_failed(std::int64_t id);
    Result<void> set_file_stamp(std::int64_t id, std::int64_t size, std::int64_t mtime);
    Result<void> set_tag_state(std::int64_t id, const TagState& state);
    Result<void> set_time_sig(std::int64_t id, std::optional<TimeSig> sig);

    // Adds or refreshes tracks by path in one transaction; the ids in item
    // order. `also`, when given, runs with the ids inside the same
    // transaction, which its failure rolls back.
    Result<std::vector<std::int64_t>> upsert_tracks(
        std::span<const FileStamp> items,
        const std::function<Result<void>(std::span<const std::int64_t> ids)>& also = {});
    Result<void> store_analysis(std::int64_t id, const TrackAnalysis& values,
                                const std::optional<TempoMap>& tempo_map,
                                const Waveform& waveform, std::int64_t version);
    // store_analysis that leaves the stored waveform (or its absence) as it
    // is: for values set by hand, which do not change the sound.
    Result<void> store_analysis_keeping_waveform(std::int64_t id, const TrackAnalysis& values,
                                                 const std::optional<TempoMap>& tempo_map,
                                                 std::int64_t version);
    Result<std::optional<std::string>> app_state_value(std::string_view key);
    Result<void> set_app_state(std::string_view key, std::string_view value);
    // The pairs whose key starts with `prefix`, in key order.
    Result<std::vector<std::pair<std::string, std::string>>> app_state_with_prefix(
        std::string_view prefix);

    // Playlists.
    Result<std::vector<StoredPlaylist>> load_playlists();
    Result<std::int64_t> create_playlist(std::string_view name, std::int64_t position);
    // A new playlist under an id of the caller's choosing (one no playlist
    // has had); fails when a playlist holds it.
    Result<void> create_playlist_as(std::int64_t id, std::string_view name, std::int64_t position);
    // The playlist's row with this id, name and position, whether it was
    // deleted (its row comes back, its entries are written later) or is
    // still there (its entries stay).
    Result<void> put_playlist(std::int64_t id, std::string_view name, std::int64_t position);
    Result<void> rename_playlist(std::int64_t id, std::string_view name);
    Result<void> save_playlist_order(std::span<const std::int64_t> ids);
    Result<void> delete_playlist(std::int64_t id);
    // Puts a deleted playlist's row back under its old id, or under a new id
    // when a playlist holds the old one now (a live row is never replaced);
    // the id it got.
    Result<std::int64_t> restore_playlist(std::int64_t id, std::string_view name, std::int64_t position);
    // Replaces the playlist's rows; the import notes named in `done_notes`
    // (whose tracks the rows now hold) go in the same transaction.
    Result<void> rewrite_playlist(std::int64_t id, std::span<const EntryData> entries,
                                  std::span<const std::string> done_notes = {});
    // Finishes the imports whose notes are still there (import_notes.hpp):
    // each note's tracks go into its playlist where the import put them (at
    // the end when the playlist is shorter now), or after a label row at its
    // end, unless the playlist is gone; then the note goes. One transaction.
    // How many notes there were.
    Result<std::size_t> finish_import_notes();

    // Runs a script of statements (no values bound).
    Result<void> execute(std::string_view sql);
    // Runs `body` in one transaction, committed when it succeeds and rolled
    // back when it fails. `body` calls only operations of one statement
    // (those with a transaction of their own cannot nest in it).
    Result<void> transaction(const std::function<Result<void>()>& body);

    struct Impl;

private:
    explicit Library(std::unique_ptr<Impl> impl);
    // The analysis values and tempo map, and the waveform when one is given.
    Result<void> store_analysis_rows(std::int64_t id, const TrackAnalysis& values,
                                     const std::optional<TempoMap>& tempo_map,
                                     const Waveform* waveform, std::int64_t version);
    std::unique_ptr<Impl> impl_;
    friend struct Impl;
};

struct OpenedLibrary {
    Library library;
    std::optional<std::string> notice;  // present only after a repair
};

}  // namespace ks_library::db
