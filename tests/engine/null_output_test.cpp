// The null output: paced and unpaced rendering, stopping, a renderer that
// fails and is reported instead of ending the output silently, and a block
// function that throws.

#include "engine/output/null_output.hpp"

#include "core/audio_wake.hpp"
#include "engine/render/render.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using ks_engine::null_output::NullOutput;
using ks_engine::null_output::spawn_blocks;
using ks_engine::null_output::Timing;
using ks_engine::output::OutputFault;
using Clock = Timing::Clock;

// A count the output's thread raises and a test waits on; the limit only
// keeps a broken output from hanging the test.
class Count {
  public:
    void add() {
        {
            std::lock_guard lock(mutex_);
            ++value_;
        }
        changed_.notify_all();
    }
    int get() {
        std::lock_guard lock(mutex_);
        return value_;
    }
    bool wait_for(int at_least) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 30s, [&] { return value_ >= at_least; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int value_ = 0;
};

// A clock that stands still until the output sleeps: sleeping moves it to
// the deadline at once, and every sleep is counted.
struct FakeClock {
    std::mutex mutex;
    Clock::time_point now{};
    Count sleeps;

    Timing timing() {
        return Timing{[this] {
                          std::lock_guard lock(mutex);
                          return now;
                      },
                      [this](Clock::time_point t) {
                          {
                              std::lock_guard lock(mutex);
                              now = t;
                          }
                          sleeps.add();
                      }};
    }
};

TEST(NullOutput, UnpacedRendersBackToBackAndStopsWhenDropped) {
    Count blocks;
    auto token = std::make_shared<int>(0);
    {
        NullOutput out = spawn_blocks(
            [&blocks, token] {
                blocks.add();
                return true;
            },
            ks_engine::null_output::UNPACED, nullptr);
        ASSERT_TRUE(blocks.wait_for(1001));
        EXPECT_GE(out.blocks(), 1000u);
    }
    // Dropping the output joined its thread, which let go of the block
    // function: nothing can render any more.
    EXPECT_EQ(token.use_count(), 1);
}

TEST(NullOutput, PacedRendersAfterAStallUntilItIsOnScheduleAgain) {
    // A fake clock: the first block takes 50 ms; sleeping moves the clock.
    std::mutex mutex;
    Clock::time_point now{};
    const Clock::time_point start = now;
    std::vector<int> sleeps_after;  // block count at each sleep
    std::vector<Clock::duration> sleep_to;
    std::atomic<int> blocks{0};
    Count sleeps;
    Timing timing{[&] {
                      std::lock_guard lock(mutex);
                      return now;
                  },
                  [&](Clock::time_point t) {
                      {
                          std::lock_guard lock(mutex);
                          sleeps_after.push_back(blocks.load());
                          sleep_to.push_back(t - start);
                          now = t;
                      }
                      sleeps.add();
                  }};
    NullOutput out = spawn_blocks(
        [&] {
            std::lock_guard lock(mutex);
            if (blocks.load() == 0) now += 50ms;
            ++blocks;
            return true;
        },
        1, nullptr, timing);
    ASSERT_TRUE(sleeps.wait_for(2));
    out = NullOutput{};
    std::lock_guard lock(mutex);
    // Blocks 2 to 6 (due at 10 ... 50 ms) ran without sleeping; then the
    // output waited for 60 ms, 70 ms, ... exactly.
    ASSERT_GE(sleeps_after.size(), 2u);
    EXPECT_EQ(sleeps_after[0], 6);
    EXPECT_EQ(sleep_to[0], 60ms);
    EXPECT_EQ(sleep_to[1], 70ms);
}

TEST(NullOutput, AFailedBlockIsReportedOnceAndRenderingStops) {
    FakeClock clock;
    std::atomic<int> blocks{0};
    Count faults;
    std::atomic<OutputFault> last{OutputFault::Lost};
    NullOutput out = spawn_blocks(
        [&] { return ++blocks != 3; }, ks_engine::null_output::UNPACED,
        [&](OutputFault f) {
            last = f;
            faults.add();
        },
        clock.timing());
    ASSERT_TRUE(faults.wait_for(1));
    // The failed output goes on waiting, block period by block period.
    const int sleeps = clock.sleeps.get();
    ASSERT_TRUE(clock.sleeps.wait_for(sleeps + 3));
    EXPECT_EQ(faults.get(), 1);
    EXPECT_EQ(last.load(), OutputFault::Panicked);
    EXPECT_EQ(blocks.load(), 3);  // nothing rendered after the failure
    EXPECT_EQ(out.blocks(), 2u);
    EXPECT_TRUE(out.failed());
}

TEST(NullOutput, ARendererThatFailsIsReportedOnceAndNotAskedAgain) {
    std::shared_ptr<ks_engine::render::Renderer> renderer =
        ks_engine::render::Renderer::create(48000, ks_engine::pool::PoolSet::create(), nullptr,
                                            {}, {}, {});
    FakeClock clock;
    Count faults;
    std::atomic<OutputFault> last{OutputFault::Lost};
    // The output is held in its third sleep until the break is asked for:
    // with nothing playing, a mix left to run on comes to rest, and a
    // resting mix writes silence whatever its state.
    std::promise<void> broken;
    std::shared_future<void> asked = broken.get_future().share();
    Timing timing = clock.timing();
    timing.sleep_until = [&clock, asked, sleep = timing.sleep_until](Clock::time_point t) {
        sleep(t);
        if (clock.sleeps.get() == 3) asked.wait();
    };
    NullOutput out = ks_engine::null_output::spawn(
        renderer, 1,
        [&](OutputFault f) {
            last = f;
            faults.add();
        },
        timing);
    // Paced, it sleeps once after every block.
    ASSERT_TRUE(clock.sleeps.wait_for(3));
    renderer->break_next_block();
    broken.set_value();
    ASSERT_TRUE(faults.wait_for(1));
    const std::uint64_t rendered = renderer->frame_counter();
    const std::uint64_t blocks = out.blocks();
    const int sleeps = clock.sleeps.get();
    ASSERT_TRUE(clock.sleeps.wait_for(sleeps + 3));
    EXPECT_EQ(faults.get(), 1);
    EXPECT_EQ(last.load(), OutputFault::Panicked);
    EXPECT_TRUE(out.failed());
    EXPECT_EQ(out.blocks(), blocks);
    EXPECT_EQ(renderer->frame_counter(), rendered);
    EXPECT_GE(blocks, 3u);
}

TEST(NullOutput, AThrowFromTheBlockIsCaughtAtTheThreadsEntryAndReported) {
    auto token = std::make_shared<int>(0);
    Count faults;
    std::atomic<OutputFault> last{OutputFault::Lost};
    std::atomic<int> blocks{0};
    NullOutput out = spawn_blocks(
        [&blocks, token]() -> bool {
            if (++blocks == 3) throw std::runtime_error("a hook gave up");
            return true;
        },
        ks_engine::null_output::UNPACED,
        [&](OutputFault f) {
            last = f;
            faults.add();
        });
    ASSERT_TRUE(faults.wait_for(1));
    EXPECT_EQ(last.load(), OutputFault::Panicked);
    EXPECT_TRUE(out.failed());
    // The thread has left its loop and let go of the block function.
    EXPECT_EQ(token.use_count(), 1);
    EXPECT_EQ(blocks.load(), 3);
}

}  // namespace

namespace {

// A paced output whose mix may sleep renders no block until a wake comes
// after the block's count, and then renders at once, its pace started over.
TEST(NullOutput, PacedSleepsWhileTheMixRestsAndRendersAtOnceOnTheWake) {
    FakeClock clock;
    std::atomic<int> blocks{0};
    std::atomic<std::uint32_t> seen{0};
    std::atomic<int> sleeps_at_fourth{-1};
    Count rendered;
    NullOutput out = spawn_blocks(
        [&]() -> ks_engine::null_output::Rendered {
            const int n = ++blocks;
            if (n == 4) sleeps_at_fourth = clock.sleeps.get();
            rendered.add();
            // The third block finds the mix at rest.
            if (n == 3) {
                seen = ks_core::audio_wake::count();
                return {true, true, seen.load()};
            }
            return true;
        },
        1, nullptr, clock.timing());
    const auto end = Clock::now() + 20s;
    while (!out.asleep() && Clock::now() < end) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(out.asleep());
    EXPECT_EQ(out.sleeps(), 1u);
    EXPECT_EQ(blocks.load(), 3);
    const int sleeps = clock.sleeps.get();
    ks_core::audio_wake::wake();
    ASSERT_TRUE(rendered.wait_for(6));
    EXPECT_FALSE(out.asleep());
    // Block 4 came without waiting for the clock.
    EXPECT_EQ(sleeps_at_fourth.load(), sleeps);
}

// An unpaced output (the tests') never sleeps, and a sleeping one stops
// when dropped.
TEST(NullOutput, UnpacedNeverSleepsAndASleepingOutputStopsWhenDropped) {
    Count rendered;
    {
        NullOutput out = spawn_blocks(
            [&]() -> ks_engine::null_output::Rendered {
                rendered.add();
                return {true, true, ks_core::audio_wake::count()};
            },
            ks_engine::null_output::UNPACED, nullptr);
        ASSERT_TRUE(rendered.wait_for(100));
        EXPECT_EQ(out.sleeps(), 0u);
    }
    FakeClock clock;
    NullOutput out = spawn_blocks(
        [&]() -> ks_engine::null_output::Rendered {
            return {true, true, ks_core::audio_wake::count()};
        },
        1, nullptr, clock.timing());
    const auto end = Clock::now() + 20s;
    while (!out.asleep() && Clock::now() < end) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(out.asleep());
    out = NullOutput{};  // joins the sleeping thread
    EXPECT_FALSE(out);
}

}  // namespace
