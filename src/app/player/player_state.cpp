/*
 * Ties the loop memory to one track; the reset comes first, so a loop reported as running is still
 * remembered afterwards.
 */
#include "app/player/player_state.hpp"

namespace kestruneplayer {

void keep_loop_memory(PlayerState& state) {
    if (state.current_track != state.loop_memory_track) {
        state.loop_memory_track = state.current_track;
        state.remembered_loop.reset();
        state.loop_in.reset();
        state.loop_kind.reset();
    }
    if (state.running_loop) state.remembered_loop = state.running_loop;
}

}  // namespace kestruneplayer
