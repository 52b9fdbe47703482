#pragma once
// The describing child's output: "--describe-plugin" prints exactly one JSON
// line on its standard output. Plug-ins often print on standard output
// themselves while they load, which would spoil the line, so the child keeps
// a duplicate of its standard output for the line and points descriptor 1 at
// standard error before the plug-in is loaded.

#include <functional>

#include "formats/plugins/plugin_cache.hpp"

namespace ks_formats::plugins {

// Saves standard output, redirects descriptor 1 to standard error, runs
// `describe` (which loads the plug-in), and writes the description and one
// line break to the saved standard output. Returns the process's exit code:
// 0, or 1 when the line could not be written or standard output could not be
// set aside.
int print_description(const std::function<Described()>& describe);

}  // namespace ks_formats::plugins
