#pragma once
// State the log pipeline shares with the crash handlers (logging code only).
// The atomics are read inside signal handlers, so they stay plain values.

#include <sys/types.h>
#include <atomic>
#include <chrono>
#include <cstdint>

#include "core/logging.hpp"

namespace ks_core::logging::detail {

extern std::atomic<Clock> g_clock;            // injected time source, or null
extern std::atomic<int> g_crash_fd;           // the open log file, or -1
extern std::atomic<std::uint64_t> g_pushed;   // lines queued so far
extern std::atomic<std::uint64_t> g_written;  // lines written so far
extern std::atomic<pid_t> g_writer_tid;       // the writer thread, or 0
extern std::atomic<bool> g_writer_active;     // a writer is started and not yet ended

// Waits (bounded) until the lines queued so far are written; false when no
// log is running. Not for signal handlers.
bool flush_for_crash(std::chrono::milliseconds limit);

}  // namespace ks_core::logging::detail
