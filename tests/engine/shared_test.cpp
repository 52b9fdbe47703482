/*
 * Checks the state that the audio thread and the other threads share: the atomics of a new Shared
 * record, its peak meters, the LockedSlot and the spectrum ring. The ring tests fill it through
 * write_tap, where each sample's value is its own running index, so a copied value tells exactly
 * which write it came from. Two tests run a second thread, one to hold a lock at a known moment
 * and one to write while copies are taken.
 */
#include "engine/rt/shared.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <future>
#include <limits>
#include <string>
#include <thread>
#include <vector>

using ks_engine::is_none;
using ks_engine::LockedSlot;
using ks_engine::shared::Shared;

TEST(Shared, NewRecordHasNoLoopSeekTrackOrFocus) {
    auto shared = Shared::create();
    EXPECT_TRUE(is_none(shared->loop_start.load()));
    EXPECT_TRUE(is_none(shared->loop_end.load()));
    EXPECT_TRUE(is_none(shared->seek_target.load()));
    EXPECT_TRUE(is_none(shared->return_position.load()));
    // All 64 bits set stands for "no track" here, as 255 does for "no focused slot" below.
    EXPECT_EQ(shared->track_id.load(), ~std::uint64_t{0});
    EXPECT_EQ(shared->track_frames.load(), ~std::uint64_t{0});
    EXPECT_EQ(shared->focused_slot.load(), 255);
    EXPECT_EQ(shared->jog.spin_up.load(), 0.05f);
    EXPECT_EQ(shared->jog.bend.load(), 1.0f);
    EXPECT_FALSE(shared->spectrum_on.load());
    // A real position is not "none", not even NaN with other bits.
    EXPECT_FALSE(is_none(0.0));
    // A plain comparison could not make this distinction, because a NaN is unequal even to itself.
    EXPECT_FALSE(is_none(std::numeric_limits<double>::quiet_NaN()));
}

TEST(Shared, MeterReadGivesLargestSinceLastReadAndLeavesZero) {
    auto shared = Shared::create();
    using ks_engine::shared::raise_max;
    using ks_engine::shared::take;
    raise_max(shared->peak[0], 0.25f);
    raise_max(shared->peak[0], 0.75f);
    // A smaller value must not lower the peak, and the NaN and infinity after it must be ignored,
    // so 0.75 remains.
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

    // The two promises fix the order: try_lock runs only after the thread holds the guard, and the
    // guard is kept until that attempt is over.
    std::promise<void> locked;
    std::promise<void> release;
    std::thread ui([&] {
        auto guard = slot.lock();
        locked.set_value();
        release.get_future().wait();
    });
    locked.get_future().wait();
    EXPECT_FALSE(slot.try_lock().has_value());  // busy: the audio side skips it
    // Has to come before join, since the thread waits for it while holding the lock.
    release.set_value();
    ui.join();

    auto guard = slot.try_lock();
    ASSERT_TRUE(guard.has_value());
    ASSERT_NE(**guard, nullptr);
    // The three dereferences go through the optional, the guard and the unique_ptr to the int.
    EXPECT_EQ(***guard, 5);
}

TEST(LockedSlot, ReplaceHandsBackTheOldValue) {
    LockedSlot<std::unique_ptr<int>> slot;
    slot.replace(std::make_unique<int>(1));
    // Ownership of the first value moves to the caller, so it is still alive to be read after the
    // slot holds the second.
    auto old = slot.replace(std::make_unique<int>(2));
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(*old, 1);
    EXPECT_EQ(**slot.lock(), 2);
}

namespace {

// Writes `count` samples valued by their running index, as the audio side
// does: ring first, then the position.
void write_tap(Shared& s, std::uint64_t from, std::uint64_t count) {
    for (std::uint64_t c = from; c < from + count; ++c)
        s.spectrum_ring[c % Shared::SPECTRUM_SIZE].store(static_cast<float>(c),
                                                         std::memory_order_relaxed);
    // The release store makes the samples above visible to a reader that loads this position with
    // acquire; stored first, it could announce samples not yet written.
    s.spectrum_pos.store(from + count, std::memory_order_release);
}

}  // namespace

TEST(SpectrumTap, CopyHoldsTheNewestSamplesOldestFirst) {
    struct Case {
        const char* what;
        std::uint64_t written;
        std::size_t length;
    };
    // With 8192 slots, the second case has written 24676 samples, so the next slot is 100: the
    // copy takes slots 4196 to 8191, then 0 to 99.
    const Case cases[] = {
        {"before the ring wraps", 5000, 4096},
        {"across the ring's end", 8192 * 3 + 100, 4096},
        {"the whole ring", 20000, 8192},
        {"fewer written than asked", 10, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto shared = Shared::create();
        write_tap(*shared, 0, c.written);
        std::vector<float> out(c.length, -1.0f);
        shared->copy_recent(out);
        for (std::size_t k = 0; k < c.length; ++k) {
            // Signed arithmetic, because the start can lie before the first sample: 10 written and
            // 16 asked gives -6 for k = 0, so six zeros come before sample 0.
            const auto index = static_cast<std::int64_t>(c.written) -
                               static_cast<std::int64_t>(c.length) + static_cast<std::int64_t>(k);
            // Before anything was written the ring holds its zeros.
            const float want = index < 0 ? 0.0f : static_cast<float>(index);
            ASSERT_EQ(out[k], want) << "element " << k;
        }
    }
}

TEST(SpectrumTap, ALongerBufferTakesOneRingfulAndKeepsTheRest) {
    auto shared = Shared::create();
    write_tap(*shared, 0, 30000);
    std::vector<float> out(Shared::SPECTRUM_SIZE + 10, -1.0f);
    shared->copy_recent(out);
    // The newest 8192 of 30000 samples begin at 21808; the ten elements past a ringful keep their
    // -1.
    EXPECT_EQ(out[0], 30000.0f - 8192.0f);
    EXPECT_EQ(out[Shared::SPECTRUM_SIZE - 1], 29999.0f);
    for (std::size_t k = Shared::SPECTRUM_SIZE; k < out.size(); ++k) EXPECT_EQ(out[k], -1.0f);
}

TEST(SpectrumTap, ACopyWhileTheAudioSideWritesSeesOnlyWrittenSamples) {
    // The writer publishes blocks of 256; every copy must read samples at
    // or after the ones the position it read promises (a block being written
    // may show through, never anything older than a ringful).
    auto shared = Shared::create();
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        std::uint64_t at = 0;
        // The cap ends the writer even without a stop, and keeps the indices below 2^24, up to
        // which a float holds every integer exactly.
        while (!stop.load(std::memory_order_relaxed) && at < 4'000'000) {
            write_tap(*shared, at, 256);
            at += 256;
        }
    });
    // Once the ring holds a ringful, every copy is one run of counts.
    while (shared->spectrum_pos.load(std::memory_order_acquire) < Shared::SPECTRUM_SIZE)
        std::this_thread::yield();
    std::vector<float> out(4096);
    // A failure is noted here and reported after the join: leaving the test early would destroy a
    // joinable thread, which ends the program.
    std::string bad;
    for (int round = 0; round < 200 && bad.empty(); ++round) {
        shared->copy_recent(out);
        for (std::size_t k = 1; k < out.size() && bad.empty(); ++k) {
            const float step = out[k] - out[k - 1];
            // Neighbours normally differ by 1. Where the writer has overtaken part of the copy,
            // the value falls going from new to old (1 - 8192 = -8191) or rises by whole ringfuls
            // plus 1 going from old to new (8193). A repeated value or a step of 2 fails.
            if (!(step == 1.0f || step < 0.0f || std::fmod(step - 1.0f, 8192.0f) == 0.0f))
                bad = std::to_string(out[k - 1]) + " then " + std::to_string(out[k]);
        }
    }
    stop = true;
    audio.join();
    EXPECT_TRUE(bad.empty()) << bad;
}
