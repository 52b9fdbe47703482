#pragma once
// Small helpers for the engine's own threads: names, priority, the
// floating-point mode of audio threads and the last word of a thread whose
// loop failed.

#include "core/logging.hpp"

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

// For the catch block at a thread's entry: logs the error "the {thread}
// thread stopped: {why}" to `log` and gives why (the exception's text).
// Never throws.
std::string log_thread_failure(const ks_core::logging::Logger& log,
                               std::string_view thread) noexcept;

}  // namespace ks_engine
