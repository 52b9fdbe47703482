// Work queues, track updates, adding by path, analysis results and playlists in the database.

#include <fmt/format.h>

#include "library/db/db.hpp"
#include "library_test_util.hpp"

using namespace ks_test;
using ks_library::EntryData;
using ks_library::TagState;
using ks_library::TempoMap;
using ks_library::TimeSig;
using ks_library::TrackAnalysis;
using ks_library::Waveform;
using ks_library::db::FileStamp;
using ks_library::db::Library;
using ks_library::db::LibraryError;
using ks_library::db::MarksRow;
using ks_library::db::StoredPlaylist;
using ks_library::db::TrackPath;

namespace {

// ASSERT macros return from a void function, so a helper that returns a value cannot use them; a
// failed open ends the whole test process instead. Each call opens a new database, which is why
// the tests can reuse ids such as 1 and 2.
Library memory_library() {
    auto lib = Library::open_in_memory();
    if (!lib) std::abort();
    // Moves the Library out of the result wrapper; returning *lib would ask for a copy.
    return std::move(*lib);
}

// Keeps the order of the input, so comparing the result also checks the order in which a query
// returned its rows.
std::vector<std::int64_t> ids_of(const std::vector<TrackPath>& v) {
    std::vector<std::int64_t> out;
    for (auto& t : v) out.push_back(t.id);
    return out;
}

}  // namespace

// The work lists keep each path as its text: it comes back byte for byte
// as it went in, and names the same file as a path.
TEST(LibraryQueries, WorkQueuesKeepPathsByteForByte) {
    Library lib = memory_library();
    // The samples cover multi-byte text, spaces and a quote, a 310-byte path, a very short one,
    // and a relative path whose ".." must stay: normalising it would turn relative/dir/../f.wav
    // into relative/f.wav.
    const std::vector<std::string> paths{"/música/夜の雨 (Night Rain).flac", "/a b/c'd/e.mp3",
                                         "/long/" + std::string(300, 'n') + ".ogg", "/x",
                                         "relative/dir/../f.wav"};
    std::vector<FileStamp> stamps;
    for (const auto& p : paths) stamps.push_back({p, 1, 1});
    // The ids come back in the order of the stamps, so ids[i] belongs to paths[i]. The loop below
    // relies on this and on the work list returning new tracks in that same order.
    const auto ids = lib.upsert_tracks(stamps).value();
    // Freshly added tracks have meta_state 0, so this query returns the whole batch. The limit of
    // 100 is far above the five rows.
    const auto listed = lib.tracks_by_meta_state(0, 100).value();
    ASSERT_EQ(listed.size(), paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        EXPECT_EQ(listed[i].id, ids[i]);
        EXPECT_EQ(listed[i].path, paths[i]);
        // On POSIX a filesystem path keeps the string it was built from, so native() must give the
        // stored bytes back without any normalising.
        EXPECT_EQ(std::filesystem::path(listed[i].path).native(), paths[i]);
    }
    // New tracks also have an analysis version below 4, so both queues must agree on rows, paths
    // and order.
    EXPECT_EQ(lib.tracks_to_analyze(4, 100).value(), listed);
}

// One row per combination that matters to a queue, so each expected id list shows which column
// lets a row in or keeps it out.
TEST(LibraryQueries, WorkQueues) {
    Library lib = memory_library();
    // id: analysis_version, meta_state, tag_state
    lib.execute("INSERT INTO tracks (id, path, analysis_version, meta_state, tag_state) VALUES "
                "(1, '/1', 0, 0, 0), (2, '/2', 3, 1, 0), (3, '/3', 4, 1, 0), (4, '/4', 1, 2, 0), "
                "(5, '/5', 0, 3, 0), (6, '/6', 4, 1, 1), (7, '/7', 2, 0, 0)")
        .value();
    // A row needs a version below 4 and a meta_state of 0 or 1. Tracks 3 and 6 are already at
    // version 4; tracks 4 and 5 have old versions but are kept out by meta_state 2 and 3.
    EXPECT_EQ(ids_of(lib.tracks_to_analyze(4, 100).value()), (std::vector<std::int64_t>{1, 2, 7}));
    // ANY_VERSION drops only the version condition: 3 and 6 join the list, while 4 and 5 stay out
    // because of their meta_state.
    EXPECT_EQ(ids_of(lib.tracks_to_analyze(ks_library::db::ANY_VERSION, 100).value()),
              (std::vector<std::int64_t>{1, 2, 3, 6, 7}));
    // The limit cuts the list after ordering by id, so the lowest ids of 1, 2, 7 remain.
    EXPECT_EQ(ids_of(lib.tracks_to_analyze(4, 2).value()), (std::vector<std::int64_t>{1, 2})) << "limit";
    EXPECT_EQ(ids_of(lib.tracks_by_meta_state(0, 100).value()), (std::vector<std::int64_t>{1, 7}));
    EXPECT_EQ(lib.tracks_by_meta_state(3, 100).value(), (std::vector<TrackPath>{{5, "/5"}}));
    // Tagging needs tag_state 0, some analysis and a meta_state of 0 or 1. Track 1 has version 0,
    // 4 and 5 fail on meta_state, and 6 has tag_state 1. Track 7 qualifies although its version 2
    // is an old one.
    EXPECT_EQ(ids_of(lib.tracks_to_tag(100).value()), (std::vector<std::int64_t>{2, 3, 7}));

    // Plain SQL puts in marks that lie outside the accepted ranges, to see what reading them back
    // gives.
    lib.execute("UPDATE tracks SET rating = 300, intensity = -1, marks_dirty = 1 WHERE id = 1;"
                "UPDATE tracks SET rating = -2, intensity = 128, marks_dirty = 1 WHERE id = 2;"
                "UPDATE tracks SET rating = 4, marks_dirty = 2 WHERE id = 3")
        .value();
    // Each mark is checked on its own: track 1 loses its rating of 300 but keeps intensity -1, and
    // track 2 loses both -2 and 128. Track 3 is absent because only marks_dirty 1 is queued, not
    // 2.
    EXPECT_EQ(lib.marks_to_write(100).value(),
              (std::vector<MarksRow>{{1, "/1", std::nullopt, -1}, {2, "/2", std::nullopt, std::nullopt}}));
}

TEST(LibraryQueries, SingleTrackUpdates) {
    Library lib = memory_library();
    lib.execute("INSERT INTO tracks (id, path, marks_dirty) VALUES (1, '/1', 0)").value();
    sqlite3* db = lib.handle();
    ASSERT_TRUE(lib.set_meta_state(1, 2));
    // Both marks are written together, so nullopt stores NULL and does not mean "leave as it is".
    // The call also sets marks_dirty to 1, which queues the track for marks_to_write.
    ASSERT_TRUE(lib.set_marks(1, 4, std::nullopt));
    EXPECT_EQ(one(db, "SELECT meta_state, rating, intensity, marks_dirty FROM tracks"), "2|4|NULL|1");
    // A failed write moves marks_dirty from 1 to 2, a value that marks_to_write does not list, so
    // the track is not picked up again until its marks are set anew. A successful write sets 0.
    ASSERT_TRUE(lib.set_marks_write_failed(1));
    EXPECT_EQ(one(db, "SELECT marks_dirty FROM tracks"), "2");
    ASSERT_TRUE(lib.set_marks_written(1));
    EXPECT_EQ(one(db, "SELECT marks_dirty FROM tracks"), "0");
    ASSERT_TRUE(lib.set_file_stamp(1, 1234, 5678));
    EXPECT_EQ(one(db, "SELECT size, mtime FROM tracks"), "1234|5678");
    // The state is stored as a number plus a note. file_differs gives 2 with its text; file_kept
    // below gives 3 and must also clear the earlier note, or a stale message would remain.
    ASSERT_TRUE(lib.set_tag_state(1, TagState::file_differs("BPM 120 in the file")));
    EXPECT_EQ(one(db, "SELECT tag_state, tag_note FROM tracks"), "2|BPM 120 in the file");
    ASSERT_TRUE(lib.set_tag_state(1, TagState::file_kept()));
    EXPECT_EQ(one(db, "SELECT tag_state, tag_note FROM tracks"), "3|NULL");
    // The signature is stored as the text "7/8", and nullopt puts the column back to NULL.
    ASSERT_TRUE(lib.set_time_sig(1, TimeSig{7, 8}));
    EXPECT_EQ(one(db, "SELECT time_sig FROM tracks"), "7/8");
    ASSERT_TRUE(lib.set_time_sig(1, std::nullopt));
    EXPECT_EQ(one(db, "SELECT time_sig FROM tracks"), "NULL");
    EXPECT_TRUE(lib.set_meta_state(99, 1)) << "no row: no error";
    // A key that was never set is not an error: value() unwraps a successful result, and the
    // optional inside it is empty.
    EXPECT_EQ(lib.app_state_value("session.current").value(), std::nullopt);
    ASSERT_TRUE(lib.set_app_state("session.current", "1:2:3"));
    EXPECT_EQ(lib.app_state_value("session.current").value(), "1:2:3");
}

TEST(LibraryQueries, UpsertCases) {
    Library lib = memory_library();
    sqlite3* db = lib.handle();
    // The third item repeats the first. The result still has one id per item, so three ids come
    // back for two rows.
    std::vector<FileStamp> first = {{"/m/a.mp3", 10, 100}, {"/m/b.mp3", 20, 200}, {"/m/a.mp3", 10, 100}};
    auto ids = lib.upsert_tracks(first);
    ASSERT_TRUE(ids);
    ASSERT_EQ(ids->size(), 3u);
    EXPECT_EQ((*ids)[0], (*ids)[2]) << "the same path twice: the same id";
    EXPECT_EQ(one(db, "SELECT count(*) FROM tracks"), "2");
    // Moves the states away from 0, so that a later reset can be told from a state that was kept.
    lib.execute("UPDATE tracks SET meta_state = 1, analysis_version = 4, tag_state = 1").value();

    struct Case {
        const char* what;
        FileStamp item;
        // Expected row as text, in the order meta_state, analysis_version, tag_state, size, mtime.
        std::string states;
    };
    // The order of the cases matters: the second can only show a reset because the first left the
    // states at 1, 4 and 1. Its mtime then goes from 100 to 101.
    const std::vector<Case> cases = {
        {"unchanged keeps the states", {"/m/a.mp3", 10, 100}, "1|4|1|10|100"},
        {"changed mtime resets them", {"/m/a.mp3", 10, 101}, "0|0|0|10|101"},
    };
    for (const auto& c : cases) {
        std::vector<FileStamp> items = {c.item};
        auto again = lib.upsert_tracks(items);
        ASSERT_TRUE(again) << c.what;
        // The id stays the same even when the states are reset, so the row is updated in place and
        // entries that refer to the track remain valid.
        EXPECT_EQ(again->front(), (*ids)[0]) << c.what;
        EXPECT_EQ(one(db, "SELECT meta_state, analysis_version, tag_state, size, mtime FROM tracks WHERE path = "
                          "'/m/a.mp3'"),
                  c.states)
            << c.what;
    }
    lib.execute("UPDATE tracks SET meta_state = 1 WHERE path = '/m/b.mp3'").value();
    // Only the size differs here, 21 against 20, with the same mtime of 200. A change in either
    // value is enough to reset the states.
    std::vector<FileStamp> resized = {{"/m/b.mp3", 21, 200}};
    ASSERT_TRUE(lib.upsert_tracks(resized));
    EXPECT_EQ(one(db, "SELECT meta_state, size FROM tracks WHERE path = '/m/b.mp3'"), "0|21") << "changed size";

    // A failure in the middle writes nothing of the call.
    std::vector<FileStamp> more = {{"/m/new1.mp3", 1, 1}, {"/m/new2.mp3", 1, 1}};
    // The callback receives the ids and takes part in the call: returning an error makes
    // upsert_tracks fail with that error and undoes the inserts.
    auto failed = lib.upsert_tracks(more, [](std::span<const std::int64_t>) -> ks_library::db::Result<void> {
        return std::unexpected(LibraryError::sqlite(SQLITE_FULL, "database or disk is full"));
    });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, LibraryError::Kind::Sqlite);
    EXPECT_EQ(one(db, "SELECT count(*) FROM tracks"), "2");
    EXPECT_EQ(one(db, "SELECT count(*) FROM tracks WHERE path LIKE '/m/new%'"), "0");
    // SQLite reports autocommit as off while a transaction is open, so a nonzero value shows that
    // the rollback has finished.
    EXPECT_TRUE(sqlite3_get_autocommit(db)) << "no transaction left open";

    // A name that is not valid UTF-8 (Linux allows any bytes) is kept byte
    // for byte, and found again by its bytes.
    const std::string odd = "/m/caf\xe9 \xff.mp3";
    std::vector<FileStamp> latin = {{odd, 3, 3}};
    auto added = lib.upsert_tracks(latin);
    ASSERT_TRUE(added) << added.error().display();
    // hex() shows the stored bytes without reading them as text: E9, 20 and FF appear exactly as
    // they went in.
    EXPECT_EQ(one(db, "SELECT hex(path) FROM tracks WHERE id = " + std::to_string(added->at(0))),
              "2F6D2F636166E920FF2E6D7033");
    // The second call must match the existing row by its bytes; a lossy conversion on either side
    // would add another track or return another id.
    auto again = lib.upsert_tracks(latin);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *added);
    const auto loaded = lib.tracks_by_ids(*added);
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->size(), 1u);
    EXPECT_EQ(loaded->front().path.native(), odd);
}

TEST(LibraryQueries, StoreAnalysis) {
    Library lib = memory_library();
    sqlite3* db = lib.handle();
    lib.execute("INSERT INTO tracks (id, path) VALUES (1, '/1')").value();
    TrackAnalysis a;
    a.bpm = 124.5;
    // The grid is an anchor and a period; at 124.5 BPM the period is 60 / 124.5, about 0.482
    // seconds. true_peak is left unset and is expected as NULL below.
    a.grid = std::make_pair(0.25, 60.0 / 124.5);
    a.key = 21;
    a.loudness = -8.5f;
    Waveform w{150.0, {{1, 2, 3}, {4, 5, 6}}};
    const auto map = *TempoMap::create({0.0, 0.5, 1.0}, 0);
    ASSERT_TRUE(lib.store_analysis(1, a, map, w, 4));
    EXPECT_EQ(one(db, "SELECT bpm, grid_anchor, musical_key, analysis_version, loudness, true_peak FROM tracks"),
              "124.5|0.25|21|4|-8.5|NULL");
    EXPECT_EQ(lib.waveform(1).value(), w);
    EXPECT_EQ(lib.tempo_map(1).value(), map);

    // An empty analysis overwrites the old values with NULL. Nothing is merged with what was
    // stored before.
    ASSERT_TRUE(lib.store_analysis(1, TrackAnalysis{}, std::nullopt, w, 4));
    EXPECT_EQ(lib.tempo_map(1).value(), std::nullopt) << "stored without a map: the old map goes";
    EXPECT_EQ(one(db, "SELECT bpm, grid_anchor, grid_period FROM tracks"), "NULL|NULL|NULL");

    // The missing track has to be noticed before the dependent rows are written, or a waveform or
    // tempo map would be left without its track.
    ASSERT_TRUE(lib.store_analysis(2, a, map, w, 4)) << "no such track: succeeds, stores nothing";
    EXPECT_EQ(one(db, "SELECT count(*) FROM waveforms WHERE track_id = 2"), "0");
    EXPECT_EQ(one(db, "SELECT count(*) FROM tempo_maps WHERE track_id = 2"), "0");

    // A failing last step leaves nothing of the new values.
    ASSERT_TRUE(lib.store_analysis(1, a, map, w, 4));
    // Two triggers refuse the tempo map step, whether it starts with a delete or with an insert.
    lib.execute("CREATE TRIGGER no_maps BEFORE INSERT ON tempo_maps BEGIN SELECT RAISE(ABORT, 'refused'); END;"
                "CREATE TRIGGER no_map_changes BEFORE DELETE ON tempo_maps BEGIN SELECT RAISE(ABORT, 'refused'); END")
        .value();
    TrackAnalysis b;
    b.bpm = 90.0;
    // The BPM, waveform, map and version all differ from what is stored, so a partial write would
    // show up in one of the checks below.
    auto r = lib.store_analysis(1, b, *TempoMap::create({0.0, 2.0}, 0), Waveform{150.0, {}}, 3);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "database error: refused");
    EXPECT_EQ(one(db, "SELECT bpm, analysis_version FROM tracks"), "124.5|4");
    EXPECT_EQ(lib.waveform(1).value(), w);
    EXPECT_EQ(lib.tempo_map(1).value(), map);
}

// Values set by hand leave the stored waveform, and a track without one
// gets none.
TEST(LibraryQueries, StoreAnalysisKeepingTheWaveform) {
    Library lib = memory_library();
    sqlite3* db = lib.handle();
    lib.execute("INSERT INTO tracks (id, path) VALUES (1, '/1'), (2, '/2')").value();
    const Waveform w{150.0, {{1, 2, 3}, {4, 5, 6}}};
    const auto map = *TempoMap::create({0.0, 0.5, 1.0}, 0);
    TrackAnalysis a;
    a.bpm = 120.0;
    ASSERT_TRUE(lib.store_analysis(1, a, map, w, 4));
    TrackAnalysis b;
    b.bpm = 240.0;
    b.key = 5;
    const auto doubled = map.doubled();
    // The track's values, the map and the version are replaced; the waveform is not a parameter,
    // so the stored one must survive.
    ASSERT_TRUE(lib.store_analysis_keeping_waveform(1, b, doubled, 1000));
    EXPECT_EQ(one(db, "SELECT bpm, musical_key, analysis_version FROM tracks WHERE id = 1"), "240.0|5|1000");
    EXPECT_EQ(lib.waveform(1).value(), w);
    EXPECT_EQ(lib.tempo_map(1).value(), doubled);
    ASSERT_TRUE(lib.store_analysis_keeping_waveform(1, b, std::nullopt, 1000));
    EXPECT_EQ(lib.tempo_map(1).value(), std::nullopt) << "stored without a map: the old map goes";
    EXPECT_EQ(lib.waveform(1).value(), w);

    // Track 2 never had a waveform. The call still succeeds and stores the map, without creating
    // an empty waveform row.
    ASSERT_TRUE(lib.store_analysis_keeping_waveform(2, b, map, 1000));
    EXPECT_EQ(lib.waveform(2).value(), std::nullopt);
    EXPECT_EQ(lib.tempo_map(2).value(), map);
}

TEST(LibraryPlaylists, StatementsAndRules) {
    Library lib = memory_library();
    sqlite3* db = lib.handle();
    lib.execute("INSERT INTO tracks (id, path) VALUES (1, '/1'), (2, '/2')").value();
    // A and C share position 1 on purpose, so the loading check below also covers a tie.
    const auto a = lib.create_playlist("A", 1).value();
    const auto b = lib.create_playlist("B", 0).value();
    const auto c = lib.create_playlist("C", 1).value();
    std::vector<EntryData> three = {EntryData::track(1), EntryData::label("outside.mp3"), EntryData::track(2)};
    ASSERT_TRUE(lib.rewrite_playlist(a, three));
    // The position is the index in the list. Kind 0 carries a track_id and kind 1 a label, with
    // the other column NULL.
    EXPECT_EQ(rows(db, "SELECT position, kind, track_id, label FROM playlist_entries WHERE playlist_id = " +
                           std::to_string(a)),
              (std::vector<std::string>{"0|0|1|NULL", "1|1|NULL|outside.mp3", "2|0|2|NULL"}));
    // Stored rows the loader must tolerate.
    lib.execute(fmt::format("INSERT INTO playlist_entries VALUES ({0}, 0, 0, NULL, NULL), ({0}, 1, 2, NULL, NULL), "
                            "({0}, 2, 0, 2, NULL)",
                            c))
        .value();
    ASSERT_TRUE(lib.rename_playlist(b, "Bee"));
    auto loaded = lib.load_playlists();
    ASSERT_TRUE(loaded);
    // Sorted by position, with the tie between A and C settled by id, A being created first. C's
    // three stored rows load as two entries: rows that name no track neither fail the load nor
    // hide the good entry after them.
    EXPECT_EQ(*loaded, (std::vector<StoredPlaylist>{
                           {b, "Bee", {}},
                           {a, "A", three},
                           {c, "C", {EntryData::label(""), EntryData::track(2)}},
                       }));

    std::vector<std::int64_t> order = {c, a, b};
    // Positions are renumbered from the list index, which also removes the tie between A and C.
    ASSERT_TRUE(lib.save_playlist_order(order));
    EXPECT_EQ(rows(db, "SELECT id FROM playlists ORDER BY position"),
              (std::vector<std::string>{std::to_string(c), std::to_string(a), std::to_string(b)}));

    ASSERT_TRUE(lib.rewrite_playlist(c, {}));
    EXPECT_EQ(one(db, "SELECT count(*) FROM playlist_entries WHERE playlist_id = " + std::to_string(c)), "0");

    ASSERT_TRUE(lib.delete_playlist(a));
    EXPECT_EQ(one(db, "SELECT count(*) FROM playlist_entries WHERE playlist_id = " + std::to_string(a)), "0")
        << "entries go with their playlist";
    // The id is free again after the delete, so the playlist gets it back. Position 5 is stored as
    // given, without closing the gap.
    EXPECT_EQ(lib.restore_playlist(a, "A again", 5).value(), a);
    EXPECT_EQ(one(db, "SELECT name, position FROM playlists WHERE id = " + std::to_string(a)), "A again|5");
}

TEST(LibraryPlaylists, RestoringUnderATakenIdNeverReplacesTheLivePlaylist) {
    Library lib = memory_library();
    sqlite3* db = lib.handle();
    lib.execute("INSERT INTO tracks (id, path) VALUES (1, '/1')").value();
    const auto live = lib.create_playlist("Live", 0).value();
    std::vector<EntryData> rows_of_live = {EntryData::track(1), EntryData::label("x")};
    ASSERT_TRUE(lib.rewrite_playlist(live, rows_of_live));

    // The id is still in use, so the call succeeds under a new, higher id. Callers must go on with
    // the returned id and not with the one they asked for.
    const auto restored = lib.restore_playlist(live, "Closed", 1);
    ASSERT_TRUE(restored) << restored.error().display();
    EXPECT_NE(*restored, live);
    EXPECT_GT(*restored, live);
    EXPECT_EQ(rows(db, "SELECT * FROM playlists ORDER BY id"),
              (std::vector<std::string>{std::to_string(live) + "|Live|0", std::to_string(*restored) + "|Closed|1"}));
    EXPECT_EQ(one(db, "SELECT count(*) FROM playlist_entries WHERE playlist_id = " + std::to_string(live)), "2")
        << "the live playlist keeps its rows";

    // A failure (here a refused insert) leaves nothing half done.
    lib.execute("CREATE TRIGGER no_more BEFORE INSERT ON playlists BEGIN SELECT RAISE(ABORT, 'refused'); END").value();
    auto refused = lib.restore_playlist(live, "Again", 2);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "database error: refused");
    EXPECT_EQ(one(db, "SELECT count(*) FROM playlists"), "2");
    EXPECT_TRUE(sqlite3_get_autocommit(db));
}

TEST(LibraryPlaylists, RewriteFailingHalfWayKeepsTheOldEntries) {
    Library lib = memory_library();
    sqlite3* db = lib.handle();
    lib.execute("INSERT INTO tracks (id, path) VALUES (1, '/1'), (2, '/2')").value();
    const auto p = lib.create_playlist("P", 0).value();
    std::vector<EntryData> old_entries = {EntryData::track(2), EntryData::label("old")};
    ASSERT_TRUE(lib.rewrite_playlist(p, old_entries));
    const auto before = rows(db, "SELECT * FROM playlist_entries");

    // The third entry names a track that does not exist: the foreign key refuses it.
    std::vector<EntryData> next = {EntryData::track(1), EntryData::track(2), EntryData::track(77), EntryData::label("x")};
    // Two valid entries come before track 77, so the failure arrives when the rewrite is already
    // under way. The old rows can only be intact afterwards if the removal and the inserts share
    // one transaction.
    auto r = lib.rewrite_playlist(p, next);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, LibraryError::Kind::Sqlite);
    // SQLite does not enforce foreign keys by default, so this message also shows that the
    // library's connection has them switched on.
    EXPECT_EQ(r.error().display(), "database error: FOREIGN KEY constraint failed");
    EXPECT_EQ(rows(db, "SELECT * FROM playlist_entries"), before);
    EXPECT_TRUE(sqlite3_get_autocommit(db));

    // A deleted playlist's snapshot fails on its first entry; an empty one succeeds.
    ASSERT_TRUE(lib.delete_playlist(p));
    // The entries refer to a playlist row that is gone, so the foreign key refuses the first
    // insert. An empty list inserts nothing, and there is nothing to refuse.
    EXPECT_FALSE(lib.rewrite_playlist(p, old_entries));
    EXPECT_TRUE(lib.rewrite_playlist(p, {}));

    // save_playlist_order is all or nothing too.
    const auto q = lib.create_playlist("Q", 3).value();
    lib.execute("CREATE TRIGGER stop BEFORE UPDATE OF position ON playlists WHEN NEW.position = 1 "
                "BEGIN SELECT RAISE(ABORT, 'no'); END")
        .value();
    const auto s = lib.create_playlist("S", 4).value();
    // S is moved to position 0 first, then the trigger refuses Q at position 1. The check below
    // expects Q at 3 and S at 4 again, so the first move was undone too.
    std::vector<std::int64_t> order = {s, q};
    EXPECT_FALSE(lib.save_playlist_order(order));
    EXPECT_EQ(rows(db, "SELECT position FROM playlists ORDER BY id"), (std::vector<std::string>{"3", "4"}));
}

TEST(LibraryQueries, MarksOfManyTracksAreOneTransaction) {
    Library lib = memory_library();
    sqlite3* db = lib.handle();
    lib.execute("INSERT INTO tracks (id, path, marks_dirty) VALUES (1, '/1', 0), (2, '/2', 0), (3, '/3', 0)").value();
    StatementCounter commits{"COMMIT"};
    // Attached after the setup insert, so that only the commit of set_marks_of is counted.
    commits.attach(db);
    // Each change is a track id, a rating and an intensity. nullopt clears that mark, as the NULL
    // columns below show.
    const std::vector<ks_library::db::MarksChange> all = {{1, 5, std::nullopt}, {2, 4, 7}, {3, std::nullopt, -1}};
    ASSERT_TRUE(lib.set_marks_of(all));
    EXPECT_EQ(commits.count, 1);
    EXPECT_EQ(rows(db, "SELECT rating, intensity, marks_dirty FROM tracks ORDER BY id"),
              (std::vector<std::string>{"5|NULL|1", "4|7|1", "NULL|-1|1"}));

    // One refused row: none of the changes stays.
    lib.execute("CREATE TRIGGER no_three BEFORE UPDATE ON tracks WHEN NEW.id = 3 "
                "BEGIN SELECT RAISE(ABORT, 'refused'); END")
        .value();
    // Track 3 comes last, so tracks 1 and 2 have been changed by the time the trigger refuses it;
    // their old marks must come back.
    const std::vector<ks_library::db::MarksChange> next = {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}};
    auto refused = lib.set_marks_of(next);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "database error: refused");
    EXPECT_EQ(rows(db, "SELECT rating, intensity FROM tracks ORDER BY id"),
              (std::vector<std::string>{"5|NULL", "4|7", "NULL|-1"}));
    EXPECT_TRUE(sqlite3_get_autocommit(db));
    // Locals are destroyed in reverse order, so the counter goes before the library. Detaching
    // here ends the counting while both still exist.
    StatementCounter::detach(db);
}

TEST(LibraryPlaylists, PlaylistsUnderTheCallersIds) {
    Library lib = memory_library();
    sqlite3* db = lib.handle();
    lib.execute("INSERT INTO tracks (id, path) VALUES (1, '/1')").value();
    ASSERT_TRUE(lib.create_playlist_as(40, "Forty", 2));
    const std::vector<EntryData> entries = {EntryData::track(1)};
    ASSERT_TRUE(lib.rewrite_playlist(40, entries));
    // Unlike restore_playlist, which moves to another id when the wanted one is taken, this call
    // fails: the caller's id is kept or nothing is created.
    auto taken = lib.create_playlist_as(40, "Again", 3);
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().display(), "database error: UNIQUE constraint failed: playlists.id");

    // Put back while it is still there (its closing failed): name and place
    // change, the rows stay.
    ASSERT_TRUE(lib.put_playlist(40, "Forty again", 0));
    EXPECT_EQ(one(db, "SELECT name, position FROM playlists WHERE id = 40"), "Forty again|0");
    EXPECT_EQ(one(db, "SELECT count(*) FROM playlist_entries WHERE playlist_id = 40"), "1");
    // Put back after it was deleted: the row comes back under its id.
    ASSERT_TRUE(lib.delete_playlist(40));
    // Only the name and position are passed in, so this brings back the playlist row; its entries
    // went with the delete and need a rewrite_playlist of their own.
    ASSERT_TRUE(lib.put_playlist(40, "Back", 1));
    EXPECT_EQ(rows(db, "SELECT id, name, position FROM playlists"), std::vector<std::string>{"40|Back|1"});
}
