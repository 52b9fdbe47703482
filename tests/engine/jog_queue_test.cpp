/*
 * Pushes timestamped jog events into a JogQueue and checks what drain hands over in a
 * JogEventList. A push reports whether the event found a place, and drain moves waiting events
 * into the list, oldest first, until the list is full. The reader then walks the list with front
 * and pop_front. Two capacities shape the cases: 512 events in the queue and 256 in the list, so a
 * full queue needs two drains with the list emptied in between.
 */
#include "engine/player/jog_queue.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

using namespace ks_engine::scratch;

TEST(JogQueue, HoldsFiveHundredTwelveAndRefusesTheNext) {
    JogQueue queue;
    for (int i = 0; i < 512; ++i) ASSERT_TRUE(queue.push_move(0.001).queued) << i;
    EXPECT_FALSE(queue.push_move(0.001).queued);
    EXPECT_FALSE(queue.push_touch(true).queued);
    // Draining frees places again.
    JogEventList list;
    queue.drain(list);
    EXPECT_EQ(list.count, 256);
    EXPECT_TRUE(queue.push_move(0.001).queued);
}

TEST(JogQueue, ValuesThatAreNotFiniteAreRefused) {
    JogQueue queue;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(queue.push_move(nan).queued);
    EXPECT_FALSE(queue.push_move(-inf).queued);
    EXPECT_FALSE(queue.push_event(JogAbsolute{nan}, 5));
    EXPECT_FALSE(queue.push_event(JogRelative{inf}, 5));
    JogEventList list;
    queue.drain(list);
    EXPECT_EQ(list.count, 0);
}

TEST(JogQueue, DrainKeepsOrderAndMapsKindsToTags) {
    JogQueue queue;
    ASSERT_TRUE(queue.push_event(JogTouch{true}, 10));
    ASSERT_TRUE(queue.push_event(JogAbsolute{1.5}, 20));
    ASSERT_TRUE(queue.push_event(JogRelative{-0.25}, 30));
    ASSERT_TRUE(queue.push_event(JogTouch{false}, 40));
    JogEventList list;
    list.read = 254;  // the list is a ring: entries wrap past 255
    queue.drain(list);
    ASSERT_EQ(list.count, 4);
    struct Want {
        std::uint8_t tag;
        bool touch;
        double value;
        std::uint64_t time;
    };
    // A touch carries tag 0 and uses only the flag, while absolute (1) and relative (2) moves use
    // only the value; the unused member must read false or 0.0.
    const Want want[] = {
        {0, true, 0.0, 10}, {1, false, 1.5, 20}, {2, false, -0.25, 30}, {0, false, 0.0, 40}};
    for (const auto& w : want) {
        const JogEvent& e = list.front();
        EXPECT_EQ(e.tag, w.tag);
        EXPECT_EQ(e.touch, w.touch);
        EXPECT_EQ(e.value, w.value);
        EXPECT_EQ(e.time_ns, w.time);
        list.pop_front();
    }
    EXPECT_EQ(list.count, 0);
    // Starting at slot 254, the four entries occupy 254, 255, 0 and 1, so four pops leave read at
    // 2.
    EXPECT_EQ(list.read, 2);
}

TEST(JogQueue, AFullListLeavesTheRestQueued) {
    JogQueue queue;
    for (int i = 0; i < 300; ++i) ASSERT_TRUE(queue.push_event(JogRelative{double(i)}, i));
    JogEventList list;
    queue.drain(list);
    ASSERT_EQ(list.count, 256);
    EXPECT_EQ(list.at(255).value, 255.0);
    list.count = 0;  // the renderer consumed them
    list.read = 0;
    queue.drain(list);
    // 300 pushed minus the 256 already taken leaves 44, and the first of them carries the value
    // 256, so nothing was lost at the cut.
    ASSERT_EQ(list.count, 44);
    EXPECT_EQ(list.front().value, 256.0);
}

TEST(JogQueue, SampleClockSuppliesTheTimeStamps) {
    JogQueue queue;
    queue.clock = 123456789;
    queue.sample_clock = true;
    const JogPush pushed = queue.push_touch(true);
    EXPECT_TRUE(pushed.queued);
    EXPECT_EQ(pushed.time_ns, 123456789u);
    queue.sample_clock = false;
    // The queue's time is read before the direct one; a monotonic clock guarantees a <= b only in
    // this order.
    const std::uint64_t a = queue.now_ns();
    const std::uint64_t b = monotonic_ns();
    EXPECT_LE(a, b);
}

// Several producers push while the renderer drains: every event arrives
// exactly once and each producer's events keep their order.
TEST(JogQueueStress, ManyProducersOneConsumer) {
    constexpr int PRODUCERS = 4;
    constexpr int PER_PRODUCER = 100'000;
    JogQueue queue;
    std::vector<std::thread> producers;
    for (int p = 0; p < PRODUCERS; ++p) {
        producers.emplace_back([&queue, p] {
            // The index advances only after an accepted push, so a refusal by a full queue retries
            // the same value and leaves no gap in the sequence.
            for (int i = 0; i < PER_PRODUCER;) {
                if (queue.push_event(JogRelative{double(i)}, static_cast<std::uint64_t>(p))) {
                    ++i;
                } else {
                    std::this_thread::yield();
                }
            }
        });
    }
    // Holds the value expected next from each producer, indexed by the producer number that
    // travels in time_ns.
    std::vector<double> next(PRODUCERS, 0.0);
    long total = 0;
    bool ordered = true;
    JogEventList list;
    while (total < long(PRODUCERS) * PER_PRODUCER) {
        queue.drain(list);
        if (list.count == 0) std::this_thread::yield();
        while (list.count > 0) {
            const JogEvent& e = list.front();
            // The range test on time_ns comes before the lookup because it guards the index into
            // next.
            ordered = ordered && e.tag == 2 && e.time_ns < PRODUCERS && e.value == next[e.time_ns];
            if (e.time_ns < PRODUCERS) next[e.time_ns] = e.value + 1;
            list.pop_front();
            ++total;
        }
    }
    for (auto& t : producers) t.join();
    EXPECT_TRUE(ordered);
    for (double n : next) EXPECT_EQ(n, double(PER_PRODUCER));
    // The loop stopped at the expected total, so a surplus event would show up here.
    queue.drain(list);
    EXPECT_EQ(list.count, 0);
}
