#include "engine/dsp/fxchain.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <vector>

using ks_engine::GarbageConsumer;
using ks_engine::GarbageRing;
using ks_engine::fxchain::FxChain;
using ks_engine::fxchain::ProcessorPtr;
using ks_engine::fxchain::with_delay_lines;
using ks_plugins::NoteEvent;

namespace {

constexpr float CHAIN_RATE = 48000.0f;
constexpr std::size_t RAMP = 1440;  // 30 ms at 48 kHz

// Counts live test processors, so that tests can see when one is dropped.
int g_alive = 0;

// out = gain x input delayed by `latency` frames, plus `offset`. Optionally
// produces a fixed list of events and records what it was given.
class TestProcessor final : public ks_plugins::Processor {
  public:
    TestProcessor(float gain, uint32_t latency = 0, float offset = 0.0f)
        : gain_(gain), offset_(offset), latency_(latency) {
        ++g_alive;
    }
    ~TestProcessor() override { --g_alive; }

    void process(std::span<float> left, std::span<float> right,
                 const ks_plugins::Transport&) noexcept override {
        ++calls;
        const std::size_t n = std::min(left.size(), right.size());
        for (std::size_t i = 0; i < n; ++i) {
            line_l_.push_back(left[i]);
            line_r_.push_back(right[i]);
            const bool ready = line_l_.size() > latency_;
            const float l = ready ? line_l_.front() : 0.0f;
            const float r = ready ? line_r_.front() : 0.0f;
            if (ready) {
                line_l_.pop_front();
                line_r_.pop_front();
            }
            left[i] = gain_ * l + offset_;
            right[i] = gain_ * r + offset_;
        }
    }
    void queue_midi(std::span<const NoteEvent> events) noexcept override {
        received.assign(events.begin(), events.end());
    }
    uint32_t latency() const noexcept override { return latency_; }
    std::optional<std::span<const NoteEvent>> out_events() const noexcept override {
        if (!produces) return std::nullopt;
        return std::span<const NoteEvent>(produced);
    }

    int calls = 0;
    std::vector<NoteEvent> received;
    bool produces = false;
    std::vector<NoteEvent> produced;

  private:
    float gain_, offset_;
    uint32_t latency_;
    std::deque<float> line_l_, line_r_;
};

struct ChainFixture : ::testing::Test {
    ChainFixture() {
        auto [producer, consumer] = GarbageRing::create();
        returns = std::move(consumer);
        chain = std::make_unique<FxChain>(CHAIN_RATE, std::move(producer));
    }
    ~ChainFixture() override {
        chain.reset();
        GarbageRing::drain(returns);
    }

    // Runs `frames` frames of input x(t) = f(t) through the chain in blocks
    // of `block`; returns the left output.
    template <typename F>
    std::vector<float> run(std::size_t frames, F f, std::size_t block = 480,
                           std::span<const NoteEvent> events = {}) {
        std::vector<float> out;
        std::vector<float> l(block), r(block);
        for (std::size_t done = 0; done < frames; done += block) {
            for (std::size_t i = 0; i < block; ++i) l[i] = r[i] = f(t + i);
            chain->process(l, r, ks_plugins::Transport{}, events);
            out.insert(out.end(), l.begin(), l.end());
            t += block;
        }
        return out;
    }
    std::vector<float> run_const(std::size_t frames, float x = 1.0f) {
        return run(frames, [x](std::size_t) { return x; });
    }

    TestProcessor* put(std::size_t position, float gain, uint32_t latency = 0,
                       float offset = 0.0f) {
        auto p = std::make_unique<TestProcessor>(gain, latency, offset);
        TestProcessor* raw = p.get();
        chain->set_slot(position, with_delay_lines(std::move(p)));
        return raw;
    }

    GarbageConsumer returns;
    std::unique_ptr<FxChain> chain;
    std::size_t t = 0;
};

TEST_F(ChainFixture, EmptyChainIsIdleAndPassesItsInput) {
    EXPECT_TRUE(chain->is_idle());
    const auto out =
        run(960, [](std::size_t i) { return std::sin(0.01f * static_cast<float>(i)); });
    for (std::size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], std::sin(0.01f * static_cast<float>(i)));
}

TEST_F(ChainFixture, AProcessorInAnEmptySlotFadesInOverThirtyMilliseconds) {
    put(0, 0.5f);
    EXPECT_FALSE(chain->is_idle());
    EXPECT_EQ(chain->slot(0).mix, 0.0f);
    EXPECT_EQ(chain->slot(0).mix_target, 1.0f);
    const auto out = run_const(2400);
    EXPECT_NEAR(out[0], 1.0f - 0.5f / RAMP, 1e-6f);
    EXPECT_NEAR(out[RAMP / 2 - 1], 0.75f, 1e-3f);
    EXPECT_NEAR(out[RAMP - 1], 0.5f, 1e-3f);
    for (std::size_t i = RAMP + 1; i < out.size(); ++i) ASSERT_EQ(out[i], 0.5f);
    EXPECT_EQ(chain->slot(0).mix, 1.0f);
}

TEST_F(ChainFixture, ReplacingFadesTheOldOutBeforeTheNewComesIn) {
    TestProcessor* old_one = put(0, 0.5f);
    run_const(2400);
    ASSERT_EQ(chain->slot(0).mix, 1.0f);
    const int old_calls = old_one->calls;
    TestProcessor* new_one = put(0, 2.0f);
    ASSERT_TRUE(chain->slot(0).pending);
    const auto out = run_const(4800);
    // Out from 0.5 up to the dry 1.0, then in to 2.0: never both at once.
    for (std::size_t i = 0; i + 1 < RAMP; ++i) {
        ASSERT_GE(out[i], 0.5f);
        ASSERT_LE(out[i], 1.0f + 1e-6f);
    }
    std::size_t i = RAMP;
    while (i < out.size() && out[i] <= 1.0f + 1e-6f) ++i;
    EXPECT_LE(i, RAMP + 480u);  // the new one starts in the block after the fade-out ended
    for (std::size_t k = i; k < out.size(); ++k) ASSERT_GE(out[k], 1.0f);
    EXPECT_EQ(out.back(), 2.0f);
    EXPECT_NEAR(out[i + RAMP - 2], 2.0f, 2e-3f);
    // The old one ran only through its fade-out, the new one after it.
    EXPECT_LE(old_one->calls - old_calls, 4);
    EXPECT_GT(new_one->calls, 0);
    // The old one went back through the return ring and is dropped there.
    EXPECT_EQ(g_alive, 2);
    EXPECT_EQ(GarbageRing::drain(returns), 1u);
    EXPECT_EQ(g_alive, 1);
}

TEST_F(ChainFixture, ABypassedSlotWithLatencyStillDelaysItsSignal) {
    put(0, 0.5f, 100);
    EXPECT_EQ(chain->total_latency(), 100u);
    auto ramp_input = [](std::size_t i) { return static_cast<float>(i % 1000) / 1000.0f; };
    auto out = run(4800, ramp_input);
    const std::size_t base = t - out.size();
    for (std::size_t i = 2400; i < out.size(); ++i)
        ASSERT_FLOAT_EQ(out[i], 0.5f * ramp_input(base + i - 100)) << i;
    chain->set_bypass(0, true);
    out = run(4800, ramp_input);
    const std::size_t base2 = t - out.size();
    for (std::size_t i = RAMP; i < out.size(); ++i)
        ASSERT_EQ(out[i], ramp_input(base2 + i - 100)) << i;
    EXPECT_FALSE(chain->is_idle());  // latency keeps it running
    chain->set_bypass(0, false);
    out = run(4800, ramp_input);
    EXPECT_FLOAT_EQ(out.back(), 0.5f * ramp_input(t - 1 - 100));
}

TEST_F(ChainFixture, ReorderFadesToTheDelayedDrySignalSwapsAndFadesBack) {
    // Slot 0 delays by 100 and halves; slot 1 adds 0.25. Their order shows
    // in the output: 0.5 x(t-100) + 0.25, or 0.5 x(t-100) + 0.125 swapped.
    put(0, 0.5f, 100);
    put(1, 1.0f, 0, 0.25f);
    auto x = [](std::size_t i) { return static_cast<float>(i % 500) / 500.0f; };
    auto out = run(4800, x);
    EXPECT_FLOAT_EQ(out.back(), 0.5f * x(t - 1 - 100) + 0.25f);
    const uint8_t swap[8] = {1, 0, 2, 3, 4, 5, 6, 7};
    chain->set_order(std::span<const uint8_t, 8>(swap));
    EXPECT_TRUE(chain->order_pending());
    out = run(1440, x, 480);
    // At the end of the fade the output is the input delayed by the total latency.
    EXPECT_EQ(chain->chain_gain(), 0.0f);
    EXPECT_FLOAT_EQ(out.back(), x(t - 1 - 100));
    out = run(9600, x);
    EXPECT_FALSE(chain->order_pending());
    EXPECT_EQ(chain->chain_gain(), 1.0f);
    EXPECT_EQ(chain->slot(1).latency, 100u);
    EXPECT_EQ(chain->total_latency(), 100u);
    EXPECT_NEAR(out.back(), 0.5f * x(t - 1 - 100) + 0.125f, 1e-6f);
}

TEST_F(ChainFixture, InvalidOrdersChangeNothing) {
    put(0, 0.5f);
    run_const(2400);
    const uint8_t repeated[8] = {0, 0, 2, 3, 4, 5, 6, 7};
    const uint8_t too_big[8] = {8, 1, 2, 3, 4, 5, 6, 7};
    chain->set_order(std::span<const uint8_t, 8>(repeated));
    chain->set_order(std::span<const uint8_t, 8>(too_big));
    EXPECT_FALSE(chain->order_pending());
    const auto out = run_const(960);
    for (float v : out) ASSERT_EQ(v, 0.5f);
}

TEST_F(ChainFixture, PositionsAreMappedThroughAPendingOrder) {
    put(0, 0.5f);
    run_const(2400);
    const uint8_t order[8] = {3, 1, 2, 0, 4, 5, 6, 7};
    chain->set_order(std::span<const uint8_t, 8>(order));
    put(3, 2.0f);  // lands in today's slot 0, which becomes position 3
    EXPECT_TRUE(chain->slot(0).pending);
    const auto out = run_const(9600);
    EXPECT_TRUE(chain->slot(3).active != nullptr);
    EXPECT_EQ(chain->slot(0).active, nullptr);
    EXPECT_EQ(out.back(), 2.0f);
}

TEST_F(ChainFixture, EventsFromAProcessorDriveTheSlotsAfterIt) {
    TestProcessor* first = put(0, 1.0f);
    TestProcessor* arp = put(1, 1.0f);
    TestProcessor* last = put(2, 1.0f);
    arp->produces = true;
    arp->produced = {{5, 0, 64, 100}, {200, 0, 67, 0}};
    run_const(2400);
    const NoteEvent in[] = {{0, 1, 60, 90}};
    run_const(480, 1.0f);
    // No events in: nobody is given any.
    EXPECT_TRUE(first->received.empty());
    EXPECT_EQ(last->received.size(), 2u);
    std::vector<float> l(480, 1.0f), r(480, 1.0f);
    chain->process(l, r, ks_plugins::Transport{}, in);
    ASSERT_EQ(first->received.size(), 1u);
    EXPECT_EQ(first->received[0].note, 60);
    ASSERT_EQ(arp->received.size(), 1u);  // the first slot produces none: passed on unchanged
    ASSERT_EQ(last->received.size(), 2u);
    EXPECT_EQ(last->received[0].note, 64);
    EXPECT_EQ(last->received[1].frame, 200u);
}

TEST_F(ChainFixture, HandBacksWaitInTheChainWhileTheReturnRingIsFull) {
    // Each set_slot on a silent slot switches at once and hands back the
    // processor it replaces.
    chain->set_bypass(0, true);
    put(0, 1.0f);
    const int handed = static_cast<int>(GarbageRing::CAPACITY) + 18 + 3;
    for (int i = 0; i < handed; ++i) put(0, 1.0f);
    EXPECT_EQ(g_alive, handed + 1);  // nothing was dropped here
    EXPECT_EQ(chain->waiting(), 21u);
    EXPECT_EQ(GarbageRing::drain(returns), GarbageRing::CAPACITY);
    EXPECT_EQ(g_alive, handed + 1 - 32);
    run_const(480);  // the next block moves waiting ones into the ring
    EXPECT_EQ(chain->waiting(), 0u);
    EXPECT_EQ(GarbageRing::drain(returns), 21u);
    EXPECT_EQ(g_alive, 1);
}

TEST_F(ChainFixture, TheChainIsIdleAgainOnceEachChangeHasFadedOut) {
    // A change that leaves nothing sounding keeps the chain busy while it
    // fades, and the chain passes its input untouched once it is idle again.
    const std::array<uint8_t, 8> swap{1, 0, 2, 3, 4, 5, 6, 7};
    struct Case {
        const char* name;
        bool processor;  // one sounding in slot 0 first
        void (*change)(FxChain&, const std::array<uint8_t, 8>&);
    };
    const Case cases[] = {
        {"taken out", true, [](FxChain& c, const auto&) { c.set_slot(0, nullptr); }},
        {"bypassed", true, [](FxChain& c, const auto&) { c.set_bypass(0, true); }},
        {"reordered, empty", false, [](FxChain& c, const auto& o) { c.set_order(o); }},
        {"reordered, bypassed", true,
         [](FxChain& c, const auto& o) {
             c.set_bypass(0, true);
             c.set_order(o);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto [producer, consumer] = GarbageRing::create();
        returns = std::move(consumer);
        chain = std::make_unique<FxChain>(CHAIN_RATE, std::move(producer));
        if (c.processor) {
            put(0, 0.5f);
            run_const(2 * RAMP);
            ASSERT_FALSE(chain->is_idle());
        }
        c.change(*chain, swap);
        EXPECT_FALSE(chain->is_idle());
        run_const(480);
        EXPECT_FALSE(chain->is_idle());  // still fading
        run_const(3 * RAMP);
        EXPECT_TRUE(chain->is_idle());
        const auto out = run_const(480, 0.25f);
        for (float x : out) ASSERT_EQ(x, 0.25f);
        chain.reset();
        GarbageRing::drain(returns);
    }
}

TEST_F(ChainFixture, PositionEightOrMoreHandsTheProcessorBack) {
    put(8, 1.0f);
    put(1000, 1.0f);
    EXPECT_TRUE(chain->is_idle());
    EXPECT_EQ(GarbageRing::drain(returns), 2u);
    EXPECT_EQ(g_alive, 0);
}

TEST_F(ChainFixture, ResetGivesBackEveryProcessor) {
    put(0, 0.5f, 10);
    put(1, 2.0f);
    run_const(2400);
    put(1, 3.0f);  // pending behind a sounding one
    auto all = chain->reset(44100.0f);
    EXPECT_EQ(all.size(), 3u);
    EXPECT_TRUE(chain->is_idle());
    EXPECT_EQ(chain->total_latency(), 0u);
    all.clear();
    EXPECT_EQ(g_alive, 0);
}

TEST_F(ChainFixture, TakeSlotsGivesBackWhatPlaysAtEachPositionWithItsBypass) {
    TestProcessor* first = put(0, 0.5f);
    put(2, 2.0f);
    run_const(2400);
    TestProcessor* replacement = put(2, 3.0f);  // pending behind the sounding one
    chain->set_bypass(0, true);
    const std::array<uint8_t, 8> order{2, 1, 0, 3, 4, 5, 6, 7};
    chain->set_order(order);  // still fading: positions go through the pending order
    auto held = chain->take_slots(44100.0f);
    EXPECT_TRUE(chain->is_idle());
    EXPECT_EQ(held[0].processor.get(), replacement);
    EXPECT_FALSE(held[0].bypass);
    EXPECT_EQ(held[2].processor.get(), first);
    EXPECT_TRUE(held[2].bypass);
    for (std::size_t p : {1u, 3u, 4u, 5u, 6u, 7u}) EXPECT_EQ(held[p].processor, nullptr) << p;
    EXPECT_EQ(g_alive, 2);  // the replaced one was dropped

    // Seated again in a fresh chain they sound as before.
    for (std::size_t p = 0; p < held.size(); ++p) {
        if (!held[p].processor) continue;
        chain->set_bypass(p, held[p].bypass);
        chain->set_slot(p, std::move(held[p].processor));
    }
    const auto out = run_const(4800);
    EXPECT_NEAR(out.back(), 3.0f, 1e-5f);
}

TEST_F(ChainFixture, OnlyAProcessorWithLatencyBringsTheDelayLinesAndTheFirstOneIsKept) {
    EXPECT_FALSE(chain->has_delay_lines());
    TestProcessor* plain = put(0, 0.5f);
    run_const(2400);
    EXPECT_FALSE(plain->carries());
    EXPECT_FALSE(chain->has_delay_lines());  // a chain without latency never holds them

    TestProcessor* first = put(1, 1.0f, 100);
    EXPECT_TRUE(chain->has_delay_lines());
    EXPECT_FALSE(first->carries());  // taken by the chain
    TestProcessor* second = put(2, 1.0f, 50);
    EXPECT_TRUE(second->carries());  // the chain has its own: these go with the processor
    EXPECT_EQ(chain->total_latency(), 150u);

    // Dropping the chain's contents frees the lines.
    (void)chain->reset(CHAIN_RATE);
    EXPECT_FALSE(chain->has_delay_lines());
}

TEST_F(ChainFixture, AProcessorWithLatencyButNoLinesRunsWithoutMakingUpItsDelay) {
    auto p = std::make_unique<TestProcessor>(0.5f, 100);
    chain->set_slot(0, std::move(p));
    EXPECT_EQ(chain->slot(0).latency, 0u);
    EXPECT_EQ(chain->total_latency(), 0u);
    EXPECT_FALSE(chain->has_delay_lines());
    // The processor's own delay alone: 0.5 x(t - 100) once faded in.
    auto x = [](std::size_t i) { return static_cast<float>(i % 700) / 700.0f; };
    const auto out = run(4800, x);
    const std::size_t base = t - out.size();
    for (std::size_t i = 2400; i < out.size(); ++i)
        ASSERT_FLOAT_EQ(out[i], 0.5f * x(base + i - 100)) << i;
}

TEST_F(ChainFixture, TheLinesMoveWithTheProcessorsSeatedInAnEmptiedChain) {
    auto x = [](std::size_t i) { return static_cast<float>((i * 7) % 911) / 911.0f - 0.5f; };
    put(0, 0.5f, 100);
    put(1, 1.0f, 0, 0.25f);
    run(4800, x);
    auto held = chain->take_slots(CHAIN_RATE);
    EXPECT_FALSE(chain->has_delay_lines());
    ASSERT_TRUE(held[0].processor && held[1].processor);
    EXPECT_TRUE(held[0].processor->carries());  // the one with latency
    EXPECT_FALSE(held[1].processor->carries());
    // Seated in the other order the lines still reach the chain.
    chain->set_slot(1, std::move(held[1].processor));
    chain->set_slot(0, std::move(held[0].processor));
    EXPECT_TRUE(chain->has_delay_lines());
    EXPECT_EQ(chain->total_latency(), 100u);
    // Once faded in: 0.5 x(t - 100) + 0.25, every sample.
    const auto out = run(4800, x);
    const std::size_t base = t - out.size();
    for (std::size_t i = 2400; i < out.size(); ++i)
        ASSERT_FLOAT_EQ(out[i], 0.5f * x(base + i - 100) + 0.25f) << i;
}

TEST_F(ChainFixture, HugeLatencyIsHeldAtTheDelayLinesLength) {
    put(0, 1.0f, 1000000);
    EXPECT_EQ(chain->slot(0).latency, 16383u);
    EXPECT_EQ(chain->total_latency(), 16383u);
}

}  // namespace
