#pragma once
// The player channel's settings, one record each, as the application's
// engine commands, the renderer's real-time commands and the channel's
// setters all carry them: the filter's knob setting here, the dynamics and
// the equalizer as the settings store them.

#include "core/settings/records/audio_settings.hpp"

#include <cstdint>

namespace ks_engine::render {

// The player filter's kinds: a knob that sweeps one filter (high-pass,
// low-pass, band-pass, notch), or the bipolar DJ knob: low-pass left of the
// centre, high-pass right of it.
using FilterKind = ks_core::settings::FilterType;

struct FilterSetting {
    FilterKind kind = FilterKind::HighPass;
    bool on = true;
    bool steep = true;
    float value = 0.0f;      // knob position 0 ... 1
    float resonance = 0.0f;  // 0 ... 1
};

// Where the knob leaves the sound alone. A high-pass works from
// FILTER_END_ZONE up, a low-pass up to 1 - FILTER_END_ZONE; the DJ knob
// does nothing within DJ_FILTER_DEAD_ZONE of its centre. The player's
// filter and the filter's knob in the window both go by these.
inline constexpr float FILTER_END_ZONE = 0.01f;
inline constexpr float DJ_FILTER_DEAD_ZONE = 0.02f;

// The DJ knob's low-pass side (left of the dead zone).
constexpr bool dj_filter_low_side(float value) noexcept {
    return value < 0.5f - DJ_FILTER_DEAD_ZONE;
}
// The DJ knob's high-pass side (right of the dead zone).
constexpr bool dj_filter_high_side(float value) noexcept {
    return value > 0.5f + DJ_FILTER_DEAD_ZONE;
}

// Whether a switched-on filter of `kind` at knob position `value` filters
// anything. Band-pass and notch always do.
constexpr bool filter_works(FilterKind kind, float value) noexcept {
    switch (kind) {
        case FilterKind::HighPass:
            return value >= FILTER_END_ZONE;
        case FilterKind::LowPass:
            return value <= 1.0f - FILTER_END_ZONE;
        case FilterKind::Dj:
            return dj_filter_low_side(value) || dj_filter_high_side(value);
        case FilterKind::BandPass:
        case FilterKind::Notch:
            return true;
    }
    return true;
}

// The knob position a kind starts at and returns to when chosen: where it
// leaves the sound alone (high-pass 0, low-pass 1, DJ the centre), and the
// middle of the range for band-pass and notch.
constexpr float filter_neutral(FilterKind kind) noexcept {
    switch (kind) {
        case FilterKind::HighPass:
            return 0.0f;
        case FilterKind::LowPass:
            return 1.0f;
        case FilterKind::BandPass:
        case FilterKind::Notch:
        case FilterKind::Dj:
            return 0.5f;
    }
    return 0.5f;
}

// The compressor reads the comp_on switch and the numbers up to makeup_db;
// the renderer's limiters read limit_on, ceiling_db and limit_release_ms.
using Dynamics = ks_core::settings::Dynamics;

}  // namespace ks_engine::render
