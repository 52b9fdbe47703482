/*
 * Both checks read only their arguments, and they repeat the same on-screen test, so a change to
 * it belongs in both.
 */
#include "app/inputs/live_busy.hpp"

#include <algorithm>

namespace kestruneplayer::inputs {

bool live_input_busy(const ks_core::settings::InputsSettings& inputs, bool dj_on) {
    const bool live =
        std::any_of(inputs.slots.begin(), inputs.slots.end(), [](const auto& s) { return s.used && s.on; }) ||
        std::any_of(inputs.voices.begin(), inputs.voices.end(), [](const auto& v) { return v.used; });
    return live && (inputs.panel || (inputs.strips && dj_on));
}

bool console_meters_lit(const ks_core::settings::InputsSettings& inputs, bool dj_on,
                        std::span<const float> levels) {
    // Hidden meters end the check before any level is read; an empty span or a NaN level also
    // gives false.
    if (!inputs.panel && !(inputs.strips && dj_on)) return false;
    return std::any_of(levels.begin(), levels.end(), [](float v) { return v > CONSOLE_METER_FLOOR; });
}

}  // namespace kestruneplayer::inputs
