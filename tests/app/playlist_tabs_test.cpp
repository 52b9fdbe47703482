// The open tabs: selection by Shift-click and keyboard, the undo stack,
// closing and bringing back a tab (never under an id another playlist
// holds), failures of the library's statements, and the saved session.

#include <gtest/gtest.h>

#include <algorithm>

#include "playlists_fixture.hpp"

namespace {

using namespace ks_test::playlists;
using kestruneplayer::playback::FIRST_ROW;
using kestruneplayer::playback::LAST_ROW;

using PlaylistTabs = PlaylistFixture;

// Row ids, not track ids or indexes, name the anchor, the cursor and the selection. A Shift-click
// replaces the selection with the rows between anchor and click, in either direction, and moves
// the cursor but not the anchor.
TEST_F(PlaylistTabs, ShiftClickSelectsFromTheAnchorOrStartsAgainWhenItIsHidden) {
    // The title of track 2 differs so that the search further down can hide the row at index 1 and
    // nothing else.
    for (std::int64_t id = 1; id <= 5; ++id) add_track(id, id == 2 ? "hidden" : "shown");
    const auto t = make_tab("A", tracks_of({1, 2, 3, 4, 5}));
    const auto ids = row_ids(t);
    auto& tab = p.tabs[t];
    tab.anchor = ids[3];
    // The anchor is at index 3 and the click at index 1, above it, so indexes 1 to 3 are selected
    // with both ends included.
    p.select_range(t, ids[1], ids);
    EXPECT_EQ(tab.selected, (std::unordered_set<std::uint64_t>{ids[1], ids[2], ids[3]}));
    EXPECT_EQ(tab.anchor, ids[3]);
    EXPECT_EQ(tab.cursor, ids[1]);

    // The anchor is scrolled out by a search: only the clicked row, which becomes the anchor.
    tab.anchor = ids[1];
    tab.search = "shown";
    // The search leaves the rows at indexes 0, 2, 3 and 4. The range is taken from this list of
    // shown rows, and the anchor ids[1] is not in it, so there is no range to build.
    const auto view = kestruneplayer::tabs::visible_row_ids(tab, tracks);
    p.select_range(t, ids[4], view);
    EXPECT_EQ(tab.selected, (std::unordered_set<std::uint64_t>{ids[4]}));
    EXPECT_EQ(tab.anchor, ids[4]);
    EXPECT_EQ(tab.cursor, ids[4]);
}

// Each case starts from the same selection and states where a single move must end. A move leaves
// one row selected, and that row becomes anchor, cursor and scroll target together.
TEST_F(PlaylistTabs, KeyboardMovesOfTheCursor) {
    const auto t = make_tab("A", tracks_of({1, 2, 3, 4, 5}));
    const auto ids = row_ids(t);
    struct Case {
        const char* name;
        std::optional<std::size_t> cursor;  // index into ids; 99: a row that is not shown
        std::int64_t delta;
        std::size_t expected;
    };
    // The step is added to the cursor's index and held within the list: from index 2, a step of
    // -20 would give -18 and stops at 0, and a step of 20 would give 22 and stops at 4. FIRST_ROW
    // and LAST_ROW travel through the same parameter but go to an end wherever the cursor is.
    const Case cases[] = {
        {"Down without a cursor: first", std::nullopt, 1, 0},
        {"Up without a cursor: last", std::nullopt, -1, 4},
        {"Home without a cursor: first", std::nullopt, FIRST_ROW, 0},
        {"End without a cursor: last", std::nullopt, LAST_ROW, 4},
        {"Home with the cursor out of view: first", 99, FIRST_ROW, 0},
        {"End with the cursor out of view: last", 99, LAST_ROW, 4},
        {"Down", 2, 1, 3},
        {"Up", 2, -1, 1},
        {"PgUp stops at the first row", 2, -20, 0},
        {"PgDn stops at the last row", 2, 20, 4},
        {"Home", 3, FIRST_ROW, 0},
        {"End", 1, LAST_ROW, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& tab = p.tabs[t];
        // Two rows are selected beforehand, so a move that added to the selection instead of
        // replacing it would fail the check.
        tab.selected = {ids[1], ids[3]};
        tab.anchor.reset();
        tab.cursor.reset();
        // 12345 is the id of no row in this tab, which gives a cursor that is set but cannot be
        // found among the rows.
        if (c.cursor) tab.cursor = *c.cursor == 99 ? 12345 : ids[*c.cursor];
        // The call takes no tab index; the tab made above is the only one open, so it is the one
        // that moves.
        p.move_cursor(c.delta);
        const auto want = ids[c.expected];
        EXPECT_EQ(tab.selected, (std::unordered_set<std::uint64_t>{want}));
        EXPECT_EQ(tab.anchor, want);
        EXPECT_EQ(tab.cursor, want);
        EXPECT_EQ(tab.scroll_to, want);
    }
}

TEST_F(PlaylistTabs, UndoKeepsTheLastThirtyStepsAndRowIdsStayUnique) {
    const auto t = make_tab("A", tracks_of({1}));
    const auto first_id = row_ids(t)[0];
    // Position 99 lies past the end of the list, so each row is appended. The tracks are 100 to
    // 130, one undo step for each.
    for (int i = 0; i < 31; ++i) p.insert_tracks(t, 99, {100 + i});
    EXPECT_EQ(p.undo_stack.size(), 30u);
    // Thirty undos take away tracks 130 down to 101. The step that would remove track 100 was the
    // 31st from the top and has been dropped from the stack.
    for (int i = 0; i < 30; ++i) p.undo();
    // The oldest step (before the first insert) is gone: one inserted row stays.
    ASSERT_EQ(p.tabs[t].playlist.entries.size(), 2u);
    EXPECT_EQ(p.tabs[t].playlist.entries[0].row_id, first_id);
    EXPECT_EQ(p.tabs[t].playlist.entries[1].data, EntryData::track(100));
    p.undo();
    EXPECT_EQ(notice_texts().back(), "Nothing to undo");

    // Rows inserted after an undo get ids above every id handed out before.
    const auto rows = p.insert_tracks(t, 0, {7});
    ASSERT_EQ(rows.size(), 1u);
    // One row at the start and 31 inserted ones used up 32 ids. Although 30 of those rows are gone
    // again, their ids must not be reused, since a row brought back by undo returns under its old
    // id.
    EXPECT_GT(rows[0], 32u);
}

// Track 1 is in the list twice, so the rows can be told apart by row id but not by track.
TEST_F(PlaylistTabs, UndoOfRemovedRowsBringsBackTheirRowIds) {
    add_track(1);
    add_track(2);
    const auto t = make_tab("A", tracks_of({1, 2, 1}));
    const auto before = p.tabs[t].playlist.entries;
    // The first and the last row are removed, which leaves the middle one. Undo therefore has to
    // put rows back at two separate places, not as one block.
    p.tabs[t].selected = {before[0].row_id, before[2].row_id};
    p.remove_selected_rows();
    EXPECT_EQ(notice_texts().back(), "Removed 2 rows · Ctrl+Z to undo");
    ASSERT_EQ(p.tabs[t].playlist.entries.size(), 1u);
    p.undo();
    EXPECT_EQ(p.tabs[t].playlist.entries, before);
    // An undo changes the rows like any other edit, so the tab has to be marked for storing again.
    EXPECT_TRUE(p.tabs[t].unsaved);
}

TEST_F(PlaylistTabs, ClosingKeepsTheActiveTabAndUndoPutsTheTabBackAtItsIndex) {
    for (const char* n : {"A", "B", "C", "D"}) make_tab(n);
    const auto b_id = p.tabs[1].playlist.id;
    p.tabs[1].playlist.insert_entries(0, tracks_of({5, 6}));
    const auto b_rows = p.tabs[1].playlist.entries;
    p.active_tab = 2;  // C
    // C moves from index 2 to index 1 when B goes, so the active index has to drop by one to stay
    // on the same tab.
    p.close_tab(1);
    ASSERT_EQ(p.tabs.size(), 3u);
    EXPECT_EQ(p.tabs[p.active_tab].playlist.name, "C")
        << "closing a tab left of the active one keeps it active";
    EXPECT_EQ(notice_texts().back(), "Tab closed · Ctrl+Z to undo");

    p.undo();
    ASSERT_EQ(p.tabs.size(), 4u);
    EXPECT_EQ(p.tabs[1].playlist.name, "B");
    EXPECT_EQ(p.tabs[1].playlist.id, b_id);
    EXPECT_EQ(p.tabs[1].playlist.entries, b_rows);
    // The number is the same as before the undo, but it now means B: the tab that comes back
    // becomes the active one, and C is at index 2 again.
    EXPECT_EQ(p.active_tab, 1u);
    EXPECT_TRUE(p.tabs[1].unsaved) << "its rows are stored again";
    // Reading the library itself shows that the playlist is stored again too, and in its old place
    // between A and C, not merely shown as a tab.
    auto stored = library.load_playlists().value();
    std::vector<std::string> names;
    for (const auto& s : stored) names.push_back(s.name);
    EXPECT_EQ(names, (std::vector<std::string>{"A", "B", "C", "D"}));

    // Closing the active last tab activates the new last tab; with fewer
    // tabs left, undo puts it at the end.
    p.active_tab = 3;
    p.close_tab(3);
    EXPECT_EQ(p.active_tab, 2u);
    p.close_tab(0);
    p.close_tab(0);
    // The three undos run backwards through the closings: B returns at index 0 in front of C, then
    // A at index 0, then D at index 3, which is the end of A, B, C.
    p.undo();
    p.undo();
    p.undo();
    ASSERT_EQ(p.tabs.size(), 4u);
    EXPECT_EQ(p.tabs.back().playlist.name, "D");
}

// The list of tabs is not left empty: closing the last one opens a new playlist in its place, and
// undo keeps that one beside the tab it brings back.
TEST_F(PlaylistTabs, ClosingTheOnlyTabLeavesAFreshOneAndTheClosedTabNeverSharesItsId) {
    const auto t = make_tab("Mine", tracks_of({1, 2}));
    const auto mine = p.tabs[t].playlist.id;
    p.close_tab(t);
    ASSERT_EQ(p.tabs.size(), 1u);
    EXPECT_EQ(p.tabs[0].playlist.name, "Playlist 1");
    EXPECT_EQ(p.active_tab, 0u);
    const auto fresh = p.tabs[0].playlist.id;
    // SQLite can give the highest row id out again after its row is deleted, unless the table
    // prevents it. A fresh playlist with the old id would collide with the closed one as soon as
    // undo restores it.
    EXPECT_NE(fresh, mine) << "the closed playlist's id is not handed out again";

    p.undo();
    ASSERT_EQ(p.tabs.size(), 2u);
    EXPECT_EQ(p.tabs[0].playlist.id, mine);
    EXPECT_EQ(p.tabs[0].playlist.name, "Mine");
    // The closed tab goes back to index 0, where it was, and pushes the fresh one to index 1.
    EXPECT_EQ(p.tabs[1].playlist.id, fresh);
    const auto stored = library.load_playlists().value();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_NE(stored[0].id, stored[1].id);
}

TEST_F(PlaylistTabs, ATabBroughtBackWhileItsIdIsTakenGetsANewOne) {
    // This second tab stays open so that closing the other does not open a fresh playlist, and the
    // closed tab can return to index 1.
    make_tab("Keep");
    const auto t = make_tab("Closed", tracks_of({3}));
    const auto old_id = p.tabs[t].playlist.id;
    p.close_tab(t);
    // Something else holds the old id by now (a copy of the library restored
    // from a backup, say): that playlist is never replaced.
    ASSERT_TRUE(library.execute(
        fmt::format("INSERT INTO playlists (id, name, position) VALUES ({}, 'Other', 5)", old_id)));
    // The tab comes back with its name but under a new id, because storing it under the old one
    // would clash with the row just inserted.
    p.undo();
    ASSERT_EQ(p.tabs.size(), 2u);
    EXPECT_EQ(p.tabs[1].playlist.name, "Closed");
    EXPECT_NE(p.tabs[1].playlist.id, old_id);
    const auto stored = library.load_playlists().value();
    const auto other =
        std::find_if(stored.begin(), stored.end(), [&](const auto& s) { return s.id == old_id; });
    ASSERT_NE(other, stored.end());
    EXPECT_EQ(other->name, "Other");
}

// Closing, renaming and creating each change the tabs at once and send the statement to the
// writer. When the statement fails, the change is taken back and a notice gives the database's own
// message.
TEST_F(PlaylistTabs, RefusedStatementsSayWhyAndLeaveTheTabsAsTheLibraryHasThem) {
    const auto t = make_tab("A", tracks_of({1}));
    make_tab("B");
    // The writer runs the statements later, as its thread does.
    writer.hold = true;
    // The trigger is created on the library directly, past the held writer, so it is in force
    // before the delete below is tried.
    ASSERT_TRUE(
        library.execute("CREATE TRIGGER no_delete BEFORE DELETE ON playlists "
                        "BEGIN SELECT RAISE(ABORT, 'the disk is read-only'); END"));
    p.close_tab(t);
    EXPECT_EQ(p.tabs.size(), 1u) << "closed at once";
    writer.release();
    EXPECT_EQ(notice_texts(), (std::vector<std::string>{"Tab closed · Ctrl+Z to undo",
                                                        "error: Could not close the tab: database error: the disk is "
                                                        "read-only"}));
    ASSERT_EQ(p.tabs.size(), 2u) << "back, as the library still has it";
    EXPECT_EQ(p.tabs[t].playlist.name, "A");
    EXPECT_EQ(p.tabs[t].playlist.entries.size(), 1u);
    // The undo step of the closing has to go with the failure. The tab is already back, and a
    // later undo would otherwise bring it back a second time.
    EXPECT_TRUE(p.undo_stack.empty());

    ASSERT_TRUE(
        library.execute("CREATE TRIGGER no_rename BEFORE UPDATE OF name ON playlists "
                        "BEGIN SELECT RAISE(ABORT, 'locked'); END"));
    p.tabs[t].rename = "New name";
    // The writer still holds statements after the release above, so the new name can be seen here
    // before the library refuses it. The blanks around the name are trimmed, and the edit field is
    // cleared without waiting for the result.
    p.commit_rename(t, "  New name ");
    EXPECT_EQ(p.tabs[t].playlist.name, "New name") << "shown at once";
    EXPECT_FALSE(p.tabs[t].rename);
    writer.release();
    EXPECT_EQ(p.tabs[t].playlist.name, "A");
    EXPECT_EQ(notice_texts().back(), "error: Could not rename the tab: database error: locked");

    ASSERT_TRUE(library.execute("DROP TRIGGER no_rename"));
    // The same call as before, now without the trigger: the name outlives the release and reaches
    // the library in its trimmed form.
    p.commit_rename(t, "  New name ");
    writer.release();
    EXPECT_EQ(p.tabs[t].playlist.name, "New name");
    EXPECT_EQ(library.load_playlists().value()[0].name, "New name");

    ASSERT_TRUE(
        library.execute("CREATE TRIGGER no_insert BEFORE INSERT ON playlists "
                        "BEGIN SELECT RAISE(ABORT, 'full'); END"));
    // The call succeeds before the insert has run, so its result does not say that the playlist is
    // stored. The third tab disappears again when the insert fails.
    ASSERT_TRUE(p.new_tab("C"));
    EXPECT_EQ(p.tabs.size(), 3u);
    writer.release();
    EXPECT_EQ(notice_texts().back(), "error: Could not create a tab: database error: full");
    EXPECT_EQ(p.tabs.size(), 2u);
}

// The order under test is close, undo, then a failing delete. The playlist never left the library,
// so bringing the tab back must neither insert it again nor give it another id.
TEST_F(PlaylistTabs, ATabClosedAndBroughtBackWhileItsDeleteFailsKeepsItsRowAndId) {
    const auto t = make_tab("Kept", tracks_of({2}));
    const auto id = p.tabs[t].playlist.id;
    // Handing over whatever is pending first makes the later counts of store.rows depend on the
    // undo alone.
    p.flush_unsaved();
    writer.hold = true;
    ASSERT_TRUE(
        library.execute("CREATE TRIGGER no_delete BEFORE DELETE ON playlists "
                        "BEGIN SELECT RAISE(ABORT, 'held'); END"));
    p.close_tab(t);
    p.undo();  // before the writer has tried the delete
    EXPECT_TRUE(p.tabs[t].unsaved);
    const std::size_t sent = store.rows.size();
    // The tab stays marked as unsaved although nothing is sent, so the flush after the release can
    // still pick its rows up.
    p.flush_unsaved();
    EXPECT_EQ(store.rows.size(), sent) << "its rows wait until its playlist is back";
    writer.release();
    ASSERT_EQ(p.tabs.size(), 2u);
    EXPECT_EQ(p.tabs[t].playlist.id, id);
    const auto stored = library.load_playlists().value();
    // The two are the kept playlist and the fresh one that was opened when the only tab was
    // closed.
    EXPECT_EQ(stored.size(), 2u) << "no second copy of the tab";
    EXPECT_EQ(notice_texts().back(), "error: Could not close the tab: database error: held");
    p.flush_unsaved();
    ASSERT_EQ(store.rows.size(), sent + 1);
    EXPECT_EQ(store.rows.back().first, id);
}

// The pairs written by one set of playlists are read by a second one built from the same library,
// as at a new start of the player.
TEST_F(PlaylistTabs, SessionIsSavedAndReadBack) {
    for (std::int64_t id = 1; id <= 8; ++id) add_track(id);
    add_track(345);
    make_tab("Other");
    const auto t = make_tab("Mix", tracks_of({1, 2, 3, 4, 5, 6, 7, 345}));
    const auto mix = p.tabs[t].playlist.id;
    p.play_row(t, row_ids(t)[7], true, 0.0);
    p.player.position = 12.5;
    p.active_tab = t;
    p.save_session();
    // The active tab is saved as a playlist id, not as an index. The playing row is saved as
    // playlist id, row index and track id, so row 7 with track 345 ends in ":7:345".
    EXPECT_EQ(store.values, (std::vector<std::pair<std::string, std::string>>{
                                {"session.active_tab", std::to_string(mix)},
                                {"session.current", fmt::format("{}:7:345", mix)},
                                {"session.position", "12.500"}}));
    EXPECT_EQ(p.last_session_save, clock.at);
    // The saved pairs were collected in the store, so they are copied into the library by hand for
    // restore_session to find.
    for (const auto& [k, v] : store.values) ASSERT_TRUE(library.set_app_state(k, v));
    p.flush_unsaved();

    // The next start: the tabs come from the library (here as stored in memory).
    auto restart = [&](std::vector<EntryData> mix_rows) {
        // A player state of its own keeps what is playing in the first set from passing for
        // something restored.
        kestruneplayer::PlayerState player_q;
        Playlists q{{library, tracks, tempo_ranges, settings, settings_changed, engine, notices,
                     store, clock, neighbours, player_q, writer, track_writes}};
        auto stored = library.load_playlists().value();
        for (auto& s : stored) {
            ks_library::playlist::Playlist pl;
            pl.id = s.id;
            pl.name = s.name;
            // The playlist under test gets the rows the caller chose, while the other keeps those
            // read from the library.
            pl.insert_entries(0, s.id == mix ? mix_rows : std::move(s.entries));
            q.tabs.push_back(kestruneplayer::tabs::new_playlist_tab(std::move(pl)));
        }
        // Taking the engine's calls here empties its record, so that what is taken after the
        // restart comes from restore_session alone.
        engine.take();
        q.restore_session();
        // The second set ends with this function, so plain values are returned and no reference
        // into its tabs.
        return std::pair{q.active_tab, q.tabs[*q.tab_of(mix)].scroll_to};
    };
    const auto [active, scroll] = restart(tracks_of({1, 2, 3, 4, 5, 6, 7, 345}));
    EXPECT_EQ(active, 1u);
    // Row ids of a newly filled playlist count from 1, so the row at index 7 has id 8.
    EXPECT_EQ(scroll, 8u);
    EXPECT_EQ(engine.take(), (std::vector<std::string>{"Play 0 12.500 /m/t345.mp3 #345",
                                                       "Gain -5.00 #345", "StopAtEnd 0"}))
        << "loaded paused at the saved position";

    // The row at index 7 holds another track now: no row is restored.
    restart(tracks_of({1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_TRUE(engine.take().empty());

    // Whole seconds keep their three decimals.
    p.player.position = 3.0;
    p.save_session();
    EXPECT_EQ(store.values.back().second, "3.000");
}

TEST_F(PlaylistTabs, OnlyThreeWholeNumbersNameThePlayingRow) {
    using kestruneplayer::playback::parse_session_current;
    // The row index in the middle is unsigned, while the playlist and track ids are signed 64-bit
    // numbers.
    EXPECT_EQ(parse_session_current("12:7:345"),
              (std::tuple<std::int64_t, std::uint64_t, std::int64_t>{12, 7, 345}));
    // The parser takes digits only, so a sign, a blank or an empty field fails the whole text, as
    // does a wrong number of fields. Numbers out of range are refused rather than cut:
    // 9223372036854775808 is one more than a signed 64-bit id can hold.
    for (const char* bad :
         {"", "12:7", "12:7:345:1", "-12:7:345", "+12:7:345", "12: 7:345", "a:b:c", "12::345",
          "12:7:", "12:7:345 ", "99999999999999999999:1:1", "9223372036854775808:0:1"})
        EXPECT_FALSE(parse_session_current(bad)) << bad;
}

TEST_F(PlaylistTabs, ThePumpHandsOverUnsavedRowsAndTheSessionOnTime) {
    add_track(1);
    const auto t = make_tab("A");
    // Nothing is left pending from making the tab, so the half second below is measured from the
    // insert.
    p.flush_unsaved();
    p.insert_tracks(t, 0, {1});
    clock.at += std::chrono::milliseconds(400);
    p.pump();
    EXPECT_TRUE(store.rows.empty()) << "not before half a second";
    // 400 and 101 milliseconds make 501, just past the limit. The complete row list is then handed
    // over with the playlist's id, and the mark is cleared.
    clock.at += std::chrono::milliseconds(101);
    p.pump();
    ASSERT_EQ(store.rows.size(), 1u);
    EXPECT_EQ(store.rows[0], (std::pair{p.tabs[t].playlist.id, tracks_of({1})}));
    EXPECT_FALSE(p.tabs[t].unsaved);

    // Saving here sets the time of the last save to now, and clearing the values leaves just what
    // pump adds.
    p.save_session();
    store.values.clear();
    clock.at += std::chrono::seconds(6);
    p.pump();
    EXPECT_TRUE(store.values.empty()) << "the session is saved while playing only";
    // Six seconds have passed since the last save, so the first pump that finds the player playing
    // saves all three values without a further wait.
    p.player.playing = true;
    p.pump();
    EXPECT_EQ(store.values.size(), 3u);
    // Four seconds after that save are too few for another. The two checks place the interval
    // above four seconds and at no more than six.
    clock.at += std::chrono::seconds(4);
    p.pump();
    EXPECT_EQ(store.values.size(), 3u);
}

}  // namespace
