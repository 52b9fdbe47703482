/*
 * Builds, resizes, moves and leaves the player's loops by sending engine commands. The operations
 * read the running loop and the position from the frame's report and don't alter them. Loops with
 * both edges known go through set_loop after a length check against MIN_LOOP, and the kind and
 * size are recorded beside them. Later calls use that record to tell a repeated press from a new
 * size and to resize in the same unit.
 */
#include "app/player/loops.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/text.hpp"
#include "engine/engine.hpp"
#include "library/db/track.hpp"

namespace kestruneplayer::playback {

namespace {

using ks_engine::engine::EngineCommand;

// Sends the loop (start raised to 0) and remembers it.
void set_loop(PlayerContext& p, double start, double end) {
    start = std::max(start, 0.0);
    p.send(EngineCommand::SetLoop{start, end});
    // Stored at send time; keep_loop_memory replaces it with the reported edges once the loop
    // runs.
    p.state.remembered_loop = LoopSpan{start, end};
}

// Beats in a bar of the current track: its own time signature, else the
// default one; a numerator of 0 counts as 1.
double beats_per_bar(const PlayerContext& p) {
    const ks_library::Track* track = p.current();
    const ks_core::TimeSig sig =
        track && track->time_sig ? *track->time_sig : p.settings.playback.time_sig;
    // A bar of 0 beats would give beat_loop an empty span, which it drops.
    return std::max<double>(sig.beats, 1.0);
}

}  // namespace

const ks_library::Track* PlayerContext::current() const {
    return state.current_track ? tracks.get(*state.current_track) : nullptr;
}

std::optional<TrackGrid> PlayerContext::grid() const {
    return grid_of(current(), state);
}

std::optional<TrackGrid> grid_of(const ks_library::Track* track, const PlayerState& state) {
    if (track == nullptr || !track->analysis) return std::nullopt;
    if (const auto& g = track->analysis->grid) return TrackGrid::fixed({g->first, g->second});
    // The held map may still belong to another track, so its id has to match; a null map means no
    // grid.
    if (state.tempo_map && state.tempo_map->track_id == track->id && state.tempo_map->map)
        return TrackGrid::map(state.tempo_map->map);
    return std::nullopt;
}

double snap_to_beat(const PlayerContext& p, double t) {
    if (p.settings.ui.snap)
        if (const auto grid = p.grid()) t = grid->nearest_beat(t);
    // The nearest beat can lie before the track: with beats at 0.4 s and every 0.5 s, t = 0.1
    // rounds to beat -1 at -0.1 s, which becomes 0.
    return std::max(t, 0.0);
}

void loop_in(PlayerContext& p) {
    if (p.state.current_track) p.state.loop_in = snap_to_beat(p, p.state.position);
}

void loop_out(PlayerContext& p) {
    const double end = snap_to_beat(p, p.state.position);
    // Taken before any check, so the point is used up even when the loop turns out too short and
    // nothing is sent.
    const std::optional<double> taken = std::exchange(p.state.loop_in, std::nullopt);
    std::optional<double> start = taken;
    if (!start && p.state.running_loop) start = p.state.running_loop->start;
    if (!start) {
        p.notify({ks_core::text::tr("Set the loop start first (IN)."), false});
        return;
    }
    // An end before the start gives a negative length and is dropped here too.
    if (end - *start < MIN_LOOP || !p.state.current_track) return;
    set_loop(p, *start, end);
    p.state.loop_kind = LoopKind::Free;
}

void toggle_loop(PlayerContext& p) {
    PlayerState& s = p.state;
    // Leaving keeps the remembered loop, so the next press brings it back.
    if (s.running_loop) {
        p.send(EngineCommand::ExitLoop{});
        return;
    }
    if (const auto remembered = s.remembered_loop) {
        const auto [start, end] = *remembered;
        if (end - start >= MIN_LOOP && s.current_track) {
            set_loop(p, start, end);
            // A kind already recorded stays, so halving a recalled beat loop still counts in
            // beats.
            if (!s.loop_kind) s.loop_kind = LoopKind::Free;
        }
        // Play goes on inside the loop.
        if (!(start <= s.position && s.position < end))
            p.send(EngineCommand::Seek{std::max(start, 0.0)});
        return;
    }
    if (p.grid())
        beat_loop(p, beats_per_bar(p));
    else
        time_loop(p, 1000.0);
}

void beat_loop(PlayerContext& p, double beats) {
    if (!p.state.current_track) {
        p.notify({ks_core::text::tr("No track loaded"), false});
        return;
    }
    const auto grid = p.grid();
    if (!grid) {
        p.notify({ks_core::text::tr("Beat loops need the beat grid: the track is still being "
                                    "analyzed or has no steady beat."),
                  false});
        return;
    }
    PlayerState& s = p.state;
    double start = 0.0;
    // The recorded size only says what was last asked for, so the running edges are checked
    // against the grid as well before the press counts as a repeat. Any other size keeps the start
    // and moves only the end.
    if (const auto running = s.running_loop) {
        // Pressing the lit size again leaves the loop.
        if (s.loop_kind == LoopKind::Beats && s.loop_size == beats &&
            is_beat_loop(p, beats, running->start, running->end)) {
            p.send(EngineCommand::ExitLoop{});
            return;
        }
        start = running->start;
    } else {
        start = grid->nearest_beat(s.position);
        // Raising a negative start to 0 would put it off the beat, so the next beat is taken: with
        // beats at -0.1 s and 0.4 s, the loop starts at 0.4.
        if (start < 0.0) start = grid->beats_after(start, 1.0);
    }
    const double end = grid->beats_after(start, beats);
    if (!s.current_track || end - start < MIN_LOOP) return;
    set_loop(p, start, end);
    s.loop_kind = LoopKind::Beats;
    s.loop_size = beats;
}

bool is_beat_loop(const PlayerContext& p, double beats, double start, double end) {
    // Without a grid no loop counts as a beat loop, so beat_loop then never takes the press for a
    // repeat.
    const auto grid = p.grid();
    return grid && std::abs(grid->beats_after(start, beats) - end) < 0.002;
}

void time_loop(PlayerContext& p, double millis) {
    PlayerState& s = p.state;
    if (!s.current_track) return;
    const double length = millis / 1000.0;
    const auto running = s.running_loop;
    if (!running) {
        // The engine picks the start at its playhead: the loop is remembered
        // once it shows in the report.
        p.send(EngineCommand::LoopFromPlayhead{length});
        // Kind and size are recorded now, as the report brings only the edges.
        s.loop_kind = LoopKind::Millis;
        s.loop_size = millis;
        return;
    }
    const auto [start, end] = *running;
    if (s.loop_kind == LoopKind::Millis && s.loop_size == millis &&
        std::abs((end - start) - length) < 0.001) {
        p.send(EngineCommand::ExitLoop{});
        return;
    }
    const double new_end = start + length;
    // Written as a negated comparison so that a length that is not a number is refused too.
    if (!(new_end - start >= MIN_LOOP)) return;
    set_loop(p, start, new_end);
    s.loop_kind = LoopKind::Millis;
    s.loop_size = millis;
}

void resize_loop(PlayerContext& p, double factor) {
    PlayerState& s = p.state;
    if (!s.running_loop) return;
    const auto [start, end] = *s.running_loop;
    // Scaled seconds serve free and millisecond loops, and beat loops while no grid is at hand.
    double length = (end - start) * factor;
    LoopKind kind = LoopKind::Free;
    double size = s.loop_size;
    if (s.loop_kind == LoopKind::Beats) {
        kind = LoopKind::Beats;
        size = s.loop_size * factor;
        // Halving a 4-beat loop puts the end 2 beats after the start, which under changing tempo
        // need not be half the seconds.
        if (const auto grid = p.grid()) length = grid->beats_after(start, size) - start;
    } else if (s.loop_kind == LoopKind::Millis) {
        kind = LoopKind::Millis;
        size = s.loop_size * factor;
    }
    // A refused resize returns before kind and size are written, so the record still fits the
    // running loop.
    if (!(length >= MIN_LOOP) || !s.current_track) return;
    set_loop(p, start, start + length);
    s.loop_kind = kind;
    s.loop_size = size;
}

void nudge_loop_edge(PlayerContext& p, bool end_edge, double step) {
    PlayerState& s = p.state;
    if (!s.running_loop) return;
    auto [start, end] = *s.running_loop;
    const auto grid = p.grid();
    const TrackGrid* g = grid ? &*grid : nullptr;
    if (end_edge) {
        end = shift_by_beats(g, p.settings.ui.snap, end, step, false);
        if (!(end - start >= MIN_LOOP)) return;
    } else {
        // The start is raised to 0 before the length check, so the check sees the edges that will
        // be sent. A start pushed past the end fails it.
        start = std::max(shift_by_beats(g, p.settings.ui.snap, start, step, false), 0.0);
        if (!(end - start >= MIN_LOOP)) return;
    }
    if (!s.current_track) return;
    set_loop(p, start, end);
    // The length no longer follows a chosen size, so pressing a beat size now makes a new loop
    // instead of leaving this one.
    s.loop_kind = LoopKind::Free;
}

void shift_loop(PlayerContext& p, double factor) {
    PlayerState& s = p.state;
    if (!s.running_loop) return;
    const auto [start, end] = *s.running_loop;
    const double delta = factor * (end - start);
    // Refused rather than cut at 0, which would shorten the loop: 1 s to 3 s with factor -1 would
    // start at -1 s.
    if (start + delta < 0.0) return;
    p.send(EngineCommand::MoveLoop{delta});
    // Both edges move by the same delta, so 8 s to 10 s with factor -0.5 becomes 7 s to 9 s. Kind
    // and size stay as they were.
    s.remembered_loop = LoopSpan{start + delta, end + delta};
}

}  // namespace kestruneplayer::playback
