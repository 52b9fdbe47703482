// The DJ mixer inside the running audio engine: handed over as the engine's
// DJ source, it is prepared for the output's rate, takes the deck's commands
// on the output thread and its master reaches the engine's master pair.

#include "common/fixture_cache.hpp"
#include "common/test_env.hpp"
#include "dj/dj_engine.hpp"
#include "engine/engine.hpp"
#include "engine/render/render.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using ks_dj::DjEngine;

// The left side of the engine's master pair, from the first sound on.
class Heard {
  public:
    void take(const ks_engine::render::OutputView& view) {
        std::lock_guard lock(mutex_);
        const auto left = view.pair(ks_engine::PAIR_MASTER, 0);
        const bool sound =
            std::any_of(left.begin(), left.end(), [](float x) { return std::abs(x) > 1e-3f; });
        if ((sound || !left_.empty()) && left_.size() < WANTED)
            left_.insert(left_.end(), left.begin(), left.end());
    }
    bool full() {
        std::lock_guard lock(mutex_);
        return left_.size() >= WANTED;
    }
    std::vector<float> left() {
        std::lock_guard lock(mutex_);
        return left_;
    }

    static constexpr std::size_t WANTED = 24000;

  private:
    std::mutex mutex_;
    std::vector<float> left_;
};

struct Level {
    float peak = 0.0f;
    int crossings = 0;
};

// Peak and zero crossings of 9600 frames past the fades.
Level level_of(const std::vector<float>& x) {
    Level l;
    for (std::size_t i = 9600; i < 19200 && i < x.size(); ++i) {
        l.peak = std::max(l.peak, std::fabs(x[i]));
        if ((x[i - 1] < 0.0f) != (x[i] < 0.0f)) ++l.crossings;
    }
    return l;
}

TEST(DjInEngine, APlayingDeckReachesTheEnginesMasterPairThroughItsStrip) {
    ks_test::TempDir dir("ks-dj-engine");
    const auto file = ks_test::tone(dir, "tone.wav", 5.0, 48000, 1000.0);
    Heard heard;
    auto dj = DjEngine::start();
    dj->set_output_rate(48000);
    ks_engine::EngineHandle engine = ks_engine::engine::Engine::start_observed(
        ks_engine::engine::OUTPUT_NULL, {}, {}, [] {}, nullptr,
        [&](const ks_engine::render::OutputView& view) { heard.take(view); });

    ASSERT_TRUE(dj->load(1, file, {}, 0.0, 0.0f).has_value());
    dj->play(1);
    engine.send(ks_engine::engine::EngineCommand::DjSource{dj->take_source()});

    const auto limit = std::chrono::steady_clock::now() + 20s;
    while (!heard.full()) {
        dj->collect_garbage();
        ASSERT_LT(std::chrono::steady_clock::now(), limit) << "no sound from the DJ mixer";
        std::this_thread::sleep_for(5ms);
    }
    const ks_dj::DjStatus status = dj->deck_status(1);
    EXPECT_TRUE(status.current);
    EXPECT_TRUE(status.playing);
    EXPECT_GT(status.position, 0.4);
    EXPECT_GE(dj->shared()->frames.load(), Heard::WANTED);

    // The tone at 0.5 through the channel fader's 0.8 (0.64), at 1 kHz.
    const Level l = level_of(heard.left());
    EXPECT_NEAR(l.peak, 0.5f * 0.64f, 0.01f);
    EXPECT_NEAR(l.crossings, 400, 2);
}

}  // namespace
