#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "plugins/edit_ring.hpp"

namespace {

// Many producers push into the edit ring while one consumer takes: every
// entry arrives once, in each producer's order, and a full ring refuses.
TEST(EditRingThreads, ManyProducersOneConsumerLoseAndDuplicateNothing) {
    ks_plugins::EditRing ring(64);
    constexpr uint32_t PRODUCERS = 4;
    constexpr uint32_t EACH = 20000;
    std::atomic<bool> go{false};
    std::vector<std::thread> producers;
    for (uint32_t p = 0; p < PRODUCERS; ++p)
        producers.emplace_back([&, p] {
            while (!go) std::this_thread::yield();
            for (uint32_t i = 0; i < EACH; ++i)
                while (!ring.push(p, static_cast<double>(i))) std::this_thread::yield();
        });
    go = true;
    std::vector<double> next(PRODUCERS, 0.0);
    uint32_t taken = 0;
    while (taken < PRODUCERS * EACH) {
        uint32_t id;
        double v;
        if (!ring.pop(id, v)) continue;
        ASSERT_LT(id, PRODUCERS);
        ASSERT_EQ(v, next[id]);
        next[id] += 1.0;
        ++taken;
    }
    for (auto& t : producers) t.join();
    uint32_t id;
    double v;
    EXPECT_FALSE(ring.pop(id, v));
    for (int i = 0; i < 64; ++i) EXPECT_TRUE(ring.push(1, 0.0));
    EXPECT_FALSE(ring.push(1, 0.0));
}

}  // namespace
