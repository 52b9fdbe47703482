// The shared block a bridged plugin's audio goes through, with a host
// thread of the test's own on the other side: blocks come back processed,
// late or missing blocks pass the input through (or play silence), however
// many in a row, and a host is taken for hung only when it holds a block
// and finishes none for longer than its limit.

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <future>
#include <numeric>
#include <thread>
#include <tuple>
#include <vector>

#include "plugins/bridge/server.hpp"
#include "plugins/bridge/shared_block.hpp"

namespace {

using namespace ks_plugins;
using namespace ks_plugins::bridge;

TEST(BridgeBlock, TimeOutsAreThreeQuartersOfABlock) {
    struct Case {
        std::size_t frames;
        double rate;
        int ms;
    };
    for (const Case c : {Case{512, 48000, 8}, Case{0, 48000, 1}, Case{256, 44100, 5},
                         Case{2048, 1, 1000}, Case{64, 48000, 1}, Case{2048, 0, 1000},
                         Case{1, 1000, 1}, Case{100, 1000, 75}})
        EXPECT_EQ(block_timeout_ms(c.frames, c.rate), c.ms) << c.frames << " at " << c.rate;
}

// A host on its own thread that serves blocks with `fn` until stopped.
class FakeHost {
  public:
    template <class Fn>
    FakeHost(SharedBlock& block, Fn fn) : block_(block) {
        thread_ = std::thread([this, fn]() mutable {
            while (!stop_.load()) serve_block(block_, last_, 20, fn);
        });
    }
    ~FakeHost() {
        stop_ = true;
        thread_.join();
    }

  private:
    SharedBlock& block_;
    uint32_t last_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

void doubled(BlockLayout& b) {
    for (uint32_t i = 0; i < b.frames; ++i) {
        b.left[i] *= 2.0f;
        b.right[i] *= 2.0f;
    }
    // Each note comes back an octave up; the count the host saw goes in the tempo.
    for (uint32_t i = 0; i < b.in_event_count; ++i) {
        b.out_events[i] = b.in_events[i];
        b.out_events[i].note += 12;
    }
    b.out_event_count = b.in_event_count;
}

std::shared_ptr<SharedBlock> new_block() {
    auto block = SharedBlock::make();
    EXPECT_TRUE(block) << (block ? "" : block.error());
    return block ? *block : nullptr;
}

TEST(BridgeBlock, BlocksComeBackProcessedWithTheirEvents) {
    auto block = new_block();
    std::atomic<uint32_t> seen_events{0};
    std::atomic<uint32_t> seen_frames{0};
    FakeHost host(*block, [&](BlockLayout& b) {
        seen_events = b.in_event_count;
        seen_frames = b.frames;
        doubled(b);
    });
    BridgeProcessor proc({block, std::make_shared<const int>(0), 64, false, true});
    EXPECT_EQ(proc.latency(), 64u);

    // 4096 frames: only the first 2048 are processed.
    std::vector<float> l(4096), r(4096);
    std::iota(l.begin(), l.end(), 0.0f);
    std::iota(r.begin(), r.end(), 1.0f);
    std::vector<NoteEvent> notes(600);
    for (std::size_t i = 0; i < notes.size(); ++i) notes[i] = {uint32_t(i), 1, 40, 100};
    proc.queue_midi(notes);
    Transport t;
    t.sample_rate = 1.0;  // a time-out of a whole second: the host is never late here
    proc.process(l, r, t);
    EXPECT_EQ(seen_frames.load(), 2048u);
    EXPECT_EQ(seen_events.load(), 512u);
    EXPECT_EQ(l[2047], 2.0f * 2047.0f);
    EXPECT_EQ(r[2047], 2.0f * 2048.0f);
    EXPECT_EQ(l[2048], 2048.0f);
    EXPECT_EQ(r[4095], 4096.0f);
    ASSERT_TRUE(proc.out_events());
    ASSERT_EQ(proc.out_events()->size(), 512u);
    EXPECT_EQ((*proc.out_events())[511].note, 52);
    EXPECT_EQ((*proc.out_events())[511].frame, 511u);
    EXPECT_EQ(block->misses.load(), 0u);

    // Channels of different lengths: the shorter one counts; the queue was emptied.
    std::vector<float> a(10, 1.0f), b(7, 1.0f);
    proc.process(a, b, t);
    EXPECT_EQ(seen_frames.load(), 7u);
    EXPECT_EQ(seen_events.load(), 0u);
    EXPECT_EQ(a[6], 2.0f);
    EXPECT_EQ(a[7], 1.0f);
    EXPECT_TRUE(proc.out_events()->empty());
}

// A late block is no sign of a dead host: however many miss in a row, the
// plugin stays alive, each block passing its input through (an effect) or
// playing silence (an instrument), and the host's first block in time is
// taken again. Only the host's death (or a hang, told by the watchdog)
// marks it dead.
TEST(BridgeBlock, MissesInARowNeverMarkThePluginDead) {
    for (const bool instrument : {false, true}) {
        auto block = new_block();
        BridgeProcessor proc({block, std::make_shared<const int>(0), 0, instrument, false});
        Transport t;  // 64 frames at 48 kHz: 1 ms
        std::vector<float> l(64, 0.5f), r(64, 0.5f);
        const float after_miss = instrument ? 0.0f : 0.5f;

        // No host: the first block times out, the next are not even sent
        // (the host would still be working on the first).
        for (int i = 0; i < 100; ++i) {
            std::fill(l.begin(), l.end(), 0.5f);
            proc.process(l, r, t);
            EXPECT_EQ(l[0], after_miss);
        }
        EXPECT_EQ(block->misses.load(), 100u);
        EXPECT_EQ(block->request_counter().load(), 1u);
        EXPECT_FALSE(block->dead.load());

        // The late host finishes the first block; the next block goes to it
        // and comes back, and a success resets the count.
        uint32_t last = 0;
        ASSERT_TRUE(serve_block(*block, last, 0, doubled));
        {
            FakeHost host(*block, doubled);
            std::fill(l.begin(), l.end(), 0.5f);
            t.sample_rate = 1.0;
            proc.process(l, r, t);
            t.sample_rate = 48000.0;
        }
        EXPECT_EQ(l[0], 1.0f);
        EXPECT_EQ(block->misses.load(), 0u);

        // Dead (the host ended): no waiting, the input passes (an effect) or
        // silence (an instrument).
        block->mark_dead();
        std::fill(l.begin(), l.end(), 0.25f);
        const uint32_t sent = block->request_counter().load();
        proc.process(l, r, t);
        EXPECT_EQ(block->request_counter().load(), sent);
        EXPECT_EQ(l[63], instrument ? 0.0f : 0.25f);
    }
}

// The watchdog's look at the block's counters, on a clock of the test's
// own: a host that holds a block and finishes none for longer than the
// limit hangs; one that finishes blocks, however late, does not.
TEST(BridgeBlock, AHostHangsOnlyWhenItHoldsABlockAndFinishesNoneForLongerThanTheLimit) {
    using Clock = HangWatch::Clock;
    const auto limit = std::chrono::milliseconds(5000);
    const Clock::time_point t0{};
    const auto at = [&](int ms) { return t0 + std::chrono::milliseconds(ms); };
    HangWatch watch;
    // Every block finished: never hung, however long.
    EXPECT_FALSE(watch.hung(7, 7, at(0), limit));
    EXPECT_FALSE(watch.hung(7, 7, at(60000), limit));
    // Block 8 held from 60 s on: the limit exactly is not enough.
    EXPECT_FALSE(watch.hung(8, 7, at(60000), limit));
    EXPECT_FALSE(watch.hung(8, 7, at(65000), limit));
    EXPECT_TRUE(watch.hung(8, 7, at(65001), limit));
    // A slow host: each look finds a later block held, the one before it finished late.
    HangWatch slow;
    for (uint32_t n = 1; n < 40; ++n)
        EXPECT_FALSE(slow.hung(n + 1, n, at(static_cast<int>(n) * 4000), limit)) << n;
    // A new host starts afresh.
    watch.reset();
    EXPECT_FALSE(watch.hung(1, 0, at(100000), limit));
    EXPECT_FALSE(watch.hung(1, 0, at(105000), limit));
    EXPECT_TRUE(watch.hung(1, 0, at(105001), limit));
}

TEST(BridgeBlock, ALateAnswerIsNeitherTakenForTheNextBlockNorOverwritten) {
    auto block = new_block();
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<int> served{0};
    std::atomic<float> first_input_at_end{0.0f};
    FakeHost host(*block, [&](BlockLayout& b) {
        if (served.fetch_add(1) == 0) {
            released.wait();  // the first block is late
            first_input_at_end = b.left[0];
        }
        doubled(b);
    });
    BridgeProcessor proc({block, std::make_shared<const int>(0), 0, false, false});
    Transport t;
    std::vector<float> l(64, 1.0f), r(64, 1.0f);
    proc.process(l, r, t);  // times out after 1 ms
    EXPECT_EQ(l[0], 1.0f);
    EXPECT_EQ(block->misses.load(), 1u);

    // While the host still holds the first block, the next one is not
    // written over it.
    std::vector<float> l2(64, 7.0f), r2(64, 7.0f);
    proc.process(l2, r2, t);
    EXPECT_EQ(l2[0], 7.0f);
    EXPECT_EQ(block->misses.load(), 2u);

    release.set_value();
    while (block->done_counter().load() != 1u) std::this_thread::yield();
    EXPECT_EQ(first_input_at_end.load(), 1.0f);

    // The late answer's wake-up is passed over; this block gets its own.
    t.sample_rate = 1.0;
    std::vector<float> l3(64, 3.0f), r3(64, 3.0f);
    proc.process(l3, r3, t);
    EXPECT_EQ(l3[0], 6.0f);
    EXPECT_EQ(block->done_counter().load(), 2u);
    EXPECT_EQ(block->misses.load(), 0u);
}

// A plug-in host that starts while the program's audio goes on (a restart)
// finds a block already waiting, its "ready" taken or reset long before:
// its audio thread serves it, and the blocks after it, instead of holding
// it for ever.
TEST(BridgeBlock, TheHostsAudioThreadServesABlockWrittenBeforeItStarted) {
    auto block = new_block();
    block->bytes().frames = 64;
    block->request_counter().store(1);
    server::AudioSlot slot;  // no processor: a block comes back as it went
    std::atomic<bool> stop{false};
    std::thread host([&] { server::audio_loop(*block, slot, stop); });
    // A bound for a loaded machine, not a timing requirement.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (block->done_counter().load() != 1u && std::chrono::steady_clock::now() < give_up)
        std::this_thread::yield();
    EXPECT_EQ(block->done_counter().load(), 1u);

    BridgeProcessor proc({block, std::make_shared<const int>(0), 0, false, false});
    Transport t;
    t.sample_rate = 1.0;  // a whole second for the block
    std::vector<float> l(64, 1.0f), r(64, 1.0f);
    proc.process(l, r, t);
    EXPECT_EQ(block->done_counter().load(), 2u);
    EXPECT_EQ(block->misses.load(), 0u);
    stop = true;
    block->ready().signal();
    host.join();
}

TEST(BridgeBlock, MarkingDeadWakesTheAudioThread) {
    auto block = new_block();
    BridgeProcessor proc({block, std::make_shared<const int>(0), 0, true, false});
    Transport t;
    t.sample_rate = 1.0;  // would wait a whole second
    std::vector<float> l(2048, 1.0f), r(2048, 1.0f);
    std::thread killer([&] { block->mark_dead(); });
    proc.process(l, r, t);
    killer.join();
    EXPECT_TRUE(block->dead.load());
    EXPECT_EQ(l[100], 0.0f);
}

TEST(BridgeBlock, OutEventsFollowTheHostsCount) {
    auto block = new_block();
    std::atomic<uint32_t> count{NO_EVENT_LIST};
    FakeHost host(*block, [&](BlockLayout& b) {
        for (auto& e : b.out_events) e = BlockEvent{3, 2, 60, 90, 0};
        b.out_event_count = count.load();
    });
    Transport t;
    t.sample_rate = 1.0;
    std::vector<float> l(8), r(8);
    BridgeProcessor silent({block, std::make_shared<const int>(0), 0, false, false});
    count = 5;
    silent.process(l, r, t);
    EXPECT_FALSE(silent.out_events());

    BridgeProcessor proc({block, std::make_shared<const int>(0), 0, false, true});
    for (const auto& [given, kept] : {std::pair<uint32_t, std::size_t>{NO_EVENT_LIST, 0},
                                     {0, 0}, {5, 5}, {9999, 512}}) {
        count = given;
        proc.process(l, r, t);
        ASSERT_TRUE(proc.out_events());
        EXPECT_EQ(proc.out_events()->size(), kept) << given;
    }
    EXPECT_EQ((*proc.out_events())[0].note, 60);
}

TEST(BridgeBlock, TheHostsViewIsCheckedAndCannotShrinkTheMemory) {
    auto block = new_block();
    const auto dup_all = [&] {
        return std::tuple{::dup(block->memory_fd()), ::dup(block->ready().fd()),
                          ::dup(block->done().fd())};
    };
    auto [m, a, b] = dup_all();
    auto view = SharedBlock::adopt(m, a, b);
    ASSERT_TRUE(view) << view.error().text;
    block->bytes().left[5] = 4.5f;
    EXPECT_EQ((*view)->bytes().left[5], 4.5f);
    (*view)->ready().signal();
    EXPECT_TRUE(block->ready().wait(0));
    EXPECT_FALSE(block->ready().wait(0));  // a wait resets it

    // The size is sealed.
    EXPECT_NE(::ftruncate(block->memory_fd(), 100), 0);

    block->bytes().version = 3;
    auto [m2, a2, b2] = dup_all();
    auto old = SharedBlock::adopt(m2, a2, b2);
    ASSERT_FALSE(old);
    EXPECT_TRUE(old.error().foreign);
    block->bytes().version = 2;
    block->bytes().magic[0] = 'X';
    auto [m3, a3, b3] = dup_all();
    EXPECT_FALSE(SharedBlock::adopt(m3, a3, b3));

    const int small = ::memfd_create("small", MFD_CLOEXEC);
    ASSERT_EQ(::ftruncate(small, 1000), 0);
    auto [m4, a4, b4] = dup_all();
    ::close(m4);
    auto too_small = SharedBlock::adopt(small, a4, b4);
    ASSERT_FALSE(too_small);
    EXPECT_FALSE(too_small.error().foreign);
}

}  // namespace
