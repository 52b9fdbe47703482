// The player's CUE, its release and CUE-PLAY against a real engine
// rendering to the null output: where the playhead stops and whether it
// plays after each step of the sequence.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "app/player/cue.hpp"
#include "app/pump/player_status.hpp"
#include "common/fixture_cache.hpp"
#include "common/test_env.hpp"
#include "engine/engine.hpp"
#include "library/db/db.hpp"
#include "common/wait_until.hpp"

namespace {

using ks_engine::engine::EngineCommand;
constexpr std::int64_t TRACK = 7;

TEST(PlayerCueOnTheEngine, CueReleaseAndCuePlaySequences) {
    ks_test::TempDir dir("ks-cue-engine");
    auto made = ks_test::fixture_copy("sox -n -r 48000 -c 2 -b 16 {out} synth 8 pinknoise vol 0.5",
                                      dir / "noise.wav");
    ASSERT_TRUE(made) << made.error();
    ks_engine::EngineHandle engine =
        ks_engine::engine::Engine::start_default(ks_engine::engine::OUTPUT_NULL, [] {});

    kestruneplayer::PlayerState state;
    ks_library::TrackMap tracks;
    ks_library::Track track;
    track.id = TRACK;
    track.path = *made;
    track.analysis.emplace();
    track.analysis->grid = {{0.25, 0.5}};  // beats at 0.25, 0.75, ...
    tracks.insert(track);
    ks_core::settings::Settings settings;
    settings.ui.snap = true;
    bool changed = false, rack_running = false, preview = false;
    kestruneplayer::playback::PlayerContext player{
        state, tracks, settings, changed, rack_running,
        [&](EngineCommand c) { engine.send(std::move(c)); },
        [](kestruneplayer::playback::PlayerNotice) {}};
    auto library = *ks_library::db::Library::open_in_memory();
    kestruneplayer::analysis::TempoRanges ranges;
    kestruneplayer::analysis::TrackWaves waves;
    kestruneplayer::analysis::WavesContext w{tracks, ranges, waves, state};
    state.current_track = TRACK;

    // Frames until the engine's report satisfies `done`.
    auto until = [&](auto done) {
        return ks_test::wait_until([&] {
            static_cast<kestruneplayer::PlayerReport&>(state) =
                kestruneplayer::app::read_player_report(*engine.shared());
            return done();
        });
    };
    auto near = [&](double t) { return std::abs(state.position - t) < 0.005; };

    engine.send(EngineCommand::Play{1, 0.0, *made, {}, TRACK});
    ASSERT_TRUE(until([&] { return state.engine_track == TRACK && state.playing && state.position > 1.0; }));
    EXPECT_EQ(kestruneplayer::playback::cue_point(player, w), 0.25);

    // Playing: back to the cue point, paused.
    kestruneplayer::playback::cue(player, w, preview);
    ASSERT_TRUE(until([&] { return !state.playing && near(0.25); }));
    EXPECT_TRUE(kestruneplayer::playback::cue_light(player, w));

    // Held at the cue point: plays while held, then back and paused.
    kestruneplayer::playback::cue(player, w, preview);
    EXPECT_TRUE(preview);
    ASSERT_TRUE(until([&] { return state.playing && state.position > 0.5; }));
    kestruneplayer::playback::cue_released(player, w, preview);
    ASSERT_TRUE(until([&] { return !state.playing && near(0.25); }));

    // Paused elsewhere: the cue point moves to the nearest beat there.
    engine.send(EngineCommand::Seek{2.2});
    ASSERT_TRUE(until([&] { return near(2.2); }));
    kestruneplayer::playback::cue(player, w, preview);
    ASSERT_TRUE(until([&] { return !state.playing && near(2.25); }));
    EXPECT_EQ(kestruneplayer::playback::cue_point(player, w), 2.25);

    // CUE-PLAY: from the cue point.
    engine.send(EngineCommand::Seek{5.0});
    ASSERT_TRUE(until([&] { return near(5.0); }));
    kestruneplayer::playback::cue_play(player, w, preview);
    ASSERT_TRUE(until([&] { return state.playing && state.position > 2.25 && state.position < 4.0; }));
    EXPECT_EQ(engine.shared()->misses.load(), 0u);
}

}  // namespace
