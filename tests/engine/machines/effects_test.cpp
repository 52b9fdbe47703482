// The machine effect chain and its nine effects.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "engine/machines/effects.hpp"
#include "engine/machines/note_core.hpp"
#include "engine/machines/sound/layout.hpp"

namespace {

using namespace ks_engine::machines;
using namespace ks_engine::machines::effects;
using sound::layout::param;

// The tests cover the effects at three levels: parameter mapping, single effects called frame by
// frame, and the chain as a whole, run directly or through a NoteCore. Parameters come either from
// a sound's float vector, with the nine order values starting at index 537, or from fields set by
// hand in a Chain. An Effects object keeps its delay lines, filters and envelopes between calls,
// so the order of calls matters and a test that needs silence starts a new one. The tests call
// refresh after setting parameters and before running the delay, distortion, OTT or compressor on
// its own, while a NoteCore takes its sound through begin_block first.
EffectParams params_of(const std::vector<float>& v) {
    return EffectParams::from_params(v, std::span(v).subspan(537, 9));
}

// The synth's default sound with all nine effects switched off.
std::vector<float> all_off() {
    auto v = sound::layout::default_params(false);
    // Only the switches are cleared. The other knobs keep their default values, so a test can turn
    // one effect back on and change just what it needs.
    for (const std::size_t i :
         {param("DIST"), param("OTT"), param("CHORUS"), param("PHASER"), param("FLANGER"),
          param("DELAY"), param("REVERB"), param("EQ"), param("COMP")})
        v[i] = 0.0f;
    return v;
}

TEST(EffectParams, OrderRows) {
    const auto order = [](std::vector<float> o) {
        const std::vector<float> v(187, 0.0f);
        return EffectParams::from_params(v, o).order;
    };
    using O = std::array<std::uint8_t, 9>;
    // Eight values are one too few, so the default order is used.
    EXPECT_EQ(order({0, 1, 2, 3, 4, 5, 6, 7}), (O{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    // Effect 0 appears twice and effect 1 is absent. An order must name each of the nine effects
    // once, otherwise the default replaces the whole row.
    EXPECT_EQ(order({0, 0, 2, 3, 4, 5, 6, 7, 8}), (O{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    // Values are rounded and clamped before the check for repeats: 8.4 becomes 8 and -3 becomes 0,
    // which makes this a valid reversed order.
    EXPECT_EQ(order({8.4f, 7, 6, 5, 4, 3, 2, 1, -3}), (O{8, 7, 6, 5, 4, 3, 2, 1, 0}));
    EXPECT_EQ(order({6, 7, 8, 0, 1, 2, 3, 4, 5}), (O{6, 7, 8, 0, 1, 2, 3, 4, 5}));
    // 0.5 rounds away from zero to 1, which repeats: the default order.
    EXPECT_EQ(order({0.5f, 1, 2, 3, 4, 5, 6, 7, 8}), (O{0, 1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(EffectParams, KnobsMapToTheirUnits) {
    auto v = sound::layout::default_params(false);
    struct Case {
        std::size_t index;
        float value;
        // A pointer to member lets one loop check a different field for each row.
        float EffectParams::*field;
        float expected;
    };
    // Knob values outside the range are clamped before they are mapped, so 1.7 gives the same 5 Hz
    // as 1. A NaN lands on the lowest value and does not reach the effect.
    const Case cases[] = {
        {param("CHO RATE"), 1.7f, &EffectParams::chorus_rate, 5.0f},
        {param("CHO RATE"), -0.2f, &EffectParams::chorus_rate, 0.05f},
        {param("CHO RATE"), std::numeric_limits<float>::quiet_NaN(), &EffectParams::chorus_rate,
         0.05f},
        {param("DIST TONE"), 1.0f, &EffectParams::dist_tone, 20000.0f},
        {param("OTT TIME"), 0.0f, &EffectParams::ott_time, 0.02f},
        {param("PHA RATE"), 1.0f, &EffectParams::phaser_rate, 8.0f},
        {param("EQ FREQ"), 1.0f, &EffectParams::eq_freq, 8000.0f},
        {param("EQ LOW"), -40.0f, &EffectParams::eq_low, -15.0f},
        {param("COMP THRESH"), 5.0f, &EffectParams::comp_threshold, 0.0f},
        {param("COMP RATIO"), 0.0f, &EffectParams::comp_ratio, 1.0f},
        {param("COMP ATTACK"), 1.0f, &EffectParams::comp_attack, 0.1f},
        {param("COMP RELEASE"), 0.0f, &EffectParams::comp_release, 0.01f},
        {param("COMP GAIN"), 30.0f, &EffectParams::comp_gain, 24.0f},
    };
    for (const Case& c : cases) {
        auto w = v;
        w[c.index] = c.value;
        // The tolerance is relative to the expected value. For the compressor threshold, where 0
        // is expected, it is 0 too, so that clamp has to be exact.
        EXPECT_NEAR(params_of(w).*c.field, c.expected, std::fabs(c.expected) * 1e-5f)
            << sound::layout::PARAM_NAMES[c.index];
    }
    // The delay time knob picks from a list of note lengths. Values past either end take the last
    // or the first entry, so 9 gives 2 beats and -1 gives a quarter of a beat.
    for (const auto& [knob, beats] : std::initializer_list<std::pair<float, double>>{
             {2.6f, 0.75}, {9.0f, 2.0}, {-1.0f, 0.25}, {1.0f, 1.0 / 3.0}}) {
        auto w = v;
        w[param("DLY TIME")] = knob;
        EXPECT_DOUBLE_EQ(params_of(w).delay_beats, beats) << knob;
    }
    auto w = v;
    // There are five distortion types, 0 to 4, so 7 is clamped to the last one.
    w[param("DIST TYPE")] = 7;
    EXPECT_EQ(params_of(w).dist_type, 4);
    EXPECT_FALSE(params_of(w).enabled[0]);
    EXPECT_TRUE(params_of(w).enabled[2]);  // the synth's chorus
    EXPECT_TRUE(params_of(w).delay_ping);
}

// Each Chain starts with new effect state and default parameters, so a test sets only the fields
// it depends on.
struct Chain {
    std::unique_ptr<Effects> fx = std::make_unique<Effects>();
    EffectParams p{};
};

TEST(MachineEffects, WithEveryEffectOffTheOutputIsTanhOfTheScaledInput) {
    auto core = std::make_unique<NoteCore>(false);
    auto v = all_off();
    v[param("VOLUME")] = 6.0f;
    sound::PerformanceContext ctx;
    // The core takes the sound from begin_block, so this must come before the first effects_frame.
    core->begin_block(v, ctx, 64);
    const float in[2] = {0.9f, -0.4f};
    const Stereo out = core->effects_frame(in, 0.3f, 0.49f, 120.0);
    // VOLUME is in decibels: 6 dB is a factor of about 1.995, which makes g about 0.293. The left
    // input 0.9 then becomes 0.264, and tanh brings it to about 0.258.
    const float g = 0.3f * 0.49f * std::pow(10.0f, 6.0f / 20.0f);
    EXPECT_FLOAT_EQ(out.left, std::tanh(0.9f * g));
    EXPECT_FLOAT_EQ(out.right, std::tanh(-0.4f * g));
}

TEST(MachineEffects, HighQualityDecimatesAConstantToItself) {
    auto core = std::make_unique<NoteCore>(false);
    auto v = all_off();
    v[param("QUALITY")] = 1.0f;
    sound::PerformanceContext ctx;
    core->begin_block(v, ctx, 64);
    Stereo out{};
    // The decimation filter starts out empty, so the first outputs are too low. After 64 frames it
    // holds nothing but the constant, and its gain of 1 for a constant gives the input back.
    for (int i = 0; i < 64; ++i) {
        // At high quality one output frame takes two input frames, interleaved left, right, left,
        // right.
        const float in[4] = {0.25f, 0.5f, 0.25f, 0.5f};
        out = core->effects_frame(in, 1.0f, 1.0f, 120.0);
    }
    EXPECT_NEAR(out.left, std::tanh(0.25f), 1e-6f);
    EXPECT_NEAR(out.right, std::tanh(0.5f), 1e-6f);
}

TEST(MachineEffects, RunsOfFramesGiveWhatFrameByFrameGives) {
    // Every effect on, each distortion type, both qualities: one core frame
    // by frame, the other in runs of uneven lengths.
    for (const float quality : {0.0f, 1.0f})
        for (const float type : {0.0f, 1.0f, 2.0f, 3.0f, 4.0f}) {
            auto frames = std::make_unique<NoteCore>(false);
            auto runs = std::make_unique<NoteCore>(false);
            auto v = sound::layout::default_params(false);
            for (const std::size_t i :
                 {param("DIST"), param("OTT"), param("CHORUS"), param("PHASER"), param("FLANGER"),
                  param("DELAY"), param("REVERB"), param("EQ"), param("COMP")})
                v[i] = 1.0f;
            v[param("QUALITY")] = quality;
            v[param("DIST TYPE")] = type;
            v[param("DIST DRIVE")] = 0.6f;
            sound::PerformanceContext ctx;
            frames->begin_block(v, ctx, 512);
            runs->begin_block(v, ctx, 512);
            // High quality consumes two stereo frames for each output frame, so the input holds
            // four floats per frame instead of two.
            const std::size_t per = quality > 0.0f ? 4 : 2;
            std::vector<float> in(per * 2000);
            std::uint32_t x = 12345;
            for (float& s : in) {
                // A xorshift generator with a fixed seed gives the same noise between -1 and 1 on
                // each run, so a failing index can be reproduced.
                x ^= x << 13, x ^= x >> 17, x ^= x << 5;
                s = static_cast<float>(x % 2001) / 1000.0f - 1.0f;
            }
            std::vector<float> want_l, want_r;
            for (std::size_t i = 0; i < 2000; ++i) {
                const Stereo y =
                    frames->effects_frame(std::span(in).subspan(per * i, per), 0.3f, 0.8f, 120.0);
                want_l.push_back(y.left);
                want_r.push_back(y.right);
            }
            std::vector<float> got_l(2000, 0.0f), got_r(2000, 0.0f);
            const std::size_t lengths[] = {1, 7, 64, 13, 2, 64, 33};
            for (std::size_t i = 0, k = 0; i < 2000; ++k) {
                // The last run is cut to what is left. The seven lengths add up to 184, so after
                // ten rounds and six more runs 1991 frames are done, and the final run takes 9
                // frames instead of 33.
                const std::size_t n = std::min(lengths[k % 7], 2000 - i);
                runs->effects_block(in.data() + per * i, n, 0.3f, 0.8f, 120.0, &got_l[i],
                                    &got_r[i]);
                i += n;
            }
            for (std::size_t i = 0; i < 2000; ++i) {
                // Block and single-frame processing may round differently, so the results are
                // compared closely and not bit for bit.
                ASSERT_NEAR(got_l[i], want_l[i], 1e-5f) << quality << " " << type << " at " << i;
                ASSERT_NEAR(got_r[i], want_r[i], 1e-5f) << quality << " " << type << " at " << i;
            }
        }
}

TEST(MachineEffects, DelayOfAQuarterAtOneTwentyIs24000SamplesAndJumpsThereAfterARateChange) {
    Chain c;
    c.p.delay_beats = 1.0;
    // At full mix the delay gives only the delayed signal, so the frames before the echo must be
    // exactly 0.
    c.p.delay_mix = 1.0f;
    c.p.delay_tone = 20000.0f;
    c.fx->refresh(c.p);
    // The first frame sets the length at once, without a glide. The click goes in here as frame 0.
    c.fx->delay(c.p, {1.0f, 1.0f}, 120.0);
    EXPECT_EQ(c.fx->delay_length(), 24000.0);
    for (int i = 1; i < 24000; ++i) {
        const Stereo o = c.fx->delay(c.p, {0.0f, 0.0f}, 120.0);
        ASSERT_EQ(o.left, 0.0f) << i;
    }
    // 23999 silent frames have followed the click, so this call is frame 24000, where the echo is
    // due.
    EXPECT_NEAR(c.fx->delay(c.p, {0.0f, 0.0f}, 120.0).left, 1.0f, 1e-6f);
    // A tempo of 0 or 1 is taken as 120; a new tempo glides over 50 ms.
    c.fx->delay(c.p, {0.0f, 0.0f}, 0.0);
    EXPECT_EQ(c.fx->delay_length(), 24000.0);
    c.fx->delay(c.p, {0.0f, 0.0f}, 60.0);
    // The new target is 48000. A glide of 50 ms is 2400 samples, so one frame moves the length by
    // roughly 10 samples, and a jump to the target would break the upper bound.
    EXPECT_GT(c.fx->delay_length(), 24000.0);
    EXPECT_LT(c.fx->delay_length(), 24100.0);
    // After a rate change the old length means nothing, so the next frame jumps to the target: one
    // beat at 60 BPM is one second, 44100 samples.
    c.fx->set_sample_rate(44100);
    c.fx->refresh(c.p);
    c.fx->delay(c.p, {0.0f, 0.0f}, 60.0);
    EXPECT_EQ(c.fx->delay_length(), 44100.0);
}

TEST(MachineEffects, PingPongEchoesAlternateFromTheLeft) {
    Chain c;
    c.p.delay_beats = 0.25;  // 6000 samples at 120 BPM
    c.p.delay_mix = 1.0f;
    c.p.delay_feedback = 1.0f;
    c.p.delay_tone = 20000.0f;
    c.p.delay_ping = true;
    c.fx->refresh(c.p);
    std::vector<Stereo> out;
    // Ten frames more than three echo times, so the third echo at frame 18000 is inside the
    // output.
    for (int i = 0; i < 3 * 6000 + 10; ++i)
        out.push_back(c.fx->delay(c.p, {i == 0 ? 1.0f : 0.0f, 0.0f}, 120.0));
    // The first echo on the left at half level (the mono sum), the next on
    // the right, then the left again.
    EXPECT_NEAR(out[6000].left, 0.5f, 0.02f);
    EXPECT_NEAR(out[6000].right, 0.0f, 1e-6f);
    EXPECT_NEAR(out[12000].left, 0.0f, 0.02f);
    // Each pass through the feedback path loses some level even at full feedback, so the bounds
    // for the second and third echo are looser and lower than for the first.
    EXPECT_GT(out[12000].right, 0.3f);
    EXPECT_GT(out[18000].left, 0.2f);
    EXPECT_NEAR(out[18000].right, 0.0f, 0.02f);
}

// The delay's and the reverb's tails are silent only once they have held
// nothing audible for as long as they remember, however long the silence
// between two echoes; an effect switched off holds nothing that sounds.
TEST(MachineEffects, TailsAreSilentOnlyOnceTheDelayAndReverbHoldNothing) {
    Chain c;
    // The numeric value of an EffectKind is its index into the enabled flags.
    constexpr auto DELAY = static_cast<std::size_t>(EffectKind::Delay);
    constexpr auto REVERB = static_cast<std::size_t>(EffectKind::Reverb);
    c.p.enabled[DELAY] = true;
    c.p.delay_beats = 2.0;  // 48000 samples at 120 BPM
    c.p.delay_mix = 1.0f;
    c.p.delay_feedback = 0.5f;
    c.p.delay_tone = 20000.0f;
    c.fx->refresh(c.p);
    EXPECT_TRUE(c.fx->tails_silent(c.p));
    c.fx->delay(c.p, {1.0f, 1.0f}, 120.0);
    // A second of silence, then the first echo.
    for (int i = 1; i < 48000; ++i) {
        const Stereo o = c.fx->delay(c.p, {0.0f, 0.0f}, 120.0);
        ASSERT_EQ(o.left, 0.0f);
    }
    // The last 47999 outputs were all 0 and the echo is still to come. Quiet output alone must not
    // count as silence, or a caller that stops rendering on this answer would cut the echo off.
    EXPECT_FALSE(c.fx->tails_silent(c.p));
    EXPECT_GT(c.fx->delay(c.p, {0.0f, 0.0f}, 120.0).left, 0.5f);
    // Switched off, what it holds is not heard.
    c.p.enabled[DELAY] = false;
    EXPECT_TRUE(c.fx->tails_silent(c.p));
    c.p.enabled[DELAY] = true;
    // The echoes die away (0.46 each pass): once every value written is
    // below the floor, a whole ring later it is silent, not a frame before.
    std::size_t frames = 0;
    // The cap of 60 seconds ends the loop if silence is never reported, so a failure shows up in
    // the check below and not as a hang.
    while (!c.fx->tails_silent(c.p) && frames < 60 * 48000) {
        c.fx->delay(c.p, {0.0f, 0.0f}, 120.0);
        ++frames;
    }
    EXPECT_TRUE(c.fx->tails_silent(c.p));
    EXPECT_GT(frames, Effects::DELAY_RING);
    // A new rate clears the ring.
    c.fx->delay(c.p, {1.0f, 1.0f}, 120.0);
    EXPECT_FALSE(c.fx->tails_silent(c.p));
    // This is the rate the effects already run at: setting it clears the delay line all the same.
    c.fx->set_sample_rate(48000);
    EXPECT_TRUE(c.fx->tails_silent(c.p));

    // The reverb: a click rings on in its combs.
    c.p.enabled[DELAY] = false;
    c.p.enabled[REVERB] = true;
    c.p.reverb_mix = 1.0f;
    c.p.reverb_size = 1.0f;
    c.fx->reverb(c.p, {1.0f, 1.0f});
    // One second after the click, far longer than the longest comb of 1500 samples, the sound is
    // still going round the combs at full size.
    for (int i = 0; i < 48000; ++i) c.fx->reverb(c.p, {0.0f, 0.0f});
    EXPECT_FALSE(c.fx->tails_silent(c.p));
    frames = 0;
    while (!c.fx->tails_silent(c.p) && frames < 600 * 48000) {
        c.fx->reverb(c.p, {0.0f, 0.0f});
        ++frames;
    }
    EXPECT_TRUE(c.fx->tails_silent(c.p));
}

TEST(MachineEffects, AReverbSwitchedOnAgainStartsFromSilence) {
    constexpr auto REVERB = static_cast<std::size_t>(EffectKind::Reverb);
    for (const bool blocks : {false, true}) {
        SCOPED_TRACE(blocks);
        Chain c;
        c.p.enabled[REVERB] = true;
        c.p.reverb_mix = 1.0f;
        c.p.reverb_size = 1.0f;
        // The same steps run through the single-frame chain and through the block version with
        // blocks of one frame, since both must clear the reverb when it comes back on.
        const auto run = [&](float in) {
            if (!blocks) return c.fx->chain(c.p, {in, in}, 120.0).left;
            float l = in, r = in;
            c.fx->chain_block(c.p, &l, &r, 1, 120.0);
            return l;
        };
        run(1.0f);
        float ringing = 0.0f;
        for (int i = 0; i < 4800; ++i) ringing = std::max(ringing, std::fabs(run(0.0f)));
        // Without an audible tail at this point, the final check would pass even if the reverb
        // were never cleared.
        ASSERT_GT(ringing, 1e-4f) << "the click rings on";
        // Bypassed for a while, then on again over silence: nothing of the old tail.
        c.p.enabled[REVERB] = false;
        for (int i = 0; i < 100; ++i) run(0.0f);
        c.p.enabled[REVERB] = true;
        // The first frame after switching on is the baseline, so a constant output on silent input
        // would not count as a tail.
        const float dry = run(0.0f);
        float after = 0.0f;
        // One second is many times the longest comb, so anything left in the lines would come out
        // within this loop.
        for (int i = 0; i < 48000; ++i) after = std::max(after, std::fabs(run(0.0f) - dry));
        EXPECT_EQ(after, 0.0f);
    }
}

TEST(MachineEffects, FlangerAtFullFeedbackKeepsItsRingsWithinFour) {
    Chain c;
    c.p.flanger_feedback = 1.0f;
    c.p.flanger_depth = 1.0f;
    c.p.flanger_rate = 0.3f;
    c.p.flanger_mix = 1.0f;
    // The left channel gets a square wave of 40 samples and the right a constant, both far above
    // 4. The limit therefore has to act on what is written into the ring, whatever the input level
    // and sign.
    for (int i = 0; i < 48000; ++i) c.fx->flanger(c.p, {i % 40 < 20 ? 50.0f : -50.0f, 30.0f});
    for (int ch = 0; ch < 2; ++ch)
        for (const float v : c.fx->flanger_ring(ch)) {
            ASSERT_LE(v, 4.0f);
            ASSERT_GE(v, -4.0f);
        }
}

TEST(MachineEffects, ReverbLengthsAt48kWidthAndMix) {
    Chain c;
    // The lengths are scaled from 44.1 kHz and cut to whole samples: 1116 * 48000 / 44100 is
    // 1214.69, which gives 1214.
    EXPECT_EQ(c.fx->comb_lengths(),
              (std::array<std::size_t, 8>{1214, 1293, 1389, 1475, 1239, 1318, 1414, 1500}));
    EXPECT_EQ(c.fx->allpass_lengths(), (std::array<std::size_t, 4>{605, 480, 630, 505}));
    c.fx->set_sample_rate(44100);
    EXPECT_EQ(c.fx->comb_lengths()[0], 1116u);
    c.fx->set_sample_rate(48000);
    // Width 0: the same wet signal on both sides.
    c.p.reverb_mix = 1.0f;
    c.p.reverb_size = 0.6f;
    c.p.reverb_width = 0.0f;
    for (int i = 0; i < 5000; ++i) {
        const float in = i == 0 ? 1.0f : 0.0f;
        const Stereo o = c.fx->reverb(c.p, {in, 0.0f});
        // Even at full mix the dry signal stays in at 0.6. The click enters on the left alone, so
        // its dry part is taken off that side before the two wet signals are compared.
        ASSERT_NEAR(o.left - in * 0.6f, o.right, 1e-6f);
    }
    // Mix 0 passes the dry signal unchanged.
    c.p.reverb_mix = 0.0f;
    const Stereo o = c.fx->reverb(c.p, {0.3f, -0.7f});
    EXPECT_EQ(o.left, 0.3f);
    EXPECT_EQ(o.right, -0.7f);
}

TEST(MachineEffects, ChorusAtFullMixKeepsTwoThirdsOfTheDry) {
    Chain c;
    c.p.chorus_mix = 1.0f;
    // With no depth the delay time stands still, so the whole echo lands on a single sample.
    c.p.chorus_depth = 0.0f;  // a steady 12 ms
    for (int i = 0; i < 1000; ++i) c.fx->chorus(c.p, {0.0f, 0.0f});
    const Stereo o = c.fx->chorus(c.p, {1.0f, 1.0f});
    // At full mix the dry signal is still there at 0.65, and the voice that follows 12 ms later
    // has 0.7.
    EXPECT_NEAR(o.left, 0.65f, 1e-6f);
    // The click was frame 0 and this loop runs frames 1 to 575, so the next call is frame 576,
    // which is 12 ms at 48 kHz.
    for (int i = 1; i < 576; ++i) c.fx->chorus(c.p, {0.0f, 0.0f});
    EXPECT_NEAR(c.fx->chorus(c.p, {0.0f, 0.0f}).left, 0.7f, 1e-4f);  // 576 = 12 ms later
}

TEST(MachineEffects, DistortionShapes) {
    // Each call builds a new Chain, so no filter state is carried from one shape to the next. The
    // 4800 frames hold 22 cycles of the 220 Hz sine.
    const auto run = [](std::uint8_t type, float drive, float amplitude, float tone = 20000.0f) {
        Chain c;
        c.p.dist_type = type;
        c.p.dist_drive = drive;
        c.p.dist_tone = tone;
        c.p.dist_mix = 1.0f;
        c.fx->refresh(c.p);
        std::vector<float> out;
        for (int i = 0; i < 4800; ++i) {
            const float x = amplitude * std::sin(2.0f * 3.14159265f * 220.0f *
                                                 static_cast<float>(i) / 48000.0f);
            out.push_back(c.fx->distortion(c.p, {x, x}).left);
        }
        return out;
    };
    // SOFT at drive 0 passes a quiet sine almost unchanged (delayed by the
    // half-band filters).
    const auto soft = run(0, 0.0f, 0.01f);
    float peak = 0.0f;
    // The first 1000 frames are skipped so that the start-up of the filters does not count towards
    // the peak.
    for (std::size_t i = 1000; i < soft.size(); ++i) peak = std::max(peak, std::fabs(soft[i]));
    EXPECT_NEAR(peak, 0.01f, 0.0005f);
    // HARD at drive 1 clamps at 1 before the post-gain 1 / 2.5.
    const auto hard = run(1, 1.0f, 1.0f);
    // The post-gain 1 / 2.5 turns the clamp into 0.4, and the extra tenth leaves room for the
    // overshoot of the filters after the clipper.
    for (std::size_t i = 1000; i < hard.size(); ++i) ASSERT_LE(std::fabs(hard[i]), 0.4f * 1.1f);
    // TUBE keeps silence at 0.
    for (const float v : run(4, 0.7f, 0.0f)) ASSERT_EQ(v, 0.0f);
    // CRUSH at drive 0: steps of 1/4096, no hold.
    const auto crush = run(3, 0.0f, 0.5f, 1e9f);
    EXPECT_NEAR(crush[100], std::round(4096.0f * crush[100]) / 4096.0f, 1e-3f);
}

// The crusher's frames, recovered from the tone filter after it:
// y[n] = y[n-1] + t (c[n] - y[n-1]) with t = 1 - e^(-2 pi 20000 / 48000).
std::vector<float> crushed(float drive, int frames) {
    Chain c;
    c.p.dist_type = 3;
    c.p.dist_drive = drive;
    c.p.dist_tone = 20000.0f;
    c.p.dist_mix = 1.0f;
    c.fx->refresh(c.p);
    const double t = 1.0 - std::exp(-2.0 * 3.14159265358979 * 20000.0 / 48000.0);
    std::vector<float> out;
    double y = 0.0;
    for (int i = 0; i < frames; ++i) {
        const float x = -0.9f + 1.8f * static_cast<float>(i) / static_cast<float>(frames);
        const double now = c.fx->distortion(c.p, {x, x}).left;
        out.push_back(static_cast<float>(y + (now - y) / t));
        // The filter's own last output is kept here, not the recovered value, because that is what
        // the filter's next step starts from.
        y = now;
    }
    return out;
}

TEST(MachineEffects, CrushAtDriveOneStepsByAQuarterAndHoldsSixteenSamples) {
    const auto c = crushed(1.0f, 160);
    for (std::size_t i = 0; i < c.size(); ++i) {
        ASSERT_NEAR(c[i] * 4.0f, std::round(c[i] * 4.0f), 1e-3f) << i;
        // A new value may appear only at multiples of 16. Between them each frame must repeat the
        // one before.
        if (i % 16 != 0) {
            ASSERT_NEAR(c[i], c[i - 1], 1e-4f) << i;
        }
    }
    // The ramp crosses several quarter steps, one every 16 samples at most.
    EXPECT_NEAR(c[0], -1.0f, 1e-4f);
    // The last value was taken at frame 144, where the ramp is at 0.72, or 2.88 quarter steps,
    // which rounds to 0.75. Without the hold, frame 159 at about 0.89 would give 1.
    EXPECT_NEAR(c[159], 0.75f, 1e-4f);
}

TEST(MachineEffects, CrushAtDriveZeroStepsBy1Over4096AndHoldsNothing) {
    const auto c = crushed(0.0f, 160);
    int changes = 0;
    for (std::size_t i = 0; i < c.size(); ++i) {
        const float x = -0.9f + 1.8f * static_cast<float>(i) / 160.0f;
        // The tolerance is far below half a step of 1/4096, so a value on the wrong step fails.
        ASSERT_NEAR(c[i], std::round(x * 4096.0f) / 4096.0f, 2e-5f) << i;
        if (i > 0 && c[i] != c[i - 1]) ++changes;
    }
    // The ramp climbs 0.01125 a frame, about 46 steps, so nearly all of the 159 transitions must
    // show a change. Holding even two samples would halve the count.
    EXPECT_GT(changes, 150);
}

TEST(MachineEffects, OttWithoutDepthIsTheInputAndLiftsNoSilence) {
    Chain c;
    c.p.ott_depth = 0.0f;
    c.p.ott_up = 1.0f;
    c.p.ott_down = 1.0f;
    c.p.ott_time = 0.1f;
    c.fx->refresh(c.p);
    for (int i = 0; i < 2000; ++i) {
        // One sine is near 76 Hz and the other near 5.3 kHz, so both low and high content must
        // come through unchanged while the up and down amounts are at full.
        const float x = 0.5f * std::sin(0.01f * static_cast<float>(i)) +
                        0.2f * std::sin(0.7f * static_cast<float>(i));
        // The right channel is the inverse of the left, so any mixing between the channels would
        // show.
        const Stereo o = c.fx->ott(c.p, {x, -x});
        ASSERT_NEAR(o.left, x, 1e-5f);
        ASSERT_NEAR(o.right, -x, 1e-5f);
    }
    Chain s;
    s.p = c.p;
    s.p.ott_depth = 1.0f;
    s.fx->refresh(s.p);
    for (int i = 0; i < 2000; ++i) s.fx->ott(s.p, {0.0f, 0.0f});
    // A tiny signal after silence is not lifted by the up to +18 dB.
    const Stereo o = s.fx->ott(s.p, {1e-6f, 1e-6f});
    // A lift of 18 dB is a factor of about 7.9. The bound of twice the input makes sure that near
    // silence gets nothing like that.
    EXPECT_LT(o.left, 2e-6f);
}

TEST(MachineEffects, FlatEqIsTransparentAndTheCompressorBelowThresholdOnlyAddsMakeUp) {
    Chain c;
    c.p.eq_freq = 1000.0f;
    for (int i = 0; i < 500; ++i) {
        const float x = std::sin(0.1f * static_cast<float>(i));
        const Stereo o = c.fx->eq(c.p, {x, x});
        ASSERT_NEAR(o.left, x, 1e-5f);
    }
    Chain k;
    k.p.comp_threshold = -18.0f;
    k.p.comp_ratio = 4.0f;
    k.p.comp_gain = 3.0f;
    k.p.comp_attack = 0.01f;
    k.p.comp_release = 0.1f;
    k.fx->refresh(k.p);
    // The louder side, 0.02, is about -34 dB and well under the threshold of -18 dB, so both sides
    // get just the 3 dB of make-up, a factor of about 1.41.
    const Stereo quiet = k.fx->compressor(k.p, {0.01f, -0.02f});
    EXPECT_NEAR(quiet.left, 0.01f * std::pow(10.0f, 3.0f / 20.0f), 1e-7f);
    EXPECT_NEAR(quiet.right, -0.02f * std::pow(10.0f, 3.0f / 20.0f), 1e-7f);
    // Over the threshold the gain comes down; a new threshold counts from the
    // next frame on.
    for (int i = 0; i < 4800; ++i) k.fx->compressor(k.p, {0.9f, 0.9f});
    const float squeezed = k.fx->compressor(k.p, {0.9f, 0.9f}).left;
    EXPECT_LT(squeezed, 0.9f);
    k.p.comp_threshold = 0.0f;
    k.fx->refresh(k.p);
    // With the threshold at 0 dB the signal is below it again. One second is ten release times,
    // which leaves almost nothing of the earlier gain reduction.
    for (int i = 0; i < 48000; ++i) k.fx->compressor(k.p, {0.9f, 0.9f});
    EXPECT_NEAR(k.fx->compressor(k.p, {0.9f, 0.9f}).left, 0.9f * std::pow(10.0f, 3.0f / 20.0f),
                1e-4f);
}

TEST(MachineEffects, NoNonFiniteValueStaysInAFeedbackPath) {
    Chain c;
    c.p.delay_beats = 0.25;
    c.p.delay_mix = 0.5f;
    c.p.delay_feedback = 0.9f;
    c.p.chorus_feedback = 1.0f;
    c.p.chorus_mix = 0.5f;
    c.p.flanger_feedback = 1.0f;
    c.p.flanger_mix = 0.5f;
    c.p.reverb_mix = 0.5f;
    c.p.reverb_size = 1.0f;
    c.p.delay_tone = 20000.0f;
    c.fx->refresh(c.p);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The same effects take both bad values in turn, so the infinity meets lines that the NaN has
    // already been through.
    for (const float bad : {nan, inf}) {
        c.fx->delay(c.p, {bad, bad}, 120.0);
        c.fx->chorus(c.p, {bad, bad});
        c.fx->flanger(c.p, {bad, bad});
        c.fx->reverb(c.p, {bad, bad});
        // The rings are read straight after the bad frame, before good input could overwrite it.
        // The reverb's lines are not read here, so its check is the finite output below.
        for (int ch = 0; ch < 2; ++ch) {
            for (const float v : c.fx->delay_ring(ch)) ASSERT_TRUE(std::isfinite(v));
            for (const float v : c.fx->chorus_ring(ch)) ASSERT_TRUE(std::isfinite(v));
            for (const float v : c.fx->flanger_ring(ch)) ASSERT_TRUE(std::isfinite(v));
        }
        // Later frames of good input come out finite.
        for (int i = 0; i < 12000; ++i) {
            const Stereo a = c.fx->delay(c.p, {0.1f, 0.1f}, 120.0);
            const Stereo b = c.fx->chorus(c.p, a);
            const Stereo d = c.fx->flanger(c.p, b);
            const Stereo e = c.fx->reverb(c.p, d);
            ASSERT_TRUE(std::isfinite(e.left) && std::isfinite(e.right)) << i;
        }
    }
}

TEST(MachineEffects, ChainRunsTheEnabledEffectsInTheSoundsOrder) {
    // Distortion (hard clip, drive 1) and EQ (+15 dB low shelf): clip then
    // boost differs from boost then clip.
    auto v = all_off();
    v[param("DIST")] = 1;
    v[param("DIST TYPE")] = 1;
    v[param("DIST DRIVE")] = 1;
    v[param("EQ")] = 1;
    v[param("EQ LOW")] = 15;
    const auto run = [&](std::vector<float> order) {
        // The order is written into the sound itself at index 537, and params_of reads it from
        // there.
        std::copy(order.begin(), order.end(), v.begin() + 537);
        Chain c;
        c.p = params_of(v);
        float peak = 0.0f;
        for (int i = 0; i < 4800; ++i) {
            const float x = std::sin(2.0f * 3.14159265f * 50.0f * static_cast<float>(i) / 48000.0f);
            peak = std::max(peak, std::fabs(c.fx->chain(c.p, {x, x}, 120.0).left));
        }
        return peak;
    };
    const float clip_then_boost = run({0, 1, 2, 3, 4, 5, 6, 7, 8});
    const float boost_then_clip = run({7, 0, 1, 2, 3, 4, 5, 6, 8});
    // The clipper's output peaks at 1 / 2.5 = 0.4, and 15 dB is a factor of about 5.6, so boosting
    // last gives roughly 2.2. With the EQ, number 7, placed first, the clipper has the last word
    // and holds the peak near 0.4.
    EXPECT_GT(clip_then_boost, 1.5f);
    EXPECT_LT(boost_then_clip, 0.5f);
}

}  // namespace
