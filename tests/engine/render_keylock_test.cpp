// Key lock: the stretcher keeps the pitch while the rate moves the tempo,
// and switching never makes the position jump.

#include "engine/render_fixture.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <vector>

using namespace ks_test;
using ks_engine::engine::RenderEventKind;

namespace {

constexpr std::size_t BLOCK = 256;

bool has_event(const std::vector<ks_engine::engine::RenderEvent>& events, RenderEventKind kind,
               std::uint64_t value) {
    return std::any_of(events.begin(), events.end(),
                       [&](const auto& e) { return e.kind == kind && e.value == value; });
}

// Loads `a` into the first slot and plays it key-locked at rate 1.2.
void play_key_locked(Harness& h, const Audio& a) {
    h.send(RtCommand::Track{0.0, h.load(a, 0, 1)});
    h.send(RtCommand::Rate{1.2});
    h.send(RtCommand::KeyLock{1});
    h.send(RtCommand::Play{});
}

}  // namespace

TEST(KeyLock, PrerollCoversTheStretcherLatency) {
    Harness h(48000, {0, 0, 0, 0, 0, 0}, true);
    const std::uint64_t total = h.renderer->stretcher_total_latency();
    ASSERT_GT(total, 0u);
    EXPECT_GT(h.renderer->stretcher_output_latency(), 0u);
    EXPECT_EQ(h.renderer->preroll_frames(), std::max<std::uint64_t>(7200, total + 1));
}

// A renderer made with key lock off makes no stretcher until key lock is
// switched on; then its parts are made off the audio thread and handed over
// with the switch, and it plays the same, sample for sample, as a renderer
// that had its stretcher from the start.
TEST(KeyLock, StretchersMadeAtTheFirstSwitchPlayAsThoseMadeAtTheStart) {
    const Audio a = sine(440.0, 300000, 48000, 0.5);
    Harness at_start(48000, {0, 0, 0, 0, 0, 0}, true);
    Harness on_first_use(48000, {0, 0, 0, 0, 0, 0}, false);
    EXPECT_EQ(on_first_use.renderer->stretcher_total_latency(), 0u);
    EXPECT_EQ(on_first_use.renderer->preroll_frames(), 0u);
    std::vector<Rendered> out;
    for (Harness* h : {&at_start, &on_first_use}) {
        h->send(RtCommand::KeyLock{0});
        h->send(RtCommand::Track{0.0, h->load(a, 0, 1)});
        h->send(RtCommand::Rate{1.2});
        h->send(RtCommand::Play{});
        Rendered r = h->run(9600, BLOCK);
        EXPECT_FALSE(h->view().key_lock_active);
        h->send(RtCommand::KeyLock{1});
        h->append(r, 48000, BLOCK);
        EXPECT_TRUE(h->view().key_lock_primed);
        h->send(RtCommand::KeyLock{0});
        h->append(r, 9600, BLOCK);
        h->send(RtCommand::KeyLock{1});  // the parts it has serve again
        h->append(r, 24000, BLOCK);
        EXPECT_TRUE(h->view().key_lock_primed);
        out.push_back(std::move(r));
    }
    EXPECT_EQ(on_first_use.renderer->stretcher_total_latency(),
              at_start.renderer->stretcher_total_latency());
    EXPECT_EQ(on_first_use.renderer->preroll_frames(), at_start.renderer->preroll_frames());
    // A renderer that has its parts is sent none again.
    EXPECT_FALSE(on_first_use.renderer->key_lock_parts().stretcher);
    ASSERT_EQ(out[0].left.size(), out[1].left.size());
    std::size_t differing = 0;
    for (std::size_t i = 0; i < out[0].left.size(); ++i)
        differing += out[0].left[i] != out[1].left[i] || out[0].right[i] != out[1].right[i];
    EXPECT_EQ(differing, 0u);
}

TEST(KeyLock, AtRateOneTheStretcherStaysIdle) {
    const Audio a = sine(440.0, 200000, 48000);
    Harness h(48000, {0, 0, 0, 0, 0, 0}, true);
    h.send(RtCommand::Track{0.0, h.load(a, 0, 1)});
    h.send(RtCommand::KeyLock{1});
    h.send(RtCommand::Play{});
    h.run(9600);
    EXPECT_FALSE(h.view().key_lock_active);
    EXPECT_NEAR(h.view().read_position, 9600.0, 1e-9);
}

TEST(KeyLock, WithoutAStretcherTheSwitchStaysOff) {
    const Audio a = sine(440.0, 100000, 48000);
    Harness h(48000, {0, 0, 0, 0, 0, 0}, std::nullopt);  // never given a stretcher
    h.send(RtCommand::Track{0.0, h.load(a, 0, 1)});
    h.send(RtCommand::KeyLock{1});
    h.send(RtCommand::Rate{1.2});
    h.send(RtCommand::Play{});
    h.run(9600);
    EXPECT_FALSE(h.view().key_lock_active);
}

TEST(KeyLock, ToneKeepsItsPitchAtRateOnePointTwoWhileThePositionRunsFaster) {
    const Audio a = sine(440.0, 1'500'000, 48000, 0.5);
    Harness h(48000, {0, 0, 0, 0, 0, 0}, true);
    h.send(RtCommand::Track{0.0, h.load(a, 0, 1)});
    h.send(RtCommand::KeyLock{1});
    h.send(RtCommand::Play{});
    h.run(4800, BLOCK);
    h.send(RtCommand::Rate{1.2});
    // Switch fade, priming and the speed glide.
    Rendered warm;
    std::vector<double> heard;
    for (int b = 0; b < 120; ++b) {
        h.append(warm, BLOCK, BLOCK);
        heard.push_back(h.view().heard_position);
    }
    ASSERT_TRUE(h.view().key_lock_active);
    ASSERT_TRUE(h.view().key_lock_primed);
    // The reported position never jumps or goes back, also through the
    // silent priming blocks.
    for (std::size_t i = 1; i < heard.size(); ++i) {
        const double d = heard[i] - heard[i - 1];
        EXPECT_GE(d, 0.0) << i;
        EXPECT_LE(d, 1.2 * BLOCK + 2.0) << i;
    }
    const double p0 = h.view().heard_position;
    const Rendered out = h.run(48000, BLOCK);
    const double p1 = h.view().heard_position;
    EXPECT_NEAR((p1 - p0) / 48000.0, 1.2, 0.002);
    EXPECT_NEAR(peak_frequency(out.left, 8000, 32768, 48000.0), 440.0, 1.0);
    EXPECT_NEAR(tone_level(out.left, 8000, 32768, 440.0, 48000.0), 0.5, 0.1);
}

// Other rates, slower and faster: the tone keeps its pitch and level and
// the position runs at the rate. (Started inside the tone: a phase vocoder
// that does not reset phases in the range of fundamentals keeps a steady
// tone that starts out of silence a little quieter.)
TEST(KeyLock, ToneKeepsItsPitchAtOtherRates) {
    for (const double rate : {0.8, 1.5}) {
        SCOPED_TRACE(rate);
        const Audio a = sine(440.0, 1'500'000, 48000, 0.5);
        Harness h(48000, {0, 0, 0, 0, 0, 0}, true);
        h.send(RtCommand::Track{96'000.0, h.load(a, 0, 1)});
        h.send(RtCommand::KeyLock{1});
        h.send(RtCommand::Rate{rate});
        h.send(RtCommand::Play{});
        h.run(24000, BLOCK);
        ASSERT_TRUE(h.view().key_lock_primed);
        const double p0 = h.view().heard_position;
        const Rendered out = h.run(48000, BLOCK);
        const double p1 = h.view().heard_position;
        EXPECT_NEAR((p1 - p0) / 48000.0, rate, 0.002);
        EXPECT_NEAR(peak_frequency(out.left, 8000, 32768, 48000.0), 440.0, 1.0);
        EXPECT_NEAR(tone_level(out.left, 8000, 32768, 440.0, 48000.0), 0.5, 0.1);
    }
}

// The reported position is what is heard: a track that changes from 440 Hz
// to 660 Hz at a known frame is heard changing when the reported position
// passes that frame, whatever the stretcher holds back.
TEST(KeyLock, ReportedPositionIsTheOneHeard) {
    constexpr std::size_t CHANGE = 120'000;
    for (const double rate : {0.8, 1.2}) {
        SCOPED_TRACE(rate);
        Audio a = sine(440.0, 400'000, 48000, 0.5);
        const Audio high = sine(660.0, 400'000, 48000, 0.5);
        std::copy(high.samples.begin() + 2 * CHANGE, high.samples.end(),
                  a.samples.begin() + 2 * CHANGE);
        Harness h(48000, {0, 0, 0, 0, 0, 0}, true);
        h.send(RtCommand::Track{0.0, h.load(a, 0, 1)});
        h.send(RtCommand::KeyLock{1});
        h.send(RtCommand::Rate{rate});
        h.send(RtCommand::Play{});
        h.run(24000, BLOCK);
        ASSERT_TRUE(h.view().key_lock_primed);
        ASSERT_LT(h.view().heard_position, CHANGE - 20'000.0);
        std::optional<double> heard_change;
        double before = h.view().heard_position;
        for (int b = 0; b < 2000 && !heard_change; ++b) {
            const Rendered out = h.run(BLOCK, BLOCK);
            const double after = h.view().heard_position;
            if (tone_level(out.left, 0, BLOCK, 660.0, 48000.0) >
                tone_level(out.left, 0, BLOCK, 440.0, 48000.0))
                heard_change = (before + after) / 2.0;
            before = after;
        }
        ASSERT_TRUE(heard_change.has_value());
        // A block of output is 256 × rate source frames; the stretcher's
        // window blurs the change over a few more.
        EXPECT_NEAR(*heard_change, static_cast<double>(CHANGE), 600.0);
    }
}

TEST(KeyLock, SwitchingOnAndOffDoesNotJumpThePosition) {
    const Audio a = sine(440.0, 1'500'000, 48000, 0.5);
    Harness h(48000, {0, 0, 0, 0, 0, 0}, true);
    h.send(RtCommand::Track{0.0, h.load(a, 0, 1)});
    h.send(RtCommand::Rate{1.2});
    h.send(RtCommand::Play{});
    h.run(9600, BLOCK);
    std::vector<double> heard{h.view().heard_position};
    auto run_blocks = [&](int blocks) {
        for (int b = 0; b < blocks; ++b) {
            h.run(BLOCK, BLOCK);
            heard.push_back(h.view().heard_position);
        }
    };
    h.send(RtCommand::KeyLock{1});
    run_blocks(80);
    ASSERT_TRUE(h.view().key_lock_primed);
    h.send(RtCommand::KeyLock{0});
    run_blocks(40);
    ASSERT_FALSE(h.view().key_lock_active);
    h.send(RtCommand::KeyLock{1});
    run_blocks(80);
    ASSERT_TRUE(h.view().key_lock_primed);
    // Rate back to 1 while key-locked: continues from the heard position.
    h.send(RtCommand::Rate{1.0});
    run_blocks(80);
    ASSERT_FALSE(h.view().key_lock_active);
    const double tolerance =
        2.0 + 0.05 * static_cast<double>(h.renderer->stretcher_total_latency());
    for (std::size_t i = 1; i < heard.size(); ++i) {
        const double d = heard[i] - heard[i - 1];
        EXPECT_GE(d, -tolerance) << i;
        EXPECT_LE(d, 1.2 * BLOCK + tolerance) << i;
    }
}

TEST(KeyLock, PauseAndResumeReprimesAtTheHeardPosition) {
    const Audio a = sine(440.0, 1'500'000, 48000, 0.5);
    Harness h(48000, {0, 0, 0, 0, 0, 0}, true);
    play_key_locked(h, a);
    h.run(48000, BLOCK);
    ASSERT_TRUE(h.view().key_lock_primed);
    h.send(RtCommand::Pause{});
    h.run(4800, BLOCK);
    EXPECT_FALSE(h.view().key_lock_primed);
    const double paused_at = h.view().heard_position;
    EXPECT_NEAR(h.view().read_position, paused_at, 1e-9);
    h.send(RtCommand::Play{});
    h.run(BLOCK, BLOCK);
    // Priming: the reported position starts where the pause left it.
    EXPECT_NEAR(h.view().heard_position, paused_at + 1.2 * BLOCK, 2.0);
    h.run(48000, BLOCK);
    EXPECT_TRUE(h.view().key_lock_primed);
}

TEST(KeyLock, AfterAScratchKeyLockedPlaybackTakesOverWithoutASilentGap) {
    const Audio a = sine(440.0, 1'500'000, 48000, 0.5);
    Harness h(48000, {0, 0, 0, 0, 0, 0}, true);
    h.shared->jog.sample_clock.store(true);
    play_key_locked(h, a);
    h.run(48000, BLOCK);
    ASSERT_TRUE(h.view().key_lock_primed);
    auto now = [&] {
        return static_cast<std::uint64_t>(static_cast<double>(h.renderer->frame_counter()) * 1e9 /
                                          48000.0);
    };
    ASSERT_TRUE(h.shared->jog.push_event(scratch::JogTouch{true}, now()));
    h.run(4800, BLOCK);
    ASSERT_TRUE(h.view().scratching);
    ASSERT_TRUE(h.shared->jog.push_event(scratch::JogTouch{false}, now()));
    // Spin-up, priming under the scratch sound, then the crossfade. Skip the
    // spin-up's first quiet stretch (the slow platter is faded as a record).
    h.run(2400, BLOCK);
    std::vector<double> heard{h.view().heard_position};
    Rendered out;
    for (int b = 0; b < 200; ++b) {
        h.append(out, BLOCK, BLOCK);
        heard.push_back(h.view().heard_position);
    }
    EXPECT_FALSE(h.view().scratching);
    EXPECT_TRUE(h.view().key_lock_active);
    EXPECT_TRUE(h.view().key_lock_primed);
    for (std::size_t b = 0; b < 200; ++b)
        EXPECT_GT(rms(out.left, b * BLOCK, BLOCK), 0.2) << "block " << b;
    const double tolerance =
        2.0 + 0.05 * static_cast<double>(h.renderer->stretcher_total_latency());
    for (std::size_t i = 1; i < heard.size(); ++i) {
        const double d = heard[i] - heard[i - 1];
        EXPECT_GE(d, -tolerance) << i;
        EXPECT_LE(d, 1.2 * BLOCK + tolerance) << i;
    }
    EXPECT_NEAR(peak_frequency(out.left, out.left.size() - 16384, 16384, 48000.0), 440.0, 2.0);
}

// The player's jumps go on working while key-locked: a seek lands where it
// was asked for, a loop keeps the heard position inside it, and the next
// track takes over gaplessly, all at the track's own pitch.
TEST(KeyLock, SeekLandsOnItsTargetAtTheTracksPitch) {
    const Audio a = sine(440.0, 1'500'000, 48000, 0.5);
    Harness h(48000, {0, 0, 0, 0, 0, 0}, true);
    play_key_locked(h, a);
    h.run(24000, BLOCK);
    ASSERT_TRUE(h.view().key_lock_primed);
    h.send(RtCommand::Seek{600'000.0});
    h.run(24000, BLOCK);
    ASSERT_TRUE(h.view().key_lock_primed);
    // Playing on from the target since the seek, less the block or two of
    // the switch fade.
    EXPECT_NEAR(h.view().heard_position, 600'000.0 + 1.2 * 24000.0, 1.2 * 2 * BLOCK);
    const Rendered out = h.run(32768, BLOCK);
    EXPECT_NEAR(peak_frequency(out.left, 0, 32768, 48000.0), 440.0, 1.0);
}

// A seek primes a fresh stretcher: the used one goes back to be reset off
// the audio thread. With no fresh one ready, priming waits (silent) rather
// than resetting the library in the block.
TEST(KeyLock, EachSeekPrimesAFreshStretcherAndWaitsWhileNoneIsReady) {
    const Audio a = sine(440.0, 1'500'000, 48000, 0.5);
    Harness h(48000, {0, 0, 0, 0, 0, 0}, true);
    play_key_locked(h, a);
    // Blocks as the output renders them, without the engine's turns, until
    // priming has started over and finished.
    auto primed_again_within = [&](int blocks) {
        bool started = false;
        for (int b = 0; b < blocks; ++b) {
            (void)h.renderer->render_block(BLOCK);
            started = started || !h.view().key_lock_primed;
            if (started && h.view().key_lock_primed) return true;
        }
        return false;
    };
    ASSERT_TRUE(primed_again_within(200));
    // The two spares serve the next two seeks.
    for (const double target : {200'000.0, 400'000.0}) {
        h.send(RtCommand::Seek{target});
        EXPECT_TRUE(primed_again_within(200)) << target;
        EXPECT_GT(h.view().heard_position, target);
    }
    h.send(RtCommand::Seek{600'000.0});
    EXPECT_FALSE(primed_again_within(200));
    EXPECT_EQ(h.view().heard_position, 600'000.0);  // standing at the target
    Rendered waiting;
    h.append(waiting, BLOCK, BLOCK);  // the engine's turn comes after this block
    EXPECT_EQ(rms(waiting.left, 0, BLOCK), 0.0);
    for (int b = 0; b < 200 && !h.view().key_lock_primed; ++b) h.run(BLOCK, BLOCK);
    EXPECT_TRUE(h.view().key_lock_primed);
    h.run(24000, BLOCK);
    EXPECT_NEAR(h.view().heard_position, 600'000.0 + 1.2 * 24000.0, 48000.0);
    const Rendered out = h.run(32768, BLOCK);
    EXPECT_NEAR(peak_frequency(out.left, 0, 32768, 48000.0), 440.0, 1.0);
}

TEST(KeyLock, AStretcherIsFreshUntilItsFirstSeekAndAgainAfterAReset) {
    auto s = ks_engine::keylock::make_stretcher(48000);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->fresh());
    auto spare = s->another();
    ASSERT_NE(spare, nullptr);
    EXPECT_TRUE(spare->fresh());
    EXPECT_EQ(spare->input_latency(), s->input_latency());
    EXPECT_EQ(spare->output_latency(), s->output_latency());
    const Audio history = sine(440.0, 8192, 48000);
    s->seek(history.samples.data(), history.frames(), 1.2);
    EXPECT_FALSE(s->fresh());
    s->reset();
    EXPECT_TRUE(s->fresh());
}

TEST(KeyLock, LoopKeepsTheHeardPositionInside) {
    const Audio a = sine(440.0, 1'500'000, 48000, 0.5);
    Harness h(48000, {0, 0, 0, 0, 0, 0}, true);
    play_key_locked(h, a);
    h.run(BLOCK, BLOCK);
    h.send(RtCommand::SetLoop{1, 20'000.0, 60'000.0});
    // Three times round the loop.
    std::size_t outside = 0, wraps = 0;
    double last = h.view().heard_position;
    for (int b = 0; b < 500; ++b) {
        h.run(BLOCK, BLOCK);
        const double p = h.view().heard_position;
        if (b > 100 && (p < 20'000.0 - 1.0 || p > 60'000.0 + 1.0)) ++outside;
        if (p < last - 20'000.0) ++wraps;
        last = p;
    }
    EXPECT_TRUE(h.view().loop_on);
    EXPECT_EQ(outside, 0u);
    EXPECT_GE(wraps, 3u);
    EXPECT_TRUE(h.view().key_lock_active);
}

TEST(KeyLock, NextTrackTakesOverWithoutAGap) {
    const Audio a = sine(440.0, 96'000, 48000, 0.5);
    const Audio b = sine(440.0, 441'000, 44100, 0.5);
    Harness h(48000, {0, 0, 0, 0, 0, 0}, true);
    h.send(RtCommand::Track{0.0, h.load(a, 0, 1)});
    h.send(RtCommand::Next{h.load(b, 1, 2)});
    h.send(RtCommand::Rate{1.2});
    h.send(RtCommand::KeyLock{1});
    h.send(RtCommand::Play{});
    h.run(12000, BLOCK);
    ASSERT_TRUE(h.view().key_lock_primed);
    // The first track ends after 96000 / 1.2 = 80000 output frames.
    Rendered out;
    h.append(out, 96000, BLOCK);
    const auto events = h.take_events();
    EXPECT_TRUE(has_event(events, RenderEventKind::Advanced, 2));
    EXPECT_FALSE(has_event(events, RenderEventKind::Ended, 1));
    EXPECT_EQ(h.view().voice_id, 2u);
    EXPECT_TRUE(h.view().key_lock_primed);
    for (std::size_t k = 0; k < out.left.size() / BLOCK; ++k)
        EXPECT_GT(rms(out.left, k * BLOCK, BLOCK), 0.3) << "block " << k;
    EXPECT_NEAR(peak_frequency(out.left, out.left.size() - 32768, 32768, 48000.0), 440.0, 1.0);
    // In the second track, counted in its own frames, moving at the rate.
    const double p0 = h.view().heard_position;
    h.run(48000, BLOCK);
    EXPECT_NEAR((h.view().heard_position - p0) / 44100.0, 1.2, 0.002);
}

namespace {

// Where the stretcher's output plays a click: the loudest frame of each
// burst of a signal that is silent between clicks.
std::vector<double> click_peaks(const std::vector<float>& x) {
    std::vector<double> out;
    std::size_t f = 0;
    while (f < x.size()) {
        if (std::fabs(x[f]) <= 0.1f) {
            ++f;
            continue;
        }
        const std::size_t end = std::min(x.size(), f + 4800);
        std::size_t loudest = f;
        for (std::size_t g = f; g < end; ++g)
            if (std::fabs(x[g]) > std::fabs(x[loudest])) loudest = g;
        out.push_back(static_cast<double>(loudest));
        f = end;
    }
    return out;
}

}  // namespace

// A synced deck's phase lock moves the speed a little every block, and a
// change of the leader's tempo moves it by a few percent at once; the
// library takes each ratio up at its own steps, with a hop of its own for
// each ratio, so the input it plays is read from what it did, not from the
// speeds asked for. Clicks at 122 BPM played near 120/122 with the speed
// moving every 256 frames, and through steps of tempo that make the
// library's hop grow and shrink: each click comes out where heard_input
// said its input frame would be, within a millisecond, for 40 seconds.
TEST(KeyLock, TheHeardInputFollowsTheLibraryWhileTheSpeedMoves) {
    constexpr double RATE = 48000.0;
    constexpr std::size_t FRAMES = 40 * 48000;
    std::vector<float> input(FRAMES + 48000, 0.0f);
    for (double at = 1000.0; at < static_cast<double>(input.size()); at += 60.0 / 122.0 * RATE) {
        for (std::size_t i = 0; i < 240; ++i) {
            const double t = static_cast<double>(i) / RATE;
            input[static_cast<std::size_t>(at) + i] = static_cast<float>(
                0.8 * std::sin(2 * std::numbers::pi * 4000 * t) * std::exp(-t / 0.0005));
        }
    }
    const std::vector<double> clicks = click_peaks(input);
    struct Pull final : ks_engine::keylock::StretchSource {
        const std::vector<float>* input = nullptr;
        std::size_t next = 0;
        void pull(float* l, float* r, std::size_t count) noexcept override {
            for (std::size_t i = 0; i < count; ++i, ++next)
                l[i] = r[i] = next < input->size() ? (*input)[next] : 0.0f;
        }
    };
    struct Case {
        const char* name;
        double (*speed)(std::size_t block);
    };
    constexpr double BASE = 120.0 / 122.0;
    const Case cases[] = {
        {"a small swing", [](std::size_t b) { return BASE * (b % 2 == 0 ? 1.0002 : 0.9998); }},
        {"a larger swing", [](std::size_t b) { return BASE * (b % 2 == 0 ? 1.002 : 0.998); }},
        {"steps of tempo", [](std::size_t b) {
             // 5 s each; the hop grows at 0.97 -> 1.04 and at 1.04 -> 1.
             constexpr double steps[] = {1.0, 1.02, 1.05, 0.97, 1.04, 1.0, 1.06, 0.95};
             return steps[std::min<std::size_t>(b * BLOCK / (5 * 48000), std::size(steps) - 1)];
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = ks_engine::keylock::make_stretcher(48000);
        ASSERT_NE(s, nullptr);
        // Silent history; the input's frame 0 is the stretcher's frame `h`.
        const std::size_t h = s->input_latency() + s->output_latency();
        const std::vector<float> history(2 * h, 0.0f);
        s->seek(history.data(), h, 1.0);
        Pull pull;
        pull.input = &input;
        std::vector<float> block(2 * BLOCK), out;
        std::vector<double> heard;  // at the start of each block
        for (std::size_t b = 0; b * BLOCK < FRAMES; ++b) {
            s->set_speed(c.speed(b));
            heard.push_back(s->heard_input() - static_cast<double>(h));
            s->process(pull, block.data(), BLOCK);
            for (std::size_t i = 0; i < BLOCK; ++i) out.push_back(block[2 * i]);
        }
        std::size_t checked = 0;
        double worst = 0.0;
        for (const double o : click_peaks(out)) {
            const auto b = static_cast<std::size_t>(o) / BLOCK;
            if (b + 1 >= heard.size()) break;
            const double at =
                heard[b] + (o - static_cast<double>(b * BLOCK)) / BLOCK * (heard[b + 1] - heard[b]);
            double nearest = 1e300;
            for (const double k : clicks) nearest = std::min(nearest, std::fabs(k - at));
            worst = std::max(worst, nearest);
            ++checked;
        }
        EXPECT_GE(checked, 75u);
        EXPECT_LT(worst, 48.0) << "input frames";
    }
}
