// The cover worker: one search at a time, the newest request wins, a
// search that no longer matters is told so and answers nothing, and closing
// stops the search in hand.

#include "library/cover/cover_worker.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "common/shell.hpp"
#include "common/test_env.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ks_library::cover;

constexpr std::chrono::seconds PATIENCE{30};

// A search that stands for a long decode: it records that it started, then
// works in small pieces until its answer no longer matters (or it is let
// go), and answers like the real one.
struct SlowSearches {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::int64_t> started;
    std::vector<std::int64_t> cancelled;
    int running = 0;
    int most_at_once = 0;
    bool let_go = false;
    // While closed, a search goes on even once cancelled (so that the test
    // can ask for more before the worker looks again).
    bool gate = true;

    CoverWorker::Search search() {
        return [this](const CoverRequest& request, ks_core::Sender<CoverResult> results,
                      const std::function<void()>& repaint, const Cancelled& is_cancelled) {
            {
                std::lock_guard lock(mutex);
                started.push_back(request.track);
                most_at_once = std::max(most_at_once, ++running);
            }
            changed.notify_all();
            bool stopped = false;
            for (;;) {
                std::unique_lock lock(mutex);
                if (is_cancelled() && gate) {
                    stopped = true;
                    break;
                }
                if (let_go) break;
                changed.wait_for(lock, std::chrono::milliseconds(1));
            }
            {
                std::lock_guard lock(mutex);
                --running;
                if (stopped) cancelled.push_back(request.track);
            }
            if (!stopped) {
                results.send(CoverResult{request.track, Picture{1, 1, {1, 2, 3, 4}}});
                if (repaint) repaint();
            }
        };
    }
    bool wait_started(std::size_t n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, PATIENCE, [&] { return started.size() >= n; });
    }
    void open_gate() {
        {
            std::lock_guard lock(mutex);
            gate = true;
        }
        changed.notify_all();
    }
    void release() {
        {
            std::lock_guard lock(mutex);
            let_go = true;
        }
        changed.notify_all();
    }
};

TEST(CoverWorker, SkippingFiftyTracksDecodesOneAtATimeAndAnswersTheLast) {
    SlowSearches searches;
    auto [sender, receiver] = ks_core::make_channel<CoverResult>();
    std::atomic<int> repaints{0};
    auto worker = CoverWorker::start(std::move(sender), [&] { ++repaints; }, searches.search());
    ASSERT_TRUE(worker.has_value());

    searches.gate = false;
    worker->request({1, "/music/1.mp3", {}});
    ASSERT_TRUE(searches.wait_started(1));
    // Forty-nine more while the first is still busy: the first is told it
    // no longer matters, and only the newest waits.
    for (std::int64_t track = 2; track <= 50; ++track)
        worker->request({track, "/music/" + std::to_string(track) + ".mp3", {}});
    searches.open_gate();
    ASSERT_TRUE(searches.wait_started(2));
    searches.release();

    std::optional<CoverResult> result;
    ASSERT_EQ(receiver.recv_for(result, PATIENCE), ks_core::RecvStatus::Message);
    EXPECT_EQ(result->track, 50);
    worker->close();
    EXPECT_EQ(receiver.try_recv(result), ks_core::RecvStatus::Closed) << "one answer only";
    EXPECT_EQ(repaints.load(), 1);

    std::lock_guard lock(searches.mutex);
    EXPECT_EQ(searches.most_at_once, 1);
    EXPECT_EQ(searches.started, (std::vector<std::int64_t>{1, 50}));
    EXPECT_EQ(searches.cancelled, (std::vector<std::int64_t>{1}));
}

TEST(CoverWorker, ClosingStopsTheSearchInHand) {
    SlowSearches searches;
    auto [sender, receiver] = ks_core::make_channel<CoverResult>();
    auto worker = CoverWorker::start(std::move(sender), {}, searches.search());
    ASSERT_TRUE(worker.has_value());
    worker->request({7, "/music/7.mp3", {}});
    ASSERT_TRUE(searches.wait_started(1));
    worker->close();
    std::optional<CoverResult> result;
    EXPECT_EQ(receiver.try_recv(result), ks_core::RecvStatus::Closed);
    std::lock_guard lock(searches.mutex);
    EXPECT_EQ(searches.cancelled, (std::vector<std::int64_t>{7}));
    // Requests after closing are dropped.
    worker->request({8, "/music/8.mp3", {}});
}

TEST(CoverWorker, TheRealSearchAnswersWithThePicture) {
    ks_test::TempDir dir;
    ks_test::write_file(dir / "song.mp3", "not audio");
    ks_test::write_file(dir / "cover.jpg", "not a picture");
    auto [sender, receiver] = ks_core::make_channel<CoverResult>();
    auto worker = CoverWorker::start(std::move(sender), {});
    ASSERT_TRUE(worker.has_value());
    std::atomic<int> found{0};
    worker->request({3, dir / "song.mp3", [&](std::span<const std::uint8_t>) { ++found; }});
    std::optional<CoverResult> result;
    ASSERT_EQ(receiver.recv_for(result, PATIENCE), ks_core::RecvStatus::Message);
    EXPECT_EQ(result->track, 3);
    EXPECT_FALSE(result->picture) << "the file found is no picture";
    EXPECT_EQ(found.load(), 1);
}

}  // namespace
