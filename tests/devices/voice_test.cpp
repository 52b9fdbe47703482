// The voice effect unit and the voice device's looper: synced and free
// takes, late cuts, stop, buttons acting on their change, and an exact
// undo of an overdub whatever the loop's direction and speed.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "device_fixture.hpp"
#include "devices/voice.hpp"
#include "devices/voice_fx.hpp"

namespace {

using namespace ks_devices;
using namespace ks_test::devices;
using voice::LooperState;
using voice::VoiceFx;

TEST(VoiceFx, PitchAtZeroSemitonesIsAPlain22AndAHalfMsDelay) {
    VoiceFx fx(48000);
    fx.set_mode(voice::PITCH, 1.0f);
    std::vector<float> out;
    for (int i = 0; i < 2000; ++i)
        out.push_back(fx.process(0, i == 0 ? 1.0f : 0.0f, voice::PITCH, 0.0f, 1.0f));
    // 0.0225 x 48000 + 4 = 1084 samples back, at full gain.
    for (int i = 0; i < 2000; ++i)
        EXPECT_EQ(out[static_cast<std::size_t>(i)], i == 1084 ? 1.0f : 0.0f) << i;
    EXPECT_EQ(fx.delay_length(), 5760u);

    // Amount 0: half the shifted signal plus the dry input.
    VoiceFx dry(48000);
    dry.set_mode(voice::PITCH, 0.0f);
    EXPECT_EQ(dry.process(0, 0.5f, voice::PITCH, 0.0f, 0.0f), 0.5f);
    for (int i = 1; i < 1084; ++i) dry.process(0, 0.0f, voice::PITCH, 0.0f, 0.0f);
    EXPECT_EQ(dry.process(0, 0.0f, voice::PITCH, 0.0f, 0.0f), 0.25f);
}

TEST(VoiceFx, PitchShiftsAToneUpAnOctave) {
    VoiceFx fx(48000);
    fx.set_mode(voice::PITCH, 1.0f);
    std::vector<float> y;
    for (int i = 0; i < 48000; ++i)
        y.push_back(
            fx.pitch_shift(0, static_cast<float>(std::sin(2 * M_PI * 300.0 * i / 48000.0)), 12.0f));
    // Count zero crossings over the last half second: 600 Hz gives 600.
    int crossings = 0;
    for (std::size_t i = 24001; i < 48000; ++i) crossings += (y[i - 1] < 0) != (y[i] < 0);
    EXPECT_NEAR(crossings, 600, 40);
}

TEST(VoiceFx, FiltersChangeOnlyOnANewTwentiethOfTheAmount) {
    // Monster's low-pass follows the amount; 0.50 and 0.54 are the same twentieth.
    const auto render = [](float first, float second) {
        VoiceFx fx(48000);
        fx.set_mode(voice::MONSTER, first);
        fx.set_mode(voice::MONSTER, second);
        std::vector<float> y;
        for (int i = 0; i < 4800; ++i)
            y.push_back(
                fx.process(0, static_cast<float>(std::sin(i * 0.31)), voice::MONSTER, 0.0f, 0.54f));
        return y;
    };
    EXPECT_EQ(render(0.50f, 0.54f), render(0.50f, 0.50f));
    EXPECT_NE(render(0.50f, 0.55f), render(0.50f, 0.50f));
}

TEST(VoiceFx, EffectsBehaveAsTheirFormulasSay) {
    VoiceFx fx(48000);
    // Effects 0 and above 7 pass the sample through.
    EXPECT_EQ(fx.process(0, 0.3f, voice::OFF, 0, 1), 0.3f);
    EXPECT_EQ(fx.process(1, 0.3f, 8, 0, 1), 0.3f);
    EXPECT_EQ(fx.process(0, 0.3f, 99, 0, 1), 0.3f);
    // The robot's phase advances on the left channel only: right alone stays silent.
    fx.set_mode(voice::ROBOT, 0.5f);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(fx.process(1, 0.8f, voice::ROBOT, 0, 0.5f), 0.0f);
    float left = 0;
    for (int i = 0; i < 100; ++i) left = fx.process(0, 0.8f, voice::ROBOT, 0, 0.5f);
    EXPECT_NE(left, 0.0f);
    // Every effect stays finite and bounded on loud noise.
    const Stereo n = noise(48000, 1.0f);
    for (uint32_t e = 1; e < voice::EFFECT_COUNT; ++e) {
        VoiceFx u(48000);
        u.set_mode(e, 0.7f);
        float peak = 0;
        for (std::size_t i = 0; i < n.size(); ++i) {
            peak = std::max(peak, std::fabs(u.process(0, n.left[i], e, -5.0f, 0.7f)));
            peak = std::max(peak, std::fabs(u.process(1, n.right[i], e, -5.0f, 0.7f)));
        }
        EXPECT_TRUE(std::isfinite(peak)) << e;
        EXPECT_LT(peak, 4.0f) << e;
        EXPECT_GT(peak, 0.01f) << e;
    }
}

// The voice device with a clock, the input a ramp that names each frame.
struct Looper {
    SharedParams params = default_values(DeviceKind::Voice);
    std::unique_ptr<Device> device;
    Clock clock;
    Stereo in, out;

    explicit Looper(std::size_t frames) : in(frames), out(frames) {
        for (std::size_t i = 0; i < frames; ++i) {
            in.left[i] = static_cast<float>(i % 1000003) * 1e-6f;
            in.right[i] = -in.left[i];
        }
        out = in;
        set(*params, "Input", 0);  // the output is the loop alone
        set(*params, "Loop level", 1);
    }
    voice::VoiceDevice& dev() { return static_cast<voice::VoiceDevice&>(*device); }
    void make() { device = new_device(DeviceKind::Voice, params, 48000); }
    void run_to(std::size_t frame, std::size_t block = 500) {
        run(*device, out, clock, block, clock.frames, frame);
    }
    void toggle(const char* button) {
        const std::size_t i = param_index(DeviceKind::Voice, button);
        params->set_value(i, params->value(i) >= 0.5f ? 0.0f : 1.0f);
    }
    std::vector<float> loop(std::size_t c) {
        return {dev().loop(c), dev().loop(c) + dev().loop_length()};
    }
};

TEST(VoiceDevice, ASyncedOneBarTakeStartsOnTheNextBarAndHoldsNinetySixThousandFrames) {
    Looper l(16 * BEAT);
    set(*l.params, "Length", 1);  // 1 bar
    l.make();
    l.run_to(static_cast<std::size_t>(5.3 * BEAT));
    l.toggle("Rec / Play");
    l.run_to(static_cast<std::size_t>(5.3 * BEAT) + 500);
    EXPECT_EQ(l.dev().state(), LooperState::Armed);
    EXPECT_EQ(l.params->status(0), 1.0f);
    l.run_to(8 * BEAT);
    EXPECT_EQ(l.dev().state(), LooperState::Armed);
    l.run_to(12 * BEAT);
    EXPECT_EQ(l.dev().state(), LooperState::Recording);
    l.run_to(12 * BEAT + 500);
    EXPECT_EQ(l.dev().state(), LooperState::Playing);
    ASSERT_EQ(l.dev().loop_length(), 96000u);
    EXPECT_EQ(l.dev().loop_beats(), 4.0);
    EXPECT_EQ(l.dev().loop_start_beat(), 8.0);
    EXPECT_EQ(l.params->status(2), 4.0f);
    EXPECT_EQ(l.params->status(4), 4.0f);
    const auto take = l.loop(0);
    for (std::size_t i = 0; i < 96000; ++i) ASSERT_EQ(take[i], l.in.left[8 * BEAT + i]) << i;

    // It plays in step with the bars: frame f sounds take[(f - 192000) mod 96000]
    // (the ramp of 5 ms aside; index rounding may land one frame early).
    l.run_to(16 * BEAT);
    for (std::size_t f = 12 * BEAT + 400; f < 16 * BEAT; f += 7) {
        const std::size_t k = (f - 8 * BEAT) % 96000;
        const float y = l.out.left[f];
        EXPECT_TRUE(y == take[k] || (k > 0 && y == take[k - 1])) << f;
    }
}

TEST(VoiceDevice, AutoLengthCutsToWholeUnitsAndALateCutKeepsItsPitch) {
    struct Row {
        double press;  // beats after the start
        std::size_t frames;
        double beats;
    };
    // Sync "Beat", the take starts on beat 1.
    const Row rows[] = {{2.6, 3 * BEAT, 3}, {0.3, BEAT, 1}, {2.4, 2 * BEAT, 2}};
    for (const Row& r : rows) {
        Looper l(8 * BEAT);
        set(*l.params, "Sync", 1);
        l.make();
        l.run_to(1000);
        l.toggle("Rec / Play");
        const auto press = static_cast<std::size_t>((1.0 + r.press) * BEAT);
        l.run_to(press);
        EXPECT_EQ(l.dev().state(), LooperState::Recording);
        l.toggle("Rec / Play");
        l.run_to(6 * BEAT);
        EXPECT_EQ(l.dev().state(), LooperState::Playing) << r.press;
        EXPECT_EQ(l.dev().loop_beats(), r.beats) << r.press;
        // A cut behind the present beat keeps the end beat's length of
        // audio (no squeeze): 2 beats of the take, not 2.4 played fast.
        EXPECT_EQ(l.dev().loop_length(), r.frames) << r.press;
        EXPECT_EQ(l.loop(0)[r.frames - 1], l.in.left[BEAT + r.frames - 1]);
    }
}

TEST(VoiceDevice, AFreeTakeLastsFromPressToPress) {
    Looper l(4 * 48000);
    set(*l.params, "Sync", 2);  // Free
    l.make();
    l.run_to(1000);
    l.toggle("Rec / Play");
    l.run_to(1000 + 30 * 500);
    l.toggle("Rec / Play");
    l.run_to(1000 + 31 * 500);
    EXPECT_EQ(l.dev().state(), LooperState::Playing);
    EXPECT_EQ(l.dev().loop_length(), 30u * 500u);
    EXPECT_EQ(l.dev().loop_beats(), 0.0);
    EXPECT_EQ(l.loop(0), std::vector<float>(l.in.left.begin() + 1000, l.in.left.begin() + 16000));
    // It plays from its start as soon as it ends, and round again.
    l.run_to(100000);
    for (std::size_t f = 16000 + 300; f < 100000; f += 11)
        ASSERT_EQ(l.out.left[f], l.in.left[1000 + (f - 16000) % 15000]) << f;
}

TEST(VoiceDevice, StopWhileRecordingEndsTheTakeStoppedAndRecPlayPlaysIt) {
    Looper l(8 * BEAT);
    set(*l.params, "Sync", 1);
    l.make();
    l.toggle("Rec / Play");  // at beat 0: starts at once
    l.run_to(static_cast<std::size_t>(1.5 * BEAT));
    l.toggle("Stop");
    l.run_to(3 * BEAT);
    EXPECT_EQ(l.dev().state(), LooperState::Stopped);
    EXPECT_EQ(l.dev().loop_length(), 2 * BEAT);  // 1.5 beats round to 2
    EXPECT_EQ(l.out.left[2 * BEAT + 1000], 0.0f);
    l.toggle("Rec / Play");
    l.run_to(4 * BEAT);
    EXPECT_EQ(l.dev().state(), LooperState::Playing);
    EXPECT_NE(l.out.left[4 * BEAT - 1], 0.0f);
    l.toggle("Stop");
    l.run_to(5 * BEAT);
    EXPECT_EQ(l.dev().state(), LooperState::Stopped);
    EXPECT_EQ(l.out.left[5 * BEAT - 1], 0.0f) << "the loop fades out in 5 ms";
    l.toggle("Clear");
    l.run_to(5 * BEAT + 500);
    EXPECT_EQ(l.dev().state(), LooperState::Empty);
    EXPECT_EQ(l.dev().loop_length(), 0u);
}

TEST(VoiceDevice, AButtonHeldWhenTheDeviceIsMadeWaitsForItsNextChange) {
    Looper l(4 * BEAT);
    set(*l.params, "Rec / Play", 1);
    l.make();
    l.run_to(BEAT);
    EXPECT_EQ(l.dev().state(), LooperState::Empty);
    l.toggle("Rec / Play");  // let go: a change, so it acts (arms for the next bar)
    l.run_to(BEAT + 500);
    EXPECT_EQ(l.dev().state(), LooperState::Armed);
}

// Records a take, overdubs it (reverse, half speed as given) for
// `overdub_frames`, leaves overdubbing and undoes; the loop must be the
// take again, sample for sample.
void undo_case(bool synced, bool reverse, bool half, std::size_t overdub_frames) {
    SCOPED_TRACE(testing::Message()
                 << (synced ? "synced" : "free") << (reverse ? " reverse" : "")
                 << (half ? " half speed" : "") << " overdub " << overdub_frames);
    Looper l(4 * BEAT + overdub_frames + 8 * BEAT);
    set(*l.params, "Sync", synced ? 0 : 2);
    set(*l.params, "Length", synced ? 1 : 0);  // 1 bar
    set(*l.params, "Feedback", 0.7f);
    l.make();
    l.toggle("Rec / Play");
    l.run_to(4 * BEAT);
    if (!synced) l.toggle("Rec / Play");
    l.run_to(4 * BEAT + 500);
    ASSERT_EQ(l.dev().state(), LooperState::Playing);
    const auto take_l = l.loop(0);
    const auto take_r = l.loop(1);
    ASSERT_GT(take_l.size(), 90000u);

    set(*l.params, "Reverse", reverse ? 1 : 0);
    set(*l.params, "Half speed", half ? 1 : 0);
    // Make the overdub's input differ from what was recorded.
    for (std::size_t i = 0; i < l.in.size(); ++i)
        l.out.left[i] = l.out.right[i] = 0.25f + 1e-7f * static_cast<float>(i % 977);
    l.toggle("Rec / Play");
    const std::size_t start = 4 * BEAT + 500;
    l.run_to(start + overdub_frames);
    ASSERT_EQ(l.dev().state(), LooperState::Overdubbing);
    l.toggle("Rec / Play");
    l.run_to(start + overdub_frames + 500);
    EXPECT_NE(l.loop(0), take_l) << "the overdub changed the loop";
    l.toggle("Undo");
    l.run_to(start + overdub_frames + 1000);
    // 32768 positions a block: a 96000-frame loop is back after 3 blocks.
    l.run_to(start + overdub_frames + 2500);
    EXPECT_FALSE(l.dev().restoring());
    EXPECT_EQ(l.loop(0), take_l);
    EXPECT_EQ(l.loop(1), take_r);
    EXPECT_EQ(l.dev().state(), LooperState::Playing);
}

TEST(VoiceDevice, UndoRestoresExactlyWhatTheOverdubChanged) {
    // Shorter than a pass, a pass and a half, with every play mode.
    for (bool synced : {true, false})
        for (bool reverse : {false, true})
            for (bool half : {false, true})
                for (std::size_t frames : {30000u, 150000u})
                    undo_case(synced, reverse, half, frames);
}

TEST(VoiceDevice, UndoWithNothingSavedDoesNothingAndClearStopsARestore) {
    Looper l(10 * BEAT);
    set(*l.params, "Sync", 2);
    l.make();
    l.toggle("Rec / Play");
    l.run_to(4 * BEAT);
    l.toggle("Rec / Play");
    l.run_to(4 * BEAT + 500);
    const auto take = l.loop(0);
    l.toggle("Undo");
    l.run_to(4 * BEAT + 1000);
    EXPECT_FALSE(l.dev().restoring());
    EXPECT_EQ(l.loop(0), take);

    l.toggle("Rec / Play");  // overdub a whole pass
    l.run_to(8 * BEAT + 1000);
    l.toggle("Undo");
    l.run_to(8 * BEAT + 1500);
    EXPECT_TRUE(l.dev().restoring());
    l.toggle("Clear");
    l.run_to(8 * BEAT + 2000);
    EXPECT_FALSE(l.dev().restoring());
    EXPECT_EQ(l.dev().state(), LooperState::Empty);
    EXPECT_EQ(l.dev().loop_length(), 0u);
}

TEST(VoiceDevice, UndoPressedWhileOverdubbingPutsBackThePassSoFar) {
    // The restore runs while the overdub goes on: samples overdubbed before
    // the press come back; those overdubbed after it stay overdubbed.
    Looper l(16 * BEAT);
    set(*l.params, "Sync", 2);
    set(*l.params, "Feedback", 1);
    l.make();
    l.toggle("Rec / Play");
    l.run_to(4 * BEAT);
    l.toggle("Rec / Play");
    l.run_to(4 * BEAT + 500);  // loop of 96000, playing from counter 0 at 96000
    const auto take = l.loop(0);
    for (float& v : l.out.left) v = 1.0f;
    for (float& v : l.out.right) v = 1.0f;
    l.toggle("Rec / Play");
    l.run_to(4 * BEAT + 20500);  // overdubs positions 500 ... 20499
    l.toggle("Undo");
    l.run_to(4 * BEAT + 40500);  // overdubs 20500 ... 40499 during the restore
    l.toggle("Rec / Play");
    l.run_to(4 * BEAT + 42000);
    const auto now = l.loop(0);
    for (std::size_t k = 0; k < 96000; k += 13) {
        const bool second = k >= 20500 && k < 40500;
        EXPECT_EQ(now[k], second ? take[k] + 1.0f : take[k]) << k;
    }
    // And that second part undoes too.
    l.toggle("Undo");
    l.run_to(4 * BEAT + 44000);
    EXPECT_EQ(l.loop(0), take);
}

// A free take of `frames` with feedback 1, played from position 0 at
// `frames` and heard 500 frames on; the input is 1 from there, so that an
// overdub adds 1 to each sample it passes. The take's left channel.
std::vector<float> take_then_ones(Looper& l, std::size_t frames) {
    set(*l.params, "Sync", 2);
    set(*l.params, "Feedback", 1);
    l.make();
    l.toggle("Rec / Play");
    l.run_to(frames);
    l.toggle("Rec / Play");
    l.run_to(frames + 500);
    const auto take = l.loop(0);
    for (std::size_t i = frames + 500; i < l.out.size(); ++i) l.out.left[i] = l.out.right[i] = 1.0f;
    return take;
}

// An undo while an earlier one still puts samples back, with a pass kept
// between them: no block walks more of the loop than its share, and the
// loop ends as the take plus the kept pass.
TEST(VoiceDevice, AnUndoDuringAnotherSpreadsItsWalkOverBlocks) {
    constexpr std::size_t take_frames = 16 * 48000;  // a 16 s loop: 24 blocks of walking
    Looper l(take_frames + 20000 + 30 * 512);
    const auto take = take_then_ones(l, take_frames);
    const std::size_t t = take_frames;
    ASSERT_EQ(l.dev().loop_length(), take_frames);
    l.toggle("Rec / Play");  // overdub A: 500 ... 2499
    l.run_to(t + 2500);
    l.toggle("Undo");  // A goes; the overdub goes on as pass B: 2500 ... 4499
    l.run_to(t + 4500);
    l.toggle("Rec / Play");  // B is kept
    l.run_to(t + 5000);
    ASSERT_TRUE(l.dev().restoring());
    l.toggle("Rec / Play");  // overdub C: 5000 ... 5999, A's walk still on its way
    l.run_to(t + 6000);
    l.toggle("Rec / Play");
    l.toggle("Undo");  // C goes, B stays
    std::size_t at = t + 6000;
    std::size_t blocks = 0;
    do {
        at += 512;
        l.run_to(at, 512);
        ASSERT_LE(l.dev().restore_walked(), voice::RESTORE_PER_BLOCK) << "block " << blocks;
        ASSERT_LT(++blocks, 30u);
    } while (l.dev().restoring());
    EXPECT_EQ(l.dev().state(), LooperState::Playing);
    const auto now = l.loop(0);
    for (std::size_t k = 0; k < take_frames; ++k) {
        const bool kept = k >= 2500 && k < 4500;
        ASSERT_EQ(now[k], kept ? take[k] + 1.0f : take[k]) << k;
    }
}

// Undos one after another, a pass kept before each, coming faster than the
// walk goes round the loop: each undo waits as a range of its own however
// many wait, no block walks more of the loop than its share, and the loop
// ends as the take plus the kept passes.
TEST(VoiceDevice, UndosFasterThanTheWalkNeverWalkTheLoopInOneBlock) {
    constexpr std::size_t take_frames = 30 * 48000;  // a 30 s loop: 44 blocks of walking
    constexpr std::size_t B = 64;
    constexpr int UNDOS = 20;  // about 15 of them waiting at once
    Looper l(take_frames + 500 + (3 * UNDOS + 200) * B);
    const auto take = take_then_ones(l, take_frames);
    const std::size_t t = take_frames;
    ASSERT_EQ(l.dev().loop_length(), take_frames);
    std::size_t at = t + 500;
    std::size_t most_walked = 0;
    const auto step = [&] {
        at += B;
        l.run_to(at, B);
        most_walked = std::max(most_walked, l.dev().restore_walked());
    };
    std::vector<std::pair<std::size_t, std::size_t>> kept;  // loop positions [from, to)
    l.toggle("Rec / Play");                                 // overdub a pass
    step();
    for (int i = 0; i < UNDOS; ++i) {
        l.toggle("Undo");  // that pass goes; the overdub goes on as a pass that stays
        kept.emplace_back(at - t, at + B - t);
        step();
        l.toggle("Rec / Play");  // kept
        step();
        l.toggle("Rec / Play");  // the next pass
        step();
    }
    l.toggle("Rec / Play");
    l.toggle("Undo");  // the last pass goes too
    std::size_t blocks = 0;
    do {
        step();
        ASSERT_LT(++blocks, 100u);
    } while (l.dev().restoring());
    EXPECT_LE(most_walked, voice::RESTORE_PER_BLOCK);
    EXPECT_EQ(l.dev().state(), LooperState::Playing);
    const auto now = l.loop(0);
    for (std::size_t k = 0; k < take_frames; ++k) {
        const bool in_kept = std::any_of(
            kept.begin(), kept.end(), [k](const auto& r) { return k >= r.first && k < r.second; });
        ASSERT_EQ(now[k], in_kept ? take[k] + 1.0f : take[k]) << k;
    }
}

TEST(VoiceDevice, VoiceEffectOnTheInputIsRecordedAndHeard) {
    Looper l(2 * BEAT);
    set(*l.params, "Input", 1);
    set(*l.params, "Voice", 3);  // Telephone
    l.make();
    l.run_to(BEAT);
    double diff = 0;
    for (std::size_t i = 1000; i < BEAT; ++i) diff += std::fabs(l.out.left[i] - l.in.left[i]);
    EXPECT_GT(diff, 1.0);
    EXPECT_GT(l.params->status(3), 0.0f) << "input level";
}

}  // namespace
