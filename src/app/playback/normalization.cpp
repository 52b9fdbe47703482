/*
 * Turns a track's stored loudness figures into one gain in dB: the overload taking settings
 * answers 0 for the switched-off and no-track cases, and hands the rest to the one that picks a
 * loudness, limits by peak and clamps.
 */
#include "app/playback/normalization.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "library/db/track.hpp"

namespace kestruneplayer::playback {

namespace {

// A stored value that is not a finite number counts as unknown.
std::optional<double> known(const std::optional<float>& value) {
    if (!value || !std::isfinite(*value)) return std::nullopt;
    return static_cast<double>(*value);
}

}  // namespace

float normalization_gain(const ks_library::Track& track, float target_lufs) {
    const auto* analysis = track.analysis ? &*track.analysis : nullptr;
    double loudness = -9.0;
    if (const auto measured = analysis ? known(analysis->loudness) : std::nullopt)
        loudness = *measured;
    else if (const auto replay_gain = known(track.meta.replaygain_db))
        loudness = -18.0 - *replay_gain;
    double gain = static_cast<double>(target_lufs) - loudness;
    // The peak can lower the gain but not raise it: target -14 and loudness -20 give +6, and a
    // peak of -3 dBTP cuts that to 2.
    if (const auto peak = analysis ? known(analysis->true_peak) : std::nullopt)
        gain = std::min(gain, -1.0 - *peak);
    // A NaN target gets this far, and std::clamp would pass it on.
    if (!std::isfinite(gain)) return 0.0f;
    return static_cast<float>(
        std::clamp(gain, double{MIN_NORMALIZATION_DB}, double{MAX_NORMALIZATION_DB}));
}

float normalization_gain(const ks_core::settings::PlaybackSettings& playback,
                         const ks_library::Track* track) {
    if (!playback.normalize || track == nullptr) return 0.0f;
    return normalization_gain(*track, playback.target_lufs);
}

}  // namespace kestruneplayer::playback
