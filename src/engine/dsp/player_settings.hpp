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

// The compressor reads the comp_on switch and the numbers up to makeup_db;
// the renderer's limiters read limit_on, ceiling_db and limit_release_ms.
using Dynamics = ks_core::settings::Dynamics;

}  // namespace ks_engine::render
