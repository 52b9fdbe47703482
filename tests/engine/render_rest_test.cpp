// A mix that has heard nothing for a while rests: the player's channel, its
// effect chain and the mix are skipped while silence goes in. Resting must
// never be heard: its blocks are exact zeros on every output, and whatever
// comes after sounds as if it had never rested.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>

#include "engine/engine_source.hpp"
#include "render_fixture.hpp"

namespace {

using namespace ks_test;
using ks_engine::render::OutputView;

constexpr std::size_t REST_BLOCK = 256;
constexpr std::uint32_t REST_RATE = 48000;

// Renders `frames` in blocks; the greatest magnitude on any output. A block
// the renderer calls silent holds nothing but zeros; `silent_blocks`, when
// given, counts those blocks.
float loudest(Harness& h, std::size_t frames, std::size_t* silent_blocks = nullptr) {
    float most = 0.0f;
    while (frames > 0) {
        const std::size_t n = std::min(REST_BLOCK, frames);
        const auto rendered = h.renderer->render_block(n);
        EXPECT_TRUE(rendered.has_value());
        if (!rendered) break;
        const OutputView& view = *rendered;
        float block_most = 0.0f;
        for (std::size_t k = 0; k < ks_engine::OUTPUT_CHANNELS; ++k)
            for (const float x : view.channel(k)) block_most = std::max(block_most, std::fabs(x));
        if (view.silent) {
            EXPECT_EQ(block_most, 0.0f) << "a block called silent has sound";
            if (silent_blocks) ++*silent_blocks;
        }
        most = std::max(most, block_most);
        frames -= view.frames;
        h.renderer->refresh_stretchers();
    }
    return most;
}

// Writes the level it points to into the master pair of the bus.
class Switch final : public ks_engine::EngineSource {
  public:
    explicit Switch(const float* level) : level_(level) {}
    void prepare(std::uint32_t) override {}
    void render(ks_engine::SourceBlock& b) noexcept override {
        for (std::size_t i = 0; i < b.frames; ++i) {
            b.channel(0)[i] += *level_;
            b.channel(1)[i] += *level_;
        }
    }

  private:
    const float* level_;
};

// A tone played, then paused: once its fade is over every output is exact
// silence, through the two seconds before the mix rests and long after (the
// resting mix leaves no stale sound in its buffers).
TEST(RenderRest, APausedTrackLeavesExactSilenceOnEveryOutput) {
    Harness h(REST_RATE);
    const Audio tone = sine(440.0, 10 * REST_RATE, REST_RATE, 0.5);
    h.send(RtCommand::Track{0.0, h.load(tone, 0, 1)});
    h.send(RtCommand::Play{});
    EXPECT_GT(loudest(h, REST_RATE / 2), 0.3f);
    h.send(RtCommand::Pause{});
    std::size_t silent = 0;
    loudest(h, REST_RATE / 4, &silent);  // the pause's fade and the limiter's release
    EXPECT_EQ(silent, 0u) << "a fading mix is not silence";
    EXPECT_EQ(loudest(h, 4 * REST_RATE, &silent), 0.0f);
    // Once rested, the outputs are told they may write silence unread.
    EXPECT_GE(silent, REST_RATE / REST_BLOCK);
}

// A track played after the mix rested sounds sample for sample as the same
// track on a renderer that never rested (the smoothed gains stood at their
// targets either way).
TEST(RenderRest, ATrackPlayedAfterARestSoundsAsWithoutIt) {
    const Audio tone = sine(440.0, REST_RATE, REST_RATE, 0.5);
    Harness rested(REST_RATE);
    Harness awake(REST_RATE);
    EXPECT_EQ(loudest(rested, 3 * REST_RATE), 0.0f);
    EXPECT_EQ(loudest(awake, REST_RATE / 2), 0.0f);
    for (Harness* h : {&rested, &awake}) {
        h->send(RtCommand::Track{0.0, h->load(tone, 0, 1)});
        h->send(RtCommand::Play{});
    }
    for (const std::size_t pair : {0u, 1u}) {
        const Rendered a = rested.run(REST_RATE / 4, REST_BLOCK, pair);
        const Rendered b = awake.run(REST_RATE / 4, REST_BLOCK, pair);
        ASSERT_EQ(a.left.size(), b.left.size());
        float worst = 0.0f;
        for (std::size_t i = 0; i < a.left.size(); ++i)
            worst = std::max({worst, std::fabs(a.left[i] - b.left[i]),
                              std::fabs(a.right[i] - b.right[i])});
        EXPECT_LT(worst, 1e-5f) << "pair " << pair;
        if (pair == 0) {
            EXPECT_GT(rms(a.left, REST_RATE / 8, REST_RATE / 8), 0.1);
        }
    }
}

// What wakes a resting mix is heard in the very block it comes in: an
// engine source with sound, a paused track played again.
TEST(RenderRest, ASourceOrAResumedTrackIsHeardAtOnce) {
    {
        Harness h(REST_RATE);
        EXPECT_EQ(loudest(h, 3 * REST_RATE), 0.0f);
        h.shared->dj_source.publish(std::make_unique<Hum>(0.25f));
        const auto woken = h.renderer->render_block(REST_BLOCK);
        ASSERT_TRUE(woken);
        EXPECT_FALSE(woken->silent) << "the first block with the source";
        const Rendered r = h.run(REST_BLOCK, REST_BLOCK);
        EXPECT_NEAR(r.left.back(), 0.25f, 0.02f) << "the block after it";
        const Rendered later = h.run(3 * REST_RATE, REST_BLOCK);
        EXPECT_NEAR(later.left.back(), 0.25f, 0.02f) << "a steady source keeps the mix awake";
    }
    {
        // A source that writes silence lets the mix rest; its sound is heard
        // as soon as it starts.
        float level = 0.0f;
        Harness h(REST_RATE);
        h.shared->dj_source.publish(std::make_unique<Switch>(&level));
        EXPECT_EQ(loudest(h, 3 * REST_RATE), 0.0f);
        level = 0.25f;
        const Rendered r = h.run(REST_BLOCK, REST_BLOCK);
        EXPECT_NEAR(r.left.back(), 0.25f, 0.02f);
    }
    {
        // Played, paused for three seconds, played again.
        Harness h(REST_RATE);
        const Audio tone = sine(440.0, 10 * REST_RATE, REST_RATE, 0.5);
        h.send(RtCommand::Track{0.0, h.load(tone, 0, 1)});
        h.send(RtCommand::Play{});
        loudest(h, REST_RATE / 2);
        h.send(RtCommand::Pause{});
        loudest(h, REST_RATE / 4);
        EXPECT_EQ(loudest(h, 3 * REST_RATE), 0.0f);
        h.send(RtCommand::Play{});
        const Rendered r = h.run(REST_RATE / 10, REST_BLOCK);
        EXPECT_GT(rms(r.left, REST_RATE / 20, REST_RATE / 20), 0.1);
    }
}

// A source that says it added nothing (a resting rack, inputs all off)
// leaves the bus to the renderer: what it added before is gone from the bus
// at once, the mix rests with it attached and wakes in the block it adds
// sound again.
class Quiet final : public ks_engine::EngineSource {
  public:
    Quiet(const float* level, const bool* quiet) : level_(level), quiet_(quiet) {}
    void prepare(std::uint32_t) override {}
    void render(ks_engine::SourceBlock& b) noexcept override {
        ++calls;
        if (*quiet_) {
            b.added_nothing = true;
            return;
        }
        for (std::size_t i = 0; i < b.frames; ++i) {
            b.channel(0)[i] += *level_;
            b.channel(1)[i] += *level_;
        }
    }
    int calls = 0;

  private:
    const float* level_;
    const bool* quiet_;
};

TEST(RenderRest, ASourceThatAddsNothingLeavesNoStaleSoundAndWakesTheMixAtOnce) {
    float level = 0.25f;
    bool quiet = false;
    Harness h(REST_RATE);
    auto source = std::make_unique<Quiet>(&level, &quiet);
    Quiet* raw = source.get();
    h.shared->machines_source.publish(std::move(source));
    EXPECT_NEAR(loudest(h, REST_RATE / 4), 0.25f, 0.02f);
    quiet = true;
    loudest(h, REST_RATE / 10);  // the limiter's look-ahead and release
    std::size_t silent = 0;
    EXPECT_EQ(loudest(h, 3 * REST_RATE, &silent), 0.0f) << "what the source added last stayed";
    EXPECT_GE(silent, REST_RATE / REST_BLOCK) << "the mix rests beside a source that adds nothing";
    const int calls = raw->calls;
    quiet = false;
    const auto woken = h.renderer->render_block(REST_BLOCK);
    ASSERT_TRUE(woken);
    EXPECT_EQ(raw->calls, calls + 1) << "a resting mix still asks its sources";
    EXPECT_FALSE(woken->silent) << "the block the source adds to again";
    const Rendered r = h.run(REST_BLOCK, REST_BLOCK);
    EXPECT_NEAR(r.left.back(), 0.25f, 0.02f);
}

}  // namespace
