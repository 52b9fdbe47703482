/*
 * Maps the flat list of sound values to effect settings: switches turn on at 0.5, knobs are
 * clamped to their range, and many rates, times and frequencies follow an exponential curve. A
 * read past the end of the list counts as 0, so a short list gives low settings instead of an
 * invalid access. The run order is checked on its own, and the question whether a delay can run is
 * answered from the raw values and the modulation routes without building the settings.
 */
#include "engine/machines/effect_params.hpp"

#include <algorithm>
#include <cmath>

#include "engine/machines/sound/matrix.hpp"

namespace ks_engine::machines::effects {

namespace {

float at(std::span<const float> v, std::size_t i) noexcept {
    return i < v.size() ? v[i] : 0.0f;
}

// A 0..1 knob: clamped, not a number counting as 0.
float unit(std::span<const float> v, std::size_t i) noexcept {
    const float x = at(v, i);
    return std::isnan(x) ? 0.0f : std::clamp(x, 0.0f, 1.0f);
}

float clamped(std::span<const float> v, std::size_t i, float lo, float hi) noexcept {
    const float x = at(v, i);
    // For a value that is not a number, 0 is moved into the range: a 1..20 range gives 1, a -48..0
    // range gives 0.
    return std::isnan(x) ? std::clamp(0.0f, lo, hi) : std::clamp(x, lo, hi);
}

// Nearest whole number (halves away from zero), 0 when negative or not a
// number, at most `hi`.
int whole(float x, int hi) noexcept {
    const float r = std::round(x);
    // Written as a negated test so that a value that is not a number also ends here and never
    // reaches the integer cast.
    if (!(r > 0.0f)) return 0;
    return r >= static_cast<float>(hi) ? hi : static_cast<int>(r);
}

bool on(std::span<const float> v, std::size_t i) noexcept {
    return at(v, i) >= 0.5f;
}

constexpr double DELAY_BEATS[7] = {0.25, 1.0 / 3.0, 0.5, 0.75, 1.0, 1.5, 2.0};

}  // namespace

EffectParams EffectParams::from_params(std::span<const float> v,
                                       std::span<const float> order) noexcept {
    EffectParams p;
    // Each entry is bounded to 0..8 and so can index `seen`; nine such entries without a repeat
    // must be a permutation. An entry of 12 becomes 8, and with another 8 present the default
    // order stays.
    if (order.size() >= EFFECT_COUNT) {
        std::array<std::uint8_t, EFFECT_COUNT> o{};
        std::array<bool, EFFECT_COUNT> seen{};
        bool repeat = false;
        for (std::size_t k = 0; k < EFFECT_COUNT; ++k) {
            const int e = whole(order[k], 8);
            o[k] = static_cast<std::uint8_t>(e);
            if (seen[e]) repeat = true;
            seen[e] = true;
        }
        if (!repeat) p.order = o;
    }
    p.enabled[0] = on(v, 140);
    p.dist_type = static_cast<std::uint8_t>(whole(at(v, 141), 4));
    p.dist_drive = unit(v, 142);
    // Equal knob steps are equal frequency ratios: 0 gives 800 Hz, 0.5 gives 4000 Hz, 1 gives
    // 20000 Hz.
    p.dist_tone = 800.0f * std::pow(25.0f, unit(v, 143));
    p.dist_mix = unit(v, 144);
    p.enabled[1] = on(v, 145);
    p.ott_depth = unit(v, 146);
    p.ott_up = unit(v, 147);
    p.ott_down = unit(v, 148);
    p.ott_time = 0.02f * std::pow(25.0f, unit(v, 149));
    p.enabled[2] = on(v, 150);
    p.chorus_mix = unit(v, 151);
    p.chorus_rate = 0.05f * std::pow(100.0f, unit(v, 152));
    p.chorus_depth = unit(v, 153);
    p.chorus_feedback = unit(v, 154);
    p.enabled[3] = on(v, 155);
    p.phaser_mix = unit(v, 156);
    p.phaser_rate = 0.05f * std::pow(160.0f, unit(v, 157));
    p.phaser_depth = unit(v, 158);
    p.phaser_feedback = unit(v, 159);
    p.enabled[4] = on(v, 160);
    p.flanger_mix = unit(v, 161);
    p.flanger_rate = 0.05f * std::pow(100.0f, unit(v, 162));
    p.flanger_depth = unit(v, 163);
    p.flanger_feedback = unit(v, 164);
    p.enabled[5] = on(v, DELAY_SWITCH);
    p.delay_mix = unit(v, 166);
    // The index is bounded to 0..6, the extent of the table; 3 picks 0.75 beats.
    p.delay_beats = DELAY_BEATS[whole(at(v, 167), 6)];
    p.delay_feedback = unit(v, 168);
    p.delay_tone = 800.0f * std::pow(25.0f, unit(v, 169));
    p.delay_ping = on(v, 170);
    p.enabled[6] = on(v, 171);
    p.reverb_mix = unit(v, 172);
    p.reverb_size = unit(v, 173);
    p.reverb_damp = unit(v, 174);
    p.reverb_width = unit(v, 175);
    p.enabled[7] = on(v, 176);
    p.eq_low = clamped(v, 177, -15.0f, 15.0f);
    p.eq_mid = clamped(v, 178, -15.0f, 15.0f);
    // Runs from 150 Hz to 8000 Hz, with about 1095 Hz at the middle of the knob.
    p.eq_freq = 150.0f * std::pow(160.0f / 3.0f, unit(v, 179));
    p.eq_high = clamped(v, 180, -15.0f, 15.0f);
    p.enabled[8] = on(v, 181);
    p.comp_threshold = clamped(v, 182, -48.0f, 0.0f);
    p.comp_ratio = clamped(v, 183, 1.0f, 20.0f);
    p.comp_attack = 0.0001f * std::pow(1000.0f, unit(v, 184));
    p.comp_release = 0.01f * std::pow(100.0f, unit(v, 185));
    p.comp_gain = clamped(v, 186, 0.0f, 24.0f);
    return p;
}

bool delay_wanted(std::span<const float> params) noexcept {
    if (on(params, DELAY_SWITCH)) return true;
    // With the switch off, a modulation route could still turn the delay on later, so the routes
    // decide.
    const sound::matrix::ModRoutes routes = sound::matrix::collect_routes(params);
    for (std::size_t k = 0; k < routes.count; ++k)
        if (routes.routes[k].destination == DELAY_SWITCH) return true;
    return false;
}

}  // namespace ks_engine::machines::effects
