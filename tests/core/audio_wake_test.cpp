// The wake a resting output waits for: no wake is lost between the look at
// the count and the wait, and a stop ends the wait.

#include "core/audio_wake.hpp"
#include "common/wait_until.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;
namespace wake = ks_core::audio_wake;

TEST(AudioWake, AWaitEndsAtTheFirstWakeAfterItsCountAndAtOnceForOneAlreadyCome) {
    const std::atomic<bool> stop{false};
    const std::uint32_t seen = wake::count();
    wake::wake();
    EXPECT_NE(wake::count(), seen);
    wake::wait_for_wake(seen, stop);  // came before the wait: returns at once
    EXPECT_FALSE(wake::resting());

    const std::uint32_t now = wake::count();
    std::atomic<bool> woke{false};
    std::thread sleeper([&] {
        wake::wait_for_wake(now, stop);
        woke = true;
    });
    ASSERT_TRUE(ks_test::wait_until([] { return wake::resting(); }));
    EXPECT_FALSE(woke.load());
    wake::wake();
    sleeper.join();
    EXPECT_TRUE(woke.load());
    EXPECT_FALSE(wake::resting());
}

TEST(AudioWake, AStopEndsTheWaitWithTheWakeThatFollowsIt) {
    std::atomic<bool> stop{false};
    const std::uint32_t now = wake::count();
    std::thread sleeper([&] { wake::wait_for_wake(now, stop); });
    ASSERT_TRUE(ks_test::wait_until([] { return wake::resting(); }));
    stop = true;
    wake::wake();
    sleeper.join();
    EXPECT_FALSE(wake::resting());
}

// One wake per round, given while the sleeper may be anywhere between its
// look at the count and its wait: every round's wait ends on that wake alone
// (none sleeps through a wake that came between its look and its sleep).
TEST(AudioWake, NoWakeIsLostBetweenTheLookAndTheWait) {
    std::atomic<bool> stop{false};
    constexpr int ROUNDS = 2000;
    std::atomic<std::uint64_t> go{0};  // round number << 32 | count to wait after
    std::atomic<int> done{0};
    std::thread sleeper([&] {
        for (int round = 1; round <= ROUNDS; ++round) {
            std::uint64_t g = 0;
            while (((g = go.load()) >> 32) != static_cast<std::uint64_t>(round) && !stop.load())
                std::this_thread::yield();
            if (stop.load()) break;
            wake::wait_for_wake(static_cast<std::uint32_t>(g), stop);
            done = round;
        }
    });
    bool all = true;
    for (int round = 1; round <= ROUNDS && all; ++round) {
        const std::uint32_t seen = wake::count();
        go = (static_cast<std::uint64_t>(round) << 32) | seen;
        if (round % 2 == 0) std::this_thread::yield();
        wake::wake();
        all = ks_test::wait_until([&] { return done.load() == round; });
    }
    if (!all) {  // the sleeper is let go
        stop = true;
        wake::wake();
    }
    sleeper.join();
    EXPECT_TRUE(all) << "a wait slept through its wake";
}

}  // namespace
