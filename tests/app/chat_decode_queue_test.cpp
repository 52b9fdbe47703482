// The queue that decodes the chat's arriving pictures: a few threads at
// most, a queue per sender that refuses when full, the senders taken in
// turn, a stated size past the limits refused unread, and each sender's
// pictures counted against its allowance of pixels (on a clock of the
// test's own). The decoding itself is the test's, held back at a gate.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "app/chat/pictures.hpp"
#include "platform/threads/thread_set.hpp"

namespace {

namespace pictures = kestruneplayer::chat::pictures;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A PNG header claiming the given size, then one byte naming the sender.
std::vector<std::uint8_t> picture(std::uint32_t w, std::uint32_t h, std::uint8_t sender) {
    std::vector<std::uint8_t> b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    for (std::uint32_t v : {w, h})
        for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
    for (std::uint8_t v : {8, 6, 0, 0, 0, 0, 0, 0, 0}) b.push_back(v);
    b.push_back(sender);
    return b;
}

// The decoding of the test: notes who came, waits at the gate while it is
// shut, gives a 2 × 2 picture.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    int inside = 0;
    int most_inside = 0;
    std::vector<std::uint8_t> order;

    pictures::DecodeQueue::Decode decode() {
        return [this](std::span<const std::uint8_t> bytes, std::uint32_t) -> std::optional<pictures::Rgba> {
            std::unique_lock lock(mutex);
            order.push_back(bytes.back());
            most_inside = std::max(most_inside, ++inside);
            changed.notify_all();
            changed.wait(lock, [this] { return open; });
            --inside;
            return pictures::Rgba{2, 2, std::vector<std::uint8_t>(16, 9)};
        };
    }
    void let_through() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
    bool wait_inside(int n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 20s, [&] { return inside == n; });
    }
};

class DecodeQueue : public ::testing::Test {
  protected:
    DecodeQueue() {
        auto [s, r] = ks_core::make_channel<kestruneplayer::app::UiStep>();
        finished = std::move(s);
        finished_r = std::move(r);
    }
    ~DecodeQueue() override {
        gate.let_through();
        threads.join();
    }
    std::unique_ptr<pictures::DecodeQueue> make(std::size_t threads_at_most = pictures::DECODE_THREADS) {
        return std::make_unique<pictures::DecodeQueue>(kestruneplayer::app::TaskPort{threads, finished, {}},
                                                       [] {}, gate.decode(), threads_at_most);
    }
    static bool all_done(const std::vector<pictures::PictureHandle>& shown) {
        for (int i = 0; i < 4000; ++i) {
            if (std::all_of(shown.begin(), shown.end(),
                            [](const auto& p) { return p->state() != pictures::PictureState::Waiting; }))
                return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    Gate gate;
    ks_platform::threads::ThreadSet threads;
    ks_core::Sender<kestruneplayer::app::UiStep> finished;
    ks_core::Receiver<kestruneplayer::app::UiStep> finished_r;
    Clock::time_point t0 = Clock::time_point{} + 1000s;
};

TEST_F(DecodeQueue, EachSenderHoldsTwoAtMostAndTheSendersAreTakenInTurn) {
    auto queue = make(1);
    std::vector<pictures::PictureHandle> accepted;
    for (std::uint8_t sender = 1; sender <= 3; ++sender)
        for (int n = 0; n < 3; ++n) {
            auto shown = queue->submit(sender, picture(100, 80, sender), 64, t0);
            // The third waits behind two of the same sender, whatever the
            // thread has taken meanwhile: refused.
            EXPECT_EQ(shown != nullptr, n < 2) << int(sender) << " " << n;
            if (shown) accepted.push_back(shown);
        }
    ASSERT_TRUE(gate.wait_inside(1));
    EXPECT_EQ(queue->running(), 1u);
    EXPECT_EQ(queue->waiting(), 5u);
    gate.let_through();
    ASSERT_TRUE(all_done(accepted));
    for (const auto& p : accepted) EXPECT_EQ(p->state(), pictures::PictureState::Pixels);
    EXPECT_EQ(gate.order, (std::vector<std::uint8_t>{1, 2, 3, 1, 2, 3}));
    // Once decoded, the sender may send again.
    auto again = queue->submit(1, picture(100, 80, 1), 64, t0);
    ASSERT_TRUE(again);
    ASSERT_TRUE(all_done({again}));
}

TEST_F(DecodeQueue, NoMoreThanTwoThreadsDecodeAtOnceAndTheyEndWithTheQueue) {
    auto queue = make();
    std::vector<pictures::PictureHandle> accepted;
    for (std::uint8_t sender = 1; sender <= 6; ++sender) {
        accepted.push_back(queue->submit(sender, picture(640, 480, sender), 64, t0));
        ASSERT_TRUE(accepted.back());
    }
    ASSERT_TRUE(gate.wait_inside(2));
    EXPECT_EQ(queue->running(), 2u);
    EXPECT_EQ(queue->waiting(), 4u);
    gate.let_through();
    ASSERT_TRUE(all_done(accepted));
    for (int i = 0; i < 4000 && queue->running() > 0; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(queue->running(), 0u);
    EXPECT_EQ(queue->waiting(), 0u);
    EXPECT_EQ(gate.most_inside, 2);
}

TEST_F(DecodeQueue, WhatItsHeaderStatesIsCheckedBeforeAnyDecoding) {
    auto queue = make();
    struct Case {
        std::vector<std::uint8_t> bytes;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {picture(4097, 10, 1), false},
        {picture(10, 4097, 1), false},
        {picture(60000, 60000, 1), false},
        {picture(0, 10, 1), false},
        {{'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c'}, false},
        {{}, false},
        {picture(4096, 4096, 1), true},
    };
    gate.let_through();
    std::uint64_t sender = 1;
    for (const Case& c : cases) {
        auto shown = queue->submit(sender++, c.bytes, 64, t0);
        EXPECT_EQ(shown != nullptr, c.accepted) << sender - 1;
        if (shown) {
            ASSERT_TRUE(all_done({shown}));
        }
    }
    EXPECT_EQ(gate.order.size(), 1u);
}

TEST_F(DecodeQueue, PicturesAreCountedAgainstTheSendersAllowanceOfPixels) {
    auto queue = make();
    gate.let_through();
    auto send = [&](std::uint64_t sender, std::uint32_t side, Clock::time_point at) {
        auto shown = queue->submit(sender, picture(side, side, 1), 64, at);
        if (shown) {
            EXPECT_TRUE(all_done({shown}));
        }
        return shown != nullptr;
    };
    // Two of the largest at once, then one every eight seconds.
    EXPECT_TRUE(send(1, 4096, t0));
    EXPECT_TRUE(send(1, 4096, t0));
    EXPECT_FALSE(send(1, 4096, t0));
    EXPECT_FALSE(send(1, 16, t0));  // nothing is left at all
    EXPECT_TRUE(send(2, 4096, t0));  // another sender has its own
    EXPECT_FALSE(send(1, 4096, t0 + 7s));
    EXPECT_TRUE(send(1, 4096, t0 + 8s));
    // A refused picture cost nothing; a clock that goes back gives nothing.
    EXPECT_FALSE(send(1, 4096, t0 + 15s));
    EXPECT_TRUE(send(1, 2048, t0 + 10s));
    // The station's own pictures are not counted.
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(queue->submit(9, picture(4096, 4096, 9), 128, t0, false, 64));
    // Pictures of the largest size this program sends, 1280 × 1280: 20 at
    // once.
    int sent = 0;
    while (send(3, 1280, t0) && sent < 100) ++sent;
    EXPECT_EQ(sent, 20);
}

TEST_F(DecodeQueue, APictureTheChatLetGoOfIsNotDecodedAndTheQueueMayGoFirst) {
    auto queue = make(1);
    auto first = queue->submit(1, picture(10, 10, 1), 64, t0);
    ASSERT_TRUE(gate.wait_inside(1));
    // Let go while it waits: never decoded.
    (void)queue->submit(2, picture(10, 10, 2), 64, t0);
    auto third = queue->submit(3, picture(10, 10, 3), 64, t0);
    queue.reset();  // the waiting third goes with the queue
    gate.let_through();
    ASSERT_TRUE(all_done({first}));
    threads.join();
    EXPECT_EQ(gate.order, std::vector<std::uint8_t>{1});
    EXPECT_EQ(third->state(), pictures::PictureState::Waiting);
}

}  // namespace
