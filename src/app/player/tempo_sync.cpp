/*
 * Works out the playback rate each frame and sends it when it has changed. keep_player_tempo
 * gathers settings, row, grid and position into TempoInputs, lets player_rate decide, then writes
 * the phase back to the player state and sends any seek before the rate. player_rate itself sends
 * nothing.
 */
#include "app/player/tempo_sync.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "engine/engine.hpp"
#include "library/db/track.hpp"

namespace kestruneplayer::playback {

using ks_engine::engine::EngineCommand;

namespace {

constexpr double NUDGE = 0.04;
constexpr double MAX_CORRECTION = 0.04;
constexpr double CORRECTION_GAIN = 0.3;
constexpr double ALIGN_ABOVE_BEATS = 0.08;
constexpr double RATE_STEP = 1e-7;

}  // namespace

double manual_rate(float tempo, int nudge) {
    const double n = 1.0 + NUDGE * (nudge > 0 ? 1.0 : (nudge < 0 ? -1.0 : 0.0));
    return n * (1.0 + static_cast<double>(tempo) / 100.0);
}

double folded_ratio(double rack_bpm, double beat_length, double& multiplier) {
    // 60 / beat_length is the track's own tempo. A rack at 180 over 1 s beats gives 3, halved once
    // to 1.5 with a multiplier of 2.
    double ratio = rack_bpm / (60.0 / beat_length);
    multiplier = 1.0;
    // A ratio that is not a number, or none at all, stays as it is.
    while (ratio > 1.5 && std::isfinite(ratio)) {
        ratio /= 2.0;
        multiplier *= 2.0;
    }
    while (ratio < 0.75 && ratio > 0.0) {
        ratio *= 2.0;
        multiplier /= 2.0;
    }
    return ratio;
}

TempoDecision player_rate(const TempoInputs& in, SyncPhase& phase) {
    const double nudge = 1.0 + NUDGE * (in.nudge > 0 ? 1.0 : (in.nudge < 0 ? -1.0 : 0.0));
    TempoDecision out{manual_rate(in.tempo, in.nudge), std::nullopt};
    // Whatever sync lacks, the manual rate stands.
    if (!in.sync || !in.rack.on || in.dj_on || !in.has_row || !in.grid) return out;

    const TrackGrid& grid = *in.grid;
    const double p = in.position;
    const double length = grid.beat_length_at(p);
    if (!(length > 0.0)) return out;
    double m = 1.0;
    const double ratio = folded_ratio(static_cast<double>(in.rack.bpm), length, m);
    if (!std::isfinite(ratio) || !(ratio > 0.0)) return out;
    out.rate = ratio;
    if (!in.rack.running_phase || !in.playing) return out;

    // The phase error in beats of the track, against the clock's beat.
    const double b = grid.beat_at(p);
    // b * m counts the track's position in rack beats; dividing by m turns the error back into
    // track beats. With m = 2, b = 10.1 and phase 0, x is 20.2 and err 0.1.
    const double x = b * m - *in.rack.running_phase;
    const double err = (x - std::round(x)) / m;
    if (nudge != 1.0 || in.bend != 1.0 || in.scratched) {
        // The user moves the phase: the sync holds the new one.
        phase.offset = err;
        out.rate = ratio * nudge;
        return out;
    }
    double d = err - phase.offset;
    // Wraps the difference to the nearer side: 0.9 beats ahead becomes 0.1 behind.
    d -= std::round(d);
    // The exchange runs first, so the request is spent even when the error is too small for a
    // seek. Earlier returns leave it waiting.
    if (std::exchange(phase.align_once, false) && std::abs(d) > ALIGN_ABOVE_BEATS) {
        out.seek = std::max(grid.time_at(b - d), 0.0);
        return out;
    }
    // A track that is ahead (d above 0) is slowed: d = 0.05 gives 0.985 times the ratio. From
    // about 0.133 beats the correction stays at 4 percent.
    out.rate = ratio * (1.0 - std::clamp(CORRECTION_GAIN * d, -MAX_CORRECTION, MAX_CORRECTION));
    return out;
}

void keep_player_tempo(PlayerContext& player, TempoKeeping& kept,
                       const std::optional<RowRef>& current_row, const RackClock& rack,
                       double bend, bool scratched) {
    const auto& settings = player.settings;
    PlayerState& s = player.state;
    if (settings.playback.keylock != kept.keylock_sent) {
        kept.keylock_sent = settings.playback.keylock;
        player.send(EngineCommand::KeyLock{static_cast<std::uint8_t>(kept.keylock_sent ? 1 : 0)});
    }
    if (current_row != kept.sync_row) {
        kept.sync_row = current_row;
        // An offset held for the previous row means nothing against another track's beats.
        s.sync_phase_correction = 0.0;
    }

    TempoInputs in;
    in.tempo = settings.playback.tempo;
    in.sync = settings.playback.sync;
    in.dj_on = settings.dj.on;
    in.rack = rack;
    in.nudge = s.bend_ui + s.bend_midi;
    in.bend = bend;
    in.scratched = scratched;
    in.has_row = current_row.has_value();
    if (current_row) {
        in.grid = grid_of(player.tracks.get(current_row->track_id), s);
        // Until the engine reports this row's track, the position belongs to another one and stays
        // 0 here.
        if (s.engine_track == current_row->track_id) in.position = s.position;
        in.playing = s.playing;
    }
    SyncPhase phase{s.sync_phase_correction, s.sync_align_request};
    const TempoDecision d = player_rate(in, phase);
    s.sync_phase_correction = phase.offset;
    s.sync_align_request = phase.align_once;
    if (d.seek) player.send(EngineCommand::Seek{*d.seek});
    // Compared with the rate last sent, not last frame's result, so small changes add up until
    // they are sent.
    if (std::abs(d.rate - s.rate) > RATE_STEP) {
        s.rate = d.rate;
        player.send(EngineCommand::Rate{d.rate});
    }
}

}  // namespace kestruneplayer::playback
