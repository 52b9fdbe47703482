// Envelope and LFO plans, the envelope and LFO runners, the curve shaping,
// the modulation matrix and the editor's plots.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/machines/sound/layout.hpp"
#include "engine/machines/sound/matrix.hpp"
#include "engine/machines/sound/modulation.hpp"
#include "engine/machines/sound/plan.hpp"

namespace {

using namespace ks_engine::machines;
using namespace ks_engine::machines::sound;
using layout::param;

// Returns a new vector by value, so a test can overwrite knobs without changing the list another
// test starts from.
std::vector<float> defaults(bool bass = false) {
    return layout::default_params(bass);
}

// Knobs outside 0..1 count as the nearer end, as attack does at -1 and 7. Zero is a case of its
// own: decay gives 0.002 s at 0 but 0.005 s just above it, and delay jumps from 0 to 0.001 s.
// Between the ends the scale is geometric: release at 0.5 is sqrt(0.005 x 10) = 0.2236 s.
TEST(EnvelopePlan, KnobsMapToTimes) {
    struct Case {
        std::size_t index;
        // A pointer to member lets one loop check a different time of the plan in each row.
        float EnvPlan::*field;
        float knob;
        float seconds;
    };
    const Case cases[] = {
        {param("E1 ATTACK"), &EnvPlan::attack, 0.0f, 0.0005f},
        {param("E1 ATTACK"), &EnvPlan::attack, -1.0f, 0.0005f},
        {param("E1 ATTACK"), &EnvPlan::attack, 1.0f, 10.0f},
        {param("E1 ATTACK"), &EnvPlan::attack, 7.0f, 10.0f},
        {param("E1 DECAY"), &EnvPlan::decay, 0.0f, 0.002f},
        {param("E1 DECAY"), &EnvPlan::decay, 1e-6f, 0.005f},
        {param("E1 DECAY"), &EnvPlan::decay, 1.0f, 10.0f},
        {param("E1 RELEASE"), &EnvPlan::release, 0.0f, 0.002f},
        {param("E1 RELEASE"), &EnvPlan::release, 0.5f, 0.2236f},
        {param("E1 DELAY"), &EnvPlan::delay, 0.0f, 0.0f},
        {param("E1 DELAY"), &EnvPlan::delay, 1e-6f, 0.001f},
        {param("E1 DELAY"), &EnvPlan::delay, 1.0f, 4.0f},
        {param("E1 HOLD"), &EnvPlan::hold, 0.0f, 0.0f},
        {param("E1 HOLD"), &EnvPlan::hold, 1.0f, 4.0f},
    };
    // The list is rebuilt for each row, so a knob set by one row cannot affect the next.
    for (const Case& c : cases) {
        auto v = defaults();
        v[c.index] = c.knob;
        const EnvPlan e = plan::env_plan(v, 0);
        // The tolerance is a thousandth of the expected time plus 1e-7. The added part keeps it
        // above zero for the rows that expect 0 s.
        EXPECT_NEAR(e.*c.field, c.seconds, c.seconds * 1e-3f + 1e-7f)
            << layout::PARAM_NAMES[c.index] << " " << c.knob;
    }
    // Sustain is clamped to -1..1; the curves come from 528 + 3n.
    auto v = defaults();
    v[param("E2 SUSTAIN")] = 3.0f;
    // Index 532 is the decay curve of envelope 1, counted from 0: base 528, three values an
    // envelope, then offset 1. The -4 must come back as -1.
    v[528 + 3 + 1] = -4.0f;
    const EnvPlan e2 = plan::env_plan(v, 1);
    EXPECT_EQ(e2.sustain, 1.0f);
    EXPECT_EQ(e2.decay_curve, -1.0f);
    EXPECT_EQ(e2.release_curve, 0.6f);
    // A list too short for the curves reads them as 0.
    const std::vector<float> short_list(v.begin(), v.begin() + 188);
    // The list ends at index 187, far short of 532. The full list gave -1 here, so 0 can only come
    // from the fallback and not from the value written above.
    EXPECT_EQ(plan::env_plan(short_list, 1).decay_curve, 0.0f);
}

// The stage numbers checked here are 1 delay, 2 attack, 3 hold, 4 decay, 5 sustain and 6 release.
// A stage change is seen after the tick that completes the stage, and a stage of zero length is
// passed over.
TEST(EnvelopeState, StagesRunInOrderWithTheirTimes) {
    EnvPlan p;
    p.delay = 0.0f;
    p.attack = 0.01f;
    p.hold = 0.0f;
    p.decay = 0.01f;
    p.sustain = 0.5f;
    p.release = 0.01f;
    const float rate = 1000.0f;  // 10 samples a stage
    EnvelopeState e;
    e.trigger();
    // Without a delay the first sample already carries attack progress 1/(attack x rate).
    EXPECT_NEAR(e.tick(p, rate), 0.1f, 1e-6f);
    EXPECT_EQ(e.stage, 2);
    // With the tick above these make ten, the whole attack of 0.01 s x 1000. The level must be
    // exactly 1, since rounding left over from the ramp would carry into the decay.
    for (int i = 0; i < 9; ++i) e.tick(p, rate);
    EXPECT_EQ(e.level, 1.0f);
    EXPECT_EQ(e.stage, 4);  // no hold: straight to decay
    for (int i = 0; i < 10; ++i) e.tick(p, rate);
    EXPECT_EQ(e.stage, 5);
    EXPECT_EQ(e.level, 0.5f);
    EXPECT_TRUE(e.held());
    e.release();
    EXPECT_EQ(e.stage, 6);
    // Release runs from the level at the time of the call: one of ten steps down from 0.5 leaves
    // 0.5 x 0.9 = 0.45.
    EXPECT_NEAR(e.tick(p, rate), 0.45f, 1e-6f);
    for (int i = 0; i < 9; ++i) e.tick(p, rate);
    EXPECT_TRUE(e.idle());
    EXPECT_EQ(e.level, 0.0f);
    // A delay holds the level, a hold keeps 1.
    p.delay = 0.005f;
    p.hold = 0.005f;
    e.trigger();
    // The delay is 0.005 x 1000 = 5 samples. Four ticks stay silent in stage 1 and the fifth moves
    // on to the attack.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(e.tick(p, rate), 0.0f);
    EXPECT_EQ(e.stage, 1);
    e.tick(p, rate);
    EXPECT_EQ(e.stage, 2);
    for (int i = 0; i < 10; ++i) e.tick(p, rate);
    EXPECT_EQ(e.stage, 3);
    EXPECT_EQ(e.level, 1.0f);
    // Retriggered while sounding: the attack ramps from where it is.
    e.release();
    // One release tick takes the level below 1 but well above 0, so a restart from silence would
    // show in the check below.
    e.tick(p, rate);
    const float from = e.level;
    // The trigger stores the current level as the start of the attack ramp. Starting from 0
    // instead would make a sounding voice jump.
    e.trigger();
    EXPECT_EQ(e.start, from);
}

// A positive curve lifts the middle and a negative one lowers it, while 0 and 1 stay in place so
// that neighbouring stages still meet. The 0.9526 equals (1 - e^-3) / (1 - e^-6). Exact equality
// in the first check means a tiny curve hands the input back unchanged.
TEST(CurveShaping, StraightNearZeroBentOtherwise) {
    EXPECT_EQ(shape_curve(0.3f, 0.0005f), 0.3f);
    EXPECT_NEAR(shape_curve(0.5f, 1.0f), 0.9526f, 1e-4f);
    EXPECT_LT(shape_curve(0.5f, -1.0f), 0.5f);
    EXPECT_NEAR(shape_curve(1.0f, 0.6f), 1.0f, 1e-6f);
    EXPECT_NEAR(shape_curve(0.0f, -0.6f), 0.0f, 1e-6f);
}

// Periods are in beats, and a period of 0 means the LFO runs by its rate in Hz instead.
// Out-of-range knobs are clamped: rate 1.7 gives the top rate of 30, sync 40 gives the same kind
// of valid period as a listed choice, and step counts stay within 2..16.
TEST(LfoPlan, KnobsMapToRatesPeriodsAndShapes) {
    auto v = defaults();
    EXPECT_EQ(plan::lfo_plan(v, 0).period, 0.5);  // 1/8
    EXPECT_EQ(plan::lfo_plan(v, 1).period, 1.0);  // 1/4
    EXPECT_EQ(plan::lfo_plan(v, 2).period, 0.0);  // FREE
    EXPECT_EQ(plan::lfo_plan(v, 3).shape, LfoShape::Path);
    v[param("L3 RATE")] = 0.0f;
    EXPECT_NEAR(plan::lfo_plan(v, 2).rate, 0.02f, 1e-6f);
    v[param("L3 RATE")] = 1.7f;
    EXPECT_NEAR(plan::lfo_plan(v, 2).rate, 30.0f, 1e-3f);
    v[param("L3 SYNC")] = 9;
    EXPECT_NEAR(plan::lfo_plan(v, 2).period, 2.0 / 3.0, 1e-12);
    v[param("L3 SYNC")] = 40;
    EXPECT_EQ(plan::lfo_plan(v, 2).period, 0.75);
    v[param("L3 FADE")] = 1.0f;
    EXPECT_NEAR(plan::lfo_plan(v, 2).fade, 8.0f, 1e-3f);
    v[param("L3 STEPS")] = 40.0f;
    EXPECT_EQ(plan::lfo_plan(v, 2).step_count, 16u);
    v[param("L3 STEPS")] = 0.0f;
    EXPECT_EQ(plan::lfo_plan(v, 2).step_count, 2u);
    // Path points are sorted by x; a count of 0 gives one point.
    const std::size_t b = 332 + 49 * 2;
    // An LFO's path takes 49 values: the count, then three values a point, which leaves room for
    // 16 points. The points therefore start at b + 1, b + 4 and b + 7, and are written here out of
    // order in x.
    v[b] = 3;
    v[b + 1] = 0.9f, v[b + 2] = 0.1f;
    v[b + 4] = 0.2f, v[b + 5] = 0.2f;
    v[b + 7] = 0.5f, v[b + 8] = 0.3f;
    const LfoPlan p = plan::lfo_plan(v, 2);
    EXPECT_EQ(p.point_count, 3u);
    EXPECT_EQ(p.points[0].x, 0.2f);
    EXPECT_EQ(p.points[1].x, 0.5f);
    EXPECT_EQ(p.points[2].x, 0.9f);
    v[b] = 0;
    EXPECT_EQ(plan::lfo_plan(v, 2).point_count, 1u);
}

// With a period of 0 the phase moves by rate x seconds. At a rate of 1 the seconds passed to a
// tick are therefore the phase it adds.
LfoPlan free_plan(LfoShape shape, float rate) {
    LfoPlan p;
    p.shape = shape;
    p.rate = rate;
    p.period = 0.0;
    return p;
}

TEST(LfoTick, StepsLastStepJustBeforeTheEnd) {
    LfoPlan p = free_plan(LfoShape::Steps, 1.0f);
    p.step_count = 16;
    for (int i = 0; i < 16; ++i) p.steps[i] = static_cast<float>(i) / 16.0f;
    modulation::Lfo l(7);
    l.phase = 0.0;
    // The arguments after the plan are the seconds passed, the beats passed, the beat position and
    // whether the transport runs. Phase 0.999 x 16 = 15.98 falls in step 15, the last valid index.
    l.tick(p, 0.999f, 0.0, 0.0, false);
    EXPECT_EQ(l.out, 15.0f / 16.0f);
    p.step_count = 4;
    l.phase = 0.0;
    // With four steps, 0.3 x 4 = 1.2 picks step 1.
    l.tick(p, 0.3f, 0.0, 0.0, false);
    EXPECT_EQ(l.out, p.steps[1]);
}

// Points sharing one x leave segments of zero width, where interpolating would divide by zero. The
// result must stay finite, both from the path function and through a tick.
TEST(LfoTick, PathWithEveryPointAtOneXGivesTheLastPointThere) {
    LfoPlan p = free_plan(LfoShape::Path, 1.0f);
    p.point_count = 3;
    p.points[0] = {0.5f, -0.5f, 0.0f};
    p.points[1] = {0.5f, 0.25f, 0.0f};
    p.points[2] = {0.5f, 0.75f, 0.0f};
    // The span is cut to the three points in use, because the array's other entries are not part
    // of the path.
    EXPECT_EQ(path_value(std::span(p.points).first(3), 0.5f), 0.75f);
    modulation::Lfo l(3);
    l.tick(p, 0.5f, 0.0, 0.0, false);
    EXPECT_TRUE(std::isfinite(l.out));
    EXPECT_EQ(l.out, 0.75f);
}

TEST(LfoTick, EnvModeRunsOneCycleAndHolds) {
    LfoPlan p;
    p.shape = LfoShape::Up;
    p.mode = LfoMode::Env;
    p.period = 4.0;  // 1/1
    modulation::Lfo l(11);
    l.restart(p, modulation::Lfo(5));
    // Read after the restart, because a restart can itself replace the held value.
    const float held = l.held;
    double beat = 0.0;
    // A tick adds 0.05 / 4 = 0.0125 of a cycle, so 100 ticks would cover 1.25 cycles if nothing
    // stopped them.
    for (int i = 0; i < 100; ++i) {  // 5 beats in steps of 0.05
        beat += 0.05;
        l.tick(p, 0.01f, 0.05, beat, true);
    }
    // The phase is held just below 1, which keeps the rising ramp near +1. At a full 1 it would
    // wrap and drop to -1.
    EXPECT_NEAR(l.phase, 0.999999, 1e-12);
    EXPECT_NEAR(l.out, 2.0f * 0.999999f - 1.0f, 1e-5f);
    EXPECT_EQ(l.held, held);  // no new random value
}

TEST(LfoTick, FreeLfoWithAPeriodFollowsTheBeatWhileRunningAndCountsOtherwise) {
    LfoPlan p;
    p.shape = LfoShape::Up;
    p.period = 2.0;
    modulation::Lfo l(9);
    l.tick(p, 0.01f, 0.0, 5.5, true);  // 5.5 beats: 0.75 of a 2-beat cycle
    EXPECT_NEAR(l.phase, 0.75, 1e-12);
    EXPECT_NEAR(l.out, 0.5f, 1e-6f);
    l.tick(p, 0.01f, 0.5, 0.0, false);  // stopped: half a beat counted
    EXPECT_NEAR(l.phase, 0.0, 1e-12);   // wrapped
    // This second tick tells counting from following: with the beat position given as 0, an LFO
    // that followed it would stay at phase 0 instead of reaching 0.25.
    l.tick(p, 0.01f, 0.5, 0.0, false);
    EXPECT_NEAR(l.phase, 0.25, 1e-12);
}

TEST(LfoTick, SampleAndHoldDrawsOnEveryWrap) {
    LfoPlan p = free_plan(LfoShape::SampleHold, 1.0f);
    modulation::Lfo l(12345);
    std::vector<float> seen;
    for (int i = 0; i < 8; ++i) {
        l.tick(p, 0.5f, 0.0, 0.0, false);
        seen.push_back(l.out);
    }
    int changes = 0;
    for (std::size_t i = 1; i < seen.size(); ++i) changes += seen[i] != seen[i - 1];
    // Half a cycle a tick gives four wraps in eight ticks. Asking for three changes leaves room
    // for one wrap that shows no difference.
    EXPECT_GE(changes, 3);
    for (float v : seen) {
        EXPECT_GE(v, -1.0f);
        EXPECT_LE(v, 1.0f);
    }
    // A zero seed is never kept (it would stay zero forever).
    modulation::Lfo zero(0);
    EXPECT_NE(zero.seed, 0u);
    EXPECT_NE(zero.draw(), zero.draw());
}

TEST(LfoTick, SmoothOneIsAHalfSecondTimeConstantAndZeroPassesTheRawValue) {
    LfoPlan p = free_plan(LfoShape::Sqr, 0.01f);  // +1 for the whole test
    p.smooth = 1.0f;
    modulation::Lfo l(5);
    const float dt = 0.001f;
    // 500 ticks of 0.001 s make 0.5 s, so the output has covered 1 - 1/e, about 0.632, of the way
    // to +1.
    for (int i = 0; i < 500; ++i) l.tick(p, dt, 0.0, 0.0, false);
    EXPECT_NEAR(l.out, 1.0f - std::exp(-1.0f), 2e-3f);  // one time constant
    p.smooth = 0.0f;
    // The smoothed value stood near 0.632, so reaching exactly 1 in one tick means that no
    // smoothing is applied.
    l.tick(p, dt, 0.0, 0.0, false);
    EXPECT_EQ(l.out, 1.0f);
}

TEST(LfoTick, FadeInAndRestartModes) {
    LfoPlan p = free_plan(LfoShape::Sqr, 0.01f);
    p.fade = 1.0f;
    modulation::Lfo machine(3);
    machine.phase = 0.6;
    machine.held = 0.25f;
    modulation::Lfo l(4);
    l.restart(p, machine);  // FREE: phase and held from the machine
    EXPECT_EQ(l.phase, 0.6);
    EXPECT_EQ(l.held, 0.25f);
    l.tick(p, 0.25f, 0.0, 0.0, false);
    // A quarter of the 1 s fade has passed, so the depth is 0.25. The absolute value leaves out
    // which half of the square the phase is in.
    EXPECT_NEAR(std::fabs(l.out), 0.25f, 1e-6f);
    p.mode = LfoMode::Retrig;
    // RETRIG takes neither phase nor held value from the machine's LFO: it starts at phase 0 with
    // its own random value. The elapsed time goes back to 0, so the fade begins again.
    l.restart(p, machine);
    EXPECT_EQ(l.phase, 0.0);
    EXPECT_EQ(l.elapsed, 0.0f);
    EXPECT_NE(l.held, 0.25f);
}

TEST(Matrix, CollectsActiveSlotsOnly) {
    auto v = defaults();
    // Clears the 16 slots of 5 values, 188 to 267, so that the counts below depend on nothing but
    // the slots set here.
    std::fill(v.begin() + 188, v.begin() + 268, 0.0f);
    EXPECT_EQ(matrix::collect_routes(v).count, 0u);
    EXPECT_FALSE(matrix::collect_routes(v).voice_targets);
    EXPECT_FALSE(matrix::collect_routes(v).effect_targets);
    // Slot 2: LFO 1 -> F1 CUT; slot 5: amount 0 (skipped); slot 7: MACRO 1 ->
    // DLY MIX; slot 9: source 0 (skipped); slot 11: out-of-range values clamped.
    auto set = [&](int k, float src, float dst, float amt, float curve = 0, float via = 0) {
        // A slot holds source, destination, amount, curve and via, in that order.
        v[188 + 5 * k] = src, v[189 + 5 * k] = dst, v[190 + 5 * k] = amt;
        v[191 + 5 * k] = curve, v[192 + 5 * k] = via;
    };
    set(2, 4, 54, 0.5f);
    set(5, 4, 54, 0.0f);
    set(7, 15, param("DLY MIX"), 1.0f);
    set(9, 0, 54, 1.0f);
    set(11, 30.4f, 500, 3.0f, -7.0f, 99);
    // Active slots are packed together but keep their slot number, which the matrix later uses to
    // report each route's output. The clamped destination 187 is the last index before the slots
    // themselves, so a route cannot reach the matrix's own values.
    const auto r = matrix::collect_routes(v);
    ASSERT_EQ(r.count, 3u);
    EXPECT_EQ(r.routes[0].slot, 2);
    EXPECT_EQ(r.routes[1].slot, 7);
    EXPECT_EQ(r.routes[2].slot, 11);
    EXPECT_EQ(r.routes[2].source, 18);
    EXPECT_EQ(r.routes[2].destination, 187);
    EXPECT_EQ(r.routes[2].amount, 1.0f);
    EXPECT_EQ(r.routes[2].curve, -1.0f);
    EXPECT_EQ(r.routes[2].via, 18);
    EXPECT_TRUE(r.voice_targets);
    EXPECT_TRUE(r.effect_targets);
}

TEST(Matrix, AppliesRoutesInSlotOrderWithCurvesViasAndClamps) {
    const auto layout = layout::entries(NoteMachineKey::Synth);
    auto base = defaults();
    std::array<float, MOD_SOURCE_COUNT> src{};
    std::array<float, 16> slot_out{};
    // Captures base, src and slot_out by reference, so a case rewrites them and calls again. The
    // initializers below give amount, curve, destination, slot, source and via.
    const auto apply = [&](std::vector<matrix::ModRoute> routes) {
        matrix::ModRoutes r;
        for (const auto& x : routes) r.routes[r.count++] = x;
        return matrix::apply_routes(r, base, src, layout, slot_out);
    };
    struct Case {
        const char* what;
        matrix::ModRoute route;
        float source, via;
        std::size_t dest;
        float base, expected;
    };
    // The two destinations differ in range. A full amount moves F1 CUT by 1 but A OCT by 6, its
    // whole span from -3 to 3, before the result is clamped.
    const std::size_t cut = param("F1 CUT"), oct = param("A OCT");
    const Case cases[] = {
        {"curve 1 maps 0.5 to about 0.95",
         {1.0f, 1.0f, static_cast<uint16_t>(cut), 0, 10, 0},
         0.5f,
         0,
         cut,
         0.0f,
         0.9526f},
        {"curve 0.0005 is linear",
         {1.0f, 0.0005f, static_cast<uint16_t>(cut), 0, 10, 0},
         0.5f,
         0,
         cut,
         0.0f,
         0.5f},
        {"via VELO 0.5 halves an LFO at -1",
         {1.0f, 0.0f, static_cast<uint16_t>(cut), 0, 4, 8},
         -1.0f,
         0.5f,
         cut,
         0.6f,
         0.1f},
        {"via LFO 2 at -1 gives 0",
         {1.0f, 0.0f, static_cast<uint16_t>(cut), 0, 4, 5},
         -1.0f,
         -1.0f,
         cut,
         0.6f,
         0.6f},
        {"+1 to F1 CUT clamps at 1",
         {1.0f, 0.0f, static_cast<uint16_t>(cut), 0, 10, 0},
         1.0f,
         0,
         cut,
         0.7f,
         1.0f},
        {"+6 to A OCT clamps at 3",
         {1.0f, 0.0f, static_cast<uint16_t>(oct), 0, 10, 0},
         1.0f,
         0,
         oct,
         0.0f,
         3.0f},
        {"a source above 1 counts as 1",
         {0.5f, 0.0f, static_cast<uint16_t>(oct), 0, 10, 0},
         4.0f,
         0,
         oct,
         0.0f,
         3.0f},
    };
    for (const Case& c : cases) {
        base[c.dest] = c.base;
        // Sources are cleared for each case so that a value left by the one before cannot act as
        // source or via.
        src = {};
        src[c.route.source] = c.source;
        // Via 0 means the route has none. Otherwise the via scales the source: -1 x 0.5 moves 0.6
        // to 0.1.
        if (c.route.via != 0) src[c.route.via] = c.via;
        const auto out = apply({c.route});
        EXPECT_NEAR(out[c.dest], c.expected, 1e-4f) << c.what;
        EXPECT_EQ(out[188], 0.0f);
    }
    // Two routes to one destination: the first clamps before the second adds.
    base[cut] = 0.8f;
    src = {};
    src[10] = 1.0f;
    src[15] = 1.0f;
    const auto out = apply({{0.5f, 0.0f, static_cast<uint16_t>(cut), 3, 10, 0},
                            {-0.5f, 0.0f, static_cast<uint16_t>(cut), 6, 15, 0}});
    // The order matters: adding both amounts before clamping would give 0.8 instead of 0.5.
    EXPECT_NEAR(out[cut], 0.5f, 1e-6f);  // 0.8 + 0.5 -> 1, then - 0.5
    // The slot reports what the route asked for, 0.5, although the clamp let the knob move by just
    // 0.2.
    EXPECT_EQ(slot_out[3], 0.5f);
    EXPECT_EQ(slot_out[6], -0.5f);
}

TEST(Plots, LfoPathAndShapePointsFollowTheEngine) {
    LfoPlan p;
    p.shape = LfoShape::Up;
    p.phase = 0.5f;
    // Starts at 0 and wraps once in the first half.
    EXPECT_NEAR(modulation::lfo_value(p, 10, 160, 50, 20, 0).y, 50.0f, 1e-5f);
    EXPECT_NEAR(modulation::lfo_value(p, 10, 160, 50, 20, 0).x, 10.0f, 1e-5f);
    // The arguments are the left edge, width, centre line, half height and point index. From phase
    // 0.5 the ramp wraps around point 40, so points 39 and 41 lie on either side of the jump.
    const float before = modulation::lfo_value(p, 0, 160, 0, 1, 39).y;
    const float after = modulation::lfo_value(p, 0, 160, 0, 1, 41).y;
    EXPECT_LT(before, -0.9f);  // value near +1 (y down)
    EXPECT_GT(after, 0.9f);    // value near -1 after the wrap
    // S&H shows its fixed pattern, a new level every half cycle.
    p.shape = LfoShape::SampleHold;
    p.phase = 0.0f;
    // With the centre at 0 and a half height of 1, y is the negated value: the pattern's first two
    // levels are 0.6 and -0.3.
    EXPECT_NEAR(modulation::lfo_value(p, 0, 160, 0, 1, 0).y, -0.6f, 1e-6f);
    EXPECT_NEAR(modulation::lfo_value(p, 0, 160, 0, 1, 40).y, 0.3f, 1e-6f);
    // A path of one point is flat; a path whose first point is at 0.3 runs
    // the wrapped segment from the last point before it.
    const PathPoint one[1] = {{0.4f, 0.7f, 0.0f}};
    for (std::size_t j : {0u, 100u, 199u})
        EXPECT_NEAR(modulation::shape_value(one, 0, 200, 0, 1, j).y, -0.7f, 1e-6f);
    const PathPoint two[2] = {{0.3f, 1.0f, 0.0f}, {0.8f, -1.0f, 0.0f}};
    // At t = 0.05: from (0.8, -1) to (1.3, 1), u = 0.25/0.5 = 0.5: value 0.
    EXPECT_NEAR(path_value(two, 0.05f), 0.0f, 1e-6f);
    // Point 10 of 200 is t = 0.05, the same place as the direct call above.
    EXPECT_NEAR(modulation::shape_value(two, 0, 200, 0, 1, 10).y, 0.0f, 1e-6f);
    // An ordinary segment without the wrap: 0.55 is halfway from 0.3 to 0.8, so the value is
    // halfway from 1 to -1.
    EXPECT_NEAR(path_value(two, 0.55f), 0.0f, 1e-6f);
    // An empty path has no point to read and gives 0.
    EXPECT_EQ(path_value({}, 0.5f), 0.0f);
    // The last plotted point reads 0.9999, not 1.
    EXPECT_NEAR(modulation::shape_value(two, 0, 200, 0, 1, 200).x, 200.0f, 1e-4f);
}

}  // namespace
