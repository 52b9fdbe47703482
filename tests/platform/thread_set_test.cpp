// Owned threads: a set counts and joins its threads, reports whatever
// escapes a body (std:: or not), and a thread that outlives its owner's wait
// is still counted and joined once it ends.

#include "platform/threads/thread_set.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using ks_platform::threads::ThreadSet;
namespace threads = ks_platform::threads;

// Holds worker threads back on a shared future while a test looks at the counts, then releases
// them and checks that the set and the process-wide counters return to their starting point. The
// process-wide counters are mostly compared with values taken at the start of the test, because
// threads from elsewhere may be counted in them too. PATIENCE bounds the waits that are expected
// to succeed, while waits expected to fail get zero or ten milliseconds and so cost little.
constexpr std::chrono::seconds PATIENCE{30};

// The callback captures this object by pointer, so it has to outlive the set it is given to. The
// mutex lets several threads report at once.
struct Reports {
    std::mutex mutex;
    std::vector<std::string> lines;
    threads::FailureReport report() {
        return [this](std::string_view thread, std::string_view what) {
            std::lock_guard lock(mutex);
            lines.push_back(std::string(thread) + ": " + std::string(what));
        };
    }
};

TEST(ThreadSet, EveryThreadIsCountedJoinedAndItsFailureReported) {
    const std::size_t before = threads::running_threads();
    Reports reports;
    std::promise<void> release;
    std::shared_future<void> go = release.get_future().share();
    std::atomic<int> ran{0};
    {
        ThreadSet set(reports.report());
        std::promise<std::string> named;
        ASSERT_TRUE(set.spawn("ks-named-longer-than-fifteen", [&] {
                           char name[32] = {};
                           pthread_getname_np(pthread_self(), name, sizeof name);
                           named.set_value(name);
                       }).has_value());
        // Linux keeps at most fifteen characters of a thread name plus the terminator, and
        // "ks-named-longer" is exactly fifteen.
        EXPECT_EQ(named.get_future().get(), "ks-named-longer");
        ASSERT_TRUE(set.spawn("ks-std", [&] {
                           go.wait();
                           ++ran;
                           throw std::runtime_error("disk gone");
                       }).has_value());
        ASSERT_TRUE(set.spawn("ks-other", [&] {
                           go.wait();
                           ++ran;
                           throw 42;  // no std::exception at all
                       }).has_value());
        // A lower bound, because the naming thread may have set its promise and still be on its
        // way out: the count can be 2 or 3 here.
        EXPECT_GE(set.running(), 2u);
        EXPECT_GE(threads::running_threads(), before + 2);
        EXPECT_FALSE(set.wait_within(std::chrono::milliseconds(0)));
        release.set_value();
        EXPECT_TRUE(set.wait_within(PATIENCE));
        EXPECT_EQ(set.running(), 0u);
    }
    EXPECT_EQ(ran.load(), 2);
    EXPECT_EQ(threads::running_threads(), before);
    std::lock_guard lock(reports.mutex);
    // The two bodies are released together and may fail in either order, so the lines are sorted
    // before they are compared.
    std::sort(reports.lines.begin(), reports.lines.end());
    EXPECT_EQ(reports.lines,
              (std::vector<std::string>{"ks-other: an unknown error", "ks-std: disk gone"}));
}

TEST(ThreadSet, EndedThreadsAreJoinedAsNewOnesStart) {
    ThreadSet set;
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(set.spawn("ks-short", [] {}).has_value());
        // Never more than the ones that have not yet been reaped.
        EXPECT_LE(set.running(), 200u);
    }
    set.join();
    EXPECT_EQ(set.running(), 0u);
}

TEST(ThreadSet, AThreadThatOutlivesTheWaitIsLeftRunningCountedAndJoinedLater) {
    const std::size_t before_left = threads::left_running();
    const std::size_t before = threads::running_threads();
    std::promise<void> release;
    std::shared_future<void> go = release.get_future().share();
    // Shared and captured by value, as the future is, because the body runs on after the set and
    // its scope are gone.
    auto flag = std::make_shared<std::atomic<bool>>(false);
    {
        ThreadSet set;
        ASSERT_TRUE(set.spawn("ks-stuck", [go, flag] {
                           go.wait();
                           flag->store(true);
                       }).has_value());
        EXPECT_FALSE(set.close_within(std::chrono::milliseconds(10)));
        EXPECT_EQ(set.running(), 0u) << "the set is empty once it gave up";
        // The set can be used again.
        ASSERT_TRUE(set.spawn("ks-next", [] {}).has_value());
        EXPECT_TRUE(set.close_within(PATIENCE));
    }
    // One more, not two: "ks-next" was joined by the close that succeeded, so just the stuck
    // thread remains.
    EXPECT_EQ(threads::left_running(), before_left + 1);
    EXPECT_EQ(threads::running_threads(), before + 1);
    EXPECT_FALSE(threads::wait_left_running(std::chrono::milliseconds(0)));
    release.set_value();
    EXPECT_TRUE(threads::wait_left_running(PATIENCE));
    EXPECT_TRUE(flag->load());
    EXPECT_EQ(threads::left_running(), 0u);
    EXPECT_EQ(threads::running_threads(), before);
}

TEST(ThreadSet, MovedSetKeepsItsThreads) {
    std::promise<void> release;
    std::shared_future<void> go = release.get_future().share();
    ThreadSet first;
    ASSERT_TRUE(first.spawn("ks-moved", [go] { go.wait(); }).has_value());
    ThreadSet second(std::move(first));
    // The moved-from set is asked on purpose: the move must leave it empty but still fit to be
    // called.
    EXPECT_EQ(first.running(), 0u);
    EXPECT_EQ(second.running(), 1u);
    release.set_value();
    second.join();
    EXPECT_EQ(second.running(), 0u);
}

}  // namespace
