#pragma once
// What the process layer's parts (the children it owns, the programs it
// starts and forgets, the termination signals) share: a program found on
// PATH, an errno as an error code, a wait status as an exit code.

#include <expected>
#include <string>
#include <system_error>

namespace ks_platform::process::detail {

std::error_code errno_code(int error);

// argv[0] as a path to execute: as given when it has a "/", else the first
// executable file of that name on PATH. An empty name is invalid; none
// found is ENOENT, or EACCES when one was there that may not run.
std::expected<std::string, std::error_code> find_program(const std::string& name);

// A wait status as a shell reports it: the exit code, 128 + the signal
// that ended it, else -1.
int exit_status(int status);

}  // namespace ks_platform::process::detail
