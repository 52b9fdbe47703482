#pragma once
// The main player's state as the UI keeps it: the engine player's report of
// the last frame, and what only the UI knows (the loop it remembers, the
// loop-in point, how the last loop was made, the cue point).

#include <cstdint>
#include <memory>
#include <optional>

#include "core/analysis.hpp"

namespace kestruneplayer {

// How the player's last loop was made, so that halving and doubling keep its
// unit: `loop_size` counts beats, milliseconds, or nothing.
enum class LoopKind : std::uint8_t { Beats, Millis, Free };

// A loop's edges in seconds.
struct LoopSpan {
    double start = 0.0;
    double end = 0.0;
    bool operator==(const LoopSpan&) const = default;
};

// The tempo map held for a track (none: the track has no stored map).
struct HeldTempoMap {
    std::int64_t track_id = 0;
    std::shared_ptr<const ks_core::analysis::TempoMap> map;
};

// The cue point the user set, and the track it belongs to.
struct CuePoint {
    std::int64_t track_id = 0;
    double seconds = 0.0;
};

// The engine player's report in seconds, as the engine's shared state gives
// it at the start of every frame.
struct PlayerReport {
    std::optional<std::int64_t> engine_track;
    std::optional<double> duration;  // none while the length is unknown
    std::optional<LoopSpan> running_loop;
    double position = 0.0;
    bool playing = false;
    bool operator==(const PlayerReport&) const = default;
};

// The one record of the main player: the engine's report of this frame (the
// base), and what the UI keeps beside it. The playlist side, the player's
// operations, the analysis results and the repaint rule all read this record.
struct PlayerState : PlayerReport {
    // The track of the player's current entry (kept by the playlist side
    // whenever its current row changes).
    std::optional<std::int64_t> current_track;

    // The headphone preview plays (its engine's report of this frame).
    bool preview_playing = false;

    // Playback rate last sent to the engine player (1 = normal speed).
    double rate = 1.0;
    std::optional<HeldTempoMap> tempo_map;
    std::optional<CuePoint> cue;

    // The loop memory: never saved, emptied when the current track changes.
    std::optional<LoopSpan> remembered_loop;
    std::optional<double> loop_in;
    std::optional<LoopKind> loop_kind;
    double loop_size = 0.0;  // in the unit of loop_kind

    // A seek being chosen on the player's overview: while it is pending the
    // view shows the target in place of the position.
    bool seek_pending = false;
    double seek_target = 0.0;
    // The bend buttons held (−1, 0, +1) and the bend a MIDI control holds.
    std::int8_t bend_ui = 0;
    std::int8_t bend_midi = 0;

    // The track last sent to the headphone preview.
    std::optional<std::int64_t> previewed;
    // Asks the per-frame sync to line the player's beat phase up with the
    // rack clock once; the sync takes it.
    bool sync_align_request = false;
    double sync_phase_correction = 0.0;

    // The current track the loop memory belongs to (see keep_loop_memory).
    std::optional<std::int64_t> loop_memory_track;
};

// The frame's upkeep of the loop memory, after the engine's report is in:
// when the current track has changed, the remembered loop, the loop-in point
// and the loop kind are forgotten; while a loop runs, it is remembered (so
// that a loop whose start the engine chose comes back on RELOOP).
void keep_loop_memory(PlayerState& state);

}  // namespace kestruneplayer
