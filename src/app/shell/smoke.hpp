#pragma once
// The smoke checks behind --smoke and --smoke-plughost: a start of the
// program that opens no window and proves that the library opens (with its
// damage repair), that the settings read and write back, and, with
// --smoke-plughost, that the plug-in host program is there and answers.

#include <filesystem>
#include <optional>
#include <string>

#include "app/shell/command_line.hpp"
#include "core/app_dirs.hpp"

namespace kestruneplayer::shell {

// The plug-in host program's file name; it lives next to the program.
inline constexpr std::string_view PLUGIN_HOST_NAME = "kestruneplayer-plughost";

// Runs the checks and logs the outcome: Ok, Failed (the library or the
// settings; logged as "smoke check failed: ..."), or PluginHostFailed
// (logged as "plugin host smoke check failed: ...").
ExitCode run_smoke_checks(const ks_core::AppDirs& dirs, bool plugin_host);

// Why the plug-in host cannot be used, given the folder the program runs
// from (none when it cannot be read).
std::string plugin_host_failure(const std::optional<std::filesystem::path>& program_folder);

}  // namespace kestruneplayer::shell
