#pragma once
// The smoke checks behind --smoke and --smoke-plughost: a start of the
// program that opens no window and proves that the library opens (with its
// damage repair), that the settings read and write back, and, with
// --smoke-plughost, that the plug-in host program is written out, starts
// and answers.

#include <expected>
#include <string>

#include "app/plughost_file/plughost_file.hpp"
#include "app/shell/command_line.hpp"
#include "core/app_dirs.hpp"

namespace kestruneplayer::shell {

// Runs the checks and logs the outcome: Ok, Failed (the library or the
// settings; logged as "smoke check failed: ..."), or PluginHostFailed
// (logged as "plugin host smoke check failed: ...").
ExitCode run_smoke_checks(const ks_core::AppDirs& dirs, bool plugin_host);

// The plug-in host check on its own: the path of the host that started and
// answered, or why it failed (the host path, ": " and the error once there
// is a path).
std::expected<std::string, std::string> check_plugin_host(plughost_file::HostFile& file);

}  // namespace kestruneplayer::shell
