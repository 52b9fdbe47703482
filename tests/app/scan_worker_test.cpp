// The "ks-scan" folder import worker: the scan result goes back unchanged
// with its target, and the count of scans in flight comes back to zero on
// every way out: a finished scan, one whose receiver is gone, one that
// throws, and a thread that could not be started.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>

#include "app/drops/scan_worker.hpp"
#include "common/test_env.hpp"

namespace {

namespace fs = std::filesystem;
namespace drops = kestruneplayer::drops;
using namespace std::chrono_literals;

// Counts calls; a waiter wakes at the count it waits for.
struct Counter {
    std::mutex mutex;
    std::condition_variable changed;
    int n = 0;
    void bump() {
        {
            // The lock ends with this inner block, before the notify, so a woken waiter doesn't
            // run straight into a mutex that is still held.
            std::lock_guard lock(mutex);
            ++n;
        }
        changed.notify_all();
    }
    bool wait_for(int count) {
        std::unique_lock lock(mutex);
        // The condition is tested before the first sleep as well, so a bump that came before the
        // wait still counts. False means that 20 s went by with n below count.
        return changed.wait_for(lock, 20s, [&] { return n >= count; });
    }
};

struct ScanWorker : ::testing::Test {
    ks_test::TempDir dir{"ks-scan"};
    drops::InFlight in_flight = std::make_shared<std::atomic<std::uint64_t>>(0);
    ks_platform::threads::ThreadSet threads;
    std::shared_ptr<Counter> repaints = std::make_shared<Counter>();
    std::function<void()> repaint() {
        // The callback owns a share of the counter. Fixture members are destroyed in reverse
        // order, repaints before threads, so a callback that a worker still holds at that point
        // keeps the counter alive.
        return [r = repaints] { r->bump(); };
    }
};

TEST_F(ScanWorker, TwoFoldersGiveTwoResultsEachWithItsTarget) {
    fs::create_directories(dir / "one");
    fs::create_directories(dir / "two");
    std::ofstream(dir / "one" / "a.mp3") << "x";
    std::ofstream(dir / "one" / "notes.txt") << "x";
    std::ofstream(dir / "two" / "b.flac") << "x";
    auto [tx, rx] = ks_core::make_channel<drops::ScanDone>();
    ASSERT_TRUE(drops::spawn_scan(threads, {dir / "one"}, 7, true, in_flight, repaint(), tx));
    ASSERT_TRUE(drops::spawn_scan(threads, {dir / "two"}, 8, false, in_flight, repaint(), tx));
    // Both calls got a copy of the sender. With the test's own one dropped, workers that end
    // without a message can close the channel, rather than leave the loop below waiting its full
    // 20 s.
    tx.reset();
    // The two scans may finish in either order, so the results are looked up by target, not by
    // arrival.
    std::map<std::int64_t, drops::ScanDone> by_target;
    for (int i = 0; i < 2; ++i) {
        std::optional<drops::ScanDone> got;
        ASSERT_EQ(rx.recv_for(got, 20s), ks_core::RecvStatus::Message);
        by_target.emplace(got->playlist_id, std::move(*got));
    }
    ASSERT_EQ(by_target.size(), 2u);
    EXPECT_TRUE(by_target.at(7).play);
    EXPECT_FALSE(by_target.at(8).play);
    ASSERT_EQ(by_target.at(7).result.groups.size(), 1u);
    EXPECT_EQ(by_target.at(7).result.groups[0].files,
              (std::vector<fs::path>{dir / "one" / "a.mp3"}));
    EXPECT_EQ(by_target.at(8).result.groups[0].files,
              (std::vector<fs::path>{dir / "two" / "b.flac"}));
    // A message in hand doesn't prove that its worker has counted out; the repaint does, so the
    // count is read after both repaints.
    ASSERT_TRUE(repaints->wait_for(2));
    EXPECT_EQ(in_flight->load(), 0u) << "counted out before the repaint";
}

TEST_F(ScanWorker, AScanWhoseReceiverIsGoneStillCountsOut) {
    auto [tx, rx] = ks_core::make_channel<drops::ScanDone>();
    { auto gone = std::move(rx); }
    ASSERT_TRUE(drops::spawn_scan(threads, {dir.path()}, 1, false, in_flight, repaint(), std::move(tx)));
    ASSERT_TRUE(repaints->wait_for(1));
    EXPECT_EQ(in_flight->load(), 0u);
}

TEST_F(ScanWorker, AScanThatThrowsStillCountsOut) {
    auto [tx, rx] = ks_core::make_channel<drops::ScanDone>();
    const drops::ScanFn failing = [](const std::vector<fs::path>&) -> ks_library::scan::ScanResult {
        throw std::runtime_error("out of memory");
    };
    ASSERT_TRUE(drops::spawn_scan(threads, {dir.path()}, 1, false, in_flight, repaint(), std::move(tx), {},
                                  failing));
    // The worker's end of the channel goes with it: the channel closes without a message.
    std::optional<drops::ScanDone> got;
    EXPECT_EQ(rx.recv_for(got, 20s), ks_core::RecvStatus::Closed);
    // Nothing but the closed channel is waited for here, so this holds only if the worker counts
    // out before it lets go of its sender.
    EXPECT_EQ(in_flight->load(), 0u);
}

TEST_F(ScanWorker, AThreadThatCannotStartCountsOutAtOnce) {
    auto [tx, rx] = ks_core::make_channel<drops::ScanDone>();
    // Returns an error without running the function it is given, as when the system has no thread
    // to spare.
    const drops::Spawn refuse =
        [](std::string, std::function<void()>) -> std::expected<void, std::system_error> {
        return std::unexpected(
            std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)));
    };
    const auto started =
        drops::spawn_scan(threads, {dir.path()}, 1, false, in_flight, repaint(), std::move(tx), refuse);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().code(), std::errc::resource_unavailable_try_again);
    // No worker exists, so nothing is waited for: the count is back and the sender destroyed by
    // the time spawn_scan returns.
    EXPECT_EQ(in_flight->load(), 0u);
    std::optional<drops::ScanDone> got;
    EXPECT_EQ(rx.try_recv(got), ks_core::RecvStatus::Closed);
}

}  // namespace
