#pragma once
// The equalizer's presets and the rules of the band chips under its curve:
// what the wheel does to a band's frequency, gain and Q, and the colour of
// a chip's outline. No drawing here.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/settings/records/audio_settings.hpp"
#include "platform/gui/geometry.hpp"

namespace kestruneplayer::ui::eq {

// The presets, in the order the preset box lists them (English names,
// translated where shown: i18n: texts in tables).
inline constexpr std::array<std::string_view, 8> EQ_PRESETS{
    "Flat", "Bass boost", "Warm", "Presence", "Air", "Smile", "Rumble cut", "Telephone",
};

// Preset `index` of EQ_PRESETS written into `eq`: the equalizer on, the
// built-in bands, then the preset's own bands, each switched on.
void apply_preset(ks_core::settings::EqSettings& eq, std::size_t index);

// `steps` wheel steps (upward positive) over a chip's fields: the
// frequency a semitone a step, rounded to whole hertz, within 20 to 20000;
// the gain in whole decibels within ±18; Q in tenths within 0.1 to 18.
float chip_wheel_freq(float freq, std::int32_t steps);
float chip_wheel_gain(float gain_db, std::int32_t steps);
float chip_wheel_q(float q, std::int32_t steps);

// A chip's outline: its band's colour at 60 % (every channel, alpha too)
// while the band is on, else `line`.
ks_platform::gui::Colour chip_outline(ks_platform::gui::Colour band, bool on, ks_platform::gui::Colour line);

}  // namespace kestruneplayer::ui::eq
