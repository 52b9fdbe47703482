// The live inputs source: priming on the target fill, dropping a grown
// latency, resampling with drift correction, underruns, trim, fader, pan,
// mute, cue and the on-air-only routing, guest channels, meters, the
// equalizer bands, the command ring's rules and what prepare keeps. One test
// runs the source inside an engine on the null output.

#include "engine/inputs/source.hpp"

#include "common/test_env.hpp"
#include "core/logging.hpp"
#include "core/sample_ring.hpp"
#include "engine/engine.hpp"
#include "engine/render/render.hpp"
#include "rt_alloc.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using ks_engine::BUS_CHANNELS;
using ks_engine::SampleRing;
using ks_engine::SourceBlock;
using ks_engine::inputs::Inputs;
using ks_engine::inputs::InputsCommand;
using ks_engine::inputs::InputsHandle;
using ks_engine::inputs::InputsSource;
using ks_engine::inputs::SampleConsumer;
using ks_engine::inputs::SampleProducer;
using ks_engine::inputs::StripStatus;
using ks_plugins::NoteEvent;

constexpr std::size_t BLOCK = 480;
constexpr float LEFT = 0.25f;
constexpr float RIGHT = 0.5f;

int g_alive = 0;

// out = in x gain + offset; remembers the transport it was last given.
class TestProcessor final : public ks_plugins::Processor {
  public:
    explicit TestProcessor(float gain, float offset = 0.0f) : gain_(gain), offset_(offset) {
        ++g_alive;
    }
    ~TestProcessor() override { --g_alive; }
    void process(std::span<float> left, std::span<float> right,
                 const ks_plugins::Transport& transport) noexcept override {
        last = transport;
        for (float& x : left) x = x * gain_ + offset_;
        for (float& x : right) x = x * gain_ + offset_;
    }
    void queue_midi(std::span<const NoteEvent>) noexcept override {}
    std::uint32_t latency() const noexcept override { return 0; }
    std::optional<std::span<const NoteEvent>> out_events() const noexcept override {
        return std::nullopt;
    }
    ks_plugins::Transport last;

  private:
    float gain_, offset_;
};

// An inputs source with its handle, a bus to render into and the producer
// ends of the strips' rings.
class Rig {
  public:
    explicit Rig(std::uint32_t rate = 48000, bool prepare = true) : rate_(rate) {
        auto [h, s] = Inputs::create();
        handle = std::move(h);
        source = std::move(s);
        if (prepare) source->prepare(rate);
        bus_.assign(BUS_CHANNELS * ks_engine::MAX_BLOCK_FRAMES, 0.0f);
    }
    ~Rig() {
        source.reset();
        handle.collect_garbage();
    }

    StripStatus& status(std::size_t k) { return handle.status()->strips[k]; }

    // Strip k switched on and playing from a new one-second ring; with the
    // low cut off the equalizer's bands are exactly flat.
    void feed(std::size_t k, std::uint32_t source_rate = 48000, std::uint32_t block_frames = 480) {
        auto [producer, consumer] = SampleRing::create(2ull * source_rate);
        producers_[k] = std::move(producer);
        status(k).on = 1.0f;
        status(k).low_cut = 0.0f;
        status(k).block_frames = block_frames;
        handle.push(InputsCommand::Source{k, std::move(consumer), source_rate});
    }

    void write(std::size_t k, std::size_t frames, float left = LEFT, float right = RIGHT) {
        std::vector<float> run(2 * frames);
        for (std::size_t i = 0; i < frames; ++i) {
            run[2 * i] = left;
            run[2 * i + 1] = right;
        }
        ASSERT_TRUE(producers_[k].write_run(run.data(), run.size()));
    }
    void write_samples(std::size_t k, const std::vector<float>& samples) {
        ASSERT_TRUE(producers_[k].write_run(samples.data(), samples.size()));
    }
    // Frames waiting in strip k's ring.
    std::uint64_t queued(std::size_t k) {
        return (producers_[k].capacity() - producers_[k].free_slots()) / 2;
    }
    void top_up(std::size_t k, std::uint64_t frames) {
        const std::uint64_t now = queued(k);
        if (now < frames) write(k, frames - now);
    }

    // True when the source says it added nothing to the bus.
    bool render(std::size_t n = BLOCK) {
        n_ = n;
        std::fill(bus_.begin(), bus_.end(), 0.0f);
        SourceBlock block;
        block.bus = {bus_.data(), BUS_CHANNELS * n};
        block.frames = n;
        block.sample_rate = static_cast<double>(rate_);
        source->render(block);
        return block.added_nothing;
    }
    // `blocks` blocks, with strip k's ring topped up to `level` frames first.
    void play(std::size_t k, int blocks, std::uint64_t level) {
        for (int b = 0; b < blocks; ++b) {
            top_up(k, level);
            render();
        }
    }

    // Sample i of bus channel c in the last block.
    float at(std::size_t c, std::size_t i) const { return bus_[c * n_ + i]; }
    float last(std::size_t c) const { return at(c, n_ - 1); }
    float loudest() const {
        float m = 0.0f;
        for (std::size_t i = 0; i < BUS_CHANNELS * n_; ++i) m = std::max(m, std::fabs(bus_[i]));
        return m;
    }
    bool all_finite() const {
        return std::all_of(bus_.begin(),
                           bus_.begin() + static_cast<std::ptrdiff_t>(BUS_CHANNELS * n_),
                           [](float x) { return std::isfinite(x); });
    }

    InputsHandle handle;
    std::unique_ptr<InputsSource> source;

  private:
    std::uint32_t rate_;
    std::array<SampleProducer, 8> producers_;
    std::vector<float> bus_;
    std::size_t n_ = BLOCK;
};

// --- the fill the strip waits for, and what it drops -----------------------

struct FillCase {
    std::size_t strip;
    std::uint32_t source_rate;
    std::uint32_t block_frames;
    std::uint64_t target;
    std::size_t check_frames;  // too few to run the fill dry
};

TEST(InputsSource, AStripStaysSilentUntilItsTargetFillIsQueued) {
    const FillCase cases[] = {
        {0, 48000, 480, 960, 480},    // a 480-frame capture: twice its block
        {4, 48000, 1920, 3840, 480},  // a radio guest's voice
        {1, 48000, 0, 96, 8},         // no block size known: 2 ms of the source
        {2, 4000, 0, 16, 150},        // never below 16 frames
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        Rig rig;
        rig.feed(c.strip, c.source_rate, c.block_frames);
        rig.write(c.strip, c.target - 1);
        for (int b = 0; b < 3; ++b) rig.render();
        EXPECT_FALSE(rig.source->strip(c.strip).primed);
        EXPECT_EQ(rig.loudest(), 0.0f);
        EXPECT_EQ(rig.queued(c.strip), c.target - 1);  // nothing taken while waiting
        rig.write(c.strip, 1);
        rig.render(c.check_frames);
        EXPECT_TRUE(rig.source->strip(c.strip).primed);
        EXPECT_GT(rig.loudest(), 0.1f);
    }
}

TEST(InputsSource, AGrownLatencyIsDroppedToTheTargetAtOnce) {
    struct Case {
        std::uint64_t queued;
        std::uint64_t left_after_block;
    };
    // Target 960; the limit is 4 x 960 + 1024 = 4864 frames.
    const Case cases[] = {{4864, 4864 - 480}, {4865, 960 - 480}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.queued);
        Rig rig;
        rig.feed(0);
        rig.write(0, c.queued);
        rig.render();
        EXPECT_EQ(rig.queued(0), c.left_after_block);
    }
}

TEST(InputsSource, AnotherRateIsResampledAndTheDriftFollowsTheFill) {
    // 44.1 kHz capture in 441-frame blocks on a 48 kHz output: target 882.
    Rig rig;
    rig.feed(0, 44100, 441);
    rig.write(0, 882);
    rig.render();
    EXPECT_DOUBLE_EQ(rig.source->strip(0).ratio, 0.91875);
    EXPECT_EQ(rig.source->strip(0).drift, 0.0);
    EXPECT_NEAR(static_cast<double>(882 - rig.queued(0)), 441.0, 1.0);  // 480 x 0.91875 taken

    // Exactly the target queued at every block: no correction.
    rig.play(0, 50, 882);
    EXPECT_EQ(rig.source->strip(0).drift, 0.0);

    // Twice the target: the correction moves toward +0.4 %.
    double before = 0.0;
    for (int b = 0; b < 100; ++b) {
        rig.play(0, 1, 2 * 882);
        const double drift = rig.source->strip(0).drift;
        EXPECT_GT(drift, before);
        before = drift;
    }
    EXPECT_NEAR(before, 0.004, 1e-4);
    EXPECT_LT(before, 0.004);
}

TEST(InputsSource, ARingThatRunsDryCountsOneUnderrunAndWaitsForTheFillAgain) {
    Rig rig;
    rig.feed(0);
    rig.write(0, 960);
    rig.render();
    rig.render();
    EXPECT_EQ(rig.status(0).underruns.load(), 0u);
    rig.render();  // runs dry inside this block
    EXPECT_EQ(rig.status(0).underruns.load(), 1u);
    EXPECT_FALSE(rig.source->strip(0).primed);
    EXPECT_EQ(rig.source->strip(0).phase, 0.0);
    EXPECT_LT(std::fabs(rig.last(0)), 1e-6f);  // the rest of the block is silent
    rig.render();
    rig.render();
    EXPECT_EQ(rig.status(0).underruns.load(), 1u);  // waiting is not an underrun

    rig.write(0, 959);
    rig.render();
    EXPECT_FALSE(rig.source->strip(0).primed);
    rig.write(0, 1);
    rig.render();
    EXPECT_TRUE(rig.source->strip(0).primed);
    EXPECT_NEAR(rig.last(0), LEFT * rig.source->strip(0).master, 1e-5f);  // the send still rises
    for (int b = 0; b < 3; ++b) rig.render();
    EXPECT_EQ(rig.status(0).underruns.load(), 2u);
}

TEST(InputsSource, AGuestsVoiceRingPlaysLikeACaptureRingAndCountsItsGaps) {
    Rig rig;
    auto [voice_in, voice_out] = ks_core::sample_ring_new(96000);
    StripStatus& s = rig.status(5);
    s.on = 1.0f;
    s.low_cut = 0.0f;
    s.block_frames = 960;
    rig.handle.push(InputsCommand::Source{5, std::move(voice_out), 48000});
    const std::vector<float> frames = [] {
        std::vector<float> v(2 * 4800);
        for (std::size_t i = 0; i < v.size(); i += 2) {
            v[i] = LEFT;
            v[i + 1] = RIGHT;
        }
        return v;
    }();
    ASSERT_TRUE(voice_in.push_slice(frames));
    for (int b = 0; b < 5; ++b) rig.render();
    EXPECT_TRUE(rig.source->strip(5).has_source);
    EXPECT_TRUE(rig.source->strip(5).primed);
    EXPECT_NEAR(rig.last(0), LEFT * rig.source->strip(5).master, 1e-5f);
    EXPECT_EQ(s.underruns.load(), 0u);
    for (int b = 0; b < 6; ++b) rig.render();  // all 4800 frames played: dry
    EXPECT_EQ(s.underruns.load(), 1u);
    EXPECT_FALSE(rig.source->strip(5).primed);

    // Taken back: the strip plays nothing, and its ring comes back to the
    // UI side, which lets go of it.
    rig.handle.push(InputsCommand::Source{5, {}, 0});
    rig.render();
    EXPECT_FALSE(rig.source->strip(5).has_source);
    rig.handle.collect_garbage();
    EXPECT_TRUE(voice_in.push_slice(frames)) << "the producer end is still whole";
}

TEST(InputsSource, SamplesThatAreNotFiniteBecomeSilence) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    Rig rig;
    rig.feed(0);
    std::vector<float> samples;
    for (int i = 0; i < 2000; ++i) {
        samples.push_back(i % 3 == 0 ? nan : LEFT);
        samples.push_back(i % 2 == 0 ? inf : -inf);
    }
    rig.write_samples(0, samples);
    for (int b = 0; b < 4; ++b) {
        rig.render();
        ASSERT_TRUE(rig.all_finite());
        EXPECT_LE(rig.loudest(), 0.5f);
    }
    EXPECT_GT(rig.loudest(), 0.0f);

    // A processor that makes NaN: silence, and once it is gone the strip
    // plays again (its equalizer kept no NaN).
    rig.handle.push(InputsCommand::ChainSlot{0, 0, std::make_unique<TestProcessor>(1.0f, nan)});
    for (int b = 0; b < 10; ++b) {
        rig.play(0, 1, 1920);
        ASSERT_TRUE(rig.all_finite());
    }
    EXPECT_EQ(rig.loudest(), 0.0f);
    rig.handle.push(InputsCommand::ChainSlot{0, 0, nullptr});
    rig.play(0, 40, 1920);
    EXPECT_NEAR(rig.last(0), LEFT, 1e-4f);
    EXPECT_NEAR(rig.last(1), RIGHT, 1e-4f);
}

// --- levels and routing ----------------------------------------------------

TEST(InputsSource, FaderAndTrimSetTheLevel) {
    struct Case {
        float fader;
        float trim_db;
        float gain;
    };
    const Case cases[] = {
        {0.8f, 0.0f, 1.0f},                               // unity
        {1.0f, 0.0f, 1.953125f},                          // (1 / 0.8)^3
        {0.4f, 0.0f, 0.125f},                             // (0.4 / 0.8)^3
        {0.0005f, 0.0f, 0.0f},                            // silent
        {0.8f, 6.0f, std::pow(10.0f, 6.0f / 20.0f)},      // trim
        {0.8f, -40.0f, std::pow(10.0f, -24.0f / 20.0f)},  // trim at most -24 dB
        {2.0f, 30.0f, 1.953125f * std::pow(10.0f, 24.0f / 20.0f)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.fader << " " << c.trim_db);
        Rig rig;
        rig.feed(0);
        rig.status(0).fader = c.fader;
        rig.status(0).trim_db = c.trim_db;
        rig.play(0, 60, 1920);
        EXPECT_NEAR(rig.last(0), LEFT * c.gain, 1e-4f * std::max(c.gain, 1.0f));
        EXPECT_NEAR(rig.last(1), RIGHT * c.gain, 1e-4f * std::max(c.gain, 1.0f));
    }
}

TEST(InputsSource, PanMuteCueAndOnAirRouteTheStrip) {
    struct Case {
        const char* name;
        std::size_t strip;
        float pan, mute, cue, radio_only;
        std::vector<std::pair<std::size_t, float>> heard;  // bus channel, level
    };
    const float l = LEFT;
    const float r = RIGHT;
    const std::vector<Case> cases = {
        {"centre", 0, 0.0f, 0, 0, 0, {{0, l}, {1, r}}},
        {"pan left", 0, -1.0f, 0, 0, 0, {{0, l}}},
        {"pan right", 0, 1.0f, 0, 0, 0, {{1, r}}},
        {"half left", 0, -0.5f, 0, 0, 0, {{0, l}, {1, 0.5f * r}}},
        {"cue", 0, -1.0f, 0, 1, 0, {{0, l}, {2, l}, {3, r}}},  // cue is not panned
        {"muted with cue", 0, 0.0f, 1, 1, 0, {{2, l}, {3, r}}},
        {"muted", 0, 0.0f, 1, 0, 0, {}},
        {"on air only", 0, 0.0f, 0, 0, 1, {{4, l}, {5, r}}},
        {"guest 1 on air only", 4, 0.0f, 0, 0, 1, {{4, l}, {5, r}, {14, l}, {15, r}}},
        {"guest 2", 5, 0.0f, 0, 0, 0, {{0, l}, {1, r}, {16, l}, {17, r}}},
        {"guest 4 panned", 7, 1.0f, 0, 0, 0, {{1, r}, {21, r}}},
        {"guest 3 muted", 6, 0.0f, 1, 0, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.feed(c.strip);
        StripStatus& s = rig.status(c.strip);
        s.pan = c.pan;
        s.mute = c.mute;
        s.cue = c.cue;
        s.radio_only = c.radio_only;
        rig.play(c.strip, 60, 1920);
        for (std::size_t ch = 0; ch < BUS_CHANNELS; ++ch) {
            float want = 0.0f;
            for (const auto& [channel, level] : c.heard)
                if (channel == ch) want = level;
            EXPECT_NEAR(rig.last(ch), want, 1e-4f) << "bus channel " << ch;
        }
        // The meters read the strip before pan, fader and mute.
        EXPECT_NEAR(s.take_peak_left(), l, 1e-3f);
        EXPECT_NEAR(s.take_peak_right(), r, 1e-3f);
    }
}

TEST(InputsSource, AStripSwitchedOffFadesOutAndIsThenSkipped) {
    Rig rig;
    rig.feed(0);
    rig.status(0).cue = 1.0f;
    rig.play(0, 30, 1920);
    rig.top_up(0, 1920);
    EXPECT_FALSE(rig.render());
    EXPECT_NEAR(rig.status(0).take_peak_left(), LEFT, 1e-3f);
    EXPECT_NEAR(rig.status(0).take_peak_right(), RIGHT, 1e-3f);

    rig.handle.push(InputsCommand::Source{0, SampleConsumer{}, 0});
    rig.status(0).on = 0.0f;
    EXPECT_FALSE(rig.render()) << "still fading out";
    const auto faded = rig.source->strip(0);
    EXPECT_FALSE(faded.has_source);
    EXPECT_NEAR(faded.master, std::exp(-0.5f), 0.02f);  // 480 frames of a 20 ms smoothing
    EXPECT_NEAR(faded.cue, std::exp(-0.5f), 0.02f);
    for (int b = 0; b < 30; ++b) rig.render();
    const auto gone = rig.source->strip(0);
    EXPECT_LT(gone.master, 1e-5f);
    EXPECT_LT(gone.cue, 1e-5f);
    // Every strip skipped: the bus is left to the renderer as it was.
    EXPECT_TRUE(rig.render());
    const auto skipped = rig.source->strip(0);
    EXPECT_EQ(skipped.master, gone.master);  // nothing moves any more
    EXPECT_EQ(skipped.cue, gone.cue);
    EXPECT_EQ(rig.loudest(), 0.0f);
    EXPECT_EQ(rig.status(0).take_peak_left(), 0.0f);
    EXPECT_EQ(rig.status(0).take_peak_right(), 0.0f);
    // An input opened again adds to the bus from its first block.
    rig.feed(0);
    EXPECT_FALSE(rig.render());
}

TEST(InputsSource, TheEqualizerGetsTheStripBands) {
    using ks_engine::render::BandKind;
    using ks_engine::render::EqBand;
    auto expect_bands = [](const ks_engine::render::Equalizer& eq, bool cut, float low, float mid,
                           float high) {
        const EqBand want[] = {
            {cut, BandKind::LowCut, 80.0f, 0.0f, 0.71f},
            {true, BandKind::LowShelf, 120.0f, low, 0.71f},
            {true, BandKind::Bell, 1000.0f, mid, 0.8f},
            {true, BandKind::HighShelf, 8000.0f, high, 0.71f},
            {false, BandKind::Bell, 2500.0f, 0.0f, 1.0f},
            {false, BandKind::Bell, 6000.0f, 0.0f, 1.0f},
            {false, BandKind::HighShelf, 12000.0f, 0.0f, 0.71f},
            {false, BandKind::HighCut, 18000.0f, 0.0f, 0.71f},
        };
        for (std::size_t i = 0; i < 8; ++i) {
            SCOPED_TRACE(i);
            const EqBand now = eq.band_now(i);
            EXPECT_EQ(now.on, want[i].on);
            if (!want[i].on) continue;
            EXPECT_EQ(now.kind, want[i].kind);
            EXPECT_NEAR(now.freq, want[i].freq, 0.01f);
            EXPECT_NEAR(now.gain_db, want[i].gain_db, 1e-3f);
            EXPECT_NEAR(now.q, want[i].q, 1e-4f);
        }
    };
    Rig rig;
    rig.status(3).on = 1.0f;  // no source: the bands are set all the same
    rig.render();
    EXPECT_GT(rig.source->equalizer(3).level(), 0.0f);
    for (int b = 0; b < 100; ++b) rig.render();
    expect_bands(rig.source->equalizer(3), true, 0.0f, 0.0f, 0.0f);

    rig.status(3).low_cut = 0.0f;
    rig.status(3).eq_low = 40.0f;  // at most 15 dB
    rig.status(3).eq_mid = -6.0f;
    rig.status(3).eq_high = -20.0f;
    for (int b = 0; b < 100; ++b) rig.render();
    expect_bands(rig.source->equalizer(3), false, 15.0f, -6.0f, -15.0f);
}

// --- commands --------------------------------------------------------------

TEST(InputsSource, AChainSlotForAStripPastTheLastGoesBackThroughStripZero) {
    Rig rig;
    const std::uint64_t room = rig.source->return_places(0);
    rig.handle.push(InputsCommand::ChainSlot{9, 0, std::make_unique<TestProcessor>(0.5f)});
    rig.render();
    EXPECT_EQ(g_alive, 1);  // not dropped on the audio side
    EXPECT_EQ(rig.source->return_places(0), room - 1);
    for (std::size_t k = 1; k < 8; ++k) EXPECT_EQ(rig.source->return_places(k), room);
    for (std::size_t k = 0; k < 8; ++k) EXPECT_EQ(rig.source->chain(k).slot(0).active, nullptr);
    rig.handle.collect_garbage();
    EXPECT_EQ(g_alive, 0);
    EXPECT_EQ(rig.source->return_places(0), room);
}

TEST(InputsSource, AChainSlotWaitsWhileTheWayBackIsNearlyFull) {
    Rig rig;  // 32 places in the return ring and 18 in the chain's overflow list
    for (int i = 0; i < 45; ++i)
        rig.handle.push(InputsCommand::ChainSlot{8, 0, std::make_unique<TestProcessor>(1.0f)});
    auto [producer, consumer] = SampleRing::create(64);
    rig.handle.push(InputsCommand::Source{1, std::move(consumer), 48000});
    rig.render();
    // Taken while 10 or more places were free: 41 of them; the rest wait,
    // and so does the command behind them.
    EXPECT_EQ(rig.source->return_places(0), 9u);
    EXPECT_FALSE(rig.source->strip(1).has_source);
    EXPECT_EQ(g_alive, 45);
    rig.handle.collect_garbage();  // the 32 in the ring
    EXPECT_EQ(g_alive, 13);
    rig.render();
    EXPECT_TRUE(rig.source->strip(1).has_source);
    rig.handle.collect_garbage();
    EXPECT_EQ(g_alive, 13);   // 9 + 4 in strip 0's overflow list: its chain has not run
    rig.status(0).on = 1.0f;  // strip 0 runs its chain, which sends them on
    rig.render();
    rig.handle.collect_garbage();
    EXPECT_EQ(g_alive, 0);
}

TEST(InputsSource, AnEndTheFullGarbageRingRefusesWaitsAndSourceCommandsWaitBehindIt) {
    Rig rig;
    // 36 sources for strip 0, told apart by their rates. Their producers
    // are gone, so letting go of a consumer end would free its ring.
    for (std::uint32_t i = 0; i < 36; ++i) {
        auto [producer, consumer] = SampleRing::create(64);
        rig.handle.push(InputsCommand::Source{0, std::move(consumer), 8000 + i});
    }
    const auto before = ks_test::rt_alloc::counts();
    {
        ks_test::rt_alloc::AudioThread audio;
        // Sources 2 to 33 fill the 32 places of the garbage ring; source 34
        // leaves the 33rd end held, and the last two wait behind it.
        rig.render();
        EXPECT_EQ(rig.source->strip(0).source_rate, 8033u);
        rig.render();
        EXPECT_EQ(rig.source->strip(0).source_rate, 8033u);
    }
    rig.handle.collect_garbage();
    {
        ks_test::rt_alloc::AudioThread audio;
        rig.render();
        EXPECT_EQ(rig.source->strip(0).source_rate, 8035u);
    }
    const auto audio_side = ks_test::rt_alloc::counts() - before;
    EXPECT_EQ(audio_side.allocations, 0u);
    EXPECT_EQ(audio_side.frees, 0u);
}

TEST(InputsSource, CommandsBeforeTheFirstPrepareAreAppliedButNothingPlays) {
    Rig rig(48000, false);
    rig.feed(0);
    rig.write(0, 4000);
    auto* processor = new TestProcessor(0.5f);
    rig.handle.push(InputsCommand::ChainSlot{0, 2, std::unique_ptr<TestProcessor>(processor)});
    rig.render();
    EXPECT_EQ(rig.loudest(), 0.0f);
    EXPECT_EQ(rig.source->sample_rate(), 0u);
    EXPECT_EQ(rig.source->frames(), 0u);
    EXPECT_TRUE(rig.source->strip(0).has_source);
    EXPECT_EQ(rig.source->chain(0).slot(2).active.get(), processor);
    EXPECT_EQ(rig.queued(0), 4000u);  // the ring is not read
}

TEST(InputsSource, PrepareWithTheSameRateOrZeroChangesNothing) {
    Rig rig;
    rig.feed(0);
    auto* processor = new TestProcessor(0.5f);
    rig.handle.push(InputsCommand::ChainSlot{0, 1, std::unique_ptr<TestProcessor>(processor)});
    rig.play(0, 20, 1920);
    ASSERT_EQ(rig.source->chain(0).slot(1).mix, 1.0f);
    const float eq_level = rig.source->equalizer(0).level();
    for (std::uint32_t rate : {48000u, 0u}) {
        rig.source->prepare(rate);
        EXPECT_EQ(rig.source->sample_rate(), 48000u);
        EXPECT_EQ(rig.source->chain(0).slot(1).active.get(), processor);
        EXPECT_EQ(rig.source->chain(0).slot(1).mix, 1.0f);  // no fade starts over
        EXPECT_EQ(rig.source->equalizer(0).level(), eq_level);
    }
    rig.render();
    EXPECT_NEAR(rig.last(0), LEFT * 0.5f, 1e-4f);
}

TEST(InputsSource, PrepareForAnotherRateKeepsTheStripEffects) {
    Rig rig;
    rig.feed(0);
    auto* half = new TestProcessor(0.5f);
    auto* mute = new TestProcessor(0.0f);
    rig.handle.push(InputsCommand::ChainSlot{0, 1, std::unique_ptr<TestProcessor>(half)});
    rig.handle.push(InputsCommand::ChainSlot{0, 2, std::unique_ptr<TestProcessor>(mute)});
    rig.handle.push(InputsCommand::ChainBypass{1, 0, 2});  // the muting one is bypassed
    rig.play(0, 20, 1920);
    EXPECT_NEAR(rig.last(0), LEFT * 0.5f, 1e-4f);

    rig.source->prepare(44100);
    EXPECT_EQ(rig.source->sample_rate(), 44100u);
    EXPECT_DOUBLE_EQ(rig.source->strip(0).ratio, 48000.0 / 44100.0);
    EXPECT_EQ(g_alive, 2);
    const auto& chain = rig.source->chain(0);
    EXPECT_EQ(chain.slot(1).active.get(), half);
    EXPECT_FALSE(chain.slot(1).bypass);
    EXPECT_EQ(chain.slot(2).active.get(), mute);
    EXPECT_TRUE(chain.slot(2).bypass);

    const std::uint64_t before = rig.source->frames();
    rig.play(0, 40, 1920);
    EXPECT_NEAR(rig.last(0), LEFT * 0.5f, 1e-4f);  // still applied, still bypassed
    EXPECT_NEAR(rig.last(1), RIGHT * 0.5f, 1e-4f);
    EXPECT_EQ(half->last.sample_rate, 44100.0);
    EXPECT_EQ(half->last.frame_counter, before + 39 * BLOCK);
    rig.handle.collect_garbage();
    EXPECT_EQ(g_alive, 2);
}

// A log of the test's own in a temp folder, with warnings let through.
class CapturedLog {
  public:
    CapturedLog() : filter_("KS_LOG", "warn") {
        auto guard = ks_core::logging::init(dir_.path());
        EXPECT_TRUE(guard.has_value());
        if (guard) guard_.emplace(std::move(*guard));
    }
    std::string text() {
        guard_.reset();
        std::string all;
        for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
            std::ifstream in(entry.path());
            all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        return all;
    }

  private:
    ks_test::TempDir dir_{"ks-inputs"};
    ks_test::EnvVar filter_;
    std::optional<ks_core::logging::LogGuard> guard_;
};

TEST(InputsSource, AFullCommandQueueDropsTheCommandWithAWarning) {
    CapturedLog log;
    Rig rig;
    for (int i = 0; i < 256; ++i) rig.handle.push(InputsCommand::ChainBypass{1, 0, 0});
    rig.handle.push(InputsCommand::ChainSlot{0, 0, std::make_unique<TestProcessor>(0.5f)});
    EXPECT_EQ(g_alive, 0);  // released at once, on this thread
    auto [producer, consumer] = SampleRing::create(64);
    rig.handle.push(InputsCommand::Source{0, std::move(consumer), 48000});
    rig.render();
    EXPECT_FALSE(rig.source->strip(0).has_source);
    EXPECT_TRUE(rig.source->chain(0).slot(0).bypass);
    const std::string text = log.text();
    const std::string line = "WARN ks_engine::inputs: the inputs' command queue is full";
    std::size_t found = 0;
    for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++found;
    EXPECT_EQ(found, 2u) << text;
}

// --- inside the engine -----------------------------------------------------

TEST(InputsSource, AToneInAStripReachesTheMasterOutputOfARunningEngine) {
    using namespace std::chrono_literals;
    std::mutex mutex;
    std::vector<float> heard;
    ks_engine::EngineHandle engine = ks_engine::engine::Engine::start_observed(
        ks_engine::engine::OUTPUT_NULL_UNPACED, {}, {}, [] {}, nullptr,
        [&](const ks_engine::render::OutputView& view) {
            std::lock_guard lock(mutex);
            const auto master = view.pair(0, 0);
            const bool sound = std::any_of(master.begin(), master.end(),
                                           [](float x) { return std::abs(x) > 1e-3f; });
            if ((sound || !heard.empty()) && heard.size() < 24000)
                heard.insert(heard.end(), master.begin(), master.end());
        });

    auto [handle, source] = Inputs::create();
    StripStatus& strip = handle.status()->strips[2];
    strip.on = 1.0f;
    strip.block_frames = 12000;  // target fill 24000 frames: the whole second plays
    auto [producer, consumer] = SampleRing::create(96000);
    std::vector<float> tone(96000);
    for (std::size_t i = 0; i < 48000; ++i) {
        const float x = 0.25f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 1000.0 *
                                                            static_cast<double>(i) / 48000.0));
        tone[2 * i] = x;
        tone[2 * i + 1] = x;
    }
    ASSERT_TRUE(producer.write_run(tone.data(), tone.size()));
    handle.push(InputsCommand::Source{2, std::move(consumer), 48000});
    engine.send(ks_engine::engine::EngineCommand::InputsSource{std::move(source)});

    const auto limit = std::chrono::steady_clock::now() + 20s;
    for (;;) {
        {
            std::lock_guard lock(mutex);
            if (heard.size() >= 24000) break;
        }
        ASSERT_LT(std::chrono::steady_clock::now(), limit) << "no sound from the inputs";
        std::this_thread::sleep_for(5ms);
    }
    // Past the fades: the tone at its level, and at 1 kHz give or take the
    // strip's speed correction (at most 0.5 %).
    std::lock_guard lock(mutex);
    const std::size_t first = 9600;
    const std::size_t n = 9600;
    float peak = 0.0f;
    int crossings = 0;
    for (std::size_t i = first; i < first + n; ++i) {
        peak = std::max(peak, std::fabs(heard[i]));
        if ((heard[i - 1] < 0.0f) != (heard[i] < 0.0f)) ++crossings;
    }
    EXPECT_NEAR(peak, 0.25f, 0.005f);
    EXPECT_NEAR(crossings, 400, 3);
}

}  // namespace
