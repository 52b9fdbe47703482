// The player's seek and loop commands on a real engine rendering to the null
// output: the rendered audio repeats the decoded file's frames of the loop,
// wrapping exactly at its end, before and after a beat jump moves it.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

#include "app/player/jumps.hpp"
#include "app/player/loops.hpp"
#include "common/fixture_cache.hpp"
#include "common/test_env.hpp"
#include "core/decode.hpp"
#include "engine/engine.hpp"
#include "engine/render/render.hpp"
#include "library/db/track.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kestruneplayer::LoopSpan;
using kestruneplayer::PlayerState;
using ks_engine::engine::EngineCommand;

constexpr std::int64_t PLAYED_TRACK = 7;
constexpr double RATE = 48000.0;
// Frames after a jump or a wrap that the two voices share while one fades
// out and the other in; never compared.
constexpr std::size_t CROSSFADE = 1024;

// The per-frame copy of the engine player's report, in seconds.
void copy_report(const ks_engine::shared::Shared& sh, PlayerState& s) {
    const std::uint64_t id = sh.track_id.load();
    const double rate = sh.source_rate.load() == 0 ? RATE : sh.source_rate.load();
    s.engine_track =
        id == ks_engine::NONE_U64 ? std::nullopt : std::optional(static_cast<std::int64_t>(id));
    s.position = sh.play_position.load() / rate;
    s.playing = sh.playing.load();
    const double a = sh.loop_start.load(), b = sh.loop_end.load();
    s.running_loop =
        ks_engine::is_none(a) ? std::nullopt : std::optional(LoopSpan{a / rate, b / rate});
}

class Recorder {
  public:
    void add(std::span<const float> left) {
        std::lock_guard lock(mutex_);
        frames_.insert(frames_.end(), left.begin(), left.end());
    }
    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return frames_.size();
    }
    std::vector<float> take() {
        std::lock_guard lock(mutex_);
        return frames_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<float> frames_;
};

// Frames [from, to) of `rendered` play the loop [s, e) of `source` (frame
// numbers), wrapping at e back to s: finds the loop's frame at `from` and
// walks on from there. Returns the number of wraps seen, or -1 when the
// rendered frames do not follow the loop.
int follows_loop(const std::vector<float>& rendered, std::size_t from, std::size_t to,
                 const std::vector<float>& source, std::size_t s, std::size_t e) {
    const std::size_t length = e - s;
    constexpr std::size_t PROBE = 64;
    auto matches = [&](std::size_t k, std::size_t x) {
        for (std::size_t j = 0; j < PROBE; ++j)
            if (std::abs(rendered[k + j] - source[s + (x - s + j) % length]) > 1e-6f) return false;
        return true;
    };
    // The probe may fall on a wrap's crossfade: then a little later.
    std::optional<std::size_t> phase;
    for (int tries = 0; tries < 4 && !phase; ++tries, from += 2048)
        for (std::size_t x = s; x < e && !phase; ++x)
            if (matches(from, x)) phase = x;
    if (!phase) return -1;
    from -= 2048;
    int wraps = 0;
    std::size_t x = *phase;
    std::size_t since_wrap = CROSSFADE;
    for (std::size_t k = from; k < to; ++k) {
        if (since_wrap >= CROSSFADE && std::abs(rendered[k] - source[x]) > 1e-6f) {
            ADD_FAILURE() << "frame " << k << " plays " << rendered[k] << ", loop frame " << x
                          << " is " << source[x];
            return -1;
        }
        ++since_wrap;
        if (++x == e) {
            x = s;
            ++wraps;
            since_wrap = 0;
        }
    }
    return wraps;
}

TEST(PlayerOnTheEngine, SeekAndLoopCommandsLoopTheRenderedAudioSampleExactly) {
    ks_test::TempDir dir("ks-player-engine");
    auto made = ks_test::fixture_copy("sox -n -r 48000 -c 2 -b 16 {out} synth 4 whitenoise vol 0.5",
                                      dir / "noise.wav");
    ASSERT_TRUE(made) << made.error();
    std::vector<float> source;  // left channel
    {
        auto decoder = ks_core::decode::Decoder::open(*made);
        ASSERT_TRUE(decoder);
        std::vector<float> both;
        ASSERT_TRUE(decoder->read(both, 4 * 48000));
        for (std::size_t i = 0; i < both.size(); i += 2) source.push_back(both[i]);
    }
    ASSERT_EQ(source.size(), 4u * 48000);

    Recorder recorder;
    ks_engine::EngineHandle engine = ks_engine::engine::Engine::start_observed(
        ks_engine::engine::OUTPUT_NULL, {}, {}, [] {}, nullptr,
        [&](const ks_engine::render::OutputView& view) { recorder.add(view.pair(0, 0)); });

    PlayerState state;
    ks_library::TrackMap tracks;
    ks_library::Track track;
    track.id = PLAYED_TRACK;
    track.path = *made;
    track.analysis.emplace();
    track.analysis->grid = {{0.0, 0.25}};
    tracks.insert(track);
    ks_core::settings::Settings settings;
    settings.ui.jump_beats = 2;
    bool changed = false, rack_running = false;
    kestruneplayer::playback::PlayerContext player{
        state,
        tracks,
        settings,
        changed,
        rack_running,
        [&](EngineCommand c) { engine.send(std::move(c)); },
        [](kestruneplayer::playback::PlayerNotice) {}};
    state.current_track = PLAYED_TRACK;

    // Frames rendered once the engine's report satisfies `done`.
    auto wait_for = [&](auto done) {
        const auto limit = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < limit) {
            copy_report(*engine.shared(), state);
            if (done()) return recorder.size();
            std::this_thread::sleep_for(2ms);
        }
        ADD_FAILURE() << "the engine never got there";
        return recorder.size();
    };
    auto wait_frames = [&](std::size_t n) { wait_for([&] { return recorder.size() >= n; }); };

    engine.send(EngineCommand::Play{1, 0.0, *made, {}, PLAYED_TRACK});
    wait_for([&] {
        return state.engine_track == PLAYED_TRACK && state.playing && state.position > 0.05;
    });

    // RELOOP of a loop from 2.0 s to 2.5 s: the loop and a seek into it.
    state.remembered_loop = LoopSpan{2.0, 2.5};
    kestruneplayer::playback::toggle_loop(player);
    const std::size_t looping = wait_for([&] {
        return state.running_loop == LoopSpan{2.0, 2.5} && state.position >= 2.0 &&
               state.position < 2.5;
    });
    wait_frames(looping + 4096 + 3 * 24000);

    // A beat jump of two beats moves the running loop on by 0.5 s.
    const std::size_t jumped = recorder.size();
    kestruneplayer::playback::beat_jump(player, 1);
    EXPECT_EQ(state.remembered_loop, (LoopSpan{2.5, 3.0}));
    const std::size_t moved = wait_for([&] {
        return state.running_loop == LoopSpan{2.5, 3.0} && state.position >= 2.5 &&
               state.position < 3.0;
    });
    wait_frames(moved + 4096 + 2 * 24000);

    // Leaving the loop plays on past its end.
    const std::size_t left = recorder.size();
    kestruneplayer::playback::toggle_loop(player);
    wait_for([&] { return !state.running_loop && state.position > 3.1; });
    EXPECT_EQ(engine.shared()->misses.load(), 0u);

    const std::vector<float> rendered = recorder.take();
    EXPECT_GE(follows_loop(rendered, looping + 4096, jumped, source, 96000, 120000), 3);
    EXPECT_GE(follows_loop(rendered, moved + 4096, left, source, 120000, 144000), 2);
}

}  // namespace
