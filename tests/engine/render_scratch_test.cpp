// Scratch and brake: jog events grab the track like a record; a brake
// slows it to a stop on pause.

#include "engine/render_fixture.hpp"

#include <algorithm>
#include <cmath>

using namespace ks_test;

namespace {

constexpr std::size_t SCRATCH_BLOCK = 256;

// A constant signal: what comes out is the gain applied to it.
Audio dc(std::size_t frames, float value = 0.5f) {
    Audio a;
    a.rate = 48000;
    a.samples.assign(2 * frames, value);
    return a;
}

// Jog times on the renderer's own sample clock.
struct SampleClock {
    explicit SampleClock(Harness& h) : h_(h) { h.shared->jog.sample_clock.store(true); }
    // Nanoseconds of output frame `frame`.
    std::uint64_t at(std::uint64_t frame) const {
        return static_cast<std::uint64_t>(static_cast<double>(frame) * 1e9 / h_.rate());
    }
    std::uint64_t now() const { return at(h_.renderer->frame_counter()); }
    Harness& h_;
};

}  // namespace

TEST(Brake, ZeroBrakeFadesOutInTenMilliseconds) {
    Harness h(48000);
    h.send(RtCommand::Track{0.0, h.load(dc(400000), 0, 1)});
    h.send(RtCommand::Play{});
    h.run(9600);
    h.send(RtCommand::Pause{});
    const Rendered r = h.run(960, 480);
    EXPECT_FALSE(h.view().scratching);
    EXPECT_GT(r.left[100], 0.1f);
    // The limiter delays by 1.5 ms; the fade itself takes 480 frames.
    EXPECT_EQ(r.left[480 + 80], 0.0f);
}

TEST(Brake, TwoSecondBrakeSlowsToAStopThenPauses) {
    Harness h(48000);
    h.shared->jog.brake.store(2.0f);
    h.send(RtCommand::Track{0.0, h.load(dc(400000), 0, 1)});
    h.send(RtCommand::Play{});
    h.run(9600);
    const double start = h.view().heard_position;
    h.send(RtCommand::Pause{});
    h.run(SCRATCH_BLOCK, SCRATCH_BLOCK);
    EXPECT_TRUE(h.view().scratching);
    // Follow the position until it stops.
    double last = h.view().heard_position;
    std::size_t stopped_at = 0;
    for (std::size_t b = 1; b < 3 * 48000 / SCRATCH_BLOCK; ++b) {
        h.run(SCRATCH_BLOCK, SCRATCH_BLOCK);
        const double now = h.view().heard_position;
        if (now == last && stopped_at == 0) stopped_at = b * SCRATCH_BLOCK;
        if (now != last) stopped_at = 0;
        last = now;
    }
    EXPECT_NEAR(static_cast<double>(stopped_at) / 48000.0, 2.0, 0.1);
    // A linear slow-down from full speed covers half the brake time of audio.
    EXPECT_NEAR(last - start, 48000.0, 2000.0);
    const auto v = h.view();
    EXPECT_FALSE(v.scratching);
    EXPECT_FALSE(v.playing);
    EXPECT_NEAR(v.read_position, last, 1e-6);
    const Rendered after = h.run(SCRATCH_BLOCK);
    EXPECT_EQ(*std::max_element(after.left.begin(), after.left.end()), 0.0f);
}

TEST(Scratch, TouchAndReleaseInOneBlockHoldsThenSpinsUp) {
    Harness h(48000);
    SampleClock clock(h);
    h.send(RtCommand::Track{0.0, h.load(dc(400000), 0, 1)});
    h.send(RtCommand::Play{});
    h.run(9600);
    const std::uint64_t t = clock.now();
    ASSERT_TRUE(h.shared->jog.push_event(scratch::JogTouch{true}, t + clock.at(10)));
    ASSERT_TRUE(h.shared->jog.push_event(scratch::JogTouch{false}, t + clock.at(20)));
    h.run(SCRATCH_BLOCK, SCRATCH_BLOCK);
    EXPECT_TRUE(h.view().scratching);
    // Spin-up of 0.05 s: after about that the platter runs at speed again and
    // normal playback takes over.
    h.run(48000 / 10, SCRATCH_BLOCK);
    EXPECT_FALSE(h.view().scratching);
    EXPECT_TRUE(h.view().playing);
    const Rendered r = h.run(4800);
    EXPECT_NEAR(r.left.back(), 0.5f, 1e-3f);
}

TEST(Scratch, TinySpinUpTimesCountAsThreeMilliseconds) {
    for (float spin_up : {0.001f, NAN}) {
        Harness h(48000);
        SampleClock clock(h);
        h.shared->jog.spin_up.store(spin_up);
        h.send(RtCommand::Track{0.0, h.load(dc(400000), 0, 1)});
        h.send(RtCommand::Play{});
        h.run(9600);
        ASSERT_TRUE(h.shared->jog.push_event(scratch::JogTouch{true}, clock.now()));
        h.run(SCRATCH_BLOCK, SCRATCH_BLOCK);
        ASSERT_TRUE(h.shared->jog.push_event(scratch::JogTouch{false}, clock.now()));
        // 0.003 s = 144 frames to reach full speed from rest.
        h.run(1, 1);
        const double p0 = h.view().heard_position;
        h.run(100, 1);
        const double moved = h.view().heard_position - p0;
        EXPECT_LT(moved, 95.0) << spin_up;  // still speeding up
        h.run(400, 1);
        EXPECT_FALSE(h.view().scratching) << spin_up;
    }
}

TEST(Scratch, BackwardsPastTheStartHoldsAtZero) {
    Harness h(48000);
    SampleClock clock(h);
    h.send(RtCommand::Track{0.0, h.load(dc(400000), 0, 1)});
    h.send(RtCommand::Play{});
    h.run(4800);
    ASSERT_TRUE(h.shared->jog.push_event(scratch::JogTouch{true}, clock.now()));
    ASSERT_TRUE(h.shared->jog.push_event(scratch::JogRelative{-5.0}, clock.now() + 1));
    h.run(48000 / 5, SCRATCH_BLOCK);
    EXPECT_TRUE(h.view().scratching);
    EXPECT_DOUBLE_EQ(h.view().heard_position, 0.0);
    EXPECT_DOUBLE_EQ(h.shared->play_position.load(), 0.0);
}

TEST(Scratch, SlowHandPlaysAtHalfGainAtFourPercentSpeed) {
    Harness h(48000);
    SampleClock clock(h);
    h.send(RtCommand::Track{0.0, h.load(dc(400000), 0, 1)});
    h.send(RtCommand::Play{});
    h.run(4800);
    ASSERT_TRUE(h.shared->jog.push_event(scratch::JogTouch{true}, clock.now()));
    // Move the hand 0.04 x normal speed, a little every 64 frames.
    Rendered r;
    const double step_s = 0.04 * 64.0 / 48000.0;
    for (int k = 0; k < 750; ++k) {
        ASSERT_TRUE(h.shared->jog.push_event(scratch::JogRelative{step_s}, clock.now() + 1));
        h.append(r, 64, 64);
    }
    ASSERT_TRUE(h.view().scratching);
    // x = 0.5: (3 - 2 x 0.5) x 0.25 = 0.5 of the signal's 0.5.
    double sum = 0.0;
    for (std::size_t i = r.left.size() - 9600; i < r.left.size(); ++i) sum += r.left[i];
    EXPECT_NEAR(sum / 9600.0, 0.25, 0.03);
}

TEST(Scratch, TrackCommandWhileScratchingFadesOutThenStartsTheNewTrack) {
    Harness h(48000);
    SampleClock clock(h);
    h.send(RtCommand::Track{0.0, h.load(dc(400000), 0, 1)});
    h.send(RtCommand::Play{});
    h.run(4800);
    ASSERT_TRUE(h.shared->jog.push_event(scratch::JogTouch{true}, clock.now()));
    ASSERT_TRUE(h.shared->jog.push_event(scratch::JogRelative{0.01}, clock.now() + 1));
    h.run(SCRATCH_BLOCK, SCRATCH_BLOCK);
    ASSERT_TRUE(h.view().scratching);
    h.send(RtCommand::Track{0.0, h.load(dc(400000, 0.25f), 1, 2)});
    h.run(480, 48);  // the 10 ms scratch fade
    h.run(2 * SCRATCH_BLOCK, SCRATCH_BLOCK);
    EXPECT_FALSE(h.view().scratching);
    EXPECT_EQ(h.view().voice_id, 2u);
}

// A track whose load went without its scratch bank takes it from the
// ScratchBank command of its load and then scratches as one whose load
// carried it, sample for sample; a bank for another load leaves it as it was.
TEST(Scratch, ABankSentAfterTheLoadScratchesAsOneThatCameWithIt) {
    const Audio tone = sine(9000.0, 200000, 44100, 0.5);
    const auto scratch_fast = [&](bool bank_with_load, std::optional<std::uint64_t> sent_for) {
        Harness h(48000);
        SampleClock clock(h);
        TrackVoice voice = h.load(tone, 0, 1);
        auto bank = voice.scratch_bank;
        if (!bank_with_load) voice.scratch_bank.reset();
        h.send(RtCommand::Track{0.0, std::move(voice)});
        h.send(RtCommand::Play{});
        h.run(4800);
        EXPECT_EQ(h.view().scratch_bank, bank_with_load);
        if (sent_for) h.send(RtCommand::ScratchBank{*sent_for, bank});
        h.run(SCRATCH_BLOCK, SCRATCH_BLOCK);
        EXPECT_TRUE(h.shared->jog.push_event(scratch::JogTouch{true}, clock.now()));
        // The hand moves the record at three times its speed.
        Rendered r;
        for (int k = 0; k < 150; ++k) {
            EXPECT_TRUE(h.shared->jog.push_event(scratch::JogRelative{3.0 * 64.0 / 48000.0},
                                                 clock.now() + 1));
            h.append(r, 64, 64);
        }
        EXPECT_TRUE(h.view().scratching);
        return r.left;
    };
    const std::vector<float> with_load = scratch_fast(true, std::nullopt);
    const std::vector<float> sent_after = scratch_fast(false, 1);
    const std::vector<float> sent_elsewhere = scratch_fast(false, 2);
    EXPECT_EQ(sent_after, with_load);
    EXPECT_NE(sent_elsewhere, with_load);
}
