// The rack's loader between the UI thread and its two worker threads:
// many jobs share at most two threads, every result comes back once, the
// window is woken for each, a job no longer wanted gives nothing, and the
// loader's end leaves no thread touching freed state.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "app/machines/rack_loader.hpp"
#include "common/wait_until.hpp"

namespace {

namespace km = kestruneplayer::machines;

TEST(RackLoaderThreads, ManyJobsShareTwoThreads) {
    std::atomic<int> wakes{0};
    std::atomic<int> at_once{0};
    std::atomic<int> most{0};
    km::RackLoader loader([&] { ++wakes; });
    constexpr int JOBS = 42;
    for (int i = 0; i < JOBS; ++i)
        ASSERT_TRUE(loader.run([&, i]() -> std::optional<km::LoaderResult> {
            const int now = ++at_once;
            int seen = most.load();
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            --at_once;
            return km::LibraryListing{static_cast<std::uint64_t>(i), {}};
        }));
    std::set<std::uint64_t> got;
    ASSERT_TRUE(ks_test::wait_until([&] {
        for (auto& r : loader.take_results()) got.insert(std::get<km::LibraryListing>(r).generation);
        return got.size() == JOBS;
    }));
    EXPECT_EQ(loader.pending(), 0u);
    EXPECT_LE(loader.threads(), km::LOAD_WORKERS);
    EXPECT_LE(most.load(), 2);
    EXPECT_EQ(wakes.load(), JOBS);
}

TEST(RackLoaderThreads, AJobNoLongerWantedGivesNothing) {
    km::RackLoader loader;
    std::atomic<int> wanted{1};
    for (int i = 0; i < 10; ++i)
        loader.run([&wanted, i]() -> std::optional<km::LoaderResult> {
            if (wanted.load() != i) return std::nullopt;
            return km::LibraryListing{static_cast<std::uint64_t>(i), {}};
        });
    ASSERT_TRUE(ks_test::wait_until([&] { return loader.pending() == 0; }));
    const auto results = loader.take_results();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(std::get<km::LibraryListing>(results[0]).generation, 1u);
}

// A job still running when the loader goes keeps what it shares alive and
// ends on its own; the jobs not started are dropped.
TEST(RackLoaderThreads, TheEndWaitsBrieflyAndDropsWhatWasNotStarted) {
    std::atomic<bool> release{false};
    std::atomic<int> started{0};
    std::jthread releaser;
    {
        km::RackLoader loader({}, 1);
        for (int i = 0; i < 5; ++i)
            loader.run([&]() -> std::optional<km::LoaderResult> {
                ++started;
                while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                return km::LibraryListing{};
            });
        ASSERT_TRUE(ks_test::wait_until([&] { return started.load() == 1; }));
        releaser = std::jthread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            release = true;
        });
    }
    EXPECT_EQ(started.load(), 1);
}

}  // namespace
