#pragma once
// The phone's scratch strip as jog events: a touch holds the player, moves
// go by seconds of track, keep-alives renew the hold and a release lets go.

#include <chrono>
#include <optional>

namespace kestruneplayer::remote {

struct ScratchEvents {
    std::optional<double> move;   // seconds of track, within -30..30
    std::optional<bool> touch;    // a touch (true) or a release (false) to queue
};

// One "scratch" command: `touch` true, false or absent; `by` as sent. The
// hold's instant `held` is set, renewed or cleared.
ScratchEvents scratch_events(std::optional<std::chrono::steady_clock::time_point>& held,
                             std::optional<bool> touch, std::optional<double> by,
                             std::chrono::steady_clock::time_point now);

}  // namespace kestruneplayer::remote
