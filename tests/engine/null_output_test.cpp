// The null output: paced and unpaced rendering, stopping, and a renderer
// failure that is reported instead of ending the output silently.

#include "engine/output/null_output.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using ks_engine::null_output::NullOutput;
using ks_engine::null_output::spawn_blocks;
using ks_engine::output::OutputFault;

void wait_for(const std::function<bool()>& done) {
    for (int i = 0; i < 2000 && !done(); ++i) std::this_thread::sleep_for(5ms);
}

TEST(NullOutput, UnpacedRendersBackToBackAndStopsWhenDropped) {
    std::atomic<int> blocks{0};
    {
        NullOutput out = spawn_blocks([&] { ++blocks; }, ks_engine::null_output::UNPACED, nullptr);
        wait_for([&] { return blocks.load() >= 1000; });
        EXPECT_GE(out.blocks(), 1000u);
    }
    const int after = blocks.load();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(blocks.load(), after);  // the thread is gone
}

TEST(NullOutput, PacedRendersAfterAStallUntilItIsOnScheduleAgain) {
    // A fake clock: the first block takes 50 ms; sleeping moves the clock.
    using Clock = ks_engine::null_output::Timing::Clock;
    std::mutex mutex;
    Clock::time_point now{};
    const Clock::time_point start = now;
    std::vector<int> sleeps_after;  // block count at each sleep
    std::vector<Clock::duration> sleep_to;
    std::atomic<int> blocks{0};
    ks_engine::null_output::Timing timing{[&] {
                                              std::lock_guard lock(mutex);
                                              return now;
                                          },
                                          [&](Clock::time_point t) {
                                              std::lock_guard lock(mutex);
                                              sleeps_after.push_back(blocks.load());
                                              sleep_to.push_back(t - start);
                                              now = t;
                                          }};
    NullOutput out = spawn_blocks(
        [&] {
            std::lock_guard lock(mutex);
            if (blocks.load() == 0) now += 50ms;
            ++blocks;
        },
        1, nullptr, timing);
    wait_for([&] { return blocks.load() >= 9; });
    out = NullOutput{};
    std::lock_guard lock(mutex);
    // Blocks 2 to 6 (due at 10 ... 50 ms) ran without sleeping; then the
    // output waited for 60 ms, 70 ms, ... exactly.
    ASSERT_GE(sleeps_after.size(), 2u);
    EXPECT_EQ(sleeps_after[0], 6);
    EXPECT_EQ(sleep_to[0], 60ms);
    EXPECT_EQ(sleep_to[1], 70ms);
}

TEST(NullOutput, AFailingRendererIsReportedOnceAndRenderingStops) {
    std::atomic<int> blocks{0};
    std::atomic<int> faults{0};
    std::atomic<OutputFault> last{OutputFault::Lost};
    NullOutput out = spawn_blocks(
        [&] {
            if (++blocks == 3) throw std::runtime_error("broken graph");
        },
        ks_engine::null_output::UNPACED,
        [&](OutputFault f) {
            last = f;
            ++faults;
        });
    wait_for([&] { return faults.load() > 0; });
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(faults.load(), 1);
    EXPECT_EQ(last.load(), OutputFault::Panicked);
    EXPECT_EQ(blocks.load(), 3);  // nothing rendered after the failure
    EXPECT_TRUE(out.failed());
}

}  // namespace
