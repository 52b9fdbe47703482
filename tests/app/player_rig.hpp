/*
 * Lets a test call the player's operations and look at both sides of the result, the commands sent
 * and the state left behind. Each command sent through ctx() is kept twice: as a readable record
 * in `sent`, for expect_sent(), and whole in `pending`, for frame(). take_sent() and frame() empty
 * those lists separately, so commands can be checked before or after they take effect. What an
 * operation writes to the state shows at once, while running_loop changes only in frame(). A new
 * rig has a track but no grid until fixed_grid() or tempo_map() is called.
 */
#pragma once
// A player without an engine: the commands its operations send are kept,
// and frame() plays the engine's part, reporting in the next frame what
// those commands did, as the per-frame pump copies the engine's report.

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "app/player/player_context.hpp"
#include "engine/engine.hpp"
#include "library/db/track.hpp"

namespace ks_test {

using kestruneplayer::playback::PlayerContext;
using kestruneplayer::playback::PlayerNotice;
using ks_engine::engine::EngineCommand;

// One command as a name and its numbers (and a path for the preview).
struct Sent {
    std::string what;
    // The defaults let a test write just a name and its numbers. The numbers stand in the order
    // describe() gives them, for example start then end for SetLoop.
    std::vector<double> values = {};
    std::string path = {};
};

inline Sent describe(const EngineCommand& command) {
    using C = EngineCommand;
    return std::visit(
        [](const auto& c) -> Sent {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, C::SetLoop>) return {"SetLoop", {c.start, c.end}, {}};
            if constexpr (std::is_same_v<T, C::LoopFromPlayhead>)
                return {"LoopFromPlayhead", {c.length}, {}};
            if constexpr (std::is_same_v<T, C::MoveLoop>) return {"MoveLoop", {c.delta}, {}};
            if constexpr (std::is_same_v<T, C::ExitLoop>) return {"ExitLoop", {}, {}};
            if constexpr (std::is_same_v<T, C::Seek>) return {"Seek", {c.seconds}, {}};
            if constexpr (std::is_same_v<T, C::SeekBy>) return {"SeekBy", {c.seconds}, {}};
            if constexpr (std::is_same_v<T, C::Preview>)
                return {"Preview", {c.gain_db, c.start}, c.path.string()};
            if constexpr (std::is_same_v<T, C::PreviewPlay>) return {"PreviewPlay", {}, {}};
            if constexpr (std::is_same_v<T, C::Pause>) return {"Pause", {}, {}};
            if constexpr (std::is_same_v<T, C::Resume>) return {"Resume", {}, {}};
            if constexpr (std::is_same_v<T, C::Rate>) return {"Rate", {c.rate}, {}};
            if constexpr (std::is_same_v<T, C::KeyLock>)
                return {"KeyLock", {static_cast<double>(c.flag)}, {}};
            // A command without a branch above still counts as sent, but its numbers are lost, so
            // a test can tell only that something else went out.
            return {"other", {}, {}};
        },
        command.value);
}

inline void expect_sent(const std::vector<Sent>& got, const std::vector<Sent>& want) {
    // The sizes must match before the loop indexes both lists. A failed ASSERT returns from this
    // function only; the calling test goes on.
    ASSERT_EQ(got.size(), want.size()) << "first sent: " << (got.empty() ? "nothing" : got[0].what);
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].what, want[i].what);
        ASSERT_EQ(got[i].values.size(), want[i].values.size()) << got[i].what;
        for (std::size_t k = 0; k < got[i].values.size(); ++k)
            EXPECT_NEAR(got[i].values[k], want[i].values[k], 1e-9) << got[i].what << " value " << k;
        EXPECT_EQ(got[i].path, want[i].path);
    }
}

// A map whose tempo changes: 120 BPM for beats 0 to 4 (0 to 2 s), then
// 150 BPM (0.4 s a beat) up to beat 20 at 8.4 s.
inline std::shared_ptr<const ks_library::TempoMap> changing_map() {
    std::vector<double> beats;
    for (int i = 0; i <= 4; ++i) beats.push_back(0.5 * i);
    // Starts at 1 because the loop above has already added the beat at 2.0. The result is 5 + 16 =
    // 21 beats, numbered 0 to 20.
    for (int i = 1; i <= 16; ++i) beats.push_back(2.0 + 0.4 * i);
    return std::make_shared<const ks_library::TempoMap>(*ks_library::TempoMap::create(beats, 0));
}

class PlayerRig {
  public:
    static constexpr std::int64_t TRACK = 7;

    PlayerRig() {
        ks_library::Track t;
        t.id = TRACK;
        t.path = "/music/track.flac";
        t.meta.title = "Title";
        tracks.insert(t);
        state.current_track = TRACK;
        state.engine_track = TRACK;
        state.duration = 180.0;
        // The loop memory belongs to the loaded track from the start, so the first frame() does
        // not take it for a track change and clear loop values a test has set.
        state.loop_memory_track = TRACK;
    }

    // The track analysed with a fixed grid (anchor, period).
    void fixed_grid(double anchor, double period) {
        edit([&](ks_library::Track& t) {
            // Begins a fresh analysis, so nothing from an earlier one remains. A tempo map already
            // held in the state stays there.
            t.analysis.emplace();
            t.analysis->grid = {{anchor, period}};
            t.analysis->bpm = 60.0 / period;
        });
    }
    // The track analysed without a fixed grid, the player holding `map`.
    void tempo_map(std::shared_ptr<const ks_library::TempoMap> map) {
        edit([&](ks_library::Track& t) {
            t.analysis.emplace();
            // The fresh analysis has no fixed grid, which would go before the map. The tempo is
            // read here because `map` is moved from below.
            t.analysis->bpm = map->bpm();
        });
        state.tempo_map = kestruneplayer::HeldTempoMap{TRACK, std::move(map)};
    }
    template <typename F>
    void edit(F change) {
        // Changes a copy and puts it back under the same id. It works on track 7 whichever track
        // is current, and that track must be in the map.
        ks_library::Track t = *tracks.get(TRACK);
        change(t);
        tracks.insert(t);
    }

    // The context works on the rig's own state and settings, so a test may change them after
    // calling this. Its callbacks hold `this`, so the rig must outlive the context.
    PlayerContext ctx() {
        return {state,
                tracks,
                settings,
                settings_changed,
                rack_running,
                [this](EngineCommand c) {
                    // The record is made first, since the next line moves the command away.
                    sent.push_back(describe(c));
                    pending.push_back(std::move(c));
                },
                [this](PlayerNotice n) { notices.push_back(std::move(n)); }};
    }

    // The next frame: the engine has applied what was sent, and the frame's
    // upkeep of the loop memory has run.
    void frame() {
        // Commands apply in the order sent, so a SetLoop followed by a Seek leaves the playhead at
        // the Seek's target. Types without a branch change nothing.
        for (const auto& c : pending) {
            std::visit(
                [this](const auto& v) {
                    using T = std::decay_t<decltype(v)>;
                    auto& s = state;
                    // The end is cut at the track's duration, 180 s unless a test changes it, so a
                    // duration must be set here.
                    if constexpr (std::is_same_v<T, EngineCommand::SetLoop>)
                        s.running_loop =
                            kestruneplayer::LoopSpan{v.start, std::min(v.end, *s.duration)};
                    if constexpr (std::is_same_v<T, EngineCommand::LoopFromPlayhead>)
                        s.running_loop =
                            kestruneplayer::LoopSpan{s.position, s.position + v.length};
                    if constexpr (std::is_same_v<T, EngineCommand::ExitLoop>)
                        s.running_loop.reset();
                    // Needs a running loop. The playhead moves by the same distance and so keeps
                    // its place in the loop: 5.5 in 5.0 to 6.0 moved by 1.0 becomes 6.5 in 6.0 to
                    // 7.0.
                    if constexpr (std::is_same_v<T, EngineCommand::MoveLoop>) {
                        s.running_loop->start += v.delta;
                        s.running_loop->end += v.delta;
                        s.position = std::max(s.position + v.delta, 0.0);
                    }
                    if constexpr (std::is_same_v<T, EngineCommand::Seek>) s.position = v.seconds;
                    if constexpr (std::is_same_v<T, EngineCommand::SeekBy>)
                        s.position = std::max(s.position + v.seconds, 0.0);
                },
                c.value);
        }
        pending.clear();
        // Runs after the commands so that the memory takes in the loop they produced, and also
        // when none were pending.
        kestruneplayer::keep_loop_memory(state);
    }

    // What was sent since the last call.
    std::vector<Sent> take_sent() { return std::exchange(sent, {}); }

    kestruneplayer::PlayerState state;
    ks_library::TrackMap tracks;
    ks_core::settings::Settings settings;
    bool settings_changed = false;
    bool rack_running = false;
    std::vector<Sent> sent;
    std::vector<EngineCommand> pending;
    std::vector<PlayerNotice> notices;
};

}  // namespace ks_test
