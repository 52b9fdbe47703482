#pragma once
// The loudness-normalisation gain of a track: the one rule the player, the
// queued next track, the DJ decks and the headphone cue all use.

#include "core/settings/records/audio_settings.hpp"

namespace ks_library {
struct Track;
}

namespace kestruneplayer::playback {

// Lowest and highest gain normalisation gives, in dB.
inline constexpr float MIN_NORMALIZATION_DB = -24.0f;
inline constexpr float MAX_NORMALIZATION_DB = 12.0f;

// The gain in dB that brings `track` to `target_lufs`. Its loudness is the
// measured one when the track has been analysed and has one, else
// -18 - its replay gain when it has one, else -9. An analysed track with a
// known true peak is lowered further as far as needed to keep that peak at
// or below -1 dBTP. The result lies within -24 to +12 dB.
float normalization_gain(const ks_library::Track& track, float target_lufs);

// The gain the settings ask for: 0 dB when normalisation is off or there is
// no track, else normalization_gain for the target of the settings.
float normalization_gain(const ks_core::settings::PlaybackSettings& playback,
                         const ks_library::Track* track);

}  // namespace kestruneplayer::playback
