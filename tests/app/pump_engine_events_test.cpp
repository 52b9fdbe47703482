// The engine's reports reach the application through its logic step, from a
// real engine on the null output: the opened output gives its name, the
// playing cycle moves the playing and queued rows (a track that cannot be
// played is told with its reason, or as missing, and play goes on), a
// track that ends with stop-after on loads the next row without starting
// it, and the engine's own warnings and refused settings become error
// notices on screen. The player's one record holds the current row's track
// and what the engine reports of the player and the preview.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <chrono>
#include <fstream>
#include <limits>
#include <sstream>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/app/player_ports.hpp"
#include "app/app/remote_app.hpp"
#include "app/app/stems_ports.hpp"
#include "app/stems/jobs.hpp"
#include "library/stems/stem_set.hpp"
#include "app/player/cue.hpp"
#include "app/playback/actions.hpp"
#include "app/radio/radio_side.hpp"
#include "app_fixture.hpp"
#include "common/fixture_cache.hpp"
#include "engine/engine.hpp"
#include "common/wait_until.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using kestruneplayer::playback::RowRef;
using ks_engine::engine::EngineCommand;
using ks_library::EntryData;

struct PumpEngineEvents : ::testing::Test, ks_test::app::AppWorld {
    PumpEngineEvents() {
        app->engine = std::make_unique<ks_engine::EngineHandle>(
            ks_engine::engine::Engine::start_default(ks_engine::engine::OUTPUT_NULL, [] {}));
    }

    fs::path tone(const std::string& name, double seconds) {
        return ks_test::tone(dir, name, seconds);
    }
    // A track in the library and in the application's track map.
    std::int64_t add(const fs::path& path, const std::string& title) { return add_track(path, title); }
    // The track's state in the library once the writer has written what
    // was sent.
    std::uint8_t stored_state(std::int64_t id) {
        settle_writes();
        const std::vector<std::int64_t> ids{id};
        auto stored = app->library_db->tracks_by_ids(ids);
        return stored && stored->size() == 1 ? stored->front().meta_state : 0;
    }
    // A tab holding these tracks; gives its index.
    std::size_t tab_of(const std::vector<std::int64_t>& ids) {
        const auto t = model().new_tab("Mix").value();
        std::vector<EntryData> entries;
        for (const auto id : ids) entries.push_back(EntryData::track(id));
        model().tabs[t].playlist.insert_entries(0, entries);
        return t;
    }
    RowRef row(std::size_t tab, std::size_t index) {
        const auto& t = model().tabs[tab].playlist;
        const auto& entry = t.entries.at(index);
        return RowRef{t.id, entry.row_id,
                      std::get<EntryData::LibraryTrack>(entry.data.value).track_id};
    }
    // Frames of the logic step until `done` holds.
    template <typename Done>
    bool frames_until(Done done) {
        return ks_test::wait_until([&] {
            clock->at += 16ms;
            app->logic(toolkit);
            return done();
        });
    }
};

TEST_F(PumpEngineEvents, TheOpenedOutputGivesItsName) {
    ASSERT_TRUE(frames_until([&] { return !app->output_name.empty(); }));
    EXPECT_TRUE(app->toast_list.empty());
}

TEST_F(PumpEngineEvents, ThePlayingCycleSkipsUnplayableTracksWithTheirNoticesAndPlaysOn) {
    const fs::path broken = dir.path() / "broken.wav";
    std::ofstream(broken) << "this is not a sound file";
    const auto b = add(broken, "Broken");
    const auto a = add(tone("a.wav", 0.6), "Alpha");
    const auto g = add(dir.path() / "gone.wav", "Gone");
    const auto c = add(tone("c.wav", 0.3), "Gamma");
    const auto t = tab_of({b, a, g, c});

    // The broken track was meant to play: the next row starts in its place
    // (Started), which queues the missing file; the engine cannot read it,
    // so the queue goes on to the last track, which follows without a gap
    // (Advanced) and ends the play (Ended).
    model().play_row(t, row(t, 0).row_id, true, 0.0);
    ASSERT_TRUE(frames_until([&] {
        return model().current == row(t, 3) && app->player.engine_track == c &&
               !app->player.playing;
    })) << fmt::format("{}", fmt::join(toasts(), " | "));
    EXPECT_FALSE(model().queued);
    const auto shown = toasts();
    ASSERT_EQ(shown.size(), 2u) << fmt::format("{}", fmt::join(shown, " | "));
    const std::string broken_text = "error: Can't play “Broken”: ";
    EXPECT_TRUE(shown[0].starts_with(broken_text)) << shown[0];
    EXPECT_GT(shown[0].size(), broken_text.size()) << "the engine's reason follows";
    EXPECT_EQ(shown[1], "error: Can't play “Gone”: the file is missing");
    EXPECT_EQ(app->track_map.get(b)->meta_state, 2);
    EXPECT_EQ(stored_state(b), 2);
    EXPECT_EQ(app->track_map.get(g)->meta_state, 3);
    EXPECT_EQ(stored_state(g), 3);
    EXPECT_EQ(app->track_map.get(a)->meta_state, 1);
}

TEST_F(PumpEngineEvents, WithStopAfterOnTheEndedTrackLoadsTheNextRowWithoutStartingIt) {
    app->settings.playback.stop_after_each = true;
    const auto a = add(tone("a.wav", 0.3), "Alpha");
    const auto b = add(tone("b.wav", 0.3), "Beta");
    const auto t = tab_of({a, b});

    model().play_row(t, row(t, 0).row_id, true, 0.0);
    ASSERT_TRUE(frames_until([&] { return model().current == row(t, 1); }));
    // The next row is loaded paused at its start.
    ASSERT_TRUE(frames_until([&] { return app->player.engine_track == b; }));
    EXPECT_FALSE(app->player.playing);
    EXPECT_EQ(app->player.position, 0.0);
    EXPECT_EQ(app->player.current_track, b);
    EXPECT_TRUE(app->toast_list.empty());
}

TEST_F(PumpEngineEvents, ThePlayersOneRecordHoldsTheCurrentTrackTheEnginesReportAndItsLoop) {
    const auto path = tone("a.wav", 3.0);
    const auto a = add(path, "Alpha");
    const auto t = tab_of({a});
    // The playlist side reads and keeps the application's record, not a copy.
    EXPECT_EQ(&model().player, &app->player);

    model().play_row(t, row(t, 0).row_id, true, 0.0);
    EXPECT_EQ(app->player.current_track, a);
    ASSERT_TRUE(frames_until([&] {
        return app->player.engine_track == a && app->player.playing && app->player.position > 0.1;
    }));
    EXPECT_TRUE(model().position_is_current());
    ASSERT_TRUE(app->player.duration);
    EXPECT_NEAR(*app->player.duration, 3.0, 0.01);

    // A running loop is in the record and remembered by the frame's upkeep.
    app->engine->send(EngineCommand::SetLoop{0.5, 1.0});
    ASSERT_TRUE(frames_until([&] { return app->player.running_loop.has_value(); }));
    EXPECT_EQ(app->player.running_loop, (kestruneplayer::LoopSpan{0.5, 1.0}));
    EXPECT_EQ(app->player.remembered_loop, app->player.running_loop);

    // The headphone preview's playing state is in it too.
    app->engine->send(EngineCommand::Preview{0.0f, 0.0, path});
    app->engine->send(EngineCommand::PreviewPlay{});
    ASSERT_TRUE(frames_until([&] { return app->player.preview_playing; }));
    app->engine->send(EngineCommand::PreviewStop{});
    ASSERT_TRUE(frames_until([&] { return !app->player.preview_playing; }));
}

// The player's stems switch, pressed while the track plays as its stems
// with a loop running: the track's own file plays on from where it was,
// still playing, and the loop runs again once the engine has started it.
TEST_F(PumpEngineEvents, SwitchingTheStemsOffPlaysTheTracksOwnFileOnWithItsLoop) {
    const auto path = tone("song.wav", 8.0);
    fs::create_directories(dir.path() / "Stems" / "song");
    kestruneplayer::stems::StemSet set{path, {}};
    for (const std::string name : {"Vocals", "Drums", "Bass", "Other"})
        set.stems.push_back({name, tone("Stems/song/song (" + name + ").wav", 8.0)});
    ASSERT_TRUE(ks_library::stems::save_stem_set(dir.path() / "Stems" / "song", set));
    const auto a = add(path, "Song");
    const auto t = tab_of({a});
    model().play_row(t, row(t, 0).row_id, true, 0.0);
    ASSERT_TRUE(frames_until([&] { return app->player.engine_track == a && app->player.playing; }));

    const auto& stems = app->stems->player;
    kestruneplayer::app::toggle_player_stems(*app);
    ASSERT_TRUE(stems.plays(a)) << fmt::format("{}", fmt::join(toasts(), " | "));
    ASSERT_TRUE(frames_until([&] {
        return stems.sent == kestruneplayer::stems::Gains{1, 1, 1, 1, 0, 0} && app->player.playing &&
               app->player.position > 0.2;
    }));
    app->engine->send(EngineCommand::SetLoop{1.0, 2.0});
    ASSERT_TRUE(frames_until([&] { return app->player.running_loop.has_value(); }));

    const double before = app->player.position;
    kestruneplayer::app::toggle_player_stems(*app);
    EXPECT_FALSE(stems.set);
    EXPECT_EQ(stems.sent, kestruneplayer::stems::Gains{});
    ASSERT_TRUE(stems.reload.pending);
    // The engine's start of the file takes the loop up again.
    ASSERT_TRUE(frames_until([&] { return !stems.reload.pending; }));
    ASSERT_TRUE(frames_until([&] { return app->player.running_loop.has_value(); }));
    EXPECT_EQ(app->player.running_loop, (kestruneplayer::LoopSpan{1.0, 2.0}));
    EXPECT_EQ(app->player.engine_track, a);
    EXPECT_TRUE(app->player.playing);
    EXPECT_GE(app->player.position, before - 0.05) << "from where it was, not from the start";
    EXPECT_LE(app->player.position, 2.05);
    EXPECT_TRUE(toasts().empty() || toasts().back() == "Stems on") << fmt::format("{}", fmt::join(toasts(), " | "));
}

TEST_F(PumpEngineEvents, TheEnginesWarningsAndRefusedSettingsAreErrorNoticesOnScreen) {
    app->engine->send(EngineCommand::Preview{0.0f, 0.0, dir.path() / "nothing.wav"});
    auto filter = EngineCommand::Filter{};
    filter.on = true;
    filter.value = std::numeric_limits<float>::quiet_NaN();
    app->engine->send(std::move(filter));
    ASSERT_TRUE(frames_until([&] { return app->toast_list.size() >= 2; }));
    const auto shown = toasts();
    ASSERT_EQ(shown.size(), 2u) << fmt::format("{}", fmt::join(shown, " | "));
    EXPECT_NE(std::find(shown.begin(), shown.end(), "error: Filter cutoff is not a usable number."),
              shown.end());
    EXPECT_NE(std::find_if(shown.begin(), shown.end(),
                           [](const std::string& s) {
                               return s.starts_with("error: Couldn't preview the track: ");
                           }),
              shown.end())
        << fmt::format("{}", fmt::join(shown, " | "));
}

}  // namespace

// The playlist side's neighbours as the application fills them: playing a
// row, Space and the phone's play/pause stop the station listened to
// first; the player's own cue point stays with the track it was set on;
// the row menu's MIDI file opens its file dialog.
namespace {

using kestruneplayer::playback::PlayerAction;
using ks_library::EntryData;

struct AppNeighboursWorld : ::testing::Test, ks_test::app::AppWorld {
    // Lets the listener's signalling end once the test is done with it.
    std::shared_ptr<std::atomic<bool>> release = std::make_shared<std::atomic<bool>>(false);

    ~AppNeighboursWorld() override {
        release->store(true);
        finish_tasks();
    }

    // Tunes in to a station whose signalling waits: the listener stays
    // tuning in until it is stopped.
    void listen() {
        auto [producer, consumer] = ks_core::sample_ring_new(16);
        auto& side = *app->radio;
        side.listener.emplace(ks_stream::listener::Listener::start(
            ks_stream::listener::ListenerOptions{}, std::move(producer),
            std::make_shared<const std::atomic<std::uint32_t>>(48000),
            [release = release](const std::string&) -> std::expected<std::string, std::string> {
                while (!release->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                return std::unexpected(std::string("gone"));
            },
            [] {}, true));
        side.listening_to = "G3F8X-1IA8G";
    }
    bool listening() const { return app->radio->listener.has_value(); }

    std::size_t tab_of(const std::vector<std::int64_t>& ids) {
        const auto t = model().new_tab("Mix").value();
        std::vector<EntryData> entries;
        for (const auto id : ids) entries.push_back(EntryData::track(id));
        model().tabs[t].playlist.insert_entries(0, entries);
        return t;
    }
    std::uint64_t row(std::size_t tab, std::size_t index) {
        return model().tabs[tab].playlist.entries.at(index).row_id;
    }
    double cue_point() {
        bool rack_running = false;
        auto player = kestruneplayer::app::player_context(*app, rack_running);
        kestruneplayer::analysis::WavesContext waves{app->track_map, app->tempo_ranges,
                                                     app->analysis.waves, app->player};
        return kestruneplayer::playback::cue_point(player, waves);
    }
};

TEST_F(AppNeighboursWorld, PlayingARowStopsTheStationFirstAndLoadingPausedDoesNot) {
    const auto a = add_track(dir.path() / "a.mp3", "A");
    const auto t = tab_of({a});
    auto& hooks = app->playlist_ports.neighbours;

    EXPECT_FALSE(hooks.listening_to_radio());
    listen();
    EXPECT_TRUE(hooks.listening_to_radio());
    // A track loaded paused (stop-after's next row) leaves the station on.
    model().play_row(t, row(t, 0), false, 0.0);
    EXPECT_TRUE(listening());
    EXPECT_EQ(app->radio->listening_to, "G3F8X-1IA8G");
    // A double click plays it: the station stops.
    model().play_row(t, row(t, 0), true, 0.0);
    EXPECT_FALSE(listening());
    EXPECT_TRUE(app->radio->listening_to.empty());
    EXPECT_FALSE(hooks.listening_to_radio());
    // Stopping again with nothing listened to is harmless.
    hooks.stop_radio();
    EXPECT_FALSE(listening());
}

// Space and the phone's play/pause: while a station plays, the first press
// stops it (and resumes a paused local track); without one, it plays or
// pauses the local track.
TEST_F(AppNeighboursWorld, PlayPauseStopsTheStationFromTheKeysAndThePhone) {
    const auto a = add_track(dir.path() / "a.mp3", "A");
    tab_of({a});
    struct Case {
        const char* name;
        bool from_phone;
    };
    for (const Case c : {Case{"Space", false}, Case{"phone", true}}) {
        listen();
        if (c.from_phone) {
            kestruneplayer::app::answer_request(
                *app, kestruneplayer::remote::request::Command{nlohmann::json{{"cmd", "toggle_play"}}});
        } else {
            kestruneplayer::playback::do_action(*app->playlists, app->master, PlayerAction::PlayPause{});
        }
        EXPECT_FALSE(listening()) << c.name;
        EXPECT_TRUE(app->radio->listening_to.empty()) << c.name;
    }
}

// A (cue moved) -> B -> A: A's own cue point applies again; once B has a
// cue of its own, A comes back with its automatic one.
TEST_F(AppNeighboursWorld, TheOwnCuePointStaysWithItsTrack) {
    const auto a = add_track(dir.path() / "a.mp3", "A");
    const auto b = add_track(dir.path() / "b.mp3", "B");
    const auto t = tab_of({a, b});
    model().play_row(t, row(t, 0), false, 0.0);
    app->player.cue = kestruneplayer::CuePoint{a, 12.5};
    EXPECT_DOUBLE_EQ(cue_point(), 12.5);

    model().play_row(t, row(t, 1), false, 0.0);
    EXPECT_DOUBLE_EQ(cue_point(), 0.0) << "B uses its automatic cue point";
    model().play_row(t, row(t, 0), false, 0.0);
    EXPECT_DOUBLE_EQ(cue_point(), 12.5) << "A's own cue point is back";

    model().play_row(t, row(t, 1), false, 0.0);
    app->player.cue = kestruneplayer::CuePoint{b, 3.0};
    model().play_row(t, row(t, 0), false, 0.0);
    EXPECT_DOUBLE_EQ(cue_point(), 0.0) << "a cue set on B replaced A's";
}

}  // namespace
