/*
 * Hands engine commands on to the running engine's handle, and reads the system clock as
 * nanoseconds since the Unix epoch.
 */
#include "app/playback/services.hpp"

#include "engine/engine.hpp"

namespace kestruneplayer::playback {

void EngineHandlePort::send(ks_engine::engine::EngineCommand command) {
    handle_.send(std::move(command));
}

std::int64_t SystemClock::wall_nanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace kestruneplayer::playback
