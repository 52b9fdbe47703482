#include "core/sample_ring.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

namespace {

using ks_core::sample_ring_new;

std::vector<float> pop_all(ks_core::SampleConsumer& rx) {
    std::vector<float> out;
    while (const std::optional<float> s = rx.pop()) out.push_back(*s);
    return out;
}

TEST(SampleRing, NewRingIsEmpty) {
    auto [tx, rx] = sample_ring_new(4);
    EXPECT_EQ(rx.pop(), std::nullopt);
    EXPECT_EQ(rx.len(), 0u);
}

TEST(SampleRing, FullRingRefusesAllOfAPushUntilOneIsTaken) {
    auto [tx, rx] = sample_ring_new(4);
    const std::array<float, 4> four{1, 2, 3, 4};
    ASSERT_TRUE(tx.push_slice(four));
    EXPECT_EQ(rx.len(), 4u);
    const std::array<float, 1> one{5};
    EXPECT_FALSE(tx.push_slice(one));
    EXPECT_EQ(rx.len(), 4u);  // nothing written
    EXPECT_EQ(rx.pop(), 1.0f);
    EXPECT_TRUE(tx.push_slice(one));
    EXPECT_FALSE(tx.push_slice(one));
    EXPECT_EQ(pop_all(rx), (std::vector<float>{2, 3, 4, 5}));
}

TEST(SampleRing, AllOrNothingWhenPartlyFull) {
    auto [tx, rx] = sample_ring_new(4);
    ASSERT_TRUE(tx.push_slice(std::array<float, 2>{1, 2}));
    EXPECT_FALSE(tx.push_slice(std::array<float, 3>{3, 4, 5}));
    EXPECT_TRUE(tx.push_slice(std::array<float, 2>{3, 4}));
    EXPECT_EQ(pop_all(rx), (std::vector<float>{1, 2, 3, 4}));
    // An empty slice always fits.
    EXPECT_TRUE(tx.push_slice({}));
    EXPECT_EQ(rx.len(), 0u);
}

TEST(SampleRing, PushRunsOverTheEndOfTheBuffer) {
    auto [tx, rx] = sample_ring_new(4);
    ASSERT_TRUE(tx.push_slice(std::array<float, 3>{0, 0, 0}));
    ASSERT_EQ(pop_all(rx).size(), 3u);
    // The tail is at slot 3: the samples go to slots 3, 0 and 1.
    ASSERT_TRUE(tx.push_slice(std::array<float, 3>{7, 8, 9}));
    EXPECT_EQ(rx.len(), 3u);
    EXPECT_EQ(pop_all(rx), (std::vector<float>{7, 8, 9}));
}

TEST(SampleRing, CountsStayRightAfterThePositionsWrap) {
    constexpr std::size_t CAPACITY = 5;
    auto [tx, rx] = sample_ring_new(CAPACITY);
    float next_in = 0;
    float next_out = 0;
    // Steps of 1 to 5 samples through several rounds of 2 × capacity
    // positions, the ring left partly full in between.
    for (int round = 0; round < 40; ++round) {
        const std::size_t n = static_cast<std::size_t>(round % 5) + 1;
        std::vector<float> block;
        for (std::size_t i = 0; i < n; ++i) block.push_back(next_in + static_cast<float>(i));
        const std::size_t before = rx.len();
        const bool fits = before + n <= CAPACITY;
        ASSERT_EQ(tx.push_slice(block), fits) << round;
        if (fits) next_in += static_cast<float>(n);
        ASSERT_EQ(rx.len(), fits ? before + n : before) << round;
        // Take all but one, so that the positions keep moving.
        for (std::size_t left = rx.len(); left > 1; --left) {
            ASSERT_EQ(rx.pop(), next_out) << round;
            next_out += 1;
        }
    }
    EXPECT_GT(next_in, static_cast<float>(4 * 2 * CAPACITY));
    ASSERT_EQ(rx.pop(), next_out);
    EXPECT_EQ(rx.pop(), std::nullopt);
    EXPECT_EQ(rx.len(), 0u);
}

TEST(SampleRing, BulkReadsAndSkipsTakeWhatTheLastCountSawAcrossTheEnd) {
    auto [tx, rx] = sample_ring_new(4);
    ASSERT_TRUE(tx.push_slice(std::array<float, 3>{0, 0, 0}));
    ASSERT_EQ(rx.len(), 3u);
    EXPECT_EQ(rx.skip(2), 2u);
    EXPECT_EQ(rx.skip(5), 1u);  // no more than was counted
    ASSERT_TRUE(tx.push_slice(std::array<float, 4>{7, 8, 9, 10}));  // slots 3, 0, 1, 2
    std::array<float, 6> out{};
    // Nothing counted since the push: nothing read.
    EXPECT_EQ(rx.read_into(out), 0u);
    ASSERT_EQ(rx.len(), 4u);
    EXPECT_EQ(rx.read_into(std::span(out).first(3)), 3u);
    EXPECT_EQ(out[0], 7.0f);
    EXPECT_EQ(out[2], 9.0f);
    EXPECT_EQ(rx.len(), 1u);
    EXPECT_EQ(rx.read_into(out), 1u);
    EXPECT_EQ(out[0], 10.0f);
    EXPECT_EQ(rx.len(), 0u);
    // What was let go is free again for the producer.
    EXPECT_TRUE(tx.push_slice(std::array<float, 4>{1, 2, 3, 4}));
}

TEST(SampleRing, EndsMayBeDroppedInEitherOrder) {
    {
        auto [tx, rx] = sample_ring_new(8);
        ASSERT_TRUE(tx.push_slice(std::array<float, 2>{1, 2}));
        { auto gone = std::move(tx); }
        EXPECT_EQ(rx.pop(), 1.0f);
    }
    {
        auto [tx, rx] = sample_ring_new(8);
        { auto gone = std::move(rx); }
        EXPECT_TRUE(tx.push_slice(std::array<float, 2>{1, 2}));
    }
}

TEST(SampleRing, ZeroCapacityHoldsNothing) {
    auto [tx, rx] = sample_ring_new(0);
    EXPECT_TRUE(tx.push_slice({}));
    EXPECT_FALSE(tx.push_slice(std::array<float, 1>{1}));
    EXPECT_EQ(rx.pop(), std::nullopt);
    EXPECT_EQ(rx.len(), 0u);
}

// One thread pushes a counting sequence in blocks of varying size, the other
// pops it; every sample arrives once, in order. Run under TSan, this also
// checks the orderings that publish the samples.
TEST(SampleRing, TwoThreadsPassEverySampleInOrder) {
    constexpr std::uint32_t TOTAL = 1u << 20;  // exact in a float (below 2^24)
    auto [tx, rx] = sample_ring_new(257);

    std::thread producer([tx = std::move(tx)]() mutable {
        std::uint32_t next = 0;
        std::uint32_t step = 1;
        std::vector<float> block;
        while (next < TOTAL) {
            step = step % 97 + 1;
            const std::uint32_t n = std::min(step, TOTAL - next);
            block.clear();
            for (std::uint32_t i = 0; i < n; ++i) block.push_back(static_cast<float>(next + i));
            while (!tx.push_slice(block)) std::this_thread::yield();
            next += n;
        }
    });

    std::uint32_t expected = 0;
    std::uint32_t wrong = 0;
    std::size_t most_waiting = 0;
    std::array<float, 61> block{};
    while (expected < TOTAL) {
        const std::size_t waiting = rx.len();
        if (waiting > most_waiting) most_waiting = waiting;
        // Every other round takes a block at once, as the stream's feed does.
        if (waiting > 0 && expected % 2 == 0) {
            const std::size_t n = rx.read_into(block);
            for (std::size_t i = 0; i < n; ++i, ++expected)
                if (block[i] != static_cast<float>(expected)) ++wrong;
        } else if (const std::optional<float> s = rx.pop()) {
            if (*s != static_cast<float>(expected)) ++wrong;
            ++expected;
        } else {
            std::this_thread::yield();
        }
    }
    producer.join();
    EXPECT_EQ(wrong, 0u);
    EXPECT_LE(most_waiting, 257u);
    EXPECT_EQ(rx.pop(), std::nullopt);
}

}  // namespace
