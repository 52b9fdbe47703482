#include "app/player/jumps.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "app/playback/normalization.hpp"
#include "core/text.hpp"
#include "engine/engine.hpp"
#include "library/db/track.hpp"

namespace kestruneplayer::playback {

namespace {

using ks_engine::engine::EngineCommand;

// Seconds a beat when the track has neither grid nor tempo.
constexpr double FALLBACK_BEAT = 0.5;
constexpr float MIN_CLOCK_BPM = 40.0f;
constexpr float MAX_CLOCK_BPM = 300.0f;

// Where the engine's playhead is on the current track: its position when
// the engine reports that track loaded, else 0.
double playhead(const PlayerState& s) {
    return s.engine_track && s.engine_track == s.current_track ? s.position : 0.0;
}

// The end of the current track in seconds, or infinity when unknown.
double track_end(const PlayerContext& p) {
    const PlayerState& s = p.state;
    if (s.engine_track && s.engine_track == s.current_track && s.duration) return *s.duration;
    if (const ks_library::Track* track = p.current())
        if (const auto& d = track->meta.duration_secs; d && *d > 0.0) return *d;
    return std::numeric_limits<double>::infinity();
}

}  // namespace

std::uint32_t next_jump_size(std::uint32_t size, int direction) {
    if (direction == 0) return size;
    std::size_t i = 2;  // 4 beats
    if (size < 128 && std::has_single_bit(size)) i = static_cast<std::size_t>(std::countr_zero(size));
    if (direction > 0)
        i = std::min(i + 1, JUMP_SIZES.size() - 1);
    else if (i > 0)
        --i;
    return JUMP_SIZES[i];
}

void beat_jump(PlayerContext& p, int direction) {
    PlayerState& s = p.state;
    if (direction == 0 || !s.current_track) return;
    const double beats = (direction > 0 ? 1.0 : -1.0) * p.settings.ui.jump_beats;
    const double from = s.running_loop ? s.running_loop->start : playhead(s);
    double delta = beats * FALLBACK_BEAT;
    if (const auto grid = p.grid()) {
        delta = grid->beats_after(from, beats) - from;
    } else if (const ks_library::Track* track = p.current(); track && track->analysis) {
        if (const auto& bpm = track->analysis->bpm; bpm && *bpm > 0.0 && std::isfinite(*bpm))
            delta = beats * 60.0 / *bpm;
    }
    if (!s.running_loop) {
        p.send(EngineCommand::SeekBy{delta});
        return;
    }
    const auto [start, end] = *s.running_loop;
    // A loop that would leave the track stays where it is.
    if (start + delta >= 0.0 && end + delta <= track_end(p)) {
        p.send(EngineCommand::MoveLoop{delta});
        s.remembered_loop = LoopSpan{start + delta, end + delta};
    }
}

std::optional<double> track_bpm(const PlayerContext& p) {
    const ks_library::Track* track = p.current();
    if (track == nullptr || !track->analysis) return std::nullopt;
    const auto grid = grid_of(track, p.state);
    if (!grid) return std::nullopt;
    return 60.0 / grid->beat_length_at(grid->is_fixed() ? 0.0 : playhead(p.state));
}

bool toggle_sync(PlayerContext& p) {
    auto& playback = p.settings.playback;
    auto& rack = p.settings.rack;
    playback.sync = !playback.sync;
    p.settings_changed = true;
    if (!playback.sync) {
        // The fader keeps the speed that sync had reached.
        const double tempo = (p.state.rate - 1.0) * 100.0;
        const double range = playback.tempo_range;
        playback.tempo = static_cast<float>(std::clamp(tempo, -range, range));
        return false;
    }
    p.state.sync_phase_correction = 0.0;
    if (rack.internal || rack.external) {
        p.state.sync_align_request = true;
        return true;
    }
    // The clock follows the player: it takes the player's audible tempo and
    // runs on its own from now on, with the player following it.
    if (const auto bpm = track_bpm(p)) {
        const double audible = std::round(*bpm * p.state.rate * 100.0) / 100.0;
        if (std::isfinite(audible))
            rack.bpm = std::clamp(static_cast<float>(audible), MIN_CLOCK_BPM, MAX_CLOCK_BPM);
    }
    rack.internal = true;
    p.rack_running = p.state.playing;
    return true;
}

void cue_on_headphones(PlayerContext& p, std::int64_t track_id) {
    if (!p.settings.audio.monitor_pair) {
        p.notify({ks_core::text::tr("To cue tracks on headphones, choose a monitor output: "
                                    "Settings → Audio → Outputs (a sound interface with 4 "
                                    "outputs or more)."),
                  true});
        return;
    }
    const ks_library::Track* track = p.tracks.get(track_id);
    if (track == nullptr) return;
    const float gain = normalization_gain(p.settings.playback, track);
    p.send(EngineCommand::Preview{gain, 0.0, track->path});
    p.send(EngineCommand::PreviewPlay{});
    p.state.previewed = track_id;
}

}  // namespace kestruneplayer::playback
