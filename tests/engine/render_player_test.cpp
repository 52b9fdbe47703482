// The render graph driven offline: playback of decoded files, gapless
// hand-over, seeks and loops, events and the mix.

#include "engine/render_fixture.hpp"


#include <algorithm>
#include <bit>
#include <cmath>

using namespace ks_test;
using ks_engine::engine::RenderEventKind;

namespace {

// The strongest frequency of `x[from, from + count)`, refined between FFT
// bins by a parabola through the log magnitudes.

bool has_render_event(const std::vector<ks_engine::engine::RenderEvent>& events,
                      RenderEventKind kind, std::uint64_t value) {
    return std::any_of(events.begin(), events.end(),
                       [&](const auto& e) { return e.kind == kind && e.value == value; });
}

}  // namespace

TEST(RenderPlayer, GeneratedToneFilePlaysAtItsFrequencyAndLevel) {
    TempDir dir("ks-render");
    const Audio tone = sox_tone(dir.path(), "tone.wav", 440.0, 2.0, 44100, 0.5);
    ASSERT_EQ(tone.rate, 44100u);
    Harness h(48000);
    h.send(RtCommand::Track{0.0, h.load(tone, 0, 1)});
    h.send(RtCommand::Play{});
    const Rendered out = h.run(48000);
    EXPECT_TRUE(has_render_event(h.take_events(), RenderEventKind::Started, 1));
    const std::size_t from = 9600, count = 32768;
    EXPECT_NEAR(peak_frequency(out.left, from, count, 48000.0), 440.0, 0.5);
    EXPECT_NEAR(tone_level(out.left, from, 48000 - from - 4800, 440.0, 48000.0), 0.5, 0.01);
    EXPECT_NEAR(tone_level(out.right, from, 48000 - from - 4800, 440.0, 48000.0), 0.5, 0.01);
    // The published position follows the source frames played.
    EXPECT_NEAR(h.shared->play_position.load(), 44100.0, 2.0);
    EXPECT_EQ(h.shared->source_rate.load(), 44100u);
    EXPECT_EQ(h.shared->focused_slot.load(), 0);
    EXPECT_TRUE(h.shared->playing.load());
}

TEST(RenderPlayer, GaplessNextAcrossSampleRatesHasNoGapOrClick) {
    // 300 Hz has whole periods at both rates, so the two files join into one
    // unbroken sine.
    const Audio a = sine(300.0, 22050, 44100, 0.5);  // 150 periods
    const Audio b = sine(300.0, 48000, 48000, 0.5);
    Harness h(48000);
    h.send(RtCommand::Track{0.0, h.load(a, 0, 1)});
    h.send(RtCommand::Next{h.load(b, 1, 2)});
    h.send(RtCommand::Play{});
    const Rendered out = h.run(48000, 256);
    const auto events = h.take_events();
    EXPECT_TRUE(has_render_event(events, RenderEventKind::Advanced, 2));
    EXPECT_FALSE(has_render_event(events, RenderEventKind::Ended, 1));
    // The hand-over lands near output frame 24000 (0.5 s). Around it the
    // signal keeps the sine's shape: no step bigger than the sine's own
    // steepest step (plus the play fade margin) and no silent run.
    const double max_step = 0.5 * 2.0 * std::numbers::pi * 300.0 / 48000.0;
    std::size_t zero_run = 0, longest = 0;
    for (std::size_t i = 23000; i < 25000; ++i) {
        EXPECT_LE(std::fabs(out.left[i] - out.left[i - 1]), 1.3 * max_step) << i;
        zero_run = std::fabs(out.left[i]) < 1e-3 ? zero_run + 1 : 0;
        longest = std::max(longest, zero_run);
    }
    EXPECT_LE(longest, 2u);
    EXPECT_NEAR(tone_level(out.left, 24000, 16000, 300.0, 48000.0), 0.5, 0.01);
    // The position is now in the second file, counted in its own frames.
    const auto v = h.view();
    EXPECT_EQ(v.voice_id, 2u);
    EXPECT_NEAR(v.read_position, 24000.0, 3.0);
}

TEST(RenderPlayer, OverShootAtGaplessHandOverIsScaledByTheRateRatio) {
    // A ramp file of 1000 frames at 44.1 kHz: the hand-over to a 48 kHz file
    // carries the overshoot scaled by 48000 / 44100.
    const Audio a = ramp_audio(1000, 44100);
    const Audio b = ramp_audio(70000, 48000);
    Harness h(48000);
    h.send(RtCommand::Track{0.0, h.load(a, 0, 1)});
    h.send(RtCommand::Next{h.load(b, 1, 2)});
    h.send(RtCommand::Play{});
    // 1000 source frames take 1000 x 48000 / 44100 = 1088.4 output frames.
    h.run(1089, 1089);
    const auto v = h.view();
    ASSERT_EQ(v.voice_id, 2u);
    const double step_a = 44100.0 / 48000.0;
    const double over = 1089 * step_a - 1000.0;  // before the hand-over frame's read
    // The hand-over happens after the read that crosses 1000; the new voice
    // then advances once per remaining frame.
    EXPECT_GE(v.read_position, over * 48000.0 / 44100.0 - 1e-6);
    EXPECT_LE(v.read_position, over * 48000.0 / 44100.0 + 1.0 + 1e-6);
}

TEST(RenderPlayer, TrackWaitsForItsAudioThenCrossfades) {
    const Audio a = sine(1000.0, 200000, 48000, 0.5);
    const Audio b = sine(1000.0, 200000, 48000, 0.25);
    Harness h(48000);
    h.send(RtCommand::Track{0.0, h.load(a, 0, 1)});
    h.send(RtCommand::Play{});
    h.run(4800);
    // The new track's start block is not decoded yet: the old one plays on.
    TrackVoice late = h.load(b, 1, 2, 0);
    h.send(RtCommand::Track{70000.0, late});
    Rendered r = h.run(4800);
    EXPECT_EQ(h.view().voice_id, 1u);
    EXPECT_NEAR(tone_level(r.left, 0, 4800, 1000.0, 48000.0), 0.5, 0.01);
    // Once the block is there the new track starts with a 4 ms crossfade.
    h.store_block(*h.pools.tracks[1], late.generation, b, 1);
    r = h.run(256);
    EXPECT_EQ(h.view().voice_id, 2u);
    EXPECT_TRUE(has_render_event(h.take_events(), RenderEventKind::Started, 2));
    r = h.run(4800);
    EXPECT_NEAR(tone_level(r.left, 0, 4800, 1000.0, 48000.0), 0.25, 0.01);
}

TEST(RenderPlayer, SeekWhilePausedStartsSteadyAndASecondSeekReplacesTheFirst) {
    const Audio a = ramp_audio(200000, 48000);
    Harness h(48000);
    TrackVoice v = h.load(a, 0, 1, 1);
    h.send(RtCommand::Track{0.0, v});
    h.run(256);
    // Block 2 is not decoded: the seek waits, and a later one replaces it.
    h.send(RtCommand::Seek{140000.0});
    h.run(256);
    EXPECT_TRUE(h.view().pending_seek);
    h.send(RtCommand::Seek{1000.0});
    h.run(256);
    EXPECT_FALSE(h.view().pending_seek);
    EXPECT_DOUBLE_EQ(h.view().read_position, 1000.0);
    // Paused: nothing is heard and the position stands still.
    const Rendered r = h.run(512);
    EXPECT_EQ(*std::max_element(r.left.begin(), r.left.end()), 0.0f);
    EXPECT_DOUBLE_EQ(h.view().read_position, 1000.0);
    // Playing starts right at the seek target (steady, with the play fade).
    h.send(RtCommand::Play{});
    h.run(1);
    EXPECT_DOUBLE_EQ(h.view().read_position, 1001.0);
}

// A rate outside what the voice can play is brought to its nearest bound, and
// one that is not a number plays at the normal rate.
TEST(RenderPlayer, RatesOutsideTheRangeAreBroughtIntoIt) {
    const Audio a = ramp_audio(300000, 48000);
    struct Case {
        double asked;
        double played;
    };
    for (const Case c : {Case{10.0, 4.0}, Case{0.1, 0.25}, Case{std::nan(""), 1.0},
                         Case{1.5, 1.5}}) {
        SCOPED_TRACE(c.asked);
        Harness h(48000);
        h.send(RtCommand::Track{0.0, h.load(a, 0, 1)});
        h.send(RtCommand::Rate{c.asked});
        h.send(RtCommand::Play{});
        h.run(48000, 2048);  // the glide settles
        const double p0 = h.view().read_position;
        h.run(1000, 250);
        EXPECT_NEAR(h.view().read_position - p0, 1000.0 * c.played, 0.01);
    }
}

TEST(RenderPlayer, LoopAtRateTwoWrapsExactly) {
    const Audio a = ramp_audio(100000, 48000);
    Harness h(48000);
    h.send(RtCommand::Track{0.0, h.load(a, 0, 1)});
    h.send(RtCommand::Rate{2.0});
    h.send(RtCommand::Play{});
    h.run(48000, 2048);  // speed settles at 2
    const double p0 = h.view().read_position;
    h.send(RtCommand::SetLoop{1, p0 + 100.5, p0 + 1100.5});
    h.run(1);
    ASSERT_TRUE(h.view().loop_on);
    // Run until the first jump: the position goes back into the loop by
    // exactly the overshoot modulo 1000.
    double before = h.view().read_position;
    for (int i = 0; i < 2000; ++i) {
        h.run(1, 1);
        const double now = h.view().read_position;
        if (now < before) {
            const double overshoot = before + 2.0 - (p0 + 1100.5);
            EXPECT_NEAR(now, p0 + 100.5 + std::fmod(overshoot, 1000.0), 1e-4);
            return;
        }
        before = now;
    }
    FAIL() << "the loop never wrapped";
}

TEST(RenderPlayer, LoopCommandsNeedTheCurrentTrackAndAValidRange) {
    const Audio a = ramp_audio(100000, 48000);
    Harness h(48000);
    h.send(RtCommand::Track{0.0, h.load(a, 0, 1)});
    h.run(256);
    struct Case {
        RtCommand::SetLoop loop;
        bool on;
    };
    for (const Case& c : {Case{{1, 500, 500}, false}, Case{{2, 100, 500}, false},
                          Case{{1, 600, 500}, false}, Case{{1, -50, 500}, true}}) {
        h.send(RtCommand::ExitLoop{});
        h.send(c.loop);
        h.run(1);
        EXPECT_EQ(h.view().loop_on, c.on) << c.loop.track_id << " " << c.loop.start;
    }
    EXPECT_DOUBLE_EQ(h.view().loop_start, 0.0);
    // MoveLoop that would put the start below 0 changes nothing.
    h.send(RtCommand::MoveLoop{1, -10.0});
    h.run(1);
    EXPECT_DOUBLE_EQ(h.view().loop_start, 0.0);
    h.send(RtCommand::MoveLoop{1, 100.0});
    h.run(1);
    EXPECT_DOUBLE_EQ(h.view().loop_start, 100.0);
    EXPECT_DOUBLE_EQ(h.view().loop_end, 600.0);
}

TEST(RenderPlayer, LoopBeyondTheEndEndsTheTrack) {
    const Audio a = ramp_audio(5000, 48000);
    Harness h(48000);
    h.send(RtCommand::Track{0.0, h.load(a, 0, 1)});
    h.send(RtCommand::Play{});
    h.run(256);
    h.send(RtCommand::SetLoop{1, 4000.0, 9000.0});
    h.run(6000);
    EXPECT_TRUE(has_render_event(h.take_events(), RenderEventKind::Ended, 1));
    EXPECT_FALSE(h.view().playing);
    EXPECT_DOUBLE_EQ(h.view().read_position, 5000.0);
}

TEST(RenderPlayer, StopAtEndWithANextTrackStagedStops) {
    const Audio a = ramp_audio(3000, 48000);
    Harness h(48000);
    h.send(RtCommand::Track{0.0, h.load(a, 0, 1)});
    h.send(RtCommand::Next{h.load(a, 1, 2)});
    h.send(RtCommand::StopAtEnd{1});
    h.send(RtCommand::Play{});
    h.run(4000);
    const auto events = h.take_events();
    EXPECT_TRUE(has_render_event(events, RenderEventKind::Ended, 1));
    EXPECT_FALSE(has_render_event(events, RenderEventKind::Advanced, 2));
    EXPECT_EQ(h.view().voice_id, 1u);
}

TEST(RenderPlayer, StopLeavesTheTrackAtZeroPausedWithoutLoop) {
    const Audio a = ramp_audio(100000, 48000);
    Harness h(48000);
    h.send(RtCommand::Track{0.0, h.load(a, 0, 1)});
    h.send(RtCommand::Play{});
    h.run(2048);
    h.send(RtCommand::SetLoop{1, 100.0, 5000.0});
    h.send(RtCommand::Stop{});
    h.run(2048);
    const auto v = h.view();
    EXPECT_TRUE(v.has_voice);
    EXPECT_FALSE(v.playing);
    EXPECT_FALSE(v.loop_on);
    EXPECT_DOUBLE_EQ(v.read_position, 0.0);
}

TEST(RenderPlayer, RateChangeGlidesOverAboutThirtyMilliseconds) {
    const Audio a = ramp_audio(400000, 48000);
    Harness h(48000);
    h.send(RtCommand::Track{0.0, h.load(a, 0, 1)});
    h.send(RtCommand::Play{});
    h.run(960);
    h.send(RtCommand::Rate{2.0});
    h.run(1);
    EXPECT_LT(h.view().speed, 1.01);
    h.run(1439);  // 30 ms: one time constant
    EXPECT_NEAR(h.view().speed, 2.0 - std::exp(-1.0), 0.01);
    h.run(9600);
    EXPECT_NEAR(h.view().speed, 2.0, 1e-3);
    // Clamping on arrival.
    for (auto [in, want] : {std::pair{10.0, 4.0}, {0.1, 0.25}, {NAN, 1.0}}) {
        h.send(RtCommand::Rate{in});
        h.run(14400, 2048);
        EXPECT_NEAR(h.view().speed, want, 1e-3) << in;
    }
}

TEST(RenderPlayer, StemGainsScaleStemsOnlyOnTracksWithStems) {
    Harness h(48000, {0, 1, 0, 0, 0, 0});
    Audio one;
    one.rate = 48000;
    one.samples.assign(2 * 10000, 0.25f);
    TrackVoice v = h.load(one, 0, 1);
    // One stem in stem pool 0 holding the same constant.
    const std::uint32_t stem = h.pools.stems[0]->retarget();
    ASSERT_TRUE(h.pools.stems[0]->slots.store(stem, 0, one.samples, {}));
    h.pools.stems[0]->set_end(stem, 10000);
    v.stem_count = 1;
    v.stem_generations[0] = stem;
    h.send(RtCommand::StemGains{{0.0f, 4.0f, 1, 1, 1, 1}});
    h.send(RtCommand::Track{0.0, v});
    h.send(RtCommand::Play{});
    // On the player pair: 4 x 0.25 = 1.0.
    Rendered r = h.run(4800, 256, 2);
    EXPECT_NEAR(r.left.back(), 1.0f, 1e-3f);
    h.send(RtCommand::StemGains{{1.0f, NAN, 1, 1, 1, 1}});
    r = h.run(4800, 256, 2);
    EXPECT_NEAR(r.left.back(), 0.25f, 1e-3f);
    // Without stems the gains change nothing.
    TrackVoice plain = h.load(one, 1, 2);
    h.send(RtCommand::Track{0.0, plain});
    h.send(RtCommand::StemGains{{0.0f, 0.0f, 0, 0, 0, 0}});
    r = h.run(4800, 256, 2);
    EXPECT_NEAR(r.left.back(), 0.25f, 1e-3f);
}

TEST(RenderGraph, BlocksAreCappedAndZeroFrameBlocksStillApplyCommands) {
    Harness h(48000);
    EXPECT_EQ(h.renderer->render_block(5000)->frames, 2048u);
    const Audio a = ramp_audio(10000, 48000);
    h.send(RtCommand::Track{0.0, h.load(a, 0, 1)});
    EXPECT_EQ(h.renderer->render_block(0)->frames, 0u);
    EXPECT_TRUE(h.view().has_voice);
    EXPECT_TRUE(has_render_event(h.take_events(), RenderEventKind::Started, 1));
}

// An effect that passes its input through.
class Through final : public ks_plugins::Processor {
  public:
    void process(std::span<float>, std::span<float>, const ks_plugins::Transport&) noexcept override {}
    void queue_midi(std::span<const ks_plugins::NoteEvent>) noexcept override {}
    std::uint32_t latency() const noexcept override { return 0; }
    std::optional<std::span<const ks_plugins::NoteEvent>> out_events() const noexcept override {
        return std::nullopt;
    }
};

// A player effect replaced while the way back for the one it replaces is
// nearly full waits in the command ring, and so does every command behind
// it, until the application has taken the returned effects back.
TEST(RenderGraph, AChainSlotWaitsWhileTheWayBackIsNearlyFull) {
    Harness h(48000);
    const std::uint64_t all = h.commands.capacity();
    for (int i = 0; i < 60; ++i) {
        h.send(RtCommand::ChainSlot{0, std::make_unique<Through>()});
        h.run(4800, 480);  // the old effect fades out, the new one in
    }
    const std::uint64_t waiting = all - h.commands.free_slots();
    ASSERT_GT(waiting, 0u);  // the returned effects were never taken back
    h.send(RtCommand::StopAtEnd{1});
    h.run(4800, 480);
    EXPECT_EQ(all - h.commands.free_slots(), waiting + 1);  // behind the slot, it waits too

    for (int i = 0; i < 100 && h.commands.free_slots() < all; ++i) {
        ks_engine::GarbageRing::drain(h.returns);  // what the engine's loop does
        h.run(4800, 480);
    }
    EXPECT_EQ(h.commands.free_slots(), all);
}

TEST(RenderGraph, PlayerPairTakesThePlayerOutOfTheMaster) {
    const Audio a = sine(1000.0, 48000, 48000, 0.5);
    Harness h(48000, {0, 1, 0, 0, 0, 0});
    h.send(RtCommand::Track{0.0, h.load(a, 0, 1)});
    h.send(RtCommand::Play{});
    const Rendered master = h.run(4800, 256, 0);
    EXPECT_EQ(*std::max_element(master.left.begin(), master.left.end()), 0.0f);
    const Rendered player = h.run(4800, 256, 2);
    EXPECT_NEAR(tone_level(player.left, 0, 4800, 1000.0, 48000.0), 0.5, 0.01);
}

namespace {
// A source that writes fixed values into the bus.
class ConstSource final : public ks_engine::EngineSource {
  public:
    ConstSource(float master, float deck) : master_(master), deck_(deck) {}
    void prepare(std::uint32_t) override {}
    void render(ks_engine::SourceBlock& b) noexcept override {
        for (std::size_t i = 0; i < b.frames; ++i) {
            b.channel(0)[i] += master_;
            b.channel(1)[i] += master_;
            b.channel(ks_engine::bus_deck(0))[i] += deck_;
        }
    }

  private:
    float master_, deck_;
};
}  // namespace

TEST(RenderGraph, SourcesAreSanitisedClampedAndLimited) {
    Harness h(48000);
    h.shared->dj_source.publish(std::make_unique<ConstSource>(NAN, 10.0f));
    Rendered deck = h.run(512, 256, 3);
    EXPECT_FLOAT_EQ(deck.left.back(), 1.0f);
    Rendered master = h.run(512, 256, 0);
    EXPECT_EQ(master.left.back(), 0.0f);
    h.shared->dj_source.publish(std::make_unique<ConstSource>(10.0f, 0.0f));
    master = h.run(2048, 256, 0);
    EXPECT_NEAR(master.left.back(), 0.891f, 1e-3f);
}

namespace {
// Writes constants into the master, cue and guest 1 channels of the bus.
class BusSource final : public ks_engine::EngineSource {
  public:
    BusSource(float master, float cue, float guest) : master_(master), cue_(cue), guest_(guest) {}
    void prepare(std::uint32_t) override {}
    void render(ks_engine::SourceBlock& b) noexcept override {
        for (std::size_t i = 0; i < b.frames; ++i) {
            for (std::size_t c = 0; c < 2; ++c) {
                b.channel(ks_engine::BUS_MASTER + c)[i] += master_;
                b.channel(ks_engine::BUS_CUE + c)[i] += cue_;
                b.channel(ks_engine::bus_guest(0) + c)[i] += guest_;
            }
        }
    }

  private:
    float master_, cue_, guest_;
};
}  // namespace

TEST(RenderGraph, CueMixChoosesBetweenTheMasterAndTheCueBus) {
    struct Case {
        float cue_mix;
        float want;
    };
    for (const Case c : {Case{1.0f, 0.3f}, Case{0.0f, 0.1f}}) {
        Harness h(48000, {1, 0, 0, 0, 0, 0});
        h.shared->dj_source.publish(std::make_unique<BusSource>(0.3f, 0.1f, 0.0f));
        h.send(RtCommand::Headphones{1.0f, c.cue_mix});
        const Rendered r = h.run(9600, 256, 1);
        EXPECT_NEAR(r.left.back(), c.want, 1e-4f) << c.cue_mix;
    }
    // Without a monitor pair the headphone pair stays silent.
    Harness h(48000, {0, 0, 0, 0, 0, 0});
    h.shared->dj_source.publish(std::make_unique<BusSource>(0.3f, 0.1f, 0.0f));
    const Rendered r = h.run(2048, 256, 1);
    EXPECT_EQ(r.left.back(), 0.0f);
}

TEST(RenderGraph, AGuestHearsTheOnAirMixWithoutTheirOwnInput) {
    Harness h(48000);
    h.shared->dj_source.publish(std::make_unique<BusSource>(0.3f, 0.0f, 0.2f));
    auto [air_p, air_c] = ks_core::sample_ring_new(48000);
    auto [guest_p, guest_c] = ks_core::sample_ring_new(48000);
    h.shared->air_tap.publish(std::move(air_p));
    h.shared->guest_taps[0].publish(std::move(guest_p));
    h.run(4096, 256);
    std::vector<float> air, guest;
    while (auto v = air_c.pop()) air.push_back(*v);
    while (auto v = guest_c.pop()) guest.push_back(*v);
    ASSERT_EQ(air.size(), 2u * 4096);
    ASSERT_EQ(guest.size(), 2u * 4096);
    EXPECT_NEAR(air.back(), 0.3f, 1e-4f);
    EXPECT_NEAR(guest.back(), 0.1f, 1e-4f);  // 0.3 on air minus the guest's own 0.2
    EXPECT_GT(h.shared->air_peak[0].load(), 0.29f);
}

namespace {

// A track of `frames` frames of noise, different on each side.
Audio stereo_noise(std::size_t frames, std::uint32_t seed, std::uint32_t rate = 44100) {
    Audio a;
    a.rate = rate;
    a.samples.resize(2 * frames);
    for (float& s : a.samples) {
        seed = seed * 1664525u + 1013904223u;
        s = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
    }
    return a;
}

// The table read at `position` over the track's frames, silence at and past
// its end.
// The table read at frame `i` and `fraction` of the next.
interp::StereoFrame table_frame(const interp::SincTable& table, const Audio& a, std::size_t i,
                                double fraction) {
    const std::size_t taps = table.taps();
    std::vector<float> l(taps), r(taps);
    const std::size_t first = i + 1 - table.half();
    for (std::size_t t = 0; t < taps; ++t) {
        const bool in = first + t < a.frames();
        l[t] = in ? a.samples[2 * (first + t)] : 0.0f;
        r[t] = in ? a.samples[2 * (first + t) + 1] : 0.0f;
    }
    return table.interpolate(fraction, l, r);
}

interp::StereoFrame table_frame(const interp::SincTable& table, const Audio& a, double position) {
    const auto i = static_cast<std::size_t>(std::floor(position));
    return table_frame(table, a, i, position - static_cast<double>(i));
}

// Where a steady reading stands frame after frame: for a step of a few
// phases (44.1 to 48 kHz: 147 / 160) the whole frame and the phase of the
// rows made for it, else the position moved by the step.
struct Reading {
    const interp::SincTable* table = nullptr;
    double step = 0.0;
    double position = 0.0;
    interp::PhaseRows rows;
    bool phased = false;
    std::int64_t whole = 0;
    std::uint64_t phase = 0;

    Reading(const interp::SincTable& t, double s, double at) : table(&t), step(s), position(at) {
        phased = rows.prepare(t, s, at);
        whole = rows.whole();
        phase = rows.phase();
    }
    double at() const {
        return phased ? static_cast<double>(whole) + rows.fraction(phase) : position;
    }
    interp::StereoFrame read(const Audio& a) const {
        return phased ? table_frame(*table, a, static_cast<std::size_t>(whole), rows.fraction(phase))
                      : table_frame(*table, a, position);
    }
    void advance() {
        if (!phased) {
            position += step;
            return;
        }
        whole += static_cast<std::int64_t>(rows.ratio().whole);
        phase += rows.ratio().part;
        if (phase >= rows.ratio().phases) {
            phase -= rows.ratio().phases;
            ++whole;
        }
    }
};

}  // namespace

TEST(RenderPlayer, SteadyResampledPlaybackIsTheTableReadFrameForFrame) {
    // A track of noise, different on each side, on the player's own pair
    // (the channel's stages idle, no limiter): once the fades are done every
    // output frame is the voice's table read at the voice's position, bit for
    // bit, across blocks of any size. At 44.1 kHz the step is 147 / 160 of a
    // frame and the position moves on the 160 phases; at 44.101 kHz it moves
    // by the step. On the phases, each frame is within a hair of the table
    // read where the step alone moves it.
    for (const std::uint32_t rate : {44100u, 44101u}) {
        SCOPED_TRACE(rate);
        const Audio a = stereo_noise(40000, 12345, rate);
        Harness h(48000, {0, 1, 0, 0, 0, 0});
        TrackVoice v = h.load(a, 0, 1);
        const std::shared_ptr<const interp::SincTable> table = v.table;
        h.send(RtCommand::Track{1000.25, std::move(v)});
        h.send(RtCommand::Play{});
        (void)h.run(4800, 480, 2);
        const double step = static_cast<double>(rate) / 48000.0;
        Reading reading(*table, step, h.view().read_position);
        EXPECT_EQ(reading.phased, rate == 44100);
        double stepped = h.view().read_position;
        Rendered out;
        for (const std::size_t block : {480u, 333u, 1u, 2048u, 7u, 480u}) h.append(out, 2048, block, 2);

        float off = 0.0f;
        for (std::size_t k = 0; k < out.left.size(); ++k) {
            const interp::StereoFrame f = reading.read(a);
            ASSERT_EQ(std::bit_cast<std::uint32_t>(out.left[k]),
                      std::bit_cast<std::uint32_t>(0.0f + f.left))
                << "frame " << k;
            ASSERT_EQ(std::bit_cast<std::uint32_t>(out.right[k]),
                      std::bit_cast<std::uint32_t>(0.0f + f.right))
                << "frame " << k;
            const interp::StereoFrame g = table_frame(*table, a, stepped);
            off = std::max({off, std::abs(out.left[k] - g.left), std::abs(out.right[k] - g.right)});
            reading.advance();
            stepped += step;
        }
        // Noise of +-0.5 up to the Nyquist frequency: 2e-5 is -88 dB below it.
        EXPECT_LT(off, 2e-5f);
        EXPECT_NEAR(reading.at(), stepped, 1e-6);
    }
}

TEST(RenderPlayer, SteadyPlaybackIsTheTableReadUpToTheFrameThatPassesALoopOrTheEnd) {
    // As above, up to the frame whose step passes the loop's end (then the
    // loop jumps) or the track's end (then the track ends: that frame is
    // already silent), inside a block and in a block of one frame.
    struct Case {
        const char* name;
        bool loop;
        std::size_t block;
    };
    for (const Case c : {Case{"loop", true, 480}, Case{"loop, one frame a block", true, 1},
                         Case{"end", false, 480}, Case{"end, one frame a block", false, 1}}) {
        SCOPED_TRACE(c.name);
        const Audio a = stereo_noise(12000, 4242);
        Harness h(48000, {0, 1, 0, 0, 0, 0});
        TrackVoice v = h.load(a, 0, 1);
        const std::shared_ptr<const interp::SincTable> table = v.table;
        h.send(RtCommand::Track{7000.25, std::move(v)});
        h.send(RtCommand::Play{});
        (void)h.run(960, 480, 2);
        double position = h.view().read_position;
        Reading reading(*table, 44100.0 / 48000.0, position);
        ASSERT_TRUE(reading.phased);
        const double stop = c.loop ? position + 1000.3 : 12000.0;
        if (c.loop) h.send(RtCommand::SetLoop{1, position - 500.0, stop});
        const double step = 44100.0 / 48000.0;
        // Frames up to the one that passes the stop, and one more.
        const auto frames = static_cast<std::size_t>((stop - position) / step) + 2;
        Rendered out;
        h.append(out, frames, c.block, 2);
        ASSERT_EQ(out.left.size(), frames);
        std::size_t k = 0;
        for (;; ++k) {
            ASSERT_LT(k, frames);
            // Taps at or past the track's end read silence.
            const interp::StereoFrame f = reading.read(a);
            reading.advance();
            const bool last = reading.at() >= stop;
            // The frame that ends the track is rendered at the end's level.
            const float gain = last && !c.loop ? 0.0f : 1.0f;
            ASSERT_EQ(std::bit_cast<std::uint32_t>(out.left[k]),
                      std::bit_cast<std::uint32_t>((0.0f + f.left) * gain))
                << "frame " << k;
            ASSERT_EQ(std::bit_cast<std::uint32_t>(out.right[k]),
                      std::bit_cast<std::uint32_t>((0.0f + f.right) * gain))
                << "frame " << k;
            if (last) break;
        }
        EXPECT_EQ(k + 2, frames);
        if (c.loop) {
            EXPECT_TRUE(h.view().playing);
            EXPECT_LT(h.view().read_position, stop - 400.0);
        } else {
            EXPECT_TRUE(has_render_event(h.take_events(), RenderEventKind::Ended, 1));
            EXPECT_FALSE(h.view().playing);
        }
    }
}

TEST(RenderGraph, TheMasterOnlyMixIsTheFullMixBitForBit) {
    // A 44.1 kHz track of noise on the master alone, through gain glides of
    // the level (into the limiter), the master and the headphones (that one
    // makes the mix go the long way until it settles): the master's samples
    // are those of the same mix with the spectrum on, which always goes the
    // long way, frame for frame and bit for bit.
    Audio a;
    a.rate = 44100;
    a.samples.resize(2 * 80000);
    std::uint32_t x = 777;
    for (float& s : a.samples) {
        x = x * 1664525u + 1013904223u;
        s = 1.6f * (static_cast<float>(x >> 8) / 16777216.0f - 0.5f);
    }
    Harness plain(48000);
    Harness full(48000);
    full.shared->spectrum_on.store(true);
    Rendered out_plain, out_full;
    for (Harness* h : {&plain, &full}) {
        h->send(RtCommand::Track{500.5, h->load(a, 0, 1)});
        h->send(RtCommand::Play{});
    }
    auto turn = [](int k) -> RtCommand {
        switch (k) {
            case 0: return RtCommand::LevelGain{1.5f};
            case 1: return RtCommand::MasterGain{0.5f};
            default: return RtCommand::Headphones{0.7f, 0.3f};
        }
    };
    const std::array<std::pair<Harness*, Rendered*>, 2> both{std::pair{&plain, &out_plain},
                                                             std::pair{&full, &out_full}};
    for (int k = 0; k < 3; ++k) {
        for (auto [h, out] : both) {
            h->send(turn(k));
            for (const std::size_t block : {480u, 333u, 1u, 2048u, 7u}) h->append(*out, 4000, block);
        }
    }
    // The on-air gain glides unheard, then the on-air mix is listened to:
    // it is where the glide left it.
    std::vector<ks_core::SampleConsumer> air_taps;
    for (auto [h, out] : both) {
        h->send(RtCommand::RadioGain{0.5f});
        h->append(*out, 1000, 333);
        auto [producer, consumer] = ks_core::sample_ring_new(48000);
        h->shared->air_tap.publish(std::move(producer));
        air_taps.push_back(std::move(consumer));
        h->append(*out, 4000, 480);
    }
    std::array<std::vector<float>, 2> air;
    for (std::size_t k = 0; k < 2; ++k)
        while (auto v = air_taps[k].pop()) air[k].push_back(*v);
    ASSERT_EQ(air[0].size(), 2u * 4000);
    ASSERT_EQ(air[0].size(), air[1].size());
    for (std::size_t k = 0; k < air[0].size(); ++k)
        ASSERT_EQ(std::bit_cast<std::uint32_t>(air[0][k]), std::bit_cast<std::uint32_t>(air[1][k]))
            << "on-air sample " << k;
    ASSERT_EQ(out_plain.left.size(), out_full.left.size());
    float loudest = 0.0f;
    for (std::size_t k = 0; k < out_plain.left.size(); ++k) {
        ASSERT_EQ(std::bit_cast<std::uint32_t>(out_plain.left[k]),
                  std::bit_cast<std::uint32_t>(out_full.left[k]))
            << "frame " << k;
        ASSERT_EQ(std::bit_cast<std::uint32_t>(out_plain.right[k]),
                  std::bit_cast<std::uint32_t>(out_full.right[k]))
            << "frame " << k;
        loudest = std::max(loudest, std::fabs(out_plain.left[k]));
    }
    // The track sounded to the end of the comparison, and the limiter held
    // its louder part at the ceiling.
    EXPECT_TRUE(plain.view().playing);
    EXPECT_GT(std::fabs(air[0].back()), 0.0f);
    EXPECT_GT(loudest, 0.85f);
    EXPECT_LE(loudest, std::pow(10.0f, -1.0f / 20.0f));
    EXPECT_GT(plain.shared->limiter_reduction.load(), 1.0f);
    EXPECT_EQ(plain.shared->limiter_reduction.load(), full.shared->limiter_reduction.load());
    EXPECT_EQ(plain.shared->rms[0].load(), full.shared->rms[0].load());
    EXPECT_EQ(plain.shared->peak[0].load(), full.shared->peak[0].load());
}
