// The play order of a tab (sort, seeded shuffle, repeat, rows that are
// skipped), loading rows into the player, handing the engine the next track
// with its gain, the normalisation gain, and the playing cycle driven by the
// engine's events.

#include <gtest/gtest.h>

#include "playlists_fixture.hpp"

namespace {

using namespace ks_test::playlists;
using kestruneplayer::playback::PlaySwitch;
using kestruneplayer::playback::shuffle_key;
using kestruneplayer::playback::shuffle_seed;
using ks_engine::engine::EngineEvent;

using PlayOrder = PlaylistFixture;

// The rows' track ids in the tab's play order.
std::vector<std::int64_t> order_tracks(const Playlists& p, std::size_t tab) {
    std::vector<std::int64_t> out;
    // play_order() yields positions into playlist.entries, not row ids, so the result indexes the
    // vector directly. Label rows hold no LibraryTrack and drop out here, which can make the list
    // shorter than the order itself.
    for (const auto pos : p.play_order(p.tabs[tab]))
        if (const auto* t =
                std::get_if<EntryData::LibraryTrack>(&p.tabs[tab].playlist.entries[pos].data.value))
            out.push_back(t->track_id);
    return out;
}

TEST(Shuffle, KeysAreSplitMix64OfTheRowIdAndSeed) {
    // SplitMix64's first two outputs from state 0.
    EXPECT_EQ(shuffle_key(1, 0), 0xe220a8397b1dcdafULL);
    // The row id acts as the step number of the generator: row 2 gets the second output whether or
    // not row 1 is asked for. A key therefore depends on the row id and the seed alone.
    EXPECT_EQ(shuffle_key(2, 0), 0x6e789e6aa1b965f4ULL);
    EXPECT_EQ(shuffle_key(3, 42), 0x5fd30d2fcbef75e3ULL);
    EXPECT_EQ(shuffle_seed(1'700'000'000'123'456'789), 1'700'000'000'123'456'789ULL);
    // A negative wall clock gives 1 instead of wrapping to a huge unsigned number.
    EXPECT_EQ(shuffle_seed(-5), 1u) << "a clock before 1970";
}

TEST_F(PlayOrder, ShuffleWithAFixedSeedOverridesTheSort) {
    // The strings run from "b" for id 1 to "f" for id 5, so descending order is 5 down to 1 and
    // differs from the shuffled order below.
    for (std::int64_t id = 1; id <= 5; ++id)
        add_track(id, std::string(1, static_cast<char>('a' + id)));
    const auto t = make_tab("A", tracks_of({1, 2, 3, 4, 5}));  // row ids 1-5
    p.tabs[t].sort_direction = kestruneplayer::tabs::SortDirection::Descending;
    EXPECT_EQ(order_tracks(p, t), (std::vector<std::int64_t>{5, 4, 3, 2, 1}));
    // Modes are stored under the playlist id written as a decimal string. The fields are
    // stop-after, repeat, random and seed, and with random on the smallest key plays first.
    settings.playback.modes[std::to_string(p.tabs[t].playlist.id)] = {false, false, true, 42};
    // Keys for seed 42: row 5 0x3a37..., 4 0x581c..., 3 0x5fd3..., 1 0xbdd7..., 2 0xd963...
    EXPECT_EQ(order_tracks(p, t), (std::vector<std::int64_t>{5, 4, 3, 1, 2}));

    // Rows keep their places relative to each other when others go.
    p.tabs[t].playlist.entries.erase(p.tabs[t].playlist.entries.begin() + 2);
    // Index 2 held row 3. The other four keep their keys because a key comes from the row id and
    // not from the position, so the order just closes the gap.
    EXPECT_EQ(order_tracks(p, t), (std::vector<std::int64_t>{5, 4, 1, 2}));
}

TEST_F(PlayOrder, SwitchingRandomDrawsASeedAndOffKeepsIt) {
    const auto t = make_tab("A", tracks_of({1, 2}));
    const auto id = p.tabs[t].playlist.id;
    const auto key = std::to_string(id);
    // A playlist without stored modes takes its stop-after flag from this general setting, while
    // repeat and random start off and the seed is 0.
    settings.playback.stop_after_each = true;
    EXPECT_EQ(p.play_modes(id), (ks_core::settings::PlayModes{true, false, false, 0}))
        << "defaults";

    clock.wall = 111;
    p.toggle_play_mode(id, PlaySwitch::Random);
    // The first toggle stores a whole record, so the inherited stop-after flag is written along
    // with the new seed, which is the wall clock's 111.
    EXPECT_EQ(settings.playback.modes.at(key),
              (ks_core::settings::PlayModes{true, false, true, 111}));
    EXPECT_TRUE(settings_changed);
    settings_changed = false;
    p.toggle_play_mode(id, PlaySwitch::Random);
    EXPECT_EQ(settings.playback.modes.at(key).seed, 111u) << "off keeps the seed";
    clock.wall = 222;
    p.toggle_play_mode(id, PlaySwitch::Random);
    EXPECT_EQ(settings.playback.modes.at(key).seed, 222u) << "on again draws a new one";
    EXPECT_TRUE(engine.take().empty()) << "nothing plays from this playlist";
}

TEST_F(PlayOrder, ChangingTheModesOfThePlayingPlaylistTellsTheEngineAtOnce) {
    for (std::int64_t id : {1, 2}) add_track(id);
    const auto t = make_tab("A", tracks_of({1, 2}));
    // The last row plays without repeat, so nothing follows it yet. That makes the effect of
    // switching repeat on visible as a new next track.
    p.play_row(t, row_ids(t)[1], true, 0.0);
    // take() hands over the recorded commands and empties the log, so each later check sees just
    // what came after it.
    engine.take();
    p.toggle_play_mode(p.tabs[t].playlist.id, PlaySwitch::Repeat);
    EXPECT_EQ(engine.take(),
              (std::vector<std::string>{"StopAtEnd 0", "Next /m/t1.mp3 #1", "Gain -5.00 #1"}));
    // Track 1 was already queued by the previous toggle, yet a mode change sends it again with its
    // gain. A plain queue_next_track() skips an unchanged next track.
    p.toggle_play_mode(p.tabs[t].playlist.id, PlaySwitch::StopAfter);
    EXPECT_EQ(engine.take(),
              (std::vector<std::string>{"StopAtEnd 1", "Next /m/t1.mp3 #1", "Gain -5.00 #1"}));
}

TEST_F(PlayOrder, NextAndPreviousSkipLabelsAndUnplayableTracksAndStopAtTheEnds) {
    for (std::int64_t id = 1; id <= 5; ++id) add_track(id);
    auto broken = track(3);
    broken.meta_state = 2;
    set_track(broken);
    auto missing = track(4);
    missing.meta_state = 3;
    set_track(missing);
    // Track 9 is not loaded: it counts as playable.
    const auto t =
        make_tab("A", {EntryData::track(1), EntryData::label("side B"), EntryData::track(3),
                       EntryData::track(4), EntryData::track(9), EntryData::track(5)});
    const auto ids = row_ids(t);
    const auto pl = p.tabs[t].playlist.id;
    // The track id is left at 0 because the search for neighbours finds the current row by
    // playlist id and row id.
    auto at = [&](std::size_t i) { p.current = RowRef{pl, ids[i], 0}; };

    at(0);
    // From index 0 the walk passes the label, track 3 (state 2) and track 4 (state 3), and lands
    // on index 4.
    EXPECT_EQ(p.next_entry(), (RowRef{pl, ids[4], 9}));
    EXPECT_FALSE(p.previous_entry()) << "no previous row, and no wrap-around";
    at(4);
    EXPECT_EQ(p.previous_entry(), (RowRef{pl, ids[0], 1}));
    at(5);
    EXPECT_FALSE(p.next_entry()) << "the last row without repeat";
    p.toggle_play_mode(pl, PlaySwitch::Repeat);
    EXPECT_EQ(p.next_entry(), (RowRef{pl, ids[0], 1})) << "repeat wraps to the first playable row";

    // A search that hides rows does not change what plays next.
    at(0);
    // The play order comes from the playlist's rows and not from what the search leaves visible,
    // so track 9 still follows although the text is "t5".
    p.tabs[t].search = "t5";
    EXPECT_EQ(p.next_entry(), (RowRef{pl, ids[4], 9}));

    // The current row removed from the tab: the first playable row with
    // repeat on, nothing without it.
    p.current = RowRef{pl, 999, 1};
    EXPECT_EQ(p.next_entry(), (RowRef{pl, ids[0], 1}));
    p.toggle_play_mode(pl, PlaySwitch::Repeat);
    EXPECT_FALSE(p.next_entry());
    // A playlist that no tab holds.
    p.current = RowRef{pl + 100, ids[0], 1};
    EXPECT_FALSE(p.next_entry());
}

TEST_F(PlayOrder, AOneRowPlaylistWithRepeatPlaysItsRowAgain) {
    add_track(1);
    const auto t = make_tab("A", tracks_of({1}));
    p.toggle_play_mode(p.tabs[t].playlist.id, PlaySwitch::Repeat);
    p.play_row(t, row_ids(t)[0], true, 0.0);
    // The wrap-around search includes the current row itself, otherwise a single row could never
    // repeat.
    EXPECT_EQ(p.next_entry(), p.current);
}

TEST_F(PlayOrder, PlayingARowSendsPlayGainAndStopRule) {
    for (std::int64_t id : {1, 2}) add_track(id);
    const auto t = make_tab("A", {EntryData::track(1), EntryData::label("x"), EntryData::track(2),
                                  EntryData::track(77)});
    const auto ids = row_ids(t);
    neighbours.radio = true;
    // The flag and the start position go straight into the command: true and 1.5 become "Play 1
    // 1.500". The gain and the stop rule follow the Play command.
    p.play_row(t, ids[0], true, 1.5);
    EXPECT_EQ(engine.take(), (std::vector<std::string>{"Play 1 1.500 /m/t1.mp3 #1", "Gain -5.00 #1",
                                                       "StopAtEnd 0"}));
    EXPECT_EQ(neighbours.calls, (std::vector<std::string>{"stop_radio", "forget_cue"}));
    EXPECT_EQ(p.current, (RowRef{p.tabs[t].playlist.id, ids[0], 1}));
    EXPECT_TRUE(p.last_autoplay);

    // The same track again keeps the cue point; a label row or a track that
    // is not loaded plays nothing.
    neighbours.calls.clear();
    // A made-up queued row makes it visible that starting a row drops whatever was queued before.
    p.queued = RowRef{1, 1, 1};
    p.play_row(t, ids[0], false, 0.0);
    EXPECT_TRUE(neighbours.calls.empty());
    EXPECT_FALSE(p.queued);
    engine.take();
    p.play_row(t, ids[1], true, 0.0);
    // next_entry() counts a track that is not loaded as playable, but play_row() sends nothing for
    // it and leaves the current row as it was.
    p.play_row(t, ids[3], true, 0.0);
    EXPECT_TRUE(engine.take().empty());
    EXPECT_EQ(p.current->row_id, ids[0]);
}

TEST_F(PlayOrder, PlaySelectedStartsAtTheCursorOrTheFirstPlayableRow) {
    for (std::int64_t id : {1, 2, 3}) add_track(id);
    auto broken = track(2);
    broken.meta_state = 2;
    set_track(broken);
    const auto t = make_tab("A", {EntryData::label("x"), EntryData::track(1), EntryData::track(2),
                                  EntryData::track(3)});
    const auto ids = row_ids(t);
    p.play_selected();
    EXPECT_EQ(p.current->row_id, ids[1]) << "no cursor and no selection: from the first row";
    // The cursor holds a row id, not an index. It points at track 2, whose state 2 makes the
    // search go on to track 3.
    p.tabs[t].cursor = ids[2];
    p.play_selected();
    EXPECT_EQ(p.current->row_id, ids[3])
        << "an unplayable start row goes on to the next playable one";
}

TEST_F(PlayOrder, NormalisationGain) {
    settings.playback.target_lufs = -14.0f;
    auto analysed = [&](std::int64_t id, std::optional<float> loudness, std::optional<float> peak) {
        auto t = track(id);
        t.analysis = ks_library::TrackAnalysis{};
        t.analysis->loudness = loudness;
        t.analysis->true_peak = peak;
        set_track(t);
    };
    analysed(1, -8.0f, -0.5f);
    analysed(2, -20.0f, -3.0f);
    auto rg = track(3);
    rg.meta.replaygain_db = -5.0f;
    set_track(rg);
    add_track(4);
    analysed(5, -40.0f, std::nullopt);
    analysed(6, 20.0f, std::nullopt);
    analysed(7, -14.0f, std::numeric_limits<float>::quiet_NaN());
    struct Case {
        std::int64_t id;
        float db;
    };
    // The target is -14. Track 1 needs -14 + 8 = -6. Track 2 would need +6, but its peak of -3
    // limits it to +2, which puts the peak at -1. Track 3 has no analysis, so its tag of -5 is
    // used, raised by 4 at this target. Track 4 has neither and gets the fixed -5. Track 5 would
    // need +26 and stops at 12; track 6 would need -34 and stops at -24. Track 7's NaN peak is
    // ignored, and 99 is not loaded.
    for (const auto& c : {Case{1, -6.0f}, Case{2, 2.0f}, Case{3, -1.0f}, Case{4, -5.0f},
                          Case{5, 12.0f}, Case{6, -24.0f}, Case{7, 0.0f}, Case{99, 0.0f}})
        EXPECT_FLOAT_EQ(p.normalization_gain(c.id), c.db) << c.id;
    settings.playback.normalize = false;
    EXPECT_FLOAT_EQ(p.normalization_gain(1), 0.0f);
}

TEST_F(PlayOrder, TheEngineEventsDriveThePlayingCycle) {
    for (std::int64_t id : {1, 2, 3}) add_track(id);
    const auto t = make_tab("A", tracks_of({1, 2, 3}));
    const auto ids = row_ids(t);
    const auto pl = p.tabs[t].playlist.id;
    p.play_row(t, ids[0], true, 0.0);
    engine.take();

    // Started is what queues the following row: play_row() alone sent no Next command.
    p.handle_engine_event(EngineEvent::Started{1});
    EXPECT_EQ(engine.take(), (std::vector<std::string>{"Next /m/t2.mp3 #2", "Gain -5.00 #2"}));
    EXPECT_EQ(p.queued, (RowRef{pl, ids[1], 2}));
    p.queue_next_track();
    EXPECT_TRUE(engine.take().empty()) << "the same next track is not sent twice";

    // The engine has moved on to the queued track by itself, so the current row changes without a
    // Play command and the row after it is queued.
    p.handle_engine_event(EngineEvent::Advanced{2});
    EXPECT_EQ(p.current, (RowRef{pl, ids[1], 2}));
    EXPECT_EQ(engine.take(), (std::vector<std::string>{"Next /m/t3.mp3 #3", "Gain -5.00 #3"}));

    // The queued track 3 cannot be played: marked and said; nothing after it is playable.
    p.handle_engine_event(EngineEvent::CannotPlay{3, "the file could not be opened", true});
    EXPECT_EQ(tracks.get(3)->meta_state, 3) << "its file is not there";
    EXPECT_EQ(notice_texts().back(), "error: Can't play “t3”: the file is missing");
    EXPECT_TRUE(engine.take().empty());
    EXPECT_FALSE(p.queued);
    EXPECT_EQ(p.current, (RowRef{pl, ids[1], 2}));

    // Stop after each track: at the end the next row waits, paused at 0 s.
    tracks.insert(track(3));
    p.toggle_play_mode(pl, PlaySwitch::StopAfter);
    engine.take();
    p.handle_engine_event(EngineEvent::Ended{2});
    EXPECT_EQ(engine.take(), (std::vector<std::string>{"Play 0 0.000 /m/t3.mp3 #3", "Gain -5.00 #3",
                                                       "StopAtEnd 1"}));
    EXPECT_EQ(p.current, (RowRef{pl, ids[2], 3}));

    // Without stop-after the end of the list is the end.
    p.toggle_play_mode(pl, PlaySwitch::StopAfter);
    engine.take();
    p.handle_engine_event(EngineEvent::Ended{3});
    EXPECT_TRUE(engine.take().empty());

    // A playing track that fails moves on with the last autoplay flag.
    p.play_row(t, ids[0], true, 0.0);
    engine.take();
    p.handle_engine_event(EngineEvent::CannotPlay{1, "no playable audio in this file"});
    EXPECT_EQ(engine.take(), (std::vector<std::string>{"Play 1 0.000 /m/t2.mp3 #2", "Gain -5.00 #2",
                                                       "StopAtEnd 0"}));
}

TEST_F(PlayOrder, ATrackThatPlaysIsReadableAgain) {
    auto t2 = track(2);
    t2.meta_state = 2;
    set_track(t2);
    // The database needs its own row in state 2, since the event must change both the loaded track
    // and the stored one.
    ASSERT_TRUE(
        library.execute("INSERT INTO tracks (id, path, meta_state) VALUES (2, '/m/t2.mp3', 2)"));
    const auto t = make_tab("A", tracks_of({2}));
    // Building the view first gives the tab a cached one, so the check further down proves that it
    // was dropped.
    kestruneplayer::tabs::view_order(p.tabs[t], tracks);
    const auto revision = tracks.revision();
    p.handle_engine_event(EngineEvent::Started{2});
    EXPECT_EQ(tracks.get(2)->meta_state, 1);
    EXPECT_GT(tracks.revision(), revision);
    EXPECT_FALSE(p.tabs[t].view) << "views are built again";
    EXPECT_EQ(library.tracks_by_meta_state(1, 10).value().size(), 1u);
}

TEST_F(PlayOrder, NormalisationFollowsItsSwitchOnTheCurrentQueuedAndDeckTracks) {
    for (std::int64_t id : {1, 2}) add_track(id);
    const auto t = make_tab("A", tracks_of({1, 2}));
    p.play_row(t, row_ids(t)[0], true, 0.0);
    // Started queues track 2, so the engine now holds a current and a next track, each with its
    // own gain.
    p.handle_engine_event(EngineEvent::Started{1});
    engine.take();
    settings.playback.normalize = false;
    p.apply_normalization();
    // New gains go out without Play or Next, so playback is not restarted. With the switch off
    // both are 0.
    EXPECT_EQ(engine.take(), (std::vector<std::string>{"Gain 0.00 #1", "Gain 0.00 #2"}));
}

}  // namespace
