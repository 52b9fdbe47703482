#pragma once
// Starting other programs: posix_spawn with an argument list, never a
// shell. The child gets standard input from /dev/null, keeps standard output
// and error, and inherits no other descriptor; it starts in a session of its
// own, so that it outlives this program's terminal and process group.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <system_error>

namespace ks_platform::process {

// Starts argv[0] (looked up on PATH when it has no "/") with `argv`.
// ENOENT when there is no such program.
std::expected<pid_t, std::error_code> spawn(std::span<const std::string> argv);

// Starts the program and leaves it to run: it runs as the child of a
// short-lived child that is collected at once, so this program neither waits
// for it nor leaves a zombie. It starts in `folder` when one is given (the
// error of entering it when it cannot). ENOENT when there is no such
// program, the exec's error when it could not run.
std::expected<void, std::error_code> spawn_detached(std::span<const std::string> argv,
                                                    const std::filesystem::path& folder = {});

// How long a program that ran out of time has to end after SIGTERM before
// it is killed.
inline constexpr std::chrono::milliseconds TERM_GRACE{1000};

// Starts the program and waits for it at most `limit`: its exit status (128
// plus the signal when a signal ended it), or timed_out once it (with every
// process of its group) was sent SIGTERM, killed after TERM_GRACE if still
// there, and collected. Not for a launcher that hands its work on and waits
// for it (that would end what it started): see launch.
std::expected<int, std::error_code> run(std::span<const std::string> argv,
                                        std::chrono::milliseconds limit);

// Starts a launcher (xdg-open: it may hand the work to a program and wait
// for it) and waits at most `limit` for it to end: its exit status (128 plus
// the signal when a signal ended it), or none when it still runs then. A
// launcher still running is never signalled: it runs on with what it
// started, and the init process collects it. ENOENT when there is no such
// program, the exec's error when it could not run.
std::expected<std::optional<int>, std::error_code> launch(std::span<const std::string> argv,
                                                         std::chrono::milliseconds limit);

// Waits at most `limit` for the process `pid` (any process, not only a child
// of this one) to end. Returns at once when no such process exists or `pid`
// names none (0, or a number above any process id).
void wait_for_exit(std::uint32_t pid, std::chrono::milliseconds limit);

}  // namespace ks_platform::process
