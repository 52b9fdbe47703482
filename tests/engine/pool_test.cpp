#include "engine/rt/pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

using namespace ks_engine::pool;

namespace {

// A block whose frame f holds (base + f, -(base + f)).
std::vector<float> ramp_block(float base, std::size_t frames) {
    std::vector<float> samples(2 * frames);
    for (std::size_t f = 0; f < frames; ++f) {
        samples[2 * f] = base + static_cast<float>(f);
        samples[2 * f + 1] = -(base + static_cast<float>(f));
    }
    return samples;
}

void expect_frame(const std::optional<Frame>& got, float left, float right) {
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->left, left);
    EXPECT_EQ(got->right, right);
}

}  // namespace

TEST(BlockOf, FloatPositions) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double position;
        std::uint64_t block;
    } cases[] = {
        {std::numeric_limits<double>::quiet_NaN(), 0},
        {-5.0, 0},
        {-inf, 0},
        {0.0, 0},
        {65535.9, 0},
        {65536.0, 1},
        {3.0 * 65536 + 17, 3},
        {1e30, std::numeric_limits<std::uint64_t>::max() >> 16},
        {inf, std::numeric_limits<std::uint64_t>::max() >> 16},
    };
    for (const auto& c : cases) EXPECT_EQ(block_of(c.position), c.block) << c.position;
}

TEST(SlotTable, ReadsWhatWasStoredAndReportsMissingBlocks) {
    SlotTable table;
    EXPECT_FALSE(table.read_frame(1, false, 0, 5).has_value());  // nothing resident
    ASSERT_TRUE(table.store(1, 2, ramp_block(1000, 100), {}));
    EXPECT_TRUE(table.contains(1, 2));
    EXPECT_FALSE(table.contains(2, 2));
    const std::uint64_t base = 2 * BLOCK_FRAMES;
    expect_frame(table.read_frame(1, false, 0, base + 7), 1007, -1007);
    // Past the block's valid frames: silence, not missing.
    expect_frame(table.read_frame(1, false, 0, base + 100), 0, 0);
    expect_frame(table.read_frame(1, false, 0, base + BLOCK_FRAMES - 1), 0, 0);
    // Another stream, or another block in the same slot, never matches.
    EXPECT_FALSE(table.read_frame(2, false, 0, base + 7).has_value());
    EXPECT_FALSE(table.read_frame(1, false, 0, base + 32 * BLOCK_FRAMES + 7).has_value());
    // At or after a set end, and at negative frames: silence.
    expect_frame(table.read_frame(1, true, static_cast<std::uint32_t>(base + 7), base + 7), 0, 0);
    expect_frame(table.read_frame(1, true, static_cast<std::uint32_t>(base + 8), base + 7), 1007,
                 -1007);
    expect_frame(table.read_frame(1, false, 0, static_cast<std::uint64_t>(-3)), 0, 0);
}

TEST(SlotTable, ProtectedBlockSendsTheStoreToTheSpareThenRefuses) {
    SlotTable table;
    const std::vector<std::uint64_t> protect = {0, 1};
    ASSERT_TRUE(table.store(1, 0, ramp_block(0, 10), {}));
    // Block 32 maps onto slot 0, which holds protected block 0: the spare.
    ASSERT_TRUE(table.store(1, 32, ramp_block(32, 10), protect));
    EXPECT_TRUE(table.contains(1, 0));
    EXPECT_TRUE(table.contains(1, 32));
    EXPECT_EQ(table.key(SPARE_SLOT), block_key(1, 32));
    // Block 33 maps onto slot 1, still empty: stored there.
    ASSERT_TRUE(table.store(1, 33, ramp_block(33, 10), protect));
    EXPECT_EQ(table.key(1), block_key(1, 33));
    // Protect block 32 too: slot 0 and the spare are both taken.
    const std::vector<std::uint64_t> both = {0, 32};
    EXPECT_FALSE(table.store(1, 64, ramp_block(64, 10), both));
    EXPECT_FALSE(table.contains(1, 64));
    expect_frame(table.read_frame(1, false, 0, 3), 3, -3);
    expect_frame(table.read_frame(1, false, 0, 32 * BLOCK_FRAMES + 3), 35, -35);
    // A block of another stream is not protected; nor is any without a list.
    ASSERT_TRUE(table.store(2, 64, ramp_block(64, 10), both));
    EXPECT_EQ(table.key(0), block_key(2, 64));
    ASSERT_TRUE(table.store(1, 96, ramp_block(96, 10), {}));
    EXPECT_EQ(table.key(0), block_key(1, 96));
}

TEST(SlotTable, RunsMatchSingleFramesAcrossBlocksAndTheSpare) {
    SlotTable table;
    ASSERT_TRUE(table.store(1, 0, ramp_block(0, BLOCK_FRAMES), {}));
    const std::vector<std::uint64_t> protect = {0};
    ASSERT_TRUE(table.store(1, 32, ramp_block(5000, BLOCK_FRAMES), {}));  // replaces block 0
    ASSERT_TRUE(table.store(1, 31, ramp_block(9000, BLOCK_FRAMES), {}));
    ASSERT_TRUE(table.store(1, 0, ramp_block(0, BLOCK_FRAMES), {}));
    EXPECT_FALSE(table.contains(1, 32));
    ASSERT_TRUE(table.store(1, 32, ramp_block(5000, BLOCK_FRAMES), protect));  // into the spare
    const std::uint32_t end = static_cast<std::uint32_t>(32 * BLOCK_FRAMES + 20);
    // From the end of block 31 into block 32 (in the spare) and past the end.
    const std::uint64_t first = 32 * BLOCK_FRAMES - 8;
    std::vector<float> left(40, 0.5f), right(40, 0.5f);
    ASSERT_TRUE(table.add_run(1, true, end, first, 40, 2.0f, left.data(), right.data()));
    for (std::size_t i = 0; i < 40; ++i) {
        const auto f = table.read_frame(1, true, end, first + i);
        ASSERT_TRUE(f.has_value());
        EXPECT_EQ(left[i], 0.5f + 2.0f * f->left) << i;
        EXPECT_EQ(right[i], 0.5f + 2.0f * f->right) << i;
    }
    EXPECT_EQ(left[39], 0.5f);  // after the end
    // A run reaching a block that is not resident fails.
    EXPECT_FALSE(
        table.add_run(1, false, 0, 33 * BLOCK_FRAMES - 2, 4, 1.0f, left.data(), right.data()));
    // A run starting before frame 0 reads silence there.
    std::vector<float> l2(4, 0.0f), r2(4, 0.0f);
    ASSERT_TRUE(
        table.add_run(1, false, 0, static_cast<std::uint64_t>(-2), 4, 1.0f, l2.data(), r2.data()));
    EXPECT_EQ(l2, (std::vector<float>{0, 0, 0, 1}));
}

TEST(SlotTable, ReleasedBuffersEmptyEverySlotAndAreMadeAgainByTheNextStore) {
    SlotTable t;
    for (std::uint64_t b = 0; b < 3; ++b) {
        ASSERT_TRUE(t.store(7, b, ramp_block(static_cast<float>(b) * 1000.0f, 16), {}));
    }
    t.release_buffers();
    for (std::uint64_t b = 0; b < 3; ++b) EXPECT_FALSE(t.contains(7, b));
    EXPECT_FALSE(t.read_frame(7, false, 0, 5).has_value());
    ASSERT_TRUE(t.store(8, 1, ramp_block(50.0f, 16), {}));
    expect_frame(t.read_frame(8, false, 0, BLOCK_FRAMES + 3), 53.0f, -53.0f);
    expect_frame(t.read_frame(8, false, 0, BLOCK_FRAMES + 20), 0.0f, 0.0f);  // past its frames
}

TEST(StreamPool, RetargetAndEndWord) {
    auto pool = StreamPool::create();
    EXPECT_EQ(pool->stream.load(), 0u);
    EXPECT_FALSE(pool->end_of(0).set);
    const std::uint32_t first = pool->retarget();
    EXPECT_EQ(first, 1u);
    ASSERT_TRUE(pool->slots.store(first, 0, ramp_block(0, 100), {}));
    pool->set_end(first, 100);
    EXPECT_TRUE(pool->end_of(first).set);
    EXPECT_EQ(pool->end_of(first).frame, 100u);
    expect_frame(pool->read_frame(first, 99), 99, -99);
    expect_frame(pool->read_frame(first, 100), 0, 0);
    // The end is capped at 2^32 - 2 (all ones means open).
    pool->set_end(first, std::uint64_t{1} << 40);
    EXPECT_EQ(pool->end_of(first).frame, 0xFFFFFFFEu);

    const std::uint32_t second = pool->retarget();
    EXPECT_EQ(second, 2u);
    EXPECT_FALSE(pool->end_of(second).set);
    EXPECT_FALSE(pool->end_of(first).set);  // the word belongs to the new stream
    for (std::size_t i = 0; i <= SPARE_SLOT; ++i) EXPECT_EQ(pool->slots.key(i), KEY_EMPTY);
    // A late end of the old stream does not touch the new stream's word.
    pool->set_end(first, 50);
    EXPECT_FALSE(pool->end_of(second).set);
    // A late store of the old stream never matches a read of the new one.
    ASSERT_TRUE(pool->slots.store(first, 0, ramp_block(0, 100), {}));
    EXPECT_FALSE(pool->read_frame(second, 5).has_value());
}

// One thread keeps storing the same block (also under the same key) with a
// new value in every frame; another reads single frames and runs. No read
// may mix two stores.
TEST(SlotTableStress, SequenceLockNeverReturnsTornFrames) {
    SlotTable table;
    constexpr std::size_t FRAMES = 256;
    std::atomic<bool> stop{false};
    std::atomic<int> stores{0};
    std::thread writer([&] {
        std::vector<float> samples(2 * FRAMES);
        for (int g = 1; !stop.load(); ++g) {
            for (auto& s : samples) s = static_cast<float>(g);
            // Alternate blocks 0 and 32 (same slot), and repeat block 0.
            const std::uint64_t block = (g % 3 == 0) ? 32 : 0;
            table.store(1, block, samples, {});
            stores.fetch_add(1);
        }
    });
    // Runs until enough reads succeeded while stores went on (the attempt
    // cap only stops a hang).
    long reads = 0, torn = 0;
    std::vector<float> left(64), right(64);
    for (long attempt = 0; attempt < 200'000'000 && (reads < 20'000 || stores.load() < 2'000);
         ++attempt) {
        if (auto f = table.read_frame(1, false, 0, 17)) {
            ++reads;
            if (f->left != f->right) ++torn;
        }
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        if (table.add_run(1, false, 0, 100, 64, 1.0f, left.data(), right.data())) {
            ++reads;
            for (std::size_t i = 0; i < 64; ++i) {
                if (left[i] != left[0] || right[i] != left[0]) {
                    ++torn;
                    break;
                }
            }
        }
    }
    stop = true;
    writer.join();
    EXPECT_EQ(torn, 0);
    EXPECT_GE(reads, 20'000);
    EXPECT_GE(stores.load(), 2'000);
}
