// The engine's reports applied as the application applies them, from a real
// engine on the null output: the playing cycle moves the playing and queued
// rows, a track that cannot be played is marked and told with its reason
// and the play goes on, the opened output gives its name, and the engine's
// own warnings and refused settings become error notices.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>

#include "app/app/engine_events.hpp"
#include "common/fixture_cache.hpp"
#include "common/test_env.hpp"
#include "engine/engine.hpp"
#include "playlists_fixture.hpp"

namespace {

using namespace ks_test::playlists;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using kestruneplayer::app::apply_engine_event;
using ks_engine::EngineHandle;
using ks_engine::engine::Engine;
using ks_engine::engine::EngineEvent;

// Gives each event a short text of its kind and id, or its sample rate for an opened output, so
// that a test can wait for one by exact text and compare a whole sequence at once. Reasons and
// notice texts are not part of it; tests that need them read the full event from `seen`. A kind
// without its own branch here, such as ThreadStopped, comes out as "other".
std::string describe_event(const EngineEvent& e) {
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, EngineEvent::Started>)
                return fmt::format("Started {}", v.id);
            else if constexpr (std::is_same_v<T, EngineEvent::Advanced>)
                return fmt::format("Advanced {}", v.id);
            else if constexpr (std::is_same_v<T, EngineEvent::Ended>)
                return fmt::format("Ended {}", v.id);
            else if constexpr (std::is_same_v<T, EngineEvent::CannotPlay>)
                return fmt::format("CannotPlay {}", v.id);
            else if constexpr (std::is_same_v<T, EngineEvent::StemsCannotPlay>)
                return fmt::format("StemsCannotPlay {}", v.id);
            else if constexpr (std::is_same_v<T, EngineEvent::OutputOpened>)
                return fmt::format("OutputOpened {}", v.sample_rate);
            else if constexpr (std::is_same_v<T, EngineEvent::Notice>)
                return "Notice";
            else if constexpr (std::is_same_v<T, EngineEvent::SettingRefused>)
                return "SettingRefused";
            else
                return "other";
        },
        e.value);
}

// A real engine joined to the playlists through `port`, with fakes for the store, clock,
// neighbours and writer. Nothing the engine reports reaches the playlists or the notices until a
// test calls pump_until.
struct EngineEvents : ::testing::Test {
    ks_test::TempDir dir{"ks-engine-events"};
    ks_library::db::Library library = memory_library();
    ks_library::TrackMap tracks;
    kestruneplayer::playback::TempoRanges tempo_ranges;
    ks_core::settings::Settings settings;
    bool settings_changed = false;
    // The callback does nothing, because pump_until polls for events instead of being woken.
    EngineHandle engine = Engine::start_default(ks_engine::engine::OUTPUT_NULL, [] {});
    kestruneplayer::playback::EngineHandlePort port{engine};
    kestruneplayer::playback::NoticeList notices;
    FakeRowStore store;
    FakeClock clock;
    FakeNeighbours neighbours;
    kestruneplayer::PlayerState player;
    ks_test::FakeWriter writer{library};
    kestruneplayer::writes::TrackWrites track_writes;
    // Members are initialised in the order they are declared, so this one must stay below all
    // those it is built from.
    Playlists p{{library, tracks, tempo_ranges, settings, settings_changed, port, notices, store,
                 clock, neighbours, player, writer, track_writes}};
    std::string output_name;
    // Filled together in pump_until, so one index means the same event in both. Neither is cleared
    // within a test.
    std::vector<std::string> events;
    std::vector<EngineEvent> seen;

    // A track in the library and in the map; ids count from 1.
    void add(std::int64_t id, const fs::path& path, const std::string& title) {
        const std::vector<ks_library::db::FileStamp> stamp{{path.string(), 1, 1}};
        auto ids = library.upsert_tracks(stamp);
        // The library gives out the ids itself, so a test must add its tracks in the order 1, 2,
        // 3. A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_TRUE(ids && ids->size() == 1 && ids->front() == id);
        Track t;
        t.id = id;
        t.path = path;
        // Set in the map's copy only. The tests start from 1 here and look for the change to 2 or
        // 3, or for none.
        t.meta_state = 1;
        t.meta.title = title;
        tracks.insert(t);
    }
    // Reads the state back from the library rather than the map, to show that the change was
    // stored too. A failed read gives 0, which matches neither of the states the tests expect (2
    // and 3).
    std::uint8_t stored_state(std::int64_t id) {
        const std::vector<std::int64_t> ids{id};
        auto stored = library.tracks_by_ids(ids);
        return stored && stored->size() == 1 ? stored->front().meta_state : 0;
    }
    // Applies every engine event as the application's pump does, until
    // `done` holds (or 20 s pass).
    template <typename Done>
    bool pump_until(Done done) {
        const auto limit = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < limit) {
            // The whole batch is recorded and applied before `done` is asked, so events that came
            // right behind the awaited one have taken effect as well when this returns.
            for (const auto& e : engine.drain_events()) {
                events.push_back(describe_event(e));
                seen.push_back(e);
                apply_engine_event({&p, notices, output_name}, e);
            }
            if (done()) return true;
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }
    // Compares the whole text over everything seen so far: "CannotPlay 1" is not found in
    // "StemsCannotPlay 1", and an event from an earlier pump still counts.
    bool saw(const std::string& event) const {
        return std::find(events.begin(), events.end(), event) != events.end();
    }
    std::string all() const { return fmt::format("{}", fmt::join(events, ", ")); }
};

TEST_F(EngineEvents, TheOpenedOutputGivesItsName) {
    ASSERT_TRUE(pump_until([&] { return saw("OutputOpened 48000"); })) << all();
    // The search needs no check for the end: the assertion above has already shown that such an
    // event is in `seen`.
    const auto& opened = std::get<EngineEvent::OutputOpened>(
        std::find_if(seen.begin(), seen.end(), [](const auto& e) {
            return std::holds_alternative<EngineEvent::OutputOpened>(e.value);
        })->value);
    EXPECT_FALSE(opened.description.empty());
    EXPECT_EQ(output_name, opened.description);
    EXPECT_TRUE(notices.notices.empty());
}

TEST_F(EngineEvents, APlayingCycleSkipsAMissingFileWithItsNoticeAndEndsOnTheLastTrack) {
    add(1, ks_test::tone(dir, "a.wav", 0.6), "Alpha");
    // Only the path is recorded; no file is ever made there.
    add(2, dir / "gone.wav", "Gone");
    add(3, ks_test::tone(dir, "c.wav", 0.3), "Gamma");
    const auto t = p.new_tab("Mix").value();
    p.tabs[t].playlist.insert_entries(
        0, {EntryData::track(1), EntryData::track(2), EntryData::track(3)});
    const auto rows = p.tabs[t].playlist.entries;
    const auto pl = p.tabs[t].playlist.id;

    p.play_row(t, rows[0].row_id, true, 0.0);
    ASSERT_TRUE(pump_until([&] { return saw("Ended 3"); })) << all();
    // Started 1 queues the missing file; the engine cannot read it, and the
    // queue goes on to track 3, which follows without a gap.
    std::vector<std::string> cycle;
    // The opened output is left out, so the comparison does not depend on where it falls among the
    // track events.
    for (const auto& e : events)
        if (!e.starts_with("OutputOpened")) cycle.push_back(e);
    // The full list is compared, so an extra or repeated event fails too. "Advanced 3" rather than
    // "Started 3" shows that the track was reached through the queue.
    EXPECT_EQ(cycle,
              (std::vector<std::string>{"Started 1", "CannotPlay 2", "Advanced 3", "Ended 3"}));
    EXPECT_EQ(p.current, (RowRef{pl, rows[2].row_id, 3}));
    EXPECT_FALSE(p.queued);
    ASSERT_EQ(notices.notices.size(), 1u);
    EXPECT_EQ(notices.notices[0],
              (Notice{"Can't play “Gone”: the file is missing", std::nullopt, true}));
    // A missing file is marked 3, an undecodable one 2 (see the next test), in the map and in the
    // library alike.
    EXPECT_EQ(tracks.get(2)->meta_state, 3);
    EXPECT_EQ(stored_state(2), 3);
}

TEST_F(EngineEvents, ACurrentTrackThatCannotBePlayedIsToldWithItsReasonAndTheNextRowStarts) {
    const fs::path broken = dir / "broken.wav";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // engine opens the file.
    std::ofstream(broken) << "this is not a sound file";
    add(1, broken, "Broken");
    add(2, ks_test::tone(dir, "b.wav", 0.3), "Beta");
    const auto t = p.new_tab("Mix").value();
    p.tabs[t].playlist.insert_entries(0, {EntryData::track(1), EntryData::track(2)});
    const auto rows = p.tabs[t].playlist.entries;
    const auto pl = p.tabs[t].playlist.id;

    p.play_row(t, rows[0].row_id, true, 0.0);
    // The first row fails as the current track, with nothing playing to advance from, so the next
    // one is reported as "Started".
    ASSERT_TRUE(pump_until([&] { return saw("Started 2"); })) << all();
    const auto failed = std::find_if(seen.begin(), seen.end(), [](const auto& e) {
        return std::holds_alternative<EngineEvent::CannotPlay>(e.value);
    });
    ASSERT_NE(failed, seen.end()) << all();
    // The notice is checked against the engine's own reason, whatever its wording; the check below
    // makes sure there is one.
    const std::string why = std::get<EngineEvent::CannotPlay>(failed->value).reason;
    EXPECT_FALSE(why.empty());
    ASSERT_EQ(notices.notices.size(), 1u);
    EXPECT_EQ(notices.notices[0], (Notice{"Can't play “Broken”: " + why, std::nullopt, true}));
    EXPECT_EQ(tracks.get(1)->meta_state, 2);
    EXPECT_EQ(stored_state(1), 2);
    EXPECT_EQ(p.current, (RowRef{pl, rows[1].row_id, 2}));
}

TEST_F(EngineEvents, ATrackWhoseStemsCannotPlayGoesOnWithItsOwnFileAndKeepsItsState) {
    const fs::path song = ks_test::tone(dir, "song.wav", 0.6);
    const fs::path vocals = ks_test::tone(dir, "song (vocals).wav", 0.6, 48000, 660.0);
    const fs::path drums = dir / "song (drums).wav";
    std::ofstream(drums) << "this is not a sound file";
    add(1, song, "Song");
    const auto t = p.new_tab("Mix").value();
    p.tabs[t].playlist.insert_entries(0, {EntryData::track(1)});
    const auto rows = p.tabs[t].playlist.entries;
    const auto pl = p.tabs[t].playlist.id;
    p.play_row(t, rows[0].row_id, true, 0.0);
    ASSERT_TRUE(pump_until([&] { return saw("Started 1"); })) << all();
    // The stems switched on while it plays, one of them undecodable.
    engine.send(ks_engine::engine::EngineCommand::Play{1, 0.1, song, {vocals, drums}, 1});
    ASSERT_TRUE(pump_until([&] { return saw("Ended 1"); })) << all();
    EXPECT_TRUE(saw("StemsCannotPlay 1")) << all();
    EXPECT_FALSE(saw("CannotPlay 1")) << all();
    EXPECT_EQ(tracks.get(1)->meta_state, 1) << "the track's own file plays";
    EXPECT_EQ(p.current, (RowRef{pl, rows[0].row_id, 1}));
    EXPECT_TRUE(notices.notices.empty()) << "the stems' side tells of its own failure";
}

TEST_F(EngineEvents, TheEnginesWarningsAndRefusedSettingsAreErrorNotices) {
    port.send(ks_engine::engine::EngineCommand::Preview{0.0f, 0.0, dir / "nothing.wav"});
    auto filter = ks_engine::engine::EngineCommand::Filter{};
    filter.on = true;
    filter.value = std::numeric_limits<float>::quiet_NaN();
    port.send(std::move(filter));
    // Waits for both, in whichever order they come; the searches below do not depend on the order
    // either.
    ASSERT_TRUE(pump_until([&] { return saw("Notice") && saw("SettingRefused"); })) << all();
    ASSERT_EQ(notices.notices.size(), 2u);
    for (const auto& n : notices.notices) EXPECT_TRUE(n.error) << n.text;
    EXPECT_NE(std::find(notices.notices.begin(), notices.notices.end(),
                        Notice{"Filter cutoff is not a usable number.", std::nullopt, true}),
              notices.notices.end());
    const auto& notice = std::get<EngineEvent::Notice>(
        std::find_if(seen.begin(), seen.end(), [](const auto& e) {
            return std::holds_alternative<EngineEvent::Notice>(e.value);
        })->value);
    EXPECT_TRUE(notice.text.starts_with("Couldn't preview the track: ")) << notice.text;
    EXPECT_NE(std::find(notices.notices.begin(), notices.notices.end(),
                        Notice{notice.text, std::nullopt, true}),
              notices.notices.end());
}

TEST_F(EngineEvents, AStoppedEngineThreadIsAnErrorNoticeAndAFullQueueIsNot) {
    // Both events are made by hand and applied without pumping, so nothing from the running engine
    // can add a notice. Exactly one notice then shows that the full queue added none.
    apply_engine_event({&p, notices, output_name},
                       EngineEvent::ThreadStopped{"ks-reader", "out of memory"});
    apply_engine_event({&p, notices, output_name}, EngineEvent::RtQueueFull{3});
    EXPECT_EQ(
        notices.notices,
        (std::vector<Notice>{{"The audio engine stopped: out of memory", std::nullopt, true}}));
}

}  // namespace
