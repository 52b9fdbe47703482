// Every player and playlist action (tags 0-31) against a recording engine
// and recording neighbours: one row each, each on a fresh playlist that
// plays the second of three tracks, 10 s in.

#include <gtest/gtest.h>

#include <functional>

#include "app/playback/actions.hpp"
#include "playlists_fixture.hpp"

namespace {

using namespace ks_test::playlists;
using kestruneplayer::playback::do_action;
using kestruneplayer::playback::jump_seconds_without_grid;
using kestruneplayer::playback::MasterControls;
using A = kestruneplayer::playback::PlayerAction;

// Leaves the model in the state the rows share: three tracks in one tab, the middle one playing.
// Both recordings are emptied last, so a test sees only what its own action sends. The rows of the
// table change this state in their before step, and each gets a new World, so nothing carries
// over.
struct World : PlaylistWorld {
    // Passed to do_action by reference; filter, volume, search focus and the full-screen request
    // are read back from here, not from the playlist model.
    MasterControls master;
    // The table addresses this tab as tabs[0], so it has to remain the first and only tab made
    // here.
    std::size_t tab = 0;
    // Row ids in list order, which are not track ids: ids[1] is the row that holds track 2. Cursor
    // and selection take row ids, while the rating and cue calls name tracks.
    std::vector<std::uint64_t> ids;

    World() {
        for (std::int64_t id : {1, 2, 3}) add_track(id);
        tab = make_tab("Mix", tracks_of({1, 2, 3}));
        ids = row_ids(tab);
        // Has to come before the player fields are written, because it fills p.current, which is
        // dereferenced two lines down.
        p.play_row(tab, ids[1], true, 0.0);
        // The engine only records, so the player's position, loaded track and playing flag are set
        // by hand as if the engine had reported them.
        p.player.position = 10.0;
        p.player.engine_track = p.current->track_id;
        p.player.playing = true;
        // play_row has already recorded its own Play and neighbour calls; left in place they would
        // stand in front of every expected list.
        engine.take();
        neighbours.calls.clear();
    }
};

// The initialisers are positional, so an empty pair of braces means "no preparation" in the third
// place, "nothing may be sent" in the fourth and fifth, and "no further check" in the last.
struct Row {
    const char* name;
    A action;
    // Runs on the fresh World before the action; may be empty.
    std::function<void(World&)> before;
    // Compared whole and in order, so an extra or missing engine command fails the row as much as
    // a wrong one.
    std::vector<std::string> commands;
    // Kept apart from the engine commands, so a row does not pin down the order between a command
    // and a call.
    std::vector<std::string> calls;
    // Runs after the engine's recording has been taken, so it can look at state but no longer at
    // commands; may be empty.
    std::function<void(World&)> check;
};

TEST(PlayerActions, EachTagDoesItsOneThing) {
    const std::vector<Row> rows = {
        {"0 PlayPause toggles the loaded track", A::PlayPause{}, {}, {"Toggle"}, {}, {}},
        {"0 PlayPause with nothing loaded plays the cursor row",
         A::PlayPause{},
         [](World& w) {
             // With no current track there is nothing to toggle, and the action falls back to the
             // cursor, put on the third row so that it differs from the one that was playing.
             w.p.current.reset();
             w.p.tabs[0].cursor = w.ids[2];
         },
         {"Play 1 0.000 /m/t3.mp3 #3", "Gain -5.00 #3", "StopAtEnd 0"},
         {"forget_cue"},
         {}},
        {"0 PlayPause while on the radio stops it and resumes the paused track",
         A::PlayPause{},
         [](World& w) {
             // Radio on and track paused: one press has to do both things, stop the radio and send
             // Toggle to resume the track.
             w.neighbours.radio = true;
             w.p.player.playing = false;
         },
         {"Toggle"},
         {"stop_radio"},
         {}},
        {"1 PlaySelected",
         A::PlaySelected{},
         [](World& w) { w.p.tabs[0].selected = {w.ids[0]}; },
         {"Play 1 0.000 /m/t1.mp3 #1", "Gain -5.00 #1", "StopAtEnd 0"},
         {"forget_cue"},
         {}},
        {"2 NextTrack",
         A::NextTrack{},
         {},
         {"Play 1 0.000 /m/t3.mp3 #3", "Gain -5.00 #3", "StopAtEnd 0"},
         {"forget_cue"},
         {}},
        {"3 PreviousTrack at 3.0 s goes to the previous row",
         A::PreviousTrack{},
         [](World& w) { w.p.player.position = 3.0; },
         {"Play 1 0.000 /m/t1.mp3 #1", "Gain -5.00 #1", "StopAtEnd 0"},
         {"forget_cue"},
         {}},
        {"3 PreviousTrack at 3.01 s restarts the track",
         A::PreviousTrack{},
         [](World& w) { w.p.player.position = 3.01; },
         {"Seek 0.000"},
         {},
         {}},
        {"3 PreviousTrack on the first row restarts it",
         A::PreviousTrack{},
         [](World& w) {
             // Makes the first row the playing one, which records a start again, so both
             // recordings have to be emptied a second time. The position is set to 1 s afterwards:
             // that is under the 3 s limit, so the restart can only come from there being no
             // earlier row.
             w.p.play_row(0, w.ids[0], true, 0.0);
             w.engine.take();
             w.neighbours.calls.clear();
             w.p.player.position = 1.0;
         },
         {"Seek 0.000"},
         {},
         {}},
        {"4 Jump 7 bars without a grid", A::Jump{7}, {}, {"SeekBy 30.000"}, {}, {}},
        {"4 Jump 8 bars without a grid", A::Jump{8}, {}, {"SeekBy 30.000"}, {}, {}},
        {"4 Jump back 1 bar without a grid", A::Jump{-1}, {}, {"SeekBy -5.000"}, {}, {}},
        {"4 Jump 1 bar of 3/4 along a beat grid",
         A::Jump{1},
         [](World& w) {
             auto t = World::track(2);
             // The analysis has to hold a value before its grid can be set through the arrow.
             t.analysis = ks_library::TrackAnalysis{};
             // One bar of 3/4 is three beats of 0.5 s, hence the 1.5 s expected below, where a bar
             // without a grid would count 5 s.
             t.analysis->grid = std::pair{0.25, 0.5};
             t.time_sig = ks_core::TimeSig{3, 4};
             w.set_track(t);
         },
         {"SeekBy 1.500"},
         {},
         {}},
        {"4 Jump 2 bars along the player's tempo map",
         A::Jump{2},
         [](World& w) {
             auto t = World::track(2);
             // An analysis without a grid, so the beats can only come from the neighbour's tempo
             // map.
             t.analysis = ks_library::TrackAnalysis{};
             w.set_track(t);
             std::vector<double> beats;
             // Beats 0 to 23 lie 0.5 s apart (0 to 11.5 s), those from 24 on 0.25 s apart (from 12
             // s). The two bars cross that change: eight beats at the old tempo would be 4 s, but
             // the map gives 3 s.
             for (int i = 0; i < 64; ++i)
                 beats.push_back(i < 24 ? 0.5 * i : 12.0 + 0.25 * (i - 24));
             w.neighbours.tempo_map = ks_core::analysis::TempoMap::create(beats, 0);
         },
         // 10 s is beat 20; beat 28 is 12 + 4 x 0.25 = 13 s.
         {"SeekBy 3.000"},
         {},
         {}},
        {"5 MoveSelection",
         A::MoveSelection{1},
         [](World& w) { w.p.tabs[0].cursor = w.ids[0]; },
         {},
         {},
         [](World& w) {
             // The cursor was on the first row, so a step of 1 must leave the second row as the
             // whole selection.
             EXPECT_EQ(w.p.tabs[0].selected, (std::unordered_set<std::uint64_t>{w.ids[1]}));
         }},
        {"6 SelectFirst",
         A::SelectFirst{},
         {},
         {},
         {},
         [](World& w) { EXPECT_EQ(w.p.tabs[0].cursor, w.ids[0]); }},
        {"7 SelectLast",
         A::SelectLast{},
         {},
         {},
         {},
         [](World& w) { EXPECT_EQ(w.p.tabs[0].cursor, w.ids[2]); }},
        {"8 ToggleFilter keeps a new kind in the settings",
         A::ToggleFilter{},
         [](World& w) {
             // Off before the toggle, so the action turns the filter on, and with a kind and slope
             // that differ from the stored ones.
             w.master.filter.on = false;
             w.master.filter.kind = ks_core::settings::FilterType::Dj;
             w.master.filter.steep = false;
         },
         {"Filter on=true kind=4 steep=false"},
         {},
         [](World& w) {
             EXPECT_EQ(w.settings.playback.filter_type, ks_core::settings::FilterType::Dj);
             // steep=false is stored as the 12 dB slope; steep=true corresponds to Db24.
             EXPECT_EQ(w.settings.playback.filter_slope, ks_core::settings::FilterSlope::Db12);
             EXPECT_TRUE(w.settings_changed);
         }},
        {"8 ToggleFilter of the kind already kept changes no setting",
         A::ToggleFilter{},
         [](World& w) {
             // Kind and slope match what is stored. The filter still switches off, but on/off
             // alone must not mark the settings as changed.
             w.master.filter.kind = w.settings.playback.filter_type;
             w.master.filter.steep = true;
         },
         {"Filter on=false kind=1 steep=true"},
         {},
         [](World& w) { EXPECT_FALSE(w.settings_changed); }},
        {"9 VolumeStep +1 at -0.5 dB gives 0 dB",
         A::VolumeStep{1.0f},
         [](World& w) { w.master.volume_db = -0.5f; },
         {"MasterVolume 0.0"},
         {},
         [](World& w) {
             // -0.5 + 1 would be +0.5 dB; the step is cut at 0. The next row has the lower end,
             // where -61 is held at -60.
             EXPECT_EQ(w.settings.playback.volume_db, 0.0f);
             EXPECT_TRUE(w.settings_changed);
         }},
        {"9 VolumeStep -1 at -60 dB stays",
         A::VolumeStep{-1.0f},
         [](World& w) { w.master.volume_db = -60.0f; },
         {"MasterVolume -60.0"},
         {},
         [](World& w) { EXPECT_EQ(w.master.volume_db, -60.0f); }},
        {"10 FocusSearch",
         A::FocusSearch{},
         {},
         {},
         {},
         [](World& w) { EXPECT_TRUE(w.master.focus_search); }},
        {"11 NewTab is named by the count of tabs",
         A::NewTab{},
         [](World& w) { w.p.tabs[0].playlist.name = "Playlist 2"; },
         {},
         {},
         [](World& w) {
             // An assertion that ends the test, since the lines below index the second tab.
             ASSERT_EQ(w.p.tabs.size(), 2u);
             // One tab existed, so the new one is number 2, even though the name is already taken:
             // names may repeat.
             EXPECT_EQ(w.p.tabs[1].playlist.name, "Playlist 2");
             EXPECT_EQ(w.p.active_tab, 1u);
         }},
        {"12 CloseTab",
         A::CloseTab{},
         {},
         {},
         {},
         [](World& w) { EXPECT_EQ(w.p.tabs[0].playlist.name, "Playlist 1"); }},
        {"13 RenameTab opens the name editor",
         A::RenameTab{},
         {},
         {},
         {},
         [](World& w) { EXPECT_EQ(w.p.tabs[0].rename, "Mix"); }},
        {"14 RemoveRows (of the playing tab: the next track is handed over again)",
         A::RemoveRows{},
         [](World& w) { w.p.tabs[0].selected = {w.ids[0]}; },
         {"Next /m/t3.mp3 #3", "Gain -5.00 #3"},
         {},
         [](World& w) { EXPECT_EQ(w.p.tabs[0].playlist.entries.size(), 2u); }},
        {"15 Undo with nothing to undo",
         A::Undo{},
         {},
         {},
         {},
         [](World& w) {
             // Also shows that setting up tracks, tab and playback leaves no undo step behind.
             EXPECT_EQ(w.notice_texts(), (std::vector<std::string>{"Nothing to undo"}));
         }},
        {"16 OpenSettings", A::OpenSettings{}, {}, {}, {"settings"}, {}},
        {"17 ShowHelp", A::ShowHelp{}, {}, {}, {"help"}, {}},
        {"18 BeatLoop", A::BeatLoop{0.5}, {}, {}, {"beat_loop 0.5"}, {}},
        {"19 TimeLoop", A::TimeLoop{250.0}, {}, {}, {"time_loop 250"}, {}},
        {"20 ToggleLoop", A::ToggleLoop{}, {}, {}, {"toggle_loop"}, {}},
        {"21 HalveLoop", A::HalveLoop{}, {}, {}, {"resize_loop 0.5"}, {}},
        {"22 DoubleLoop", A::DoubleLoop{}, {}, {}, {"resize_loop 2"}, {}},
        {"23 MoveLoop by its length",
         A::MoveLoop{1},
         [](World& w) {
             // A loop of 2 s moved by one length: the engine gets the distance, 2 s, and the
             // neighbour the new ends, 6 and 8.
             w.p.player.running_loop = kestruneplayer::LoopSpan{4.0, 6.0};
         },
         {"MoveLoop 2.000"},
         {"remember_loop 6 8"},
         {}},
        {"23 MoveLoop before the start does nothing",
         A::MoveLoop{-3},
         [](World& w) {
             // Three lengths back is -6 s, which would start the loop at -2 s. The move is dropped
             // whole, not shortened to begin at 0.
             w.p.player.running_loop = kestruneplayer::LoopSpan{4.0, 6.0};
         },
         {},
         {},
         {}},
        {"23 MoveLoop without a loop does nothing", A::MoveLoop{1}, {}, {}, {}, {}},
        {"24 LoopIn", A::LoopIn{}, {}, {}, {"loop_in"}, {}},
        {"25 LoopOut", A::LoopOut{}, {}, {}, {"loop_out"}, {}},
        {"26 ToggleSnap",
         A::ToggleSnap{},
         {},
         {},
         {},
         [](World& w) {
             EXPECT_FALSE(w.settings.ui.snap);
             EXPECT_TRUE(w.settings_changed);
         }},
        {"27 ExportLoop", A::ExportLoop{}, {}, {}, {"export_loop"}, {}},
        {"28 TapTempo", A::TapTempo{}, {}, {}, {"tap"}, {}},
        {"29 Rate 0 clears the selected tracks",
         A::Rate{0},
         [](World& w) {
             // The selection is an unordered set, yet the call must list the tracks as 1,3. The
             // playing track 2 is left alone because a selection takes precedence.
             w.p.tabs[0].selected = {w.ids[0], w.ids[2]};
         },
         {},
         {"rating 1,3 none"},
         {}},
        {"29 Rate with nothing selected rates the playing track, at most 5",
         A::Rate{7},
         {},
         {},
         {"rating 2 5"},
         {}},
        {"30 CueSelected",
         A::CueSelected{},
         [](World& w) { w.p.tabs[0].selected = {w.ids[2]}; },
         {},
         {"cue 3"},
         [](World& w) { EXPECT_EQ(w.p.cued_track, 3); }},
        {"30 CueSelected again stops the preview",
         A::CueSelected{},
         [](World& w) {
             w.p.tabs[0].selected = {w.ids[2]};
             // The same track is already cued and its preview is running, so a second press means
             // stop and the cued track is cleared.
             w.p.cued_track = 3;
             w.p.player.preview_playing = true;
         },
         {"PreviewStop"},
         {},
         [](World& w) { EXPECT_FALSE(w.p.cued_track); }},
        {"31 ToggleFullScreen",
         A::ToggleFullScreen{},
         {},
         {},
         {},
         [](World& w) { EXPECT_TRUE(w.master.toggle_full_screen); }},
    };
    // One flag for each tag. Indexing is unchecked, so the size has to stay above the highest tag
    // in the table.
    std::vector<bool> seen(32, false);
    for (const auto& row : rows) {
        // Adds the row's name to a failure, since all rows share the same expectation lines.
        SCOPED_TRACE(row.name);
        World w;
        if (row.before) row.before(w);
        seen[row.action.tag()] = true;
        do_action(w.p, w.master, row.action);
        EXPECT_EQ(w.engine.take(), row.commands);
        EXPECT_EQ(w.neighbours.calls, row.calls);
        if (row.check) row.check(w);
    }
    // Fails when a tag has lost its row, which the loop above could not notice.
    for (std::size_t tag = 0; tag < seen.size(); ++tag)
        EXPECT_TRUE(seen[tag]) << "no row for tag " << tag;
}

// Pins the shape of the fallback: 5 s a bar up to six bars, then flat at 30 s, and mirrored for
// backward jumps.
TEST(PlayerActions, AJumpNeverGoesLessFarForMoreBars) {
    double last = 0.0;
    for (std::int32_t bars = 0; bars <= 40; ++bars) {
        const double s = jump_seconds_without_grid(bars);
        // Equal is allowed because of the flat part: bars 6 and 7 both give 30 s.
        EXPECT_GE(s, last) << bars;
        // Holds for 0 bars too, as 0.0 and -0.0 compare equal.
        EXPECT_EQ(jump_seconds_without_grid(-bars), -s);
        last = s;
    }
    EXPECT_EQ(jump_seconds_without_grid(1), 5.0);
    EXPECT_EQ(jump_seconds_without_grid(6), 30.0);
    EXPECT_EQ(jump_seconds_without_grid(1000), 30.0);
    EXPECT_EQ(jump_seconds_without_grid(0), 0.0);
}

TEST(PlayerActions, ToggleFilterTwiceLeavesItAsItWas) {
    World w;
    // Kind and slope are taken from the settings first; otherwise the first toggle would store a
    // difference and mark the settings as changed.
    w.master.filter.kind = w.settings.playback.filter_type;
    w.master.filter.steep =
        w.settings.playback.filter_slope == ks_core::settings::FilterSlope::Db24;
    const auto before = w.master.filter.on;
    do_action(w.p, w.master, A::ToggleFilter{});
    do_action(w.p, w.master, A::ToggleFilter{});
    EXPECT_EQ(w.master.filter.on, before);
    EXPECT_FALSE(w.settings_changed);
}

TEST(PlayerActions, MasterEqualizerIsSanitisedStoredAndSent) {
    World w;
    ks_core::settings::EqSettings eq;
    eq.on = true;
    // Far out of range on purpose, so that a value stored unsanitised would show.
    eq.bands[0].gain_db = 400.0f;
    kestruneplayer::playback::set_master_eq(w.p, eq);
    // Done only after the call was given the raw 400 dB, so the comparison holds only if
    // set_master_eq sanitises by itself. The limit itself is not pinned here.
    eq.sanitize();
    EXPECT_EQ(w.settings.eq, eq);
    EXPECT_TRUE(w.settings_changed);
    // The recorded text carries just the on flag; the band values are checked through the settings
    // above.
    EXPECT_EQ(w.engine.take(), (std::vector<std::string>{"Equalizer on=true"}));
}

}  // namespace
