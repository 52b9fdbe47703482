#pragma once
// The main player's playback rate, worked out once a frame: without sync it
// follows the tempo setting and the nudge buttons; with sync it follows the
// rack clock's tempo (folded by octaves) and holds the beat phase against
// the running clock with a gentle rate correction, or once with a seek. The
// key lock setting is kept in the engine by the same step.

#include <optional>

#include "app/playback/playlists.hpp"
#include "app/player/player_context.hpp"
#include "app/player/track_grid.hpp"

namespace kestruneplayer::playback {

// The rack clock as the player's sync sees it.
struct RackClock {
    float bpm = 120.0f;
    // The clock runs from its internal or an external source.
    bool on = false;
    // The transport's beat phase while it runs; none while it stands.
    std::optional<double> running_phase{};
};

// What one frame's rate is worked out from.
struct TempoInputs {
    float tempo = 0.0f;  // percent
    bool sync = false;
    bool dj_on = false;
    RackClock rack{};
    int nudge = 0;      // the held nudge inputs added up
    double bend = 1.0;  // the player's jog wheel bend factor
    bool scratched = false;
    // The current row's track and its beat reference (none: no current row,
    // or a track without a grid or tempo map).
    bool has_row = false;
    std::optional<TrackGrid> grid{};
    double position = 0.0;  // the player's position in that track, else 0
    bool playing = false;
};

// What the sync keeps from frame to frame.
struct SyncPhase {
    double offset = 0.0;      // in beats of the track
    bool align_once = false;  // one corrective seek asked for
};

struct TempoDecision {
    double rate = 1.0;
    std::optional<double> seek{};  // seconds, never below 0
    bool operator==(const TempoDecision&) const = default;
};

// Without sync: (1 ± 0.04 while nudged) × (1 + tempo / 100).
double manual_rate(float tempo, int nudge);

// The rate of tempo `rack_bpm` for a track beat of `beat_length` seconds,
// folded into 0.75..1.5; `multiplier` gets the track beats per rack beat.
double folded_ratio(double rack_bpm, double beat_length, double& multiplier);

// This frame's rate (and the corrective seek, when one is due); `phase` is
// read and updated.
TempoDecision player_rate(const TempoInputs& in, SyncPhase& phase);

// What the step keeps beside the player state.
struct TempoKeeping {
    // The key lock last sent (the engine starts without).
    bool keylock_sent = false;
    // The current row the sync's phase offset belongs to.
    std::optional<RowRef> sync_row{};
};

// The frame's step: key lock, the sync's row, the rate; sends what changed
// (the rate when it moves by more than 1e-7) and keeps it in the player
// state (`rate` is the rate last sent).
void keep_player_tempo(PlayerContext& player, TempoKeeping& kept,
                       const std::optional<RowRef>& current_row, const RackClock& rack,
                       double bend, bool scratched);

}  // namespace kestruneplayer::playback
