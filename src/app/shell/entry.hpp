#pragma once
// The program's start and end, as the entry point runs it: the command line,
// the --describe-plugin tool mode, the application folder and its log, one
// running copy per folder (a second start hands its command line over), the
// smoke checks, the single-instance server, and the window. main() only
// gathers its arguments and calls run_entry.

#include <chrono>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "app/app/start.hpp"
#include "app/shell/app_window.hpp"
#include "app/shell/ipc.hpp"
#include "platform/window/window.hpp"

namespace kestruneplayer::shell {

// Opens the window and runs the application in it until it closes: the
// exit's warnings, or the error text when the window or the application
// could not be made.
using RunWindow = std::function<std::expected<ExitWarnings, std::string>(
    app::LaunchRecord launch, ks_platform::window::WindowOptions options)>;

// What run_entry reaches outside the process; tests put in their own.
struct EntryHooks {
    // Shows a warning while there is no window.
    std::function<void(std::string_view)> warning_box;
    RunWindow run_window;
    // Installs the log's handler of fatal failures.
    bool panic_hook = true;
    ipc::HandOverOptions hand_over;
    // How long a --wait-for process is waited for.
    std::chrono::milliseconds wait_for_limit{20000};
    // SIGTERM, SIGINT and SIGHUP end the window as closing it does (the
    // real program; a test process keeps its signals).
    bool termination_signals = false;
};

// The hooks of the real program: the desktop's warning dialog and the
// application's window.
EntryHooks program_hooks();

// Runs the program with `args` (the arguments after the program's name) and
// returns the process's exit code (ExitCode).
int run_entry(std::span<const std::string> args, const EntryHooks& hooks);

}  // namespace kestruneplayer::shell
