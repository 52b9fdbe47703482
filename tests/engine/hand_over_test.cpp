// The hand-over slot between the other threads and the audio thread: what
// the audio side uses after an offer, where what it lets go of is dropped,
// the engine's access between outputs, and two threads hammering offers
// and takes (run under TSan too).

#include "engine/rt/hand_over.hpp"

#include "rt_alloc.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

namespace {

using ks_engine::HandOver;

std::atomic<int> g_alive{0};
std::atomic<int> g_dropped_on_audio{0};
constinit thread_local bool t_audio = false;

// An object that counts itself and notes a drop on the audio side.
struct Item {
    explicit Item(std::uint64_t n) : number(n) { g_alive.fetch_add(1); }
    ~Item() {
        if (t_audio) g_dropped_on_audio.fetch_add(1);
        g_alive.fetch_sub(1);
    }
    Item(const Item&) = delete;
    Item& operator=(const Item&) = delete;
    std::uint64_t number;
    std::uint64_t uses = 0;  // written by the audio side without atomics
};

using ItemSlot = HandOver<std::unique_ptr<Item>>;

std::uint64_t number_of(std::unique_ptr<Item>* value) {
    return value != nullptr && *value ? (*value)->number : 0;
}

TEST(HandOver, TheAudioSideUsesTheLatestOfferAndGivesTheOldValueBackToBeDroppedElsewhere) {
    {
        ItemSlot slot;
        EXPECT_EQ(slot.take(), nullptr);  // nothing offered yet
        EXPECT_FALSE(slot.holds());
        slot.publish(std::make_unique<Item>(1));
        EXPECT_TRUE(slot.holds());
        EXPECT_EQ(number_of(slot.take()), 1u);
        EXPECT_EQ(number_of(slot.take()), 1u);

        // Two offers before the next block: the first is never seen and
        // is dropped by the second offer.
        slot.publish(std::make_unique<Item>(2));
        slot.publish(std::make_unique<Item>(3));
        EXPECT_EQ(g_alive.load(), 2);
        const auto before = ks_test::rt_alloc::counts();
        {
            ks_test::rt_alloc::AudioThread audio;
            EXPECT_EQ(number_of(slot.take()), 3u);
        }
        EXPECT_TRUE((ks_test::rt_alloc::counts() - before).zero());
        EXPECT_EQ(g_alive.load(), 2);  // 1 waits on the way back
        slot.collect();
        EXPECT_EQ(g_alive.load(), 1);

        // An empty offer takes the value away.
        slot.publish(nullptr);
        EXPECT_FALSE(slot.holds());
        std::unique_ptr<Item>* now = slot.take();
        ASSERT_NE(now, nullptr);
        EXPECT_EQ(*now, nullptr);
        slot.collect();
        EXPECT_EQ(g_alive.load(), 0);

        slot.publish(std::make_unique<Item>(4));
    }
    EXPECT_EQ(g_alive.load(), 0);  // the slot drops an offer nobody took
}

TEST(HandOver, BetweenOutputsTheOwnerReachesTheValueOfferedLast) {
    HandOver<std::optional<int>> slot;
    int seen = -1;
    slot.with_idle([&](std::optional<int>* v) { seen = v == nullptr ? -2 : **v; });
    EXPECT_EQ(seen, -2);
    slot.publish(5);
    EXPECT_EQ(**slot.take(), 5);
    slot.publish(6);
    // Not taken by any block yet: the owner sees (and may change) the new
    // value, and the audio side then goes on with it.
    slot.with_idle([&](std::optional<int>* v) {
        seen = **v;
        *v = 7;
    });
    EXPECT_EQ(seen, 6);
    EXPECT_EQ(**slot.take(), 7);
    slot.publish(std::nullopt);
    EXPECT_FALSE(slot.holds());
    EXPECT_FALSE(slot.take()->has_value());
}

// One thread offers numbered items as fast as it can (every fifth one
// empty) and collects; the other takes as an audio callback would, writes
// into what it uses and checks that the numbers only grow. Every item is
// dropped exactly once, and never on the taking thread.
TEST(HandOver, OffersAndTakesFromTwoThreadsHandEveryValueOverOnce) {
    constexpr std::uint64_t OFFERS = 20000;
    g_dropped_on_audio = 0;
    {
        ItemSlot slot;
        std::atomic<bool> backwards{false};
        std::thread audio([&] {
            t_audio = true;
            std::uint64_t last = 0;
            for (;;) {
                std::unique_ptr<Item>* value = slot.take();
                if (value == nullptr || !*value) continue;
                Item& item = **value;
                ++item.uses;
                if (item.number < last) backwards = true;
                last = item.number;
                if (last == OFFERS) break;
            }
            t_audio = false;
        });
        for (std::uint64_t n = 1; n <= OFFERS; ++n) {
            if (n % 5 == 0 && n != OFFERS)
                slot.publish(nullptr);
            else
                slot.publish(std::make_unique<Item>(n));
            if (n % 64 == 0) std::this_thread::yield();
        }
        audio.join();
        EXPECT_FALSE(backwards.load());
        slot.collect();
        EXPECT_EQ(g_alive.load(), 1);  // only the last one, still in use
    }
    EXPECT_EQ(g_alive.load(), 0);
    EXPECT_EQ(g_dropped_on_audio.load(), 0);
}

}  // namespace
