#include "engine/rt/shared.hpp"

#include <gtest/gtest.h>

#include <future>
#include <limits>
#include <thread>

using ks_engine::is_none;
using ks_engine::LockedSlot;
using ks_engine::shared::Shared;

TEST(Shared, NewRecordHasNoLoopSeekTrackOrFocus) {
    auto shared = Shared::create();
    EXPECT_TRUE(is_none(shared->loop_start.load()));
    EXPECT_TRUE(is_none(shared->loop_end.load()));
    EXPECT_TRUE(is_none(shared->seek_target.load()));
    EXPECT_TRUE(is_none(shared->return_position.load()));
    EXPECT_EQ(shared->track_id.load(), ~std::uint64_t{0});
    EXPECT_EQ(shared->track_frames.load(), ~std::uint64_t{0});
    EXPECT_EQ(shared->focused_slot.load(), 255);
    EXPECT_EQ(shared->jog.spin_up.load(), 0.05f);
    EXPECT_EQ(shared->jog.bend.load(), 1.0f);
    EXPECT_FALSE(shared->scope_on.load());
    // A real position is not "none", not even NaN with other bits.
    EXPECT_FALSE(is_none(0.0));
    EXPECT_FALSE(is_none(std::numeric_limits<double>::quiet_NaN()));
}

TEST(Shared, MeterReadGivesLargestSinceLastReadAndLeavesZero) {
    auto shared = Shared::create();
    using ks_engine::shared::raise_max;
    using ks_engine::shared::take;
    raise_max(shared->peak[0], 0.25f);
    raise_max(shared->peak[0], 0.75f);
    raise_max(shared->peak[0], 0.5f);
    raise_max(shared->peak[0], std::numeric_limits<float>::quiet_NaN());
    raise_max(shared->peak[0], std::numeric_limits<float>::infinity());
    EXPECT_EQ(take(shared->peak[0]), 0.75f);
    EXPECT_EQ(shared->peak[0].load(), 0.0f);
    EXPECT_EQ(take(shared->peak[0]), 0.0f);
}

TEST(LockedSlot, TryLockSkipsWhileAnotherThreadHoldsIt) {
    LockedSlot<std::unique_ptr<int>> slot;
    auto old = slot.replace(std::make_unique<int>(5));
    EXPECT_EQ(old, nullptr);

    std::promise<void> locked;
    std::promise<void> release;
    std::thread ui([&] {
        auto guard = slot.lock();
        locked.set_value();
        release.get_future().wait();
    });
    locked.get_future().wait();
    EXPECT_FALSE(slot.try_lock().has_value());  // busy: the audio side skips it
    release.set_value();
    ui.join();

    auto guard = slot.try_lock();
    ASSERT_TRUE(guard.has_value());
    ASSERT_NE(**guard, nullptr);
    EXPECT_EQ(***guard, 5);
}

TEST(LockedSlot, ReplaceHandsBackTheOldValue) {
    LockedSlot<std::unique_ptr<int>> slot;
    slot.replace(std::make_unique<int>(1));
    auto old = slot.replace(std::make_unique<int>(2));
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(*old, 1);
    EXPECT_EQ(**slot.lock(), 2);
}
