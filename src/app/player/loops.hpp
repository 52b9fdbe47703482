#pragma once
// The main player's loops: loop in and out, reloop and exit, beat and time
// loops, halving and doubling, edge nudges and moves. Each operation sends
// its engine commands and records in the player state what it asked for;
// the running loop itself shows in the next frame's report. A loop shorter
// than 0.01 s is never sent, and a start below 0 is raised to 0.

#include "app/player/player_context.hpp"

namespace kestruneplayer::playback {

// Shortest loop that is ever sent, in seconds.
inline constexpr double MIN_LOOP = 0.01;

// Time t on the nearest beat while snapping is on and the track has a grid,
// else t; never below 0.
double snap_to_beat(const PlayerContext& player, double t);

// Sets the loop-in point at the (snapped) playhead.
void loop_in(PlayerContext& player);
// Loops from the loop-in point (else the running loop's start) to the
// (snapped) playhead; uses the loop-in point up.
void loop_out(PlayerContext& player);
// Leaves a running loop, else brings the remembered loop back, else starts
// a loop of one bar (one second without a grid).
void toggle_loop(PlayerContext& player);
// A loop of n beats from the running loop's start or the beat nearest the
// playhead; the same size again leaves it.
void beat_loop(PlayerContext& player, double beats);
// A loop of m milliseconds from the running loop's start or the playhead;
// the same size again leaves it.
void time_loop(PlayerContext& player, double millis);
// The running loop made `factor` times as long, in its own unit.
void resize_loop(PlayerContext& player, double factor);
// One edge of the running loop moved by `step` beats (snapping on, with a
// grid) or milliseconds. `end_edge` false moves the start.
void nudge_loop_edge(PlayerContext& player, bool end_edge, double step);
// The running loop moved by `factor` loop lengths (signed).
void shift_loop(PlayerContext& player, double factor);
// Whether the loop from `start` to `end` is n beats long on the current
// track's grid (within 2 ms).
bool is_beat_loop(const PlayerContext& player, double beats, double start, double end);

}  // namespace kestruneplayer::playback
