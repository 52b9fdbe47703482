#pragma once
// Beat jumps (a running loop moves with the jump), the player's tempo, the
// sync switch and the headphone cue.

#include <array>
#include <cstdint>
#include <optional>

#include "app/player/player_context.hpp"

namespace kestruneplayer::playback {

// The beat-jump sizes the jump-size wheel, menu and controls step through.
inline constexpr std::array<std::uint32_t, 7> JUMP_SIZES{1, 2, 4, 8, 16, 32, 64};

// The jump size one step up (direction above 0) or down (below 0) from
// `size`, stopping at both ends; a size that is not one of JUMP_SIZES
// steps from 4. Direction 0 keeps the size.
std::uint32_t next_jump_size(std::uint32_t size, int direction);

// Jumps `jump_beats` beats forwards (direction above 0) or backwards (below
// 0); a running loop moves with the jump unless it would leave the track.
void beat_jump(PlayerContext& player, int direction);

// The current track's tempo in BPM at the playhead, or none for a track
// without a grid.
std::optional<double> track_bpm(const PlayerContext& player);

// Switches the player's sync to the rack clock; returns the new setting.
bool toggle_sync(PlayerContext& player);

// Plays the track on the headphones from its start, at its normalisation
// gain when normalisation is on.
void cue_on_headphones(PlayerContext& player, std::int64_t track_id);

}  // namespace kestruneplayer::playback
