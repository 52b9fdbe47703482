/*
 * Turns CUE presses and releases into engine commands, sent in order. The caller owns cue_preview,
 * which ties a press to its release: cue sets it when a preview starts, and cue_released acts only
 * while it is set. The cue point is looked up afresh on each call.
 */
#include "app/player/cue.hpp"

#include <algorithm>
#include <cmath>

#include "app/player/loops.hpp"
#include "engine/engine.hpp"
#include "library/db/track.hpp"

namespace kestruneplayer::playback {

namespace {

using ks_engine::engine::EngineCommand;

// The engine's position when it holds the current track, else 0.
double playhead(const PlayerState& s) {
    return s.current_track && s.engine_track == s.current_track ? s.position : 0.0;
}

}  // namespace

double auto_cue_point(analysis::WavesContext& waves, std::int64_t track_id) {
    const ks_library::Track* track = waves.tracks.get(track_id);
    if (track && track->analysis && track->analysis->grid) {
        const auto [anchor, period] = *track->analysis->grid;
        const auto waveform = analysis::waveform_of(waves, track_id);
        return ks_core::analysis::BeatGrid{anchor, period}.cue_point(waveform.get());
    }
    if (const auto map = analysis::tempo_map_of(waves, track_id)) {
        const auto waveform = analysis::waveform_of(waves, track_id);
        return map->cue_point(waveform.get());
    }
    return 0.0;
}

double cue_point(const PlayerContext& player, analysis::WavesContext& waves) {
    const auto& s = player.state;
    if (!s.current_track) return 0.0;
    // A cue set on another track is ignored, so it needs no clearing when the track changes.
    if (s.cue && s.cue->track_id == *s.current_track) return s.cue->seconds;
    return auto_cue_point(waves, *s.current_track);
}

void cue(PlayerContext& player, analysis::WavesContext& waves, bool& cue_preview) {
    auto& s = player.state;
    if (!s.current_track) return;
    const double c = cue_point(player, waves);
    if (s.playing && !cue_preview) {
        player.send(EngineCommand::Pause{});
        player.send(EngineCommand::Seek{std::max(c, 0.0)});
        return;
    }
    const double p = playhead(s);
    // With the cue at 10.00 s, a playhead at 10.02 s previews; one at 10.05 s moves the cue.
    if (std::abs(p - c) <= CUE_NEAR) {
        cue_preview = true;
        player.send(EngineCommand::Resume{});
        return;
    }
    // The seek below brings the playhead onto the snapped cue, so the next press can preview from
    // it.
    const double moved = snap_to_beat(player, p);
    s.cue = CuePoint{*s.current_track, moved};
    player.send(EngineCommand::Seek{moved});
}

void cue_released(PlayerContext& player, analysis::WavesContext& waves, bool& cue_preview) {
    // A press that paused playback or moved the cue started no preview, so its release changes
    // nothing.
    if (!cue_preview) return;
    cue_preview = false;
    player.send(EngineCommand::Pause{});
    player.send(EngineCommand::Seek{std::max(cue_point(player, waves), 0.0)});
}

void cue_play(PlayerContext& player, analysis::WavesContext& waves, bool& cue_preview) {
    if (!player.state.current_track) return;
    // Clearing the flag first makes a later CUE release do nothing, so playback goes on when
    // CUE-PLAY is pressed during a preview.
    cue_preview = false;
    player.send(EngineCommand::Seek{std::max(cue_point(player, waves), 0.0)});
    player.send(EngineCommand::Resume{});
}

bool cue_light(const PlayerContext& player, analysis::WavesContext& waves) {
    const auto& s = player.state;
    return s.current_track && !s.playing &&
           std::abs(playhead(s) - cue_point(player, waves)) < CUE_NEAR;
}

}  // namespace kestruneplayer::playback
