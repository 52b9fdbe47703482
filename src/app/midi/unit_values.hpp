#pragma once
// Small helpers of the MIDI targets' value mappings, shared by the carry of
// values to controllers and the console's targets.

#include <algorithm>
#include <cmath>

namespace kestruneplayer::midi {

inline float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }
// Halves away from zero.
inline float round_half_away(double v) { return static_cast<float>(std::round(v)); }

}  // namespace kestruneplayer::midi
