#pragma once
// The refusal of a processing setting that carries a number the signal
// path cannot use (a level that is not finite, a frequency of zero).

#include <cmath>
#include <string>
#include <string_view>

namespace ks_engine::dsp {

struct SettingError {
    // English name of the refused setting, for example "Compressor threshold".
    std::string_view setting;

    // "Compressor threshold is not a usable number."
    std::string display() const;
};

// A finite number, and above zero when `positive` is set.
inline bool usable(float value, bool positive = false) {
    return std::isfinite(value) && (!positive || value > 0.0f);
}

}  // namespace ks_engine::dsp
