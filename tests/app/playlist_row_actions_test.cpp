// The table's row actions applied after drawing, in order, and the commit
// of an edited tag field (library first; nothing else when it refuses).

#include <gtest/gtest.h>

#include "app/playback/row_actions.hpp"
#include "playlists_fixture.hpp"

namespace {

using namespace ks_test::playlists;
using kestruneplayer::playback::apply_field_edit;
using kestruneplayer::playback::apply_row_actions;
using R = kestruneplayer::playback::RowAction;
using ks_library::meta::TagField;

// Four tracks stand both in the track map and in the library, so an edit can be followed through
// each. The tab holds five rows with a label in the middle, so positions and track ids part
// company after it: ids[1] is track 2, ids[2] is the label, ids[3] is track 3.
struct RowActions : PlaylistFixture {
    std::size_t t = 0;
    std::vector<std::uint64_t> ids;
    void SetUp() override {
        for (std::int64_t id = 1; id <= 4; ++id) {
            add_track(id, "Song " + std::to_string(id));
            ASSERT_TRUE(library.execute(
                fmt::format("INSERT INTO tracks (id, path) VALUES ({0}, '/m/t{0}.mp3')", id)));
        }
        t = make_tab("A", {EntryData::track(1), EntryData::track(2), EntryData::label("side B"),
                           EntryData::track(3), EntryData::track(4)});
        // Taken once, before any action. Rows are named by id from here on, so ids[3] still means
        // the same row after others were removed or moved, while its index in entries may have
        // changed.
        ids = row_ids(t);
        p.active_tab = t;
    }
    void apply(std::vector<R> actions) { apply_row_actions(p, t, actions); }
    // Turns positions in the starting order into row ids, the form in which a tab keeps its
    // selection.
    std::unordered_set<std::uint64_t> sel(std::initializer_list<std::size_t> at) const {
        std::unordered_set<std::uint64_t> out;
        for (auto i : at) out.insert(ids[i]);
        return out;
    }
};

TEST_F(RowActions, ClicksSelect) {
    // Click takes the row, then ctrl, then shift. The plain click leaves row 0 alone selected and
    // the ctrl-click adds row 3.
    apply({R::Click{ids[0]}, R::Click{ids[3], true, false}});
    EXPECT_EQ(p.tabs[t].selected, sel({0, 3}));
    // Ctrl-click on a selected row takes it out and still makes it the anchor and the cursor.
    apply({R::Click{ids[0], true, false}});
    EXPECT_EQ(p.tabs[t].selected, sel({3}));
    EXPECT_EQ(p.tabs[t].anchor, ids[0]);
    EXPECT_EQ(p.tabs[t].cursor, ids[0]);
    // Shift selects the range from the anchor without moving it.
    apply({R::Click{ids[4], false, true}});
    // The label at position 2 lies inside the range and is selected like a track row.
    EXPECT_EQ(p.tabs[t].selected, sel({0, 1, 2, 3, 4}));
    EXPECT_EQ(p.tabs[t].anchor, ids[0]);
    EXPECT_EQ(p.tabs[t].cursor, ids[4]);
    // A plain click: that row alone.
    apply({R::Click{ids[1]}});
    EXPECT_EQ(p.tabs[t].selected, sel({1}));
}

TEST_F(RowActions, RatingsGoToTheSelectionOnlyThroughASelectedRow) {
    // Nothing is selected yet, so although the action asks for the selection (its last value is
    // true) the rating goes to track 1 alone.
    apply({R::SetRating{ids[0], 4, true}});
    EXPECT_EQ(neighbours.calls, (std::vector<std::string>{"rating 1 4"}));
    EXPECT_TRUE(notices.notices.empty()) << "one track: no notice";

    neighbours.calls.clear();
    // Positions 0 to 3 are tracks 1 and 2, the label and track 3. The rating therefore names
    // tracks 1,2,3 and the notice counts 3, not 4. Row 4 is outside the selection, so its
    // intensity goes to track 4 alone and adds no notice.
    p.tabs[t].selected = sel({0, 1, 2, 3});
    apply({R::SetRating{ids[1], std::nullopt, true}, R::SetIntensity{ids[4], 3, true}});
    EXPECT_EQ(neighbours.calls, (std::vector<std::string>{"rating 1,2,3 none", "intensity 4 3"}))
        << "labels are no targets; an unselected row is rated alone";
    EXPECT_EQ(notice_texts(), (std::vector<std::string>{"Rating set on 3 tracks"}));
}

TEST_F(RowActions, RemovingAnUnselectedRowTakesItAloneAndASelectedOneTheSelection) {
    p.tabs[t].selected = sel({0, 1});
    apply({R::RemoveRows{ids[3]}});
    EXPECT_EQ(p.tabs[t].playlist.entries.size(), 4u);
    EXPECT_EQ(notice_texts().back(), "Removed 1 row · Ctrl+Z to undo");
    // Selected afresh so that the second removal starts from a known selection. Five rows less one
    // leave four; less the two selected ones, two: the label and track 4.
    p.tabs[t].selected = sel({0, 1});
    apply({R::RemoveRows{ids[1]}});
    EXPECT_EQ(p.tabs[t].playlist.entries.size(), 2u);

    // Later actions see the earlier ones: a click, then a removal of the new selection;
    // an action on a row that went does nothing.
    apply({R::Click{ids[4]}, R::RemoveRows{ids[4]}, R::Activate{ids[4]},
           R::SetRating{ids[4], 5, false}});
    EXPECT_EQ(p.tabs[t].playlist.entries.size(), 1u);
    // Shows that Activate found no row to play; the empty call list below shows the same for
    // SetRating.
    EXPECT_FALSE(p.current);
    EXPECT_TRUE(neighbours.calls.empty());
}

TEST_F(RowActions, ActivatePlaysOrLoadsADeckInDjMode) {
    apply({R::Activate{ids[1]}});
    EXPECT_EQ(p.current->row_id, ids[1]);
    EXPECT_EQ(engine.take().front(), "Play 1 0.000 /m/t2.mp3 #2");
    neighbours.dj = true;
    neighbours.calls.clear();
    // Two activations but one recorded call: ids[2] is the label row and has no track to load. The
    // engine gets no command, since the deck takes the place of normal playback.
    apply({R::Activate{ids[3]}, R::Activate{ids[2]}});
    EXPECT_EQ(neighbours.calls, (std::vector<std::string>{"deck 2 3"}));
    EXPECT_TRUE(engine.take().empty());
}

TEST_F(RowActions, MovingRowsOfThePlayingTabKeepsTheTrackAndRequeuesTheNext) {
    p.play_row(t, ids[0], true, 0.0);
    p.queue_next_track();
    // Discards the commands of starting and queueing, so that the check below sees just what the
    // move sent.
    engine.take();
    p.tabs[t].selected = sel({3, 4});
    // Grabbing ids[4], a selected row, moves both selected rows to position 1 in their own order.
    // Track 3 now follows the playing track 1 in place of track 2, which is why a new Next is
    // sent.
    apply({R::MoveRows{ids[4], 1}});
    std::vector<EntryData> order;
    for (const auto& e : p.tabs[t].playlist.entries) order.push_back(e.data);
    EXPECT_EQ(order,
              (std::vector<EntryData>{EntryData::track(1), EntryData::track(3), EntryData::track(4),
                                      EntryData::track(2), EntryData::label("side B")}));
    EXPECT_EQ(p.current->row_id, ids[0]);
    EXPECT_EQ(engine.take(), (std::vector<std::string>{"Next /m/t3.mp3 #3", "Gain -5.00 #3"}));
    p.undo();
    EXPECT_EQ(p.tabs[t].playlist.entries[1].row_id, ids[1]);
}

TEST_F(RowActions, KeepingTheFileTagsMarksTheTrack) {
    // Works out the view order first; the check at the end, that the edit dropped the tab's view,
    // would show nothing otherwise.
    kestruneplayer::tabs::view_order(p.tabs[t], tracks);
    apply({R::KeepFileTags{ids[0]}});
    EXPECT_EQ(tracks.get(1)->tag_state, ks_library::TagState::file_kept());
    EXPECT_FALSE(p.tabs[t].view);
}

TEST_F(RowActions, AnUnreadableFileIsReadAgainOnRequestAndOnlyThen) {
    tracks.set_unreadable(2, "Reading this file stopped the program; it is left out");
    apply({R::ReadAgain{ids[1]}, R::ReadAgain{ids[0]}});
    EXPECT_EQ(neighbours.calls, (std::vector<std::string>{"read_again 2"}));
    EXPECT_EQ(tracks.get(2)->meta_state, 0) << "reading its tags";
    EXPECT_EQ(tracks.get(1)->meta_state, 1) << "a readable track is not read again";
    neighbours.calls.clear();
    // The first request put the track back to state 0, so it no longer counts as unreadable and a
    // second request has nothing to act on.
    apply({R::ReadAgain{ids[1]}});
    EXPECT_TRUE(neighbours.calls.empty()) << "asked once is enough";
}

TEST_F(RowActions, AnEditedFieldIsStoredTakenInAndWritten) {
    kestruneplayer::tabs::view_order(p.tabs[t], tracks);
    // The spaces around the text are trimmed before it is stored, so map, library and tag job all
    // hold "New Artist".
    apply_field_edit(p, t, ids[0], TagField::Artist, "  New Artist ");
    EXPECT_EQ(tracks.get(1)->meta.artist, "New Artist");
    ASSERT_EQ(neighbours.tag_jobs.size(), 1u);
    EXPECT_EQ(neighbours.tag_jobs[0], (kestruneplayer::playback::TagFieldJob{
                                          "/m/t1.mp3", "New Artist", 1, TagField::Artist}));
    EXPECT_EQ(library.tracks_by_ids(std::vector<std::int64_t>{1}).value()[0].meta.artist,
              "New Artist");
    EXPECT_FALSE(p.tabs[t].view);

    // The same text with spaces around changes nothing; a year that is no number is refused.
    apply_field_edit(p, t, ids[0], TagField::Artist, " New Artist  ");
    apply_field_edit(p, t, ids[0], TagField::Year, "abc");
    // Still the one job from the first edit: neither the unchanged artist nor the refused year
    // queued another.
    EXPECT_EQ(neighbours.tag_jobs.size(), 1u);
    EXPECT_EQ(notice_texts(), (std::vector<std::string>{"error: “abc” isn't a number"}));
    EXPECT_FALSE(tracks.get(1)->meta.year);
}

TEST_F(RowActions, AFieldTheLibraryRefusesReachesNeitherTheTrackMapNorTheFile) {
    // The trigger aborts each update of tracks, so the library step fails. Because that step comes
    // first, the title in the map stays "Song 2" and no tag job is queued.
    ASSERT_TRUE(
        library.execute("CREATE TRIGGER no_tags BEFORE UPDATE ON tracks "
                        "BEGIN SELECT RAISE(ABORT, 'the disk is full'); END"));
    apply_field_edit(p, t, ids[1], TagField::Title, "Other");
    EXPECT_EQ(tracks.get(2)->meta.title, "Song 2");
    EXPECT_TRUE(neighbours.tag_jobs.empty());
    EXPECT_EQ(notice_texts(),
              (std::vector<std::string>{
                  "error: Could not save the tags: database error: the disk is full"}));
    // A label row or a track that is not loaded: nothing.
    apply_field_edit(p, t, ids[2], TagField::Title, "x");
    // Still the one notice from the refused edit: the label row is passed over silently.
    EXPECT_EQ(notices.notices.size(), 1u);
}

}  // namespace
