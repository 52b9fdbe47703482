#pragma once
// The effect settings of a bass or synth sound: the values 140 to 186 of the
// sound mapped to rates, times and levels, and the order the nine effects
// run in (values 537 to 545).

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace ks_engine::machines::effects {

enum class EffectKind : std::uint8_t {
    Dist = 0,
    Ott = 1,
    Chorus = 2,
    Phaser = 3,
    Flanger = 4,
    Delay = 5,
    Reverb = 6,
    Eq = 7,
    Comp = 8,
};
inline constexpr std::size_t EFFECT_COUNT = 9;

struct Stereo {
    float left = 0.0f;
    float right = 0.0f;
};

// The effect settings of a sound, rates in Hz and times in seconds.
struct EffectParams {
    float dist_drive = 0.0f, dist_tone = 20000.0f, dist_mix = 1.0f;
    float ott_depth = 0.0f, ott_up = 0.0f, ott_down = 0.0f, ott_time = 0.1f;
    float chorus_mix = 0.0f, chorus_rate = 0.05f, chorus_depth = 0.0f, chorus_feedback = 0.0f;
    float phaser_mix = 0.0f, phaser_rate = 0.05f, phaser_depth = 0.0f, phaser_feedback = 0.0f;
    float flanger_mix = 0.0f, flanger_rate = 0.05f, flanger_depth = 0.0f, flanger_feedback = 0.0f;
    float delay_mix = 0.0f, delay_feedback = 0.0f, delay_tone = 20000.0f;
    float reverb_mix = 0.0f, reverb_size = 0.0f, reverb_damp = 0.0f, reverb_width = 0.0f;
    float eq_low = 0.0f, eq_mid = 0.0f, eq_freq = 1000.0f, eq_high = 0.0f;
    float comp_threshold = 0.0f, comp_ratio = 1.0f, comp_attack = 0.01f, comp_release = 0.1f,
          comp_gain = 0.0f;
    double delay_beats = 0.75;
    std::array<std::uint8_t, EFFECT_COUNT> order = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    std::uint8_t dist_type = 0;
    std::array<bool, EFFECT_COUNT> enabled{};
    bool delay_ping = false;

    // From the parameter values (at least 187 of them; 140 to 186 are read)
    // and the nine order values (fewer than nine, or a repeat, give the
    // order 0 ... 8).
    static EffectParams from_params(std::span<const float> params,
                                    std::span<const float> order) noexcept;
};

// The sound value that switches its delay on.
inline constexpr std::size_t DELAY_SWITCH = 165;

// Whether a sound's delay can run: its switch (DELAY_SWITCH) on, or a
// modulation routing aimed at that switch.
bool delay_wanted(std::span<const float> params) noexcept;

}  // namespace ks_engine::machines::effects
