// The sound plan a machine builds once per block, the voice plan inside
// it, and the performance context.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "core/live.hpp"
#include "engine/machines/sound/layout.hpp"
#include "engine/machines/sound/plan.hpp"

namespace {

using namespace ks_engine::machines;
using namespace ks_engine::machines::sound;
using layout::param;

// Builds one plan from a parameter list into a fresh SoundPlan. The sources default to zero, so
// modulation routes add nothing unless a test passes its own values. What the call writes to the
// 16 floats of `out` is dropped, as no test here reads it.
SoundPlan plan_of(const std::vector<float>& v, bool bass = false, float rate = 48000.0f,
                  std::array<float, MOD_SOURCE_COUNT> sources = {}) {
    SoundPlan p;
    std::array<float, 16> out{};
    plan::build_sound_plan(p, v, rate, bass, sources, out);
    return p;
}

TEST(SoundPlan, ClampsAndRoundsWhatTheMachineReadsOncePerBlock) {
    auto v = layout::default_params(false);
    // Each check starts from the default list of the chosen sound and changes a single entry, so
    // an expectation depends on that entry alone. `bass` picks both the defaults and the way the
    // plan is built; the two must agree.
    const auto check = [&](std::size_t index, float value, bool bass, auto&& expect) {
        auto w = layout::default_params(bass);
        w[index] = value;
        expect(plan_of(w, bass));
    };
    // The voice count is rounded and held to 1..8: 0 gives 1, 9.6 gives 8 and 3.4 gives 3.
    check(param("VOICES"), 0.0f, false, [](const SoundPlan& p) { EXPECT_EQ(p.voices, 1u); });
    check(param("VOICES"), 9.6f, false, [](const SoundPlan& p) { EXPECT_EQ(p.voices, 8u); });
    check(param("VOICES"), 3.4f, false, [](const SoundPlan& p) { EXPECT_EQ(p.voices, 3u); });
    // The bass stays at one voice even when 8 are asked for.
    check(param("VOICES"), 8.0f, true, [](const SoundPlan& p) { EXPECT_EQ(p.voices, 1u); });
    // A very small GLIDE counts as off. The coefficient is then exactly 1, which covers the whole
    // distance to the new pitch in one step.
    check(param("GLIDE"), 0.004f, false, [](const SoundPlan& p) {
        EXPECT_FALSE(p.glide_on);
        EXPECT_EQ(p.glide_coef, 1.0f);
    });
    check(param("GLIDE"), 1.0f, false, [](const SoundPlan& p) {
        EXPECT_TRUE(p.glide_on);
        // A 1.5 s time constant at the voice rate.
        EXPECT_NEAR(p.glide_coef, 1.0f - std::exp(-1.0f / (1.5f * 48000.0f)), 1e-9f);
    });
    // The plan's rate is the oversampled one: 2 x 48000 = 96000.
    check(param("QUALITY"), 1.0f, false, [](const SoundPlan& p) {
        EXPECT_EQ(p.oversampling, 2u);
        EXPECT_EQ(p.rate, 96000.0f);
    });
    // VOLUME is in decibels and stops at +12: 20 is cut to 12, and 10^(12/20) = 3.981.
    check(param("VOLUME"), 20.0f, false,
          [](const SoundPlan& p) { EXPECT_NEAR(p.output_gain, 3.981072f, 1e-5f); });
    // The lower end is -24 dB: 10^(-24/20) = 0.0631.
    check(param("VOLUME"), -30.0f, false,
          [](const SoundPlan& p) { EXPECT_NEAR(p.output_gain, 0.0630957f, 1e-6f); });
    check(param("VOICING"), 2.0f, true,
          [](const SoundPlan& p) { EXPECT_EQ(p.voicing, Voicing::Legato); });
    // The bass has no polyphonic voicing, so 0 gives Mono there, while the synthesizer's default
    // is Poly.
    check(param("VOICING"), 0.0f, true,
          [](const SoundPlan& p) { EXPECT_EQ(p.voicing, Voicing::Mono); });
    check(param("VOICING"), 7.0f, false,
          [](const SoundPlan& p) { EXPECT_EQ(p.voicing, Voicing::Legato); });
    check(param("BEND"), 30.0f, false, [](const SoundPlan& p) { EXPECT_EQ(p.bend_range, 24.0f); });
    check(param("MPE BEND"), 200.0f, false,
          [](const SoundPlan& p) { EXPECT_EQ(p.mpe_bend_range, 96.0f); });
    // The step is held as a double: 1/6 rounded to a float is off by about 5e-9 and would miss the
    // 1e-12 tolerance.
    check(param("ARP RATE"), 4.0f, false,
          [](const SoundPlan& p) { EXPECT_NEAR(p.arp.step, 1.0 / 6.0, 1e-12); });
    check(param("ARP OCT"), 9.0f, false, [](const SoundPlan& p) { EXPECT_EQ(p.arp.octaves, 4); });
    // The untouched defaults. The matrix flags follow the routes and not the source values: every
    // source is zero here, yet voice_targets is set.
    const SoundPlan d = plan_of(v);
    EXPECT_EQ(d.voices, 8u);
    EXPECT_EQ(d.voicing, Voicing::Poly);
    EXPECT_EQ(d.output_gain, 1.0f);
    EXPECT_FALSE(d.arp.on);
    EXPECT_EQ(d.arp.step, 0.25);
    EXPECT_TRUE(d.matrix.voice_targets);
    EXPECT_FALSE(d.matrix.effect_targets);
}

TEST(SoundPlan, FilterCutoffMapsTwentyHertzToTwentyKilohertz) {
    // The cutoff is 20 x 1000^cut, so 0.5 gives 20 x 31.623 = 632.456 Hz. A knob value above 1 is
    // clamped, so 3 gives the same as 1. The tolerance is relative, as the results span three
    // decades.
    for (const auto& [cut, hz] : std::initializer_list<std::pair<float, float>>{
             {0.0f, 20.0f}, {0.5f, 632.456f}, {1.0f, 20000.0f}, {3.0f, 20000.0f}}) {
        auto v = layout::default_params(false);
        v[param("F1 CUT")] = cut;
        EXPECT_NEAR(plan_of(v).voice.filter[0].cutoff_hz, hz, hz * 1e-5f) << cut;
    }
    auto v = layout::default_params(false);
    v[param("F2 TYPE")] = 12.0f;
    v[param("F2")] = 1.0f;
    const auto f = plan_of(v).voice.filter[1];
    EXPECT_EQ(f.kind, FilterType::Formant);
    EXPECT_TRUE(f.on);
}

TEST(VoicePlan, UnisonGainsDetunesAndPan) {
    auto v = layout::default_params(false);
    // UNI 1: detune 1, weight 1, the plain pan law; PAN -1 and WIDTH 0 put
    // all of LEVEL x sqrt 2 on the left.
    v[param("A UNI")] = 1;
    v[param("A PAN")] = -1;
    v[param("A WIDTH")] = 0;
    v[param("A LEVEL")] = 0.5f;
    OscPlan o = plan::osc_plan(v, 0, false);
    EXPECT_EQ(o.unison, 1);
    EXPECT_EQ(o.detune[0], 1.0f);
    EXPECT_NEAR(o.gain_left[0], std::sqrt(2.0f) * 0.5f, 1e-6f);
    EXPECT_NEAR(o.gain_right[0], 0.0f, 1e-6f);
    // UNI 3 with BLEND 0: the outer voices silent, the centre at full level.
    v[param("A UNI")] = 3;
    v[param("A PAN")] = 0;
    v[param("A BLEND")] = 0;
    v[param("A DET")] = 1;
    o = plan::osc_plan(v, 0, false);
    // Voices 0 and 2 are the outer pair and voice 1 is the centre.
    EXPECT_EQ(o.gain_left[0], 0.0f);
    EXPECT_EQ(o.gain_right[2], 0.0f);
    EXPECT_NEAR(o.gain_left[1], 0.5f, 1e-6f);  // sqrt 2 cos(pi/4) x 0.5
    EXPECT_NEAR(o.gain_right[1], 0.5f, 1e-6f);
    // The outer voices lie DET^1.5 x 0.75 semitones from the centre.
    EXPECT_NEAR(o.detune[0], std::exp2(-0.75f / 12.0f), 1e-6f);
    // With DET at 1 the distance is the full 0.75 semitones, a ratio of 2^(0.0625) = 1.0443.
    EXPECT_NEAR(o.detune[2], std::exp2(0.75f / 12.0f), 1e-6f);
    // With two voices both keep weight 1 whatever BLEND says.
    v[param("A UNI")] = 2;
    o = plan::osc_plan(v, 0, false);
    // BLEND is still 0 from the three-voice case, where it silenced the outer voices. Left and
    // right are summed so that the check does not depend on where a voice is panned.
    EXPECT_GT(o.gain_left[0] + o.gain_right[0], 0.0f);
    EXPECT_GT(o.gain_left[1] + o.gain_right[1], 0.0f);
    // Semitones: OCT x 12 + SEMI + FINE / 100.
    v[param("A OCT")] = -1.4f;
    v[param("A SEMI")] = 3;
    v[param("A FINE")] = 50;
    // OCT is rounded to a whole octave before it counts: -1.4 becomes -1, and -12 + 3 + 0.5 =
    // -8.5. Unrounded it would give -13.3.
    EXPECT_NEAR(plan::osc_plan(v, 0, false).semitones, -8.5f, 1e-6f);
}

TEST(VoicePlan, FmMarksTheOtherOscillatorOnlyWithAnAmount) {
    auto v = layout::default_params(false);
    // With its own level at zero, B can only become active because A's warp needs it as a
    // modulator.
    v[param("B LEVEL")] = 0;
    v[param("A WARP")] = 5;
    v[param("A AMT")] = 0;
    EXPECT_FALSE(plan::build_plan(v, v).osc[1].active);
    v[param("A AMT")] = 0.3f;
    EXPECT_TRUE(plan::build_plan(v, v).osc[1].active);
}

TEST(VoicePlan, OscillatorCSubAndNoise) {
    auto v = layout::default_params(false);
    v[param("C SIZE")] = 1;
    v[param("C DENSITY")] = 1;
    v[param("C PAN")] = 1;
    v[param("C PITCH")] = 7;
    v[param("C FINE")] = -50;
    v[param("NOISE")] = 0.5f;
    v[param("SUB OCT")] = 1;
    const VoicePlan p = plan::build_plan(v, v);
    EXPECT_NEAR(p.grain_size, 0.5f, 1e-5f);
    EXPECT_NEAR(p.grain_rate, 120.0f, 1e-3f);
    EXPECT_NEAR(p.c_gain_left, 0.0f, 1e-6f);
    // PAN 1 sends everything to the right, where the pan law gives sqrt 2. The 0.7 is not set
    // here: it comes from the defaults.
    EXPECT_NEAR(p.c_gain_right, 0.7f * std::sqrt(2.0f), 1e-6f);
    EXPECT_NEAR(p.c_pitch, 6.5f, 1e-6f);
    // The noise level is the square of its knob: 0.5 x 0.5 = 0.25.
    EXPECT_EQ(p.noise_level, 0.25f);
    // SUB OCT is a choice counted from zero, so 1 means two octaves.
    EXPECT_EQ(p.sub_octaves, 2);
    EXPECT_TRUE(p.serial);
}

TEST(VoicePlan, UpdatingRebuildsOnlyWhatChanged) {
    auto v = layout::default_params(false);
    VoicePlan p = plan::build_plan(v, v);
    auto w = v;
    w[param("F1 CUT")] = 0.2f;
    w[param("L2 RATE")] = 0.9f;
    // Brings the plan built from v up to date with w, and must end where a full build from w
    // would.
    plan::update_plan(p, w, v, v);
    const VoicePlan fresh = plan::build_plan(w, v);
    // Exact equality is meant: both ways must compute the same floats. The oscillator gain, whose
    // inputs did not change, has to survive the update.
    EXPECT_EQ(p.filter[0].cutoff_hz, fresh.filter[0].cutoff_hz);
    EXPECT_EQ(p.lfo[1].rate, fresh.lfo[1].rate);
    EXPECT_EQ(p.osc[0].gain_left, fresh.osc[0].gain_left);
}

TEST(SoundPlan, AMacroRoutedToAnEffectActsPerBlockAndOneToACutoffOnlyInTheVoices) {
    auto v = layout::default_params(false);
    // Clears the 80 values that hold the matrix routes, so that no default route adds to the two
    // set below.
    std::fill(v.begin() + 188, v.begin() + 268, 0.0f);
    // A route starts with its source, the index of its target parameter and its amount. The next
    // route starts five values on, at 193.
    v[188] = static_cast<float>(ModSource::Macro1);
    v[189] = static_cast<float>(param("DLY MIX"));
    v[190] = 0.5f;
    v[193] = static_cast<float>(ModSource::Macro1);
    v[194] = static_cast<float>(param("F1 CUT"));
    v[195] = 1.0f;
    std::array<float, MOD_SOURCE_COUNT> src{};
    // Element 15 is the value the Macro1 routes read.
    src[15] = 0.0f;
    const SoundPlan still = plan_of(v, false, 48000, src);
    src[15] = 1.0f;
    const SoundPlan moved = plan_of(v, false, 48000, src);
    // The default mix is 0.3. The macro at 1 with an amount of 0.5 adds 0.5, which gives 0.8.
    EXPECT_NEAR(still.effects.delay_mix, 0.3f, 1e-6f);
    EXPECT_NEAR(moved.effects.delay_mix, 0.8f, 1e-6f);
    // The voice plan is built from the unmodulated values.
    EXPECT_EQ(still.voice.filter[0].cutoff_hz, moved.voice.filter[0].cutoff_hz);
    EXPECT_TRUE(moved.matrix.voice_targets);
    EXPECT_TRUE(moved.matrix.effect_targets);
}

TEST(SoundPlan, DefaultPlanIsTheDefaultSoundWithEverySourceAtZero) {
    const SoundPlan p = plan::default_sound_plan(true, 48000.0f);
    const auto v = layout::default_params(true);
    for (std::size_t i = 0; i < v.size(); ++i) ASSERT_EQ(p.params[i], v[i]) << i;
    // The plan's own array is longer than the parameter list, and the rest of it must be zero.
    for (std::size_t i = v.size(); i < 576; ++i) ASSERT_EQ(p.params[i], 0.0f) << i;
    EXPECT_TRUE(p.is_bass);
    EXPECT_EQ(p.voices, 1u);
    EXPECT_EQ(p.voicing, Voicing::Legato);
    EXPECT_TRUE(p.effects.enabled[0]);  // the bass's distortion
}

TEST(PerformanceContext, WithoutAnInputOnlyTheMachinesOwnControlsCount) {
    auto tables = std::make_unique<ks_core::live::ControllerTables>();
    // Values on port 3 that must not show while the controls name no input.
    tables->per_port[3][0].modulation = 0.9f;
    tables->per_port[3][0].bend = 0.5f;
    MachineControls c;
    c.mod_wheel = 0.25f;
    c.pitch_bend = -0.5f;
    TransportState t{8.0, 0.001, true};
    PerformanceContext ctx = plan::performance_context(c, t, 2.0f, *tables);
    EXPECT_EQ(ctx.mod_wheel, 0.25f);
    // The bend is the control times the range: -0.5 x 2 = -1.
    EXPECT_EQ(ctx.bend, -1.0f);
    EXPECT_EQ(ctx.beat, 8.0);
    EXPECT_TRUE(ctx.running);
    // With input 3, any channel: the larger wheel and the summed bend.
    c.input_source = 3;
    ctx = plan::performance_context(c, t, 2.0f, *tables);
    // The wheel is the larger of 0.25 and 0.9; the bends cancel, -0.5 + 0.5 = 0.
    EXPECT_NEAR(ctx.mod_wheel, 0.9f, 1e-6f);
    EXPECT_NEAR(ctx.bend, 0.0f, 1e-6f);
    // Channel 2 reads its own row.
    tables->per_port[3][2].pressure = 0.4f;
    tables->per_port[3][2].timbre = 0.6f;
    tables->per_port[3][2].bend = 1.0f;
    // Key pressure is stored per port and note, without a channel.
    tables->per_port_key_pressure[3][60] = 0.7f;
    // Row 0 stands for any channel, so channel 2 is row 2 of the port. The context's `channels`
    // counts from zero, which makes the same channel its element 1.
    c.input_channel = 2;
    // Together with the row's 1.0 this makes 1.5, past the end of the bend's travel.
    c.pitch_bend = 0.5f;
    ctx = plan::performance_context(c, t, 12.0f, *tables);
    EXPECT_NEAR(ctx.pressure, 0.4f, 1e-6f);
    EXPECT_NEAR(ctx.slide, 0.6f, 1e-6f);
    EXPECT_NEAR(ctx.bend, 12.0f, 1e-5f);  // clamped to 1 before the range
    EXPECT_NEAR(ctx.channels[1].pressure, 0.4f, 1e-6f);
    EXPECT_NEAR(ctx.note_pressure[60], 0.7f, 1e-6f);
}

}  // namespace
