#pragma once
// The player's cue point and its CUE and CUE-PLAY operations. Until the
// user sets a cue point on a track, its automatic cue point is used: the
// beat nearest to where the music first becomes loud.

#include <cstdint>

#include "app/analysis/track_waves.hpp"
#include "app/player/player_context.hpp"

namespace kestruneplayer::playback {

// How close (seconds) the playhead must be to the cue point for CUE to
// preview and for the CUE light.
inline constexpr double CUE_NEAR = 0.03;

// The track's automatic cue point in seconds: from its fixed grid, else its
// tempo map, with its waveform when it has one; 0 without either.
double auto_cue_point(analysis::WavesContext& waves, std::int64_t track_id);

// The current track's cue point: the one the user set on it, else its
// automatic one; 0 without a current track.
double cue_point(const PlayerContext& player, analysis::WavesContext& waves);

// CUE pressed: playing, back to the cue point and paused; paused at the cue
// point, plays while held (the cue preview); paused elsewhere, the cue
// point moves to the playhead (snapped to the beat when snapping is on).
void cue(PlayerContext& player, analysis::WavesContext& waves, bool& cue_preview);
// CUE released: a cue preview ends, paused back at the cue point.
void cue_released(PlayerContext& player, analysis::WavesContext& waves, bool& cue_preview);
// CUE-PLAY: plays from the cue point.
void cue_play(PlayerContext& player, analysis::WavesContext& waves, bool& cue_preview);
// The controllers' CUE light: a current track, paused, at its cue point.
bool cue_light(const PlayerContext& player, analysis::WavesContext& waves);

}  // namespace kestruneplayer::playback
