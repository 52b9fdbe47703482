#pragma once
// Small helpers for the engine's own threads: names, priority and the
// floating-point mode of audio threads.

#include <string>
#include <string_view>

namespace ks_engine {

// Linux keeps 15 bytes of a thread name: longer names keep their start
// ("ks-" and the beginning of the role).
std::string short_thread_name(std::string_view name);

// Names the calling thread (shortened as above).
void name_current_thread(std::string_view name);

// Raises the calling thread a little above normal priority when the system
// allows it; a refusal is ignored.
void raise_current_thread_priority() noexcept;

// Flush-to-zero and denormals-are-zero for the calling thread. Every audio
// thread calls this before it renders.
void set_denormals_off() noexcept;

}  // namespace ks_engine
