/*
 * Turns one scratch command into events to queue and keeps `held` in step, so a repeated touch or
 * release queues nothing new.
 */
#include "app/remote/scratch.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace kestruneplayer::remote {

ScratchEvents scratch_events(std::optional<std::chrono::steady_clock::time_point>& held,
                             std::optional<bool> touch, std::optional<double> by,
                             std::chrono::steady_clock::time_point now) {
    ScratchEvents out;
    // Drops zero, NaN and infinities; 45 becomes 30.
    if (by && std::isfinite(*by) && *by != 0.0) out.move = std::clamp(*by, -30.0, 30.0);
    if (touch == false) {
        if (std::exchange(held, std::nullopt)) out.touch = false;
    } else if (!touch) {
        // Renews a running hold but never begins one.
        if (held) held = now;
    } else {
        if (!held) out.touch = true;
        held = now;
    }
    return out;
}

}  // namespace kestruneplayer::remote
