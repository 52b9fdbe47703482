#pragma once
// "Restart now": the program file, which an installed update has replaced,
// is started again as a new process that waits for this one to end
// ("--wait-for" and this process's id), in the program's own folder, by its
// absolute path and without a shell. This process then closes as on any
// close. Runs on the UI thread: starting a process does not wait for it.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace kestruneplayer::update {

// What is started: the program's path, then "--wait-for" and the process id
// in decimal; the working folder is the program's own.
struct RestartCommand {
    std::vector<std::string> argv;
    std::filesystem::path folder;
};

RestartCommand restart_command(const std::filesystem::path& program, std::uint32_t pid);

// Starts argv[0] in `folder` and leaves it running.
using ProgramStarter = std::function<std::expected<void, std::error_code>(
    std::span<const std::string> argv, const std::filesystem::path& folder)>;

// Starts the new version of `program` (the program's path as this process
// found it at start-up, or the error of finding it) to wait for `pid`.
// Success: the caller closes the application. The error is the notice's
// text: the error's own words when the path is unknown, else "Couldn't start
// the new version: {error}".
std::expected<void, std::string> restart_new_version(
    const std::expected<std::filesystem::path, std::error_code>& program, std::uint32_t pid,
    const ProgramStarter& start);

// The starter of the program: a detached process in a session of its own.
ProgramStarter detached_starter();

}  // namespace kestruneplayer::update
