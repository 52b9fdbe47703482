// The machines rack inside the running audio engine (null output): handed
// over as the engine's machines source it is prepared for the output's
// rate, takes its commands on the output thread, and its drum steps reach
// the engine's master pair one sixteenth apart.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/engine.hpp"
#include "engine/machines/rack.hpp"
#include "engine/render/render.hpp"

namespace {

using namespace ks_engine::machines;
using namespace std::chrono_literals;

class Heard {
  public:
    void take(const ks_engine::render::OutputView& view) {
        std::lock_guard lock(mutex_);
        const auto left = view.pair(ks_engine::PAIR_MASTER, 0);
        if (left_.size() < WANTED) left_.insert(left_.end(), left.begin(), left.end());
    }
    bool full() {
        std::lock_guard lock(mutex_);
        return left_.size() >= WANTED;
    }
    std::vector<float> left() {
        std::lock_guard lock(mutex_);
        return left_;
    }
    static constexpr std::size_t WANTED = 96000;

  private:
    std::mutex mutex_;
    std::vector<float> left_;
};

TEST(RackInEngine, DrumStepsReachTheMasterPairOneSixteenthApart) {
    ks_control::midi::NoteFeed feed;
    Machines m = Machines::create(RackInputs{&feed, nullptr, false});
    MachinesShared& s = *m.shared;
    s.set_f32(cell::DRUM_ON, 1.0f);
    s.set_f32(cell::DRUM_LEVEL, 1.0f);
    s.set_f32(cell::DRUMS + cell::CH_LEVEL, 1.0f);
    auto click = std::make_shared<sample::Sample>();
    click->rate = 48000;
    click->samples.assign(200, 0.0f);
    click->samples[0] = click->samples[1] = 0.5f;
    ASSERT_TRUE(m.handle.push(command::SetDrumSound{0, click}));
    auto pattern = std::make_unique<DrumPattern>();
    for (auto& step : pattern->rows[0]) step = 3;
    ASSERT_TRUE(m.handle.push(command::SetDrumPattern{std::move(pattern), 0}));

    Heard heard;
    ks_engine::EngineHandle engine = ks_engine::engine::Engine::start_observed(
        ks_engine::engine::OUTPUT_NULL, {}, {}, [] {}, nullptr,
        [&](const ks_engine::render::OutputView& view) {
            // Hearing starts with the first block the rack plays: on a busy
            // machine the hand-over and the first command can come later than
            // the two seconds the test listens for.
            if (s.f32(cell::RUNNING) == 1.0f) heard.take(view);
        });
    engine.set_machines_source(std::move(m.rack));
    // The transport starts once the rack plays: from then on the clicks.
    s.set_f32(cell::INTERNAL, 1.0f);
    s.set_f32(cell::RUN, 1.0f);
    const auto limit = std::chrono::steady_clock::now() + 30s;
    while (!heard.full()) {
        m.handle.collect_garbage();
        ASSERT_LT(std::chrono::steady_clock::now(), limit) << "no sound from the rack";
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(s.f32(cell::RUNNING), 1.0f);
    EXPECT_GT(s.f32(cell::POSITION), 0.0f);
    std::vector<std::size_t> onsets;
    const auto left = heard.left();
    for (std::size_t i = 0; i < left.size(); ++i)
        if (std::fabs(left[i]) > 0.25f) onsets.push_back(i);
    ASSERT_GE(onsets.size(), 8u);
    for (std::size_t k = 1; k < onsets.size(); ++k) EXPECT_EQ(onsets[k] - onsets[k - 1], 6000u);
    EXPECT_GE(s.u32(cell::DRUMS + cell::CH_HITS), onsets.size());
}

}  // namespace
