#include "app/pump/player_status.hpp"

#include <limits>

#include "engine/rt/shared.hpp"

namespace kestruneplayer::app {

PlayerReport read_player_report(const ks_engine::shared::Shared& sh) {
    const std::uint32_t source_rate = sh.source_rate.load(std::memory_order_relaxed);
    const double rate = source_rate == 0 ? 1.0 : static_cast<double>(source_rate);
    PlayerReport s;
    // The engine marks "no track" with all bits set, which no track id uses.
    const std::uint64_t id = sh.track_id.load(std::memory_order_relaxed);
    if (id <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        s.engine_track = static_cast<std::int64_t>(id);
    const std::uint64_t frames = sh.track_frames.load(std::memory_order_relaxed);
    if (frames != ks_engine::NONE_U64) s.duration = static_cast<double>(frames) / rate;
    const double start = sh.loop_start.load(std::memory_order_relaxed);
    const double end = sh.loop_end.load(std::memory_order_relaxed);
    if (!ks_engine::is_none(start) && !ks_engine::is_none(end))
        s.running_loop = LoopSpan{start / rate, end / rate};
    // A seek the audio side has not made yet (its blocks are still being
    // read) already counts: the player is where it was asked to go, for
    // the view and for the session saved at exit.
    const double target = sh.seek_target.load(std::memory_order_relaxed);
    const double at = ks_engine::is_none(target) ? sh.play_position.load(std::memory_order_relaxed) : target;
    s.position = at / rate;
    s.playing = sh.playing.load(std::memory_order_relaxed);
    return s;
}

}  // namespace kestruneplayer::app
