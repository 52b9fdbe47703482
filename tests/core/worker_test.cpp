// The worker channel and the worker handle: every message arrives once and in
// its sender's order, closing and stopping, and a body that throws.

#include "core/channel.hpp"
#include "core/worker.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using ks_core::make_channel;
using ks_core::Receiver;
using ks_core::RecvStatus;
using ks_core::StopToken;
using ks_core::Worker;

// `seq` counts from 0 separately for each `sender`, and `sender` also serves as the index into the
// receiving side's table of expected numbers.
struct Numbered {
    int sender = 0;
    int seq = 0;
};

}  // namespace

TEST(Channel, ManySendersOneReceiverEveryMessageOnceInEachSendersOrder) {
    constexpr int SENDERS = 4;
    constexpr int EACH = 20000;
    auto [sender, receiver] = make_channel<Numbered>();
    std::vector<std::thread> threads;
    for (int s = 0; s < SENDERS; ++s)
        threads.emplace_back([s, tx = sender] () mutable {
            // A failed ASSERT here leaves only this thread's lambda. The sender then stops early,
            // and the shortfall shows in the total at the end.
            for (int i = 0; i < EACH; ++i) ASSERT_TRUE(tx.send({s, i}));
        });
    sender.reset();  // closed once the threads' copies are gone too
    std::vector<int> next(SENDERS, 0);
    int received = 0;
    std::optional<Numbered> m;
    // Rounds 0, 3, 6 and so on look without waiting; the two rounds after each of them wait. An
    // Empty look is therefore followed by a waiting one, and the loop doesn't spin. The way out is
    // Closed, which needs every sender handle to be gone.
    for (int round = 0;; ++round) {
        // The pump's way (no waiting) and the worker's way (waiting) mixed.
        const RecvStatus status = round % 3 == 0 ? receiver.try_recv(m) : receiver.recv(m);
        if (status == RecvStatus::Closed) break;
        if (status == RecvStatus::Empty) continue;
        // `next` holds the number due from each sender. After 0 and 1 from sender 2 it is 2, so a
        // repeated 1 arrives too low and a skipped 2 shows up as a 3.
        ASSERT_EQ(m->seq, next[m->sender]) << "sender " << m->sender;
        ++next[m->sender];
        ++received;
        m.reset();
    }
    for (auto& t : threads) t.join();
    // 4 * 20000 = 80000. The total catches messages lost from the end of a sender's run, which
    // leave no gap for the order check to find.
    EXPECT_EQ(received, SENDERS * EACH);
    EXPECT_EQ(receiver.try_recv(m), RecvStatus::Closed);
}

// The pump finds the channel empty frame after frame; what is sent between
// two looks (one message or several, from this thread or another that says
// so afterwards) is taken by the next look, and the last sender's end shows.
TEST(Channel, WhatArrivesAfterAnEmptyLookIsTakenByTheNext) {
    auto [sender, receiver] = make_channel<int>();
    std::optional<int> m;
    EXPECT_EQ(receiver.try_recv(m), RecvStatus::Empty);
    EXPECT_EQ(receiver.try_recv(m), RecvStatus::Empty);
    ASSERT_TRUE(sender.send(1));
    ASSERT_EQ(receiver.try_recv(m), RecvStatus::Message);
    EXPECT_EQ(*m, 1);
    EXPECT_EQ(receiver.try_recv(m), RecvStatus::Empty);
    for (int v = 2; v <= 4; ++v) ASSERT_TRUE(sender.send(v));
    for (int v = 2; v <= 4; ++v) {
        ASSERT_EQ(receiver.try_recv(m), RecvStatus::Message);
        EXPECT_EQ(*m, v);
    }
    EXPECT_EQ(receiver.try_recv(m), RecvStatus::Empty);
    // Another thread's send, then its word that it sent.
    for (int round = 0; round < 2000; ++round) {
        // The thread uses `sent` and `round` by reference, so the join at the end of the round
        // must come before either changes or goes away.
        std::atomic<bool> sent{false};
        std::thread t([&, tx = sender]() mutable {
            ASSERT_TRUE(tx.send(100 + round));
            // Release here and acquire in the waiting loop order the send before the look, so an
            // Empty there can't be put down to timing.
            sent.store(true, std::memory_order_release);
        });
        while (!sent.load(std::memory_order_acquire)) std::this_thread::yield();
        // The look comes before the join, so that the flag alone, not the thread's end, vouches
        // for the message.
        ASSERT_EQ(receiver.try_recv(m), RecvStatus::Message) << "round " << round;
        EXPECT_EQ(*m, 100 + round);
        EXPECT_EQ(receiver.try_recv(m), RecvStatus::Empty);
        t.join();
    }
    // The last sender's end after an empty look.
    sender.reset();
    // Every thread was joined, so their copies of the sender are gone and this handle was the
    // last.
    EXPECT_EQ(receiver.try_recv(m), RecvStatus::Closed);
}

TEST(Channel, AGoneReceiverRefusesSendsAndDropsWhatWasQueued) {
    // A shared_ptr as the message lets `use_count` show how many copies the channel still holds.
    auto [sender, receiver] = make_channel<std::shared_ptr<int>>();
    auto payload = std::make_shared<int>(7);
    ASSERT_TRUE(sender.send(payload));
    std::optional<std::shared_ptr<int>> m;
    EXPECT_EQ(receiver.recv_for(m, std::chrono::milliseconds(0)), RecvStatus::Message);
    ASSERT_TRUE(sender.send(payload));
    EXPECT_EQ(payload.use_count(), 3);  // here, in `m` and in the queue
    // Leaves two owners, `payload` and the queue, so the drop to 1 below can only come from the
    // queued copy.
    m.reset();
    { Receiver<std::shared_ptr<int>> gone = std::move(receiver); }
    EXPECT_EQ(payload.use_count(), 1) << "the queued copy is released with the receiver";
    EXPECT_FALSE(sender.send(payload));
    EXPECT_EQ(payload.use_count(), 1);
}

TEST(Worker, ClosingLetsTheBodyFinishWhatIsQueued) {
    // Filled by the worker and read here without a lock, which is sound only because `close()`
    // returns after the body has ended.
    auto seen = std::make_shared<std::vector<int>>();
    std::promise<std::string> name;
    auto worker = Worker<int>::spawn("ks-a-long-worker-name", "ks_core::worker_test",
                                     [seen, &name](Receiver<int>& messages, StopToken) {
                                         char buf[32] = {};
                                         // The buffer is larger than the longest name the system
                                         // keeps, so the cut seen below is not the buffer's doing.
                                         pthread_getname_np(pthread_self(), buf, sizeof buf);
                                         name.set_value(buf);
                                         std::optional<int> m;
                                         while (messages.recv(m) == RecvStatus::Message) seen->push_back(*m);
                                     });
    ASSERT_TRUE(worker);
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(worker->send(i));
    worker->close();
    ASSERT_EQ(seen->size(), 1000u);
    for (int i = 0; i < 1000; ++i) EXPECT_EQ((*seen)[static_cast<std::size_t>(i)], i);
    EXPECT_EQ(name.get_future().get(), "ks-a-long-worke") << "Linux keeps 15 bytes of a name";
    EXPECT_FALSE(worker->send(1000));
    EXPECT_FALSE(worker->failure());
}

TEST(Worker, StoppingEndsTheBodyAfterThePieceOfWorkInHand) {
    std::promise<void> started;
    auto handled = std::make_shared<std::atomic<int>>(0);
    auto worker = Worker<int>::spawn("ks-stop-test", "ks_core::worker_test",
                                     [&started, handled](Receiver<int>& messages, StopToken stop) {
                                         std::optional<int> m;
                                         while (messages.recv(m) == RecvStatus::Message) {
                                             // Checked before counting, so a message handed over
                                             // after the stop request leaves `handled` at 1.
                                             if (stop.stop_requested()) return;
                                             // `fetch_add` returns the old value, 0 for the first
                                             // message only. `started` is thus set once; setting a
                                             // promise twice would throw.
                                             if (handled->fetch_add(1) == 0) {
                                                 started.set_value();
                                                 // The first piece of work lasts until the stop is asked for.
                                                 while (!stop.stop_requested()) std::this_thread::yield();
                                             }
                                         }
                                     });
    ASSERT_TRUE(worker);
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(worker->send(i));
    // Without this wait the stop could come before the first message is counted, and `handled`
    // might be 0.
    started.get_future().wait();
    worker->stop();
    EXPECT_EQ(handled->load(), 1) << "the 99 queued messages are dropped";
    EXPECT_FALSE(worker->send(100));
}

TEST(Worker, AnErrorEscapingTheBodyEndsOnlyTheThreadAndIsKept) {
    std::promise<void> reply;
    // The future must be taken before `reply` is moved into the channel.
    auto answered = reply.get_future();
    auto worker = Worker<std::promise<void>>::spawn(
        "ks-failing", "ks_core::worker_test", [](Receiver<std::promise<void>>& messages, StopToken) {
            std::optional<std::promise<void>> m;
            while (messages.recv(m) == RecvStatus::Message) throw std::runtime_error("the disk caught fire");
        });
    ASSERT_TRUE(worker);
    std::promise<void> first;
    ASSERT_TRUE(worker->send(std::move(first)));
    worker->send(std::move(reply));  // dropped, queued or refused: either way never answered
    // A promise destroyed unanswered makes `get()` throw. Until then `get()` blocks, so this also
    // shows that the message is released before `close()` is called.
    EXPECT_THROW(answered.get(), std::future_error);
    worker->close();
    EXPECT_EQ(worker->failure(), std::optional<std::string>("the disk caught fire"));
    EXPECT_FALSE(worker->send(std::promise<void>()));
}

TEST(Worker, AHandleWithoutAThreadDropsEverything) {
    // Default-constructed, with no body spawned: closing and stopping must return at once, and
    // there is no failure to report.
    Worker<int> worker;
    EXPECT_FALSE(worker.send(1));
    worker.close();
    worker.stop();
    EXPECT_FALSE(worker.failure());
}
