#pragma once
// The application in its window: the window opens, start-up builds the
// application in it, frames run until the window is asked to close (or a
// signal asks the program to end), then the on-exit step saves what is
// unsaved and the application ends before the window goes.

#include <expected>
#include <string>
#include <vector>

#include "app/app/start.hpp"
#include "platform/window/window.hpp"

namespace kestruneplayer::shell {

// What the application's exit could not do, told once the window is gone.
using ExitWarnings = std::vector<std::string>;

// The window's run: the exit's warnings, or why the window or the
// application could not be made.
std::expected<ExitWarnings, std::string> run_app_window(app::LaunchRecord launch,
                                                ks_platform::window::WindowOptions options);

}  // namespace kestruneplayer::shell
