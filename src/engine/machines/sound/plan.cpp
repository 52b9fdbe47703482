/*
 * Translates a sound's flat knob values into plans with physical units, table indices and gains,
 * and gathers the player's controller input. build_sound_plan copies the values, collects the
 * routes, then fills the effect, voice and global settings from that copy. The voice plan is built
 * from unmodulated values; update_plan later compares two value sets and has rebuild redo the
 * parts that differ, so the plan passed in must already match the older set. performance_context
 * stands apart and merges the machine's own wheel and bend with the live controller tables.
 */
#include "engine/machines/sound/plan.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/live.hpp"

namespace ks_engine::machines::sound::plan {

namespace {

using layout::param;

float at(std::span<const float> v, std::size_t i) noexcept {
    return i < v.size() ? v[i] : 0.0f;
}

// Clamped, a value that is not a number counting as 0 (then clamped).
float clampf(float x, float lo, float hi) noexcept {
    // Tested first, since std::clamp compares and would hand NaN back unchanged.
    if (std::isnan(x)) x = 0.0f;
    return std::clamp(x, lo, hi);
}

float unit(std::span<const float> v, std::size_t i) noexcept {
    return clampf(at(v, i), 0.0f, 1.0f);
}

// A choice: the nearest whole number (halves away from zero), a negative
// one or one that is not a number counting as 0, at most `last`.
std::uint8_t choice(float x, int last) noexcept {
    // The limit is compared as a float before the cast, so a huge value cannot overflow int. With
    // last = 9, 2.5 gives 3 and 300 gives 9.
    const float r = std::round(x);
    if (!(r > 0.0f)) return 0;
    return static_cast<std::uint8_t>(r >= static_cast<float>(last) ? last : static_cast<int>(r));
}

// round() as a signed whole number clamped to lo..hi (not a number: 0).
int whole(float x, int lo, int hi) noexcept {
    const float r = std::round(x);
    // The 0 is clamped too: a voice count limited to 1..8 reads NaN as 1.
    if (std::isnan(r)) return std::clamp(0, lo, hi);
    return static_cast<int>(std::clamp(r, static_cast<float>(lo), static_cast<float>(hi)));
}

// Cycle lengths in beats, picked by the LFO's sync choice. Entry 0 means no sync: a period of 0
// makes Lfo::tick use the rate in Hz. The choice limit of 13 in lfo_plan must follow the size of
// this table.
constexpr double SYNC_BEATS[14] = {0.0,  16.0,  8.0,       4.0,       2.0,       1.0, 0.5,
                                   0.25, 0.125, 2.0 / 3.0, 1.0 / 3.0, 1.0 / 6.0, 1.5, 0.75};
// Picked by ARP RATE, whose choice is limited to 7, the last index here.
constexpr double ARP_STEPS[8] = {1.0, 0.5, 1.0 / 3.0, 0.25, 1.0 / 6.0, 0.125, 0.75, 0.375};
// Scales the cos/sin pan law so that the centre gives gain 1 on both sides and a hard pan gives
// 1.414 on one side and 0 on the other.
constexpr float SQRT2 = std::numbers::sqrt2_v<float>;
constexpr float QUARTER_PI = std::numbers::pi_v<float> / 4.0f;

}  // namespace

// Times come from `named`, which may hold modulated values, while the curves come from
// `whole_values`. Each time knob maps exponentially to seconds, with its own value for a knob at
// or below 0.
EnvPlan env_plan(std::span<const float> named, std::span<const float> whole_values,
                 std::size_t n) noexcept {
    const std::size_t b = layout::ENVELOPES + 6 * n;
    // Limits the top only; the time formulas below treat 0 and negative values alike.
    const auto knob = [&](std::size_t k) {
        const float v = at(named, b + k);
        return std::isnan(v) ? 0.0f : std::min(v, 1.0f);
    };
    // Delay and hold: 0 skips the stage, values just above 0 start near 1 ms, 0.5 gives about 63
    // ms and 1 gives 4 s.
    const auto short_time = [](float v) {
        return v <= 0.0f ? 0.0f : 0.001f * std::pow(3999.9998f, v);
    };
    // Decay and release never reach 0 s: 0 gives 2 ms, just above 0 about 5 ms, 0.5 about 0.22 s
    // and 1 gives 10 s.
    const auto long_time = [](float v) {
        return v <= 0.0f ? 0.002f : 0.005f * std::pow(2000.0f, v);
    };
    EnvPlan e;
    e.delay = short_time(knob(layout::ENV_DELAY));
    // Attack runs from 0.5 ms to 10 s; 0.5 gives about 71 ms.
    const float a = knob(layout::ENV_ATTACK);
    e.attack = a <= 0.0f ? 0.0005f : 0.0005f * std::pow(20000.0f, a);
    e.hold = short_time(knob(layout::ENV_HOLD));
    e.decay = long_time(knob(layout::ENV_DECAY));
    e.sustain = clampf(at(named, b + layout::ENV_SUSTAIN), -1.0f, 1.0f);
    e.release = long_time(knob(layout::ENV_RELEASE));
    // Three curves an envelope, so envelope 2 starts at ENV_CURVES + 6.
    const std::size_t c = layout::ENV_CURVES + 3 * n;
    e.attack_curve = clampf(at(whole_values, c), -1.0f, 1.0f);
    e.decay_curve = clampf(at(whole_values, c + 1), -1.0f, 1.0f);
    e.release_curve = clampf(at(whole_values, c + 2), -1.0f, 1.0f);
    return e;
}

// Fills one LFO's plan from its eight named values, plus its path and step table from
// `whole_values`. The bounds that lfo_shape_value and path_value work with, such as counts within
// 16 and points in x order, are set up here.
LfoPlan lfo_plan(std::span<const float> named, std::span<const float> whole_values,
                 std::size_t n) noexcept {
    const std::size_t b = layout::LFOS + 8 * n;
    LfoPlan p;
    // The limits 7 here and 2 below are the last values of LfoShape and LfoMode, so the casts give
    // valid enumerators; a new enumerator needs a higher limit.
    p.shape = static_cast<LfoShape>(choice(at(named, b + layout::LFO_SHAPE), 7));
    p.mode = static_cast<LfoMode>(choice(at(named, b + layout::LFO_MODE), 2));
    p.period = SYNC_BEATS[choice(at(named, b + layout::LFO_SYNC), 13)];
    // 0.02 Hz to 30 Hz, with 0.5 giving about 0.77 Hz.
    p.rate = 0.02f * std::pow(1500.0f, unit(named, b + layout::LFO_RATE));
    p.phase = unit(named, b + layout::LFO_PHASE);
    p.smooth = unit(named, b + layout::LFO_SMOOTH);
    const float fade = at(named, b + layout::LFO_FADE);
    // The negated test sends NaN to 0, which means no fade. Above 0 the time runs from 10 ms to 8
    // s.
    p.fade = !(fade > 0.0f) ? 0.0f : 0.01f * std::pow(800.0f, std::min(fade, 1.0f));
    p.step_count = static_cast<std::uint32_t>(whole(at(named, b + layout::LFO_STEPS), 2, 16));
    // A path block holds the point count, then x, y and bend for each point, so point 2 starts at
    // path + 7.
    const std::size_t path = layout::PATHS + layout::PATH_VALUES * n;
    p.point_count = static_cast<std::uint32_t>(whole(at(whole_values, path), 1, 16));
    for (std::size_t i = 0; i < p.point_count; ++i) {
        const std::size_t q = path + 1 + 3 * i;
        p.points[i] = PathPoint{unit(whole_values, q), clampf(at(whole_values, q + 1), -1.0f, 1.0f),
                                clampf(at(whole_values, q + 2), -1.0f, 1.0f)};
    }
    // A stable insertion sort by x.
    for (std::size_t i = 1; i < p.point_count; ++i) {
        const PathPoint key = p.points[i];
        std::size_t j = i;
        // The strict comparison keeps points with equal x in their given order. path_value takes
        // the last point at or before t, so of two points at x = 0.5 the later one sets the value
        // from there on, which makes a vertical step. Using >= would reverse such steps.
        while (j > 0 && p.points[j - 1].x > key.x) {
            p.points[j] = p.points[j - 1];
            --j;
        }
        p.points[j] = key;
    }
    // Fills the whole table whatever step_count is; the waveform reads just the first step_count
    // entries.
    for (std::size_t i = 0; i < 16; ++i)
        p.steps[i] = clampf(at(whole_values, layout::STEP_TABLES + 16 * n + i), -1.0f, 1.0f);
    return p;
}

namespace {

// The oscillator's fields but its unison arrays.
void osc_fields(OscPlan& o, std::span<const float> v, std::size_t base, bool fm_source) noexcept {
    // Kept apart from osc_unison so that rebuild can refresh these fields without the costlier
    // powers and sines of the unison voices.
    o.table = choice(at(v, base + layout::OSC_WT), 9);
    o.unison = static_cast<std::uint8_t>(whole(at(v, base + layout::OSC_UNI), 1, 7));
    o.position = unit(v, base + layout::OSC_POS);
    o.warp_amount = unit(v, base + layout::OSC_AMT);
    const float semi = at(v, base + layout::OSC_SEMI);
    const float fine = at(v, base + layout::OSC_FINE);
    // Octave is rounded to a whole number, but semitones and cents are not, so modulating them
    // moves the pitch smoothly. Octave -1, semi 7 and fine 50 give -12 + 7 + 0.5 = -4.5.
    o.semitones = static_cast<float>(whole(at(v, base + layout::OSC_OCT), -3, 3) * 12) +
                  clampf(semi, -12.0f, 12.0f) + clampf(fine, -100.0f, 100.0f) / 100.0f;
    o.phase = unit(v, base + layout::OSC_PHASE);
    o.phase_random = unit(v, base + layout::OSC_RAND);
    o.warp = choice(at(v, base + layout::OSC_WARP), 5);
    o.route = choice(at(v, base + layout::OSC_ROUTE), 3);
    // An oscillator at level 0 stays active while the other one reads it for FM.
    o.active = unit(v, base + layout::OSC_LEVEL) > 0.0f || fm_source;
}

// The unison voices' detunes and gains.
void osc_unison(OscPlan& o, std::span<const float> v, std::size_t base) noexcept {
    const float level = unit(v, base + layout::OSC_LEVEL);
    const float det = unit(v, base + layout::OSC_DET);
    const float blend = unit(v, base + layout::OSC_BLEND);
    const float width = unit(v, base + layout::OSC_WIDTH);
    const float pan = clampf(at(v, base + layout::OSC_PAN), -1.0f, 1.0f);
    // Must use the same limits as o.unison in osc_fields, since the two are computed separately
    // from one value.
    const int count = whole(at(v, base + layout::OSC_UNI), 1, 7);
    // The outermost voices are this many semitones off: 0.75 at full detune, about 0.09 at 0.25.
    const float spread = std::pow(det, 1.5f) * 0.75f;
    // rebuild calls this on a plan already in use, so voices beyond a reduced count must lose
    // their old gains.
    o.detune.fill(1.0f);
    o.gain_left.fill(0.0f);
    o.gain_right.fill(0.0f);
    float weights = 0.0f;
    for (int i = 0; i < count; ++i) {
        // Spreads the voices evenly over -1..1: three voices sit at -1, 0 and 1. A single voice
        // sits at 0, which also avoids dividing by count - 1 = 0.
        const float pos =
            count == 1 ? 0.0f : 2.0f * static_cast<float>(i) / static_cast<float>(count - 1) - 1.0f;
        float w = 1.0f;
        // The middle voices keep full weight and the outer ones take blend. With 7 voices the
        // limit is 1/3, so -1/3, 0 and 1/3 stay at 1 and the other four get blend; with 2 voices
        // both stay at 1. The 0.001 absorbs rounding at the limit.
        if (count > 1 && std::fabs(pos) > 1.0f / static_cast<float>(count - 1) + 0.001f) w = blend;
        o.detune[i] = std::exp2(spread * pos / 12.0f);
        // The sum is clamped to -1..1, so theta stays in 0..pi/2 and neither gain turns negative.
        // A hard-panned sound with width therefore piles its outer voices up at that side.
        const float theta = (std::clamp(pan + width * pos, -1.0f, 1.0f) + 1.0f) * QUARTER_PI;
        o.gain_left[i] = SQRT2 * std::cos(theta) * w;
        o.gain_right[i] = SQRT2 * std::sin(theta) * w;
        weights += w * w;
    }
    // Divides by the root of the summed squares to keep the power steady as voices are added: four
    // voices of weight 1 get level / 2 each.
    const float norm = level / std::sqrt(std::max(weights, 0.000001f));
    for (int i = 0; i < count; ++i) {
        o.gain_left[i] *= norm;
        o.gain_right[i] *= norm;
    }
}

}  // namespace

OscPlan osc_plan(std::span<const float> v, std::size_t base, bool fm_source) noexcept {
    OscPlan o;
    osc_fields(o, v, base, fm_source);
    osc_unison(o, v, base);
    return o;
}

FilterPlan filter_plan(std::span<const float> v, std::size_t base) noexcept {
    FilterPlan f;
    // 20 Hz to 20 kHz, with 0.5 giving about 632 Hz.
    f.cutoff_hz = 20.0f * std::pow(1000.0f, unit(v, base + layout::FLT_CUT));
    f.resonance = unit(v, base + layout::FLT_RES);
    f.drive = unit(v, base + layout::FLT_DRIVE);
    f.key = unit(v, base + layout::FLT_KEY);
    f.mix = unit(v, base + layout::FLT_MIX);
    f.spread = clampf(at(v, base + layout::FLT_SPREAD), -1.0f, 1.0f);
    f.kind = static_cast<FilterType>(choice(at(v, base + layout::FLT_TYPE), 9));
    // Switches count as on from 0.5 up; NaN fails the comparison and reads as off.
    f.on = at(v, base + layout::FLT_ON) >= 0.5f;
    return f;
}

ArpSettings arp_settings(std::span<const float> v) noexcept {
    ArpSettings a;
    a.step = ARP_STEPS[choice(at(v, param("ARP RATE")), 7)];
    a.gate = clampf(at(v, param("ARP GATE")), 0.05f, 1.0f);
    a.swing = unit(v, param("ARP SWING"));
    a.mode = choice(at(v, param("ARP MODE")), 5);
    // The choice 0..3 becomes 1..4 octaves.
    a.octaves = static_cast<std::uint8_t>(choice(at(v, param("ARP OCT")), 3) + 1);
    a.on = at(v, param("ARP")) >= 0.5f;
    a.latch = at(v, param("ARP LATCH")) >= 0.5f;
    return a;
}

namespace {

// True when the oscillator at `other` has warp choice 5 with an amount above 0. The answer keeps
// its partner active even when the partner's own level is 0.
bool fm_reads(std::span<const float> v, std::size_t other) noexcept {
    return choice(at(v, other + layout::OSC_WARP), 5) >= 5 && at(v, other + layout::OSC_AMT) > 0.0f;
}

void osc_c(VoicePlan& p, std::span<const float> v) noexcept {
    p.c_level = unit(v, param("C LEVEL"));
    p.c_pitch = clampf(at(v, param("C PITCH")), -24.0f, 24.0f) +
                clampf(at(v, param("C FINE")), -100.0f, 100.0f) / 100.0f;
    p.c_key = unit(v, param("C KEY"));
    p.c_start = unit(v, param("C START"));
    // Size runs from 0.01 to 0.5 and density from 2 to 120, both exponentially; a size knob at 0.5
    // gives about 0.071.
    p.grain_size = 0.01f * std::pow(50.0f, unit(v, param("C SIZE")));
    p.grain_rate = 2.0f * std::pow(60.0f, unit(v, param("C DENSITY")));
    p.spray = unit(v, param("C SPRAY"));
    // The same pan law as the unison voices, so at centre both gains equal c_level.
    const float theta = (clampf(at(v, param("C PAN")), -1.0f, 1.0f) + 1.0f) * QUARTER_PI;
    p.c_gain_left = p.c_level * SQRT2 * std::cos(theta);
    p.c_gain_right = p.c_level * SQRT2 * std::sin(theta);
    p.c_mode = choice(at(v, param("C MODE")), 2);
    p.c_route = choice(at(v, param("C ROUTE")), 3);
    p.c_loop = at(v, param("C LOOP")) >= 0.5f;
}

void sub_noise(VoicePlan& p, std::span<const float> v) noexcept {
    p.sub_level = unit(v, param("SUB"));
    p.sub_octaves = choice(at(v, param("SUB OCT")), 1) >= 1 ? 2 : 1;
    p.sub_wave = choice(at(v, param("SUB WAVE")), 2);
    p.sub_route = choice(at(v, param("SUB ROUTE")), 3);
    const float noise = unit(v, param("NOISE"));
    // Squared for finer control at low settings: 0.5 gives 0.25.
    p.noise_level = noise * noise;
    p.noise_color = unit(v, param("NOISE COLOR"));
    p.noise_type = choice(at(v, param("NOISE TYPE")), 3);
    p.noise_route = choice(at(v, param("NOISE ROUTE")), 3);
}

}  // namespace

// Builds the complete voice plan. rebuild repeats these assignments part by part, so a field added
// here also needs a place in Part, parts_of and rebuild, or modulation will not reach it.
VoicePlan build_plan(std::span<const float> v, std::span<const float> whole_values) noexcept {
    VoicePlan p;
    for (std::size_t k = 0; k < 4; ++k) p.lfo[k] = lfo_plan(v, whole_values, k);
    // Each oscillator's active flag depends on the other's warp settings, hence the crossed
    // offsets.
    p.osc[0] = osc_plan(v, layout::OSC_A, fm_reads(v, layout::OSC_B));
    p.osc[1] = osc_plan(v, layout::OSC_B, fm_reads(v, layout::OSC_A));
    for (std::size_t k = 0; k < 3; ++k) p.env[k] = env_plan(v, whole_values, k);
    p.filter[0] = filter_plan(v, layout::FILTER_1);
    p.filter[1] = filter_plan(v, layout::FILTER_2);
    osc_c(p, v);
    sub_noise(p, v);
    p.transpose = clampf(at(v, param("TRANSPOSE")), -24.0f, 24.0f);
    p.serial = !(at(v, param("ROUTING")) >= 0.5f);
    return p;
}

namespace {

// The parts of a voice plan, and which of them a named value feeds.
enum Part : std::uint32_t {
    OSC_A = 1u << 0,  // its fields
    OSC_B = 1u << 1,
    OSC_C = 1u << 2,
    SUB_NOISE = 1u << 3,
    FILTER1 = 1u << 4,
    FILTER2 = 1u << 5,
    ROUTING = 1u << 6,
    TRANSPOSE = 1u << 7,
    // ENV takes bits 8 to 10 and LFO bits 11 to 14, one for each n; a new part must stay clear of
    // those ranges.
    ENV = 1u << 8,        // + n
    LFO = 1u << 11,       // + n
    UNISON_A = 1u << 15,  // its unison detunes and gains
    UNISON_B = 1u << 16,
};

// UNI, DET, BLEND, WIDTH, PAN and LEVEL set the unison voices.
bool unison_offset(std::size_t k) noexcept {
    // The range test relies on the values from OSC_UNI to OSC_WIDTH lying side by side in the
    // layout.
    return (k >= layout::OSC_UNI && k <= layout::OSC_WIDTH) || k == layout::OSC_PAN ||
           k == layout::OSC_LEVEL;
}

std::uint32_t parts_of(std::size_t i) noexcept {
    if (i < 16)  // B reads A for FM
        return OSC_A | (unison_offset(i) ? UNISON_A : 0u) | (i == 2 || i == 3 ? OSC_B : 0u);
    // Places 2 and 3 of one oscillator's block also mark the other's fields, because its active
    // flag may change through fm_reads. The other's unison part is not marked, as its gains do not
    // depend on that.
    if (i < 32)
        return OSC_B | (unison_offset(i - 16) ? UNISON_B : 0u) | (i == 18 || i == 19 ? OSC_A : 0u);
    if (i < 44) return OSC_C;
    if (i < 52) return SUB_NOISE;
    if (i < 60) return FILTER1;
    if (i < 68) return FILTER2;
    if (i == 68) return ROUTING;
    if (i == 75) return TRANSPOSE;
    // Six values an envelope: ENVELOPES + 7 belongs to envelope 1 and marks ENV << 1. The LFO line
    // below does the same with eight values each.
    if (i >= layout::ENVELOPES && i < layout::LFOS) return ENV << ((i - layout::ENVELOPES) / 6);
    if (i >= layout::LFOS && i < layout::MACROS) return LFO << ((i - layout::LFOS) / 8);
    // Other values feed no part of the voice plan, so a change in them costs no rebuild.
    return 0;
}

void rebuild(VoicePlan& p, std::span<const float> now, std::span<const float> whole_values,
             std::uint32_t parts) noexcept {
    // Reads the current values of both oscillators, so the order in which the parts are redone
    // does not matter.
    if (parts & OSC_A) osc_fields(p.osc[0], now, layout::OSC_A, fm_reads(now, layout::OSC_B));
    if (parts & OSC_B) osc_fields(p.osc[1], now, layout::OSC_B, fm_reads(now, layout::OSC_A));
    if (parts & UNISON_A) osc_unison(p.osc[0], now, layout::OSC_A);
    if (parts & UNISON_B) osc_unison(p.osc[1], now, layout::OSC_B);
    if (parts & OSC_C) osc_c(p, now);
    if (parts & SUB_NOISE) sub_noise(p, now);
    if (parts & FILTER1) p.filter[0] = filter_plan(now, layout::FILTER_1);
    if (parts & FILTER2) p.filter[1] = filter_plan(now, layout::FILTER_2);
    if (parts & ROUTING) p.serial = !(at(now, param("ROUTING")) >= 0.5f);
    if (parts & TRANSPOSE) p.transpose = clampf(at(now, param("TRANSPOSE")), -24.0f, 24.0f);
    for (std::size_t k = 0; k < 3; ++k)
        if (parts & (ENV << k)) p.env[k] = env_plan(now, whole_values, k);
    for (std::size_t k = 0; k < 4; ++k)
        if (parts & (LFO << k)) p.lfo[k] = lfo_plan(now, whole_values, k);
}

}  // namespace

// Brings p from the values `before` to `now`. Both spans must hold at least PARAM_COUNT values, as
// they are indexed unchecked. Changes in `whole_values` are not looked for, so an edited step
// table or path needs a new build_plan.
void update_plan(VoicePlan& p, std::span<const float> now, std::span<const float> before,
                 std::span<const float> whole_values) noexcept {
    std::uint32_t parts = 0;
    // The negated equality in this loop counts NaN as changed, even when both sides are NaN.
    for (std::size_t i = 0; i < layout::PARAM_COUNT; ++i)
        if (!(now[i] == before[i])) parts |= parts_of(i);
    rebuild(p, now, whole_values, parts);
}

// The cheaper form for modulation: it compares the routes' destinations and nothing else. It fits
// when `now` and `before` differ at those places alone; a difference elsewhere goes unnoticed and
// leaves its part as it was.
void update_plan(VoicePlan& p, std::span<const float> now, std::span<const float> before,
                 std::span<const float> whole_values, const matrix::ModRoutes& routes) noexcept {
    std::uint32_t parts = 0;
    // Several routes to one destination just set the same bits again, so each part is rebuilt once
    // at most.
    for (const matrix::ModRoute& r : routes.active())
        if (!(now[r.destination] == before[r.destination])) parts |= parts_of(r.destination);
    rebuild(p, now, whole_values, parts);
}

void build_sound_plan(SoundPlan& out, std::span<const float> params, float sample_rate,
                      bool is_bass, const std::array<float, MOD_SOURCE_COUNT>& sources,
                      std::array<float, layout::ROUTING_SLOTS>& routing_out) noexcept {
    // A longer input is cut and a shorter one filled with zeros, so the fixed offsets used below
    // lie inside the copy.
    const std::size_t n = std::min(params.size(), layout::ENGINE_VALUES);
    std::copy_n(params.begin(), n, out.params.begin());
    std::fill(out.params.begin() + static_cast<std::ptrdiff_t>(n), out.params.end(), 0.0f);
    // A view of the copy, not of params, so it has to be taken as it is here, before the settings
    // that read through it.
    const std::span<const float> v(out.params);
    out.is_bass = is_bass;
    out.matrix = matrix::collect_routes(v);
    const auto order = v.subspan(layout::EFFECT_ORDER, effects::EFFECT_COUNT);
    // Routes are applied here for the effects alone; the voice plan below takes the plain values.
    // Without an effect target this step is skipped and routing_out is left untouched.
    if (out.matrix.effect_targets) {
        const auto entries =
            layout::entries(is_bass ? NoteMachineKey::Bass : NoteMachineKey::Synth);
        const matrix::Modulated modulated = matrix::apply_routes(
            out.matrix, v.first(layout::PARAM_COUNT), sources, entries, routing_out);
        out.effects = effects::EffectParams::from_params(modulated, order);
    } else {
        out.effects = effects::EffectParams::from_params(v, order);
    }
    // With no modulation yet, the same values serve as both the named and the whole set.
    out.voice = build_plan(v, v);
    if (is_bass) {
        // A bass has one voice and picks between Mono and Legato; other machines can pick further
        // voicings and 1 to 8 voices.
        out.voicing = choice(at(v, param("VOICING")), 1) == 0 ? Voicing::Mono : Voicing::Legato;
        out.voices = 1;
    } else {
        out.voicing = static_cast<Voicing>(choice(at(v, param("VOICING")), 2));
        out.voices = static_cast<std::uint32_t>(whole(at(v, param("VOICES")), 1, 8));
    }
    out.oversampling = at(v, param("QUALITY")) >= 0.5f ? 2 : 1;
    // The floor of 1 keeps the rate above 0, since the glide formula below divides by it.
    const float sr = std::max(sample_rate, 1.0f);
    out.rate = sr * static_cast<float>(out.oversampling);
    const float glide = at(v, param("GLIDE"));
    out.glide_on = glide > 0.005f;
    // The share of the remaining distance covered in one oversampled step, for a time constant of
    // 5 ms to 1.5 s. Glide 0.5 means about 87 ms, which at a rate of 48000 gives about 0.00024.
    // With glide off, 1 covers the whole distance at once.
    out.glide_coef =
        out.glide_on
            ? 1.0f - std::exp(-1.0f /
                              (0.005f * std::pow(300.0f, clampf(glide, 0.0f, 1.0f)) * out.rate))
            : 1.0f;
    out.glide_always = at(v, param("GLIDE MODE")) >= 0.5f;
    out.bend_range = static_cast<float>(whole(at(v, param("BEND")), 0, 24));
    out.velocity_amount = unit(v, param("VELO"));
    out.mpe = at(v, param("MPE")) >= 0.5f;
    out.mpe_bend_range = static_cast<float>(whole(at(v, param("MPE BEND")), 0, 96));
    // Decibels to a factor: 0 gives 1, -6 about 0.5 and the upper limit of 12 about 3.98.
    out.output_gain = std::pow(10.0f, clampf(at(v, param("VOLUME")), -24.0f, 12.0f) / 20.0f);
    for (std::size_t m = 0; m < 4; ++m) out.macros[m] = unit(v, layout::MACROS + m);
    out.arp = arp_settings(v);
}

SoundPlan default_sound_plan(bool is_bass, float sample_rate) {
    SoundPlan plan;
    const SoundParams values = layout::default_params(is_bass);
    // All sources rest at 0, and the slot outputs are dropped on return.
    std::array<float, MOD_SOURCE_COUNT> sources{};
    std::array<float, layout::ROUTING_SLOTS> routing_out{};
    build_sound_plan(plan, values, sample_rate, is_bass, sources, routing_out);
    return plan;
}

// Takes a snapshot of the player's input. Wheel, pressure, slide and bend come from the row of the
// selected port and channel, while the per-channel and per-key values are copied for the whole
// port.
PerformanceContext performance_context(const MachineControls& controls,
                                       const TransportState& transport, float bend_range,
                                       const ks_core::live::ControllerTables& tables) noexcept {
    PerformanceContext ctx;
    ctx.beat = transport.beat;
    ctx.beats_per_frame = transport.beats_per_frame;
    ctx.running = transport.running;
    const float own_wheel = clampf(controls.mod_wheel, 0.0f, 1.0f);
    const float own_bend = clampf(controls.pitch_bend, -1.0f, 1.0f);
    // The clamps also bound the table indices used below.
    const int port = whole(controls.input_source, 0, 255);
    const int channel = whole(controls.input_channel, 0, 16);
    // Port 0 uses the machine's own controls alone; pressure, slide and the channel and key arrays
    // keep their defaults.
    if (port == 0) {
        ctx.mod_wheel = own_wheel;
        ctx.bend = bend_range * own_bend;
        return ctx;
    }
    // Relaxed loads make each value whole by itself but give no order between them, so one
    // snapshot may mix values written at slightly different moments.
    constexpr auto relaxed = std::memory_order_relaxed;
    // Port 254 listens to every port: the tables of any port.
    const bool any = port == 254;
    // The two tables number channels differently: channel 3 is any_port[2] but per_port[port][3],
    // and channel 0 is any_port[16] but per_port[port][0].
    const auto& row =
        any ? tables.any_port[channel == 0 ? 16 : channel - 1] : tables.per_port[port][channel];
    for (std::size_t c = 0; c < 16; ++c) {
        const auto& r = any ? tables.any_port[c] : tables.per_port[port][c + 1];
        // The bend is stored as read, without bend_range, unlike ctx.bend.
        ctx.channels[c] = ChannelExpression{r.pressure.load(relaxed), r.bend.load(relaxed),
                                            r.timbre.load(relaxed)};
    }
    const auto& keys = any ? tables.any_port_key_pressure : tables.per_port_key_pressure[port];
    for (std::size_t k = 0; k < 128; ++k) ctx.note_pressure[k] = keys[k].load(relaxed);
    // The larger wheel wins, so a controller wheel at 0 does not cancel the machine's own.
    ctx.mod_wheel = std::max(row.modulation.load(relaxed), own_wheel);
    ctx.pressure = row.pressure.load(relaxed);
    ctx.slide = row.timbre.load(relaxed);
    // The two bends are added and clamped before scaling: 0.75 + 0.5 with a range of 2 gives 2,
    // not 2.5.
    ctx.bend = bend_range * clampf(own_bend + row.bend.load(relaxed), -1.0f, 1.0f);
    return ctx;
}

PerformanceContext performance_context(const MachineControls& controls,
                                       const TransportState& transport, float bend_range) noexcept {
    return performance_context(controls, transport, bend_range, ks_core::live::controller_tables());
}

}  // namespace ks_engine::machines::sound::plan
