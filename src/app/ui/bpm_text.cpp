#include "app/ui/bpm_text.hpp"

#include <fmt/core.h>

#include <cmath>

namespace kestruneplayer::ui {

std::string bpm_text(double tempo, float lowest, float highest) {
    const float lo = std::round(lowest);
    const float hi = std::round(highest);
    // A comparison with NaN is false, so a missing range shows the tempo.
    if (hi > lo) return fmt::format("{:.0f}\u2013{:.0f}", lo, hi);
    return fmt::format("{:.1f}", tempo);
}

}  // namespace kestruneplayer::ui
