// The UI thread never writes to the library: every edit goes through the
// writer thread while the UI's own connection refuses writes (strict
// checks), a library held by another program never holds the frame, a
// write that fails says so and puts the memory back to what the library
// holds, a rating on many rows is one transaction, and outside files reach
// the library only through the background jobs.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "app/analysis/app_analysis.hpp"
#include "app/app/logic_ports.hpp"
#include "app/analysis/beats.hpp"
#include "app/playback/row_actions.hpp"
#include "app/tagging/tag_writer.hpp"
#include "app_fixture.hpp"
#include "common/strict_checks.hpp"
#include "library/db/db.hpp"

namespace {

using ks_library::EntryData;
using ks_library::TrackAnalysis;
using kestruneplayer::playback::RowAction;

// Makes edits through the application's model and actions, then compares three views of the
// result: the tracks and tabs in memory, the rows a separate SQLite connection reads back, and the
// toasts shown. The fixture stores three tracks and puts them in a tab, and it settles those
// writes so that a test starts with nothing on its way. Edits show in memory at once, while their
// outcomes are taken in by settle_writes(), so a check placed before that call sees the shown
// value and one after it sees the settled value. Triggers in the database make chosen writes fail,
// and Holder makes them wait.
struct Writes : ::testing::Test, ks_test::app::AppWorld {
    // Built after the AppWorld base and before the constructor body, so the setup below already
    // runs under the strict checks.
    ks_test::StrictChecks strict{true};
    // The library ids of a.mp3, b.mp3 and c.mp3 in that order; the tests name a track by its index
    // here.
    std::vector<std::int64_t> ids;
    // A position in model().tabs, not a playlist id: closing a tab to its left makes it stale.
    std::size_t tab = 0;

    Writes() {
        // Three tracks, set up on a connection of the test's own, loaded and
        // in a tab; the third has a steady 120 BPM.
        auto lib = other_connection();
        // One file goes in per call, so the ids come out in the order of the names whatever order
        // a larger batch would return.
        for (const auto& path : files("music", {"a.mp3", "b.mp3", "c.mp3"})) {
            const ks_library::db::FileStamp stamp{path.string(), 1, 1};
            ids.push_back(lib.upsert_tracks(std::span(&stamp, 1)).value().at(0));
        }
        TrackAnalysis steady;
        steady.bpm = 120.0;
        // The first beat is at 0 s and one comes every 0.5 s, which is 60 / 120 and so agrees with
        // the tempo above.
        steady.grid = std::pair{0.0, 0.5};
        lib.store_analysis(ids[2], steady, std::nullopt, ks_library::Waveform{}, 4).value();
        // Loaded only after the analysis is stored, so the third track's copy in memory carries
        // its 120 BPM too.
        auto loaded = app->library_db->tracks_by_ids(ids).value();
        for (auto& track : loaded) app->track_map.insert(std::move(track));
        tab = model().new_tab("Mine").value();
        std::vector<EntryData> rows;
        for (const auto id : ids) rows.push_back(EntryData::track(id));
        model().tabs[tab].playlist.insert_entries(0, std::move(rows));
        // Without this, the tab's own creation could still be counted by waiting() in the tests
        // that expect an exact number of writes.
        settle_writes();
    }
    // Reads through a fresh connection, so it sees what has been committed and not what the UI
    // shows. Columns are joined with a bar and rows with a comma: the rows (4, 7) and (4, NULL)
    // give "4|7,4|NULL".
    std::string stored(const std::string& sql) {
        auto lib = other_connection();
        sqlite3_stmt* st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(lib.handle(), sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
        std::string out;
        // A statement that failed to prepare leaves st null; the loop is then skipped, and
        // finalizing null does nothing.
        while (st && sqlite3_step(st) == SQLITE_ROW) {
            if (!out.empty()) out += ",";
            for (int c = 0; c < sqlite3_column_count(st); ++c) {
                // SQLite returns a null pointer for an SQL NULL, which is spelled out below so
                // that it differs from an empty text.
                const auto* t = sqlite3_column_text(st, c);
                out += (c ? "|" : "") + std::string(t ? reinterpret_cast<const char*>(t) : "NULL");
            }
        }
        sqlite3_finalize(st);
        return out;
    }
    // The copy in memory, looked up again at each call, so the same expression gives the new value
    // before settling and the restored one after. The track must be loaded, as the pointer is
    // dereferenced unchecked.
    const ks_library::Track& track(std::size_t i) { return *app->track_map.get(ids[i]); }
    // The id of the row in the playlist, which row actions and field edits take; it is not the
    // track's id.
    std::uint64_t row(std::size_t i) { return model().tabs[tab].playlist.entries[i].row_id; }
    // Makes each later UPDATE that touches a row of the table fail with the given text, while
    // inserts and deletes still work. Both arguments are pasted into the SQL as they are, so the
    // text must hold no single quote.
    void refuse(const std::string& table, const std::string& why) {
        other_connection()
            .execute("CREATE TRIGGER refuse_" + table + " BEFORE UPDATE ON " + table +
                     " BEGIN SELECT RAISE(ABORT, '" + why + "'); END")
            .value();
    }
};

// Another program holding the library's write lock.
struct Holder {
    sqlite3* db = nullptr;
    explicit Holder(const std::filesystem::path& file) {
        sqlite3_open(file.c_str(), &db);
        // IMMEDIATE takes the write lock now; a plain BEGIN would take none until the first write.
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    }
    // Can be called twice: the pointer is cleared, so the destructor does nothing after an
    // explicit release.
    void release() {
        if (!db) return;
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        db = nullptr;
    }
    ~Holder() { release(); }
};

TEST_F(Writes, EveryEditGoesThroughTheWriterWhileTheUiConnectionRefusesWrites) {
    namespace analysis = kestruneplayer::analysis;
    kestruneplayer::marks::set_rating(*app, ids, 4);
    kestruneplayer::marks::set_intensity(*app, std::vector<std::int64_t>{ids[0]}, 7);
    // Keeping the file's tags is what puts the 3 in the tag_state of the second track below.
    std::vector<RowAction> actions = {RowAction{RowAction::KeepFileTags{row(1)}}};
    kestruneplayer::playback::apply_row_actions(model(), tab, actions);
    kestruneplayer::playback::apply_field_edit(model(), tab, row(0), ks_library::meta::TagField::Title, "New title");
    kestruneplayer::beats::set_time_signature(*app, ids[1], ks_library::TimeSig{7, 8});
    analysis::scale_track_tempo(*app, ids[2], 2.0);
    // Memory is put at state 2 first, so that marking the track readable has something to change;
    // the library ends up with 1.
    app->track_map.set_meta_state(ids[1], 2);
    model().mark_track_readable(ids[1]);
    model().commit_rename(tab, "Renamed");
    const auto made = model().new_tab("Made").value();
    // Taken before the writes settle: the check further down shows that the library stores the tab
    // under the very id the model gave it.
    const auto made_id = model().tabs[made].playlist.id;
    // Closes "Playlist 1", the tab in front, so the index in tab no longer fits from here on and
    // is not used again.
    model().close_tab(0);
    settle_writes();

    // The one toast is that of the closed tab. An edit that tried to write on the UI's own
    // connection and was refused would have to show up here or in the stored rows.
    EXPECT_TRUE(toasts().size() == 1 && toasts()[0] == "Tab closed · Ctrl+Z to undo") << ::testing::PrintToString(toasts());
    EXPECT_EQ(stored("SELECT rating, intensity, marks_dirty FROM tracks ORDER BY id"), "4|7|1,4|NULL|1,4|NULL|1");
    EXPECT_EQ(stored("SELECT title, tag_state, time_sig, meta_state FROM tracks ORDER BY id"),
              "New title|0|NULL|1,NULL|3|7/8|1,NULL|0|NULL|0")
        << "stored tags count as read";
    // 120 BPM scaled by 2.0, stored with the version that marks an analysis as set by hand.
    EXPECT_EQ(stored("SELECT bpm, analysis_version FROM tracks WHERE id = " + std::to_string(ids[2])),
              "240.0|" + std::to_string(analysis::MANUAL_ANALYSIS_VERSION));
    EXPECT_EQ(stored("SELECT name FROM playlists ORDER BY position"), "Renamed,Made");
    EXPECT_EQ(stored("SELECT id FROM playlists WHERE name = 'Made'"), std::to_string(made_id));

    // The closed tab comes back in the library as well, and in its old first place.
    model().undo();
    settle_writes();
    EXPECT_EQ(stored("SELECT name FROM playlists ORDER BY position"), "Playlist 1,Renamed,Made");
}

// Choosing the time signature a track has already (or one for a track that
// is not loaded) writes nothing and refreshes nothing; a real change and
// its clearing each go to the library once.
TEST_F(Writes, TheTimeSignatureATrackHasAlreadyWritesNothing) {
    namespace beats = kestruneplayer::beats;
    struct Step {
        std::int64_t id;
        std::optional<ks_library::TimeSig> sig;
        bool changes;
        // The time signatures of all three tracks in the order of their ids, so a write to the
        // wrong track shows too.
        const char* stored;
    };
    // The steps build on each other: the second 3/4 changes nothing only because the first one has
    // been settled before it.
    const Step steps[] = {
        {ids[0], std::nullopt, false, "NULL,NULL,NULL"},           // none, none
        {ids[0], ks_library::TimeSig{3, 4}, true, "3/4,NULL,NULL"},
        {ids[0], ks_library::TimeSig{3, 4}, false, "3/4,NULL,NULL"},  // the same again
        {ids[0], ks_library::TimeSig{3, 8}, true, "3/8,NULL,NULL"},   // same beats, other note
        {ids[0], std::nullopt, true, "NULL,NULL,NULL"},               // cleared
        {ids[2] + 100, ks_library::TimeSig{5, 4}, false, "NULL,NULL,NULL"},  // not loaded
    };
    for (const Step& s : steps) {
        const std::uint64_t revision = app->track_map.revision();
        // The library held, so that a write sent stays waiting to be seen.
        Holder holder(library_path());
        beats::set_time_signature(*app, s.id, s.sig);
        EXPECT_EQ(app->library_writes.waiting(), s.changes ? 1u : 0u) << s.stored;
        // The revision moves exactly when the value changes, so an unchanged choice gives whatever
        // watches the revision no reason to refresh.
        EXPECT_EQ(app->track_map.revision() != revision, s.changes) << s.stored;
        // The lock has to go before settling, as the waiting write cannot finish while it is held.
        holder.release();
        settle_writes();
        EXPECT_EQ(stored("SELECT time_sig FROM tracks ORDER BY id"), s.stored);
        // The id of the last step is not loaded, so there is no copy in memory to compare.
        if (const ks_library::Track* t = app->track_map.get(s.id)) {
            EXPECT_EQ(t->time_sig, s.sig);
        }
    }
    EXPECT_TRUE(toasts().empty());
}

TEST_F(Writes, ALibraryHeldByAnotherProgramNeverHoldsTheFrame) {
    Holder holder(library_path());
    // Each of these returns with the library still held: the UI shows the
    // new values at once, the writes wait in the writer.
    kestruneplayer::marks::set_rating(*app, ids, 5);
    model().commit_rename(tab, "While busy");
    kestruneplayer::beats::set_time_signature(*app, ids[0], ks_library::TimeSig{3, 4});
    EXPECT_EQ(track(0).meta.rating, 5);
    EXPECT_EQ(model().tabs[tab].playlist.name, "While busy");
    EXPECT_EQ(track(0).time_sig, (ks_library::TimeSig{3, 4}));
    // Three edits make three writes; the rating counts once although it covers three tracks.
    EXPECT_EQ(app->library_writes.waiting(), 3u);
    EXPECT_TRUE(toasts().empty());
    holder.release();
    settle_writes();
    EXPECT_EQ(app->library_writes.waiting(), 0u);
    EXPECT_TRUE(toasts().empty());
    EXPECT_EQ(stored("SELECT rating, time_sig FROM tracks ORDER BY id"), "5|3/4,5|NULL,5|NULL");
    EXPECT_EQ(stored("SELECT name FROM playlists WHERE id = " + std::to_string(model().tabs[tab].playlist.id)),
              "While busy");
}

TEST_F(Writes, AFailedWriteSaysSoAndTheMemoryGoesBackToWhatTheLibraryHolds) {
    refuse("tracks", "the disk is full");
    refuse("playlists", "the disk is full");
    // The text given to RAISE comes back as SQLite's error message, behind the prefix the
    // library's error adds.
    const std::string why = "database error: the disk is full";
    kestruneplayer::marks::set_rating(*app, std::vector<std::int64_t>{ids[0]}, 3);
    kestruneplayer::beats::set_time_signature(*app, ids[1], ks_library::TimeSig{6, 8});
    // Halves the 120 BPM, so memory shows 60 until the refused write is settled and 120 again
    // after it.
    kestruneplayer::analysis::scale_track_tempo(*app, ids[2], 0.5);
    kestruneplayer::playback::apply_field_edit(model(), tab, row(1), ks_library::meta::TagField::Artist, "Someone");
    model().commit_rename(tab, "Never");
    // Shown at once...
    EXPECT_EQ(track(0).meta.rating, 3);
    EXPECT_DOUBLE_EQ(*track(2).analysis->bpm, 60.0);
    settle_writes();
    // ... and back to what the library holds once the writes failed.
    EXPECT_EQ(track(0).meta.rating, std::nullopt);
    // The mark that the rating is still to be saved goes back together with the rating; restoring
    // only the value would leave the track looking changed.
    EXPECT_FALSE(track(0).marks_dirty);
    EXPECT_EQ(track(1).time_sig, std::nullopt);
    EXPECT_DOUBLE_EQ(*track(2).analysis->bpm, 120.0);
    EXPECT_EQ(track(1).meta.artist, std::nullopt);
    EXPECT_EQ(model().tabs[tab].playlist.name, "Mine");
    // One notice for each failed edit, in the order the edits were made. Tracks without a title
    // are named by their file, hence "b" and "c".
    EXPECT_EQ(toasts(), (std::vector<std::string>{
                            "error: Could not save the rating and intensity: " + why,
                            "error: Could not save the time signature of “b”: " + why,
                            "error: Could not save the new tempo of “c”: " + why,
                            "error: Could not save the tags: " + why,
                            "error: Could not rename the tab: " + why,
                        }));
}

TEST_F(Writes, WhenTheLastOfSeveralWritesFailsTheValueOfTheLastStoredOneStays) {
    model().commit_rename(tab, "First");
    // Written, its outcome not yet taken: both renames are on their way.
    ASSERT_TRUE(app->persist_writer.flush());
    // Must come after the flush, or the trigger would refuse the first rename as well and the name
    // would go back to "Mine".
    refuse("playlists", "no");
    model().commit_rename(tab, "Second");
    settle_writes();
    // Not "Mine", the name from before both renames: the first one was stored, so that is what the
    // library holds.
    EXPECT_EQ(model().tabs[tab].playlist.name, "First");
    EXPECT_EQ(toasts(), std::vector<std::string>{"error: Could not rename the tab: database error: no"});
}

TEST_F(Writes, ARatingOnManyRowsIsOneTransaction) {
    // The third row refused: none of the three is stored, all three go back,
    // one notice.
    other_connection()
        .execute("CREATE TRIGGER refuse_third BEFORE UPDATE OF rating ON tracks WHEN NEW.id = " +
                 std::to_string(ids[2]) + " BEGIN SELECT RAISE(ABORT, 'refused'); END")
        .value();
    kestruneplayer::marks::set_rating(*app, ids, 2);
    EXPECT_EQ(app->library_writes.waiting(), 1u) << "one write for all the rows";
    settle_writes();
    // The trigger refuses only the third track, so a count of 0 shows that the other two updates
    // were undone with it.
    EXPECT_EQ(stored("SELECT count(*) FROM tracks WHERE rating IS NOT NULL"), "0");
    for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(track(i).meta.rating, std::nullopt) << i;
    EXPECT_EQ(toasts(),
              std::vector<std::string>{"error: Could not save the rating and intensity: database error: refused"});
}

TEST_F(Writes, ATabTheLibraryCannotMakeGoesAgainAndOneItCannotCloseComesBack) {
    other_connection()
        .execute("CREATE TRIGGER refuse_new BEFORE INSERT ON playlists BEGIN SELECT RAISE(ABORT, 'full'); END;"
                 "CREATE TRIGGER refuse_delete BEFORE DELETE ON playlists BEGIN SELECT RAISE(ABORT, 'held'); END")
        .value();
    const std::size_t before = model().tabs.size();
    model().new_tab("Unstored");
    EXPECT_EQ(model().tabs.size(), before + 1) << "shown at once";
    // Closed while the creation of the other tab is still unsettled, so both outcomes arrive
    // together and each must find its own tab.
    model().close_tab(tab);
    EXPECT_EQ(model().tabs.size(), before);
    settle_writes();
    std::vector<std::string> names;
    for (const auto& t : model().tabs) names.push_back(t.playlist.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Playlist 1", "Mine"}));
    // The entry for undoing the close goes away with its failure; left there, Ctrl+Z would bring
    // back a tab that is already open.
    EXPECT_TRUE(model().undo_stack.empty());
    EXPECT_EQ(toasts(), (std::vector<std::string>{"Tab closed · Ctrl+Z to undo",
                                                  "error: Could not create a tab: database error: full",
                                                  "error: Could not close the tab: database error: held"}));
}

TEST_F(Writes, PastedFilesReachTheLibraryThroughTheBackgroundJobs) {
    const auto paths = files("pasted", {"p1.mp3", "p2.mp3"});
    // Pasting goes to the active tab, so it is set first.
    model().active_tab = tab;
    model().paste_rows(paths[0].string() + "\n" + paths[1].string());
    EXPECT_EQ(rows(tab).size(), 3u) << "nothing is added on the UI thread";
    settle_imports();
    EXPECT_EQ(rows(tab), (std::vector<std::string>{"a.mp3", "b.mp3", "c.mp3", "p1.mp3", "p2.mp3"}));
    // The pasted rows are the selected ones once they have arrived.
    EXPECT_EQ(model().tabs[tab].selected.size(), 2u);
    EXPECT_EQ(toasts(), std::vector<std::string>{"Pasted 2 rows · Ctrl+Z to undo"});
}

TEST_F(Writes, WithoutTheBackgroundJobsNoFileIsAddedOnTheUiThread) {
    // An empty function stands for a worker that no longer takes files.
    app->import_workers.add_files = {};
    model().active_tab = tab;
    model().paste_rows(files("pasted", {"p.mp3"})[0].string());
    EXPECT_EQ(rows(tab).size(), 3u);
    EXPECT_EQ(toasts(), std::vector<std::string>{
                            "error: Could not add the files: the background worker that adds them has stopped"});
    // Still the three tracks of the fixture: the paste reports the failure and does not fall back
    // to adding the file itself.
    EXPECT_EQ(stored("SELECT count(*) FROM tracks"), "3");
}

}  // namespace
