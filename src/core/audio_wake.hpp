#pragma once
// Lets a sound output stop calling back while nothing can sound, and start
// again at once when anything may. Whatever hands the audio side something
// that can make sound (a command in one of its rings, a value it reads, a
// source or a tap it takes over, a note from a MIDI port) calls `wake()`
// after handing it over. The renderer reads `count()` as a block begins;
// an output that found the mix at rest through that block stops only while
// no wake came since (`wait_for_wake` with that count), so nothing handed
// over before it stopped is left waiting.

#include <atomic>
#include <cstdint>

namespace ks_core::audio_wake {

// Any thread, real-time threads included: one atomic add, and a system call
// (that never waits) only while an output rests.
void wake() noexcept;

// The number of wakes so far; it wraps.
std::uint32_t count() noexcept;

// Whether an output rests now (waits in `wait_for_wake`).
bool resting() noexcept;

// Blocks the calling thread (an output's own, never an audio callback)
// until a wake came after `seen` or `stop` is set; a stopper sets `stop` and
// then calls `wake()`. Returns at once when one already came.
void wait_for_wake(std::uint32_t seen, const std::atomic<bool>& stop) noexcept;

}  // namespace ks_core::audio_wake
