#pragma once
// The voice filter: ten types (12 and 24 dB state-variable low-, high-,
// band-pass and notch, a four-pole ladder, positive and negative combs and
// a three-band formant filter) sharing one coefficient record and one
// state, run per sample and channel. The voice works out the coefficients
// every 8 samples; the sound editor plots the response from the same
// formulas.

#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/machines/sound/modulation.hpp"

namespace ks_engine::machines::sound {

enum class FilterType : std::uint8_t {
    Lp12 = 0,
    Lp24 = 1,
    Hp12 = 2,
    Hp24 = 3,
    Bp = 4,
    Notch = 5,
    Ladder = 6,
    CombPlus = 7,
    CombMinus = 8,
    Formant = 9,
};

// A filter's settings as the sound plan holds them.
struct FilterPlan {
    float cutoff_hz = 20.0f;  // 20 Hz .. 20 kHz
    float resonance = 0.0f;   // 0..1
    float drive = 0.0f;       // 0..1
    float key = 0.0f;         // 0..1
    float mix = 1.0f;         // 0..1
    float spread = 0.0f;      // -1..1
    FilterType kind = FilterType::Lp12;
    bool on = false;
};

namespace voice {

// State-variable coefficients of one stage and channel; `k` is the damping
// (for a formant band: the band's gain is k too).
struct SvfCoeffs {
    float a1 = 0.0f, a2 = 0.0f, a3 = 0.0f, k = 2.0f;
};

inline constexpr std::size_t COMB_LENGTH = 8192;

struct FilterCoeffs {
    std::array<std::array<SvfCoeffs, 2>, 2> svf{};      // [stage][channel]
    std::array<std::array<SvfCoeffs, 3>, 2> formant{};  // [channel][band]
    std::array<float, 2> ladder{};                      // one-pole coefficient per channel
    std::array<float, 2> comb_delay{2.0f, 2.0f};        // samples, 2 .. 8191.875
    float mix = 1.0f;
    float drive = 0.0f;
    float ladder_feedback = 0.0f;  // 0 .. 3.9
    float comb_feedback = 0.0f;    // -0.97 .. 0.97
    FilterType type = FilterType::Lp12;
    bool on = false;
};

struct FilterState {
    // [channel][pair]: stage 1, stage 2, and the formant's third band.
    std::array<std::array<std::array<float, 2>, 3>, 2> svf{};
    std::array<std::array<float, 4>, 2> ladder{};
    std::array<float, 2> comb_damped{};
    std::array<std::array<float, COMB_LENGTH>, 2> comb{};
    std::uint32_t comb_write = 0;
    bool comb_dirty = false;  // something was written into the comb lines since clear()

    // Every state to 0, the delay lines included.
    void clear() noexcept;
};

// The coefficients of `plan` for a note at `pitch` (semitones) with the
// voice's accent, at the voice rate.
FilterCoeffs filter_coeffs(const FilterPlan& plan, float pitch, float accent, float rate) noexcept;

struct Filter {
    // One sample of channel c (0 left, 1 right). After the right channel the
    // comb's write position moves on.
    static float process(FilterState& state, const FilterCoeffs& coeffs, int c, float x) noexcept;
    // Both channels of one sample, left then right, in place: the same as
    // process() for channel 0 and then 1.
    static void process_stereo(FilterState& state, const FilterCoeffs& coeffs, float& left,
                               float& right) noexcept;
};

}  // namespace voice

// Screen point i (0..120) of a filter's response for the editor: the
// frequency 20 x 1000^(i/120) Hz at x = left + width i/120, the level in dB
// (0 dB when off) at y = top + clamp((18 - dB) / 66, 0, 1) height. `q` is
// the resonance factor 1 / (2 - 1.94 RES).
modulation::Point filter_response(FilterType type, float cutoff_hz, float q, bool on, float left,
                                  float top, float width, float height, std::size_t i) noexcept;

// The response level in dB at `frequency`, as filter_response plots it.
float filter_response_db(FilterType type, float cutoff_hz, float q, bool on,
                         float frequency) noexcept;

}  // namespace ks_engine::machines::sound
