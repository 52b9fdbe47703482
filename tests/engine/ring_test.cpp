#include "engine/rt/ring.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

using ks_engine::Garbage;
using ks_engine::GarbageRing;
using ks_engine::SentObjects;
using ks_engine::SpscRing;

namespace {

// Counts live instances so that leaks and double drops show.
struct Counted {
    static inline std::atomic<int> live{0};
    int value = 0;
    bool owns = true;
    explicit Counted(int v) : value(v) { ++live; }
    Counted(Counted&& o) noexcept : value(o.value), owns(o.owns) { o.owns = false; }
    Counted& operator=(Counted&&) = delete;
    ~Counted() {
        if (owns) --live;
    }
};

}  // namespace

TEST(SpscRing, CapacityIsUsableAndOneMoreIsRefused) {
    auto [tx, rx] = SpscRing<int>::create(32);
    EXPECT_EQ(tx.free_slots(), 32u);
    for (int i = 0; i < 32; ++i) ASSERT_TRUE(tx.push(i).has_value()) << i;
    EXPECT_EQ(tx.free_slots(), 0u);
    auto refused = tx.push(99);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), 99);  // the item comes back
    EXPECT_EQ(rx.available(), 32u);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(rx.pop(), i);
    EXPECT_FALSE(rx.pop().has_value());
}

TEST(SpscRing, PositionsWrapAndOrderHolds) {
    // Pushing and popping one at a time walks the positions through 0..2c-1
    // several times; the ring must stay FIFO and report empty after each pop.
    for (std::uint64_t cap : {1u, 2u, 3u, 32u}) {
        auto [tx, rx] = SpscRing<std::uint64_t>::create(cap);
        for (std::uint64_t i = 0; i < 2 * cap * 3 + 1; ++i) {
            ASSERT_TRUE(tx.push(i).has_value());
            ASSERT_EQ(rx.pop(), i);
            ASSERT_FALSE(rx.pop().has_value());
        }
        // Still fills to exactly its capacity after wrapping.
        for (std::uint64_t i = 0; i < cap; ++i) ASSERT_TRUE(tx.push(i).has_value());
        EXPECT_FALSE(tx.push(0).has_value()) << cap;
        for (std::uint64_t i = 0; i < cap; ++i) EXPECT_EQ(rx.pop(), i);
    }
}

TEST(SpscRing, DroppingBothEndsInEitherOrderFreesQueuedItemsOnce) {
    for (bool consumer_first : {true, false}) {
        Counted::live = 0;
        {
            auto [tx, rx] = SpscRing<Counted>::create(8);
            for (int i = 0; i < 5; ++i) ASSERT_TRUE(tx.push(Counted(i)).has_value());
            auto first = rx.pop();
            ASSERT_TRUE(first);
            EXPECT_EQ(first->value, 0);
            first.reset();
            EXPECT_EQ(Counted::live, 4);
            if (consumer_first) {
                rx.reset();
                EXPECT_EQ(Counted::live, 4);  // the producer still holds the ring
                tx.reset();
            } else {
                tx.reset();
                EXPECT_EQ(Counted::live, 4);
                rx.reset();
            }
            EXPECT_EQ(Counted::live, 0);
        }
        EXPECT_EQ(Counted::live, 0);
    }
}

TEST(SpscRing, MoveOnlyItemsAndMovedHandles) {
    auto [tx, rx] = SpscRing<std::unique_ptr<int>>::create(4);
    auto tx2 = std::move(tx);
    EXPECT_FALSE(tx);
    ASSERT_TRUE(tx2.push(std::make_unique<int>(7)).has_value());
    auto rx2 = std::move(rx);
    auto item = rx2.pop();
    ASSERT_TRUE(item && *item);
    EXPECT_EQ(**item, 7);
}

TEST(GarbageRing, ObjectsAreDroppedOnlyWhenDrained) {
    Counted::live = 0;
    auto [audio_side, ui_side] = GarbageRing::create();
    EXPECT_EQ(audio_side.capacity(), 32u);
    for (int i = 0; i < 32; ++i) {
        ASSERT_TRUE(audio_side.push(Garbage(std::make_unique<Counted>(i))).has_value());
    }
    // The 33rd comes back to the caller, which keeps it for later.
    auto refused = audio_side.push(Garbage(std::make_unique<Counted>(32)));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(Counted::live, 33);
    EXPECT_EQ(GarbageRing::drain(ui_side), 32u);
    EXPECT_EQ(Counted::live, 1);
    refused.error().reset();
    EXPECT_EQ(Counted::live, 0);
}

TEST(SentObjects, SharedObjectSurvivesTheAudioSideUntilCollect) {
    Counted::live = 0;
    SentObjects sent;
    auto [tx, rx] = SpscRing<std::shared_ptr<Counted>>::create(4);
    {
        auto object = std::make_shared<Counted>(1);
        sent.keep(object);
        ASSERT_TRUE(tx.push(std::move(object)).has_value());
    }
    auto keep_for_now = std::make_shared<Counted>(2);
    sent.keep(keep_for_now);
    // The audio side takes the object and lets go of it: not the last owner.
    rx.pop().reset();
    EXPECT_EQ(Counted::live, 2);
    EXPECT_EQ(sent.collect(), 1u);  // frees the first object here
    EXPECT_EQ(Counted::live, 1);
    EXPECT_EQ(sent.size(), 1u);
    keep_for_now.reset();
    EXPECT_EQ(sent.collect(), 1u);
    EXPECT_EQ(Counted::live, 0);
}

// Two threads: every item arrives once, in order, with a small ring so
// that full and empty are hit often.
TEST(SpscRingStress, TwoThreadsKeepOrder) {
    constexpr std::uint64_t N = 1'000'000;
    auto [tx, rx] = SpscRing<std::uint64_t>::create(64);
    std::thread producer([&tx] {
        for (std::uint64_t i = 0; i < N;) {
            if (tx.push(i).has_value()) {
                ++i;
            } else {
                std::this_thread::yield();
            }
        }
    });
    std::uint64_t expected = 0;
    bool ordered = true;
    while (expected < N) {
        if (auto v = rx.pop()) {
            ordered = ordered && (*v == expected);
            ++expected;
        } else {
            std::this_thread::yield();
        }
    }
    producer.join();
    EXPECT_TRUE(ordered);
    EXPECT_FALSE(rx.pop().has_value());
}

// The return ring under load: objects made on one thread, handed through
// the ring and freed on the other; each end dropped on its own thread.
TEST(GarbageRingStress, ObjectsCrossAndAreFreedOnce) {
    Counted::live = 0;
    constexpr int N = 200'000;
    auto [audio_side, ui_side] = GarbageRing::create();
    std::atomic<bool> done{false};
    std::thread audio([&done, tx = std::move(audio_side)]() mutable {
        for (int i = 0; i < N;) {
            if (tx.push(Garbage(std::make_unique<Counted>(i))).has_value()) {
                ++i;
            } else {
                std::this_thread::yield();
            }
        }
        done = true;
        tx.reset();
    });
    std::size_t drained = 0;
    while (!done.load() || drained < static_cast<std::size_t>(N)) {
        drained += GarbageRing::drain(ui_side);
        if (drained >= static_cast<std::size_t>(N)) break;
        std::this_thread::yield();
    }
    audio.join();
    drained += GarbageRing::drain(ui_side);
    EXPECT_EQ(drained, static_cast<std::size_t>(N));
    ui_side.reset();
    EXPECT_EQ(Counted::live, 0);
}
