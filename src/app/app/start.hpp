#pragma once
// Building the application object at start-up, in one fixed order: look,
// settings and translations; library, engine and workers; the unfinished
// work of the last run; the developer switch; the start-up notices.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "app/app/app.hpp"
#include "app/shell/command_line.hpp"
#include "app/shell/ipc.hpp"
#include "core/app_dirs.hpp"

namespace ks_platform::process {
class TerminationSignals;
}

namespace ks_platform::gui {
class Context;
}
namespace ks_engine::engine {
struct EngineOptions;
}
namespace ks_control::midi {
class PortLayer;
}

namespace kestruneplayer::app {

// What the entry point hands to start-up.
struct LaunchRecord {
    explicit LaunchRecord(ks_core::AppDirs app_dirs) : dirs(std::move(app_dirs)) {}

    ks_core::AppDirs dirs;
    // The entry point's probe of the data folder succeeded; else what it met.
    bool writable = false;
    std::error_code write_error;
    // KS_DEV_NULL_ENGINE is set (create_app reads it).
    bool null_engine = false;
    // The program's own command line; its files are opened at the end of
    // start-up.
    CommandLine command_line;
    // The single-instance socket's side, when its server started.
    std::optional<ipc::IpcSide> ipc;
    // SIGTERM, SIGINT and SIGHUP, when the entry point took them: the window
    // then ends on them as when it is closed.
    ks_platform::process::TerminationSignals* termination = nullptr;
    // Called once the window's first frame is shown (on its drawing thread):
    // the entry point's background work that need not share the start's
    // cores begins then.
    std::function<void()> first_frame_shown;

    // For tests: the steps as they run and the parts as they end; how the
    // settings are written; threads that "cannot be created"; the engine's
    // hosts and clock.
    Trace trace;
    settings_save::SaveFn save_settings;
    std::function<bool(std::string_view thread)> refuse_thread;
    std::shared_ptr<const ks_engine::engine::EngineOptions> engine_options;
    // The MIDI ports (none: the system's, through RtMidi).
    std::shared_ptr<ks_control::midi::PortLayer> midi_layer;
    // A library file under this many bytes (about 2,000 tracks) is opened
    // at once, as its check and read take a few milliseconds: the first
    // frame then shows its tabs. A larger one is opened on "ks-library"
    // while the window draws.
    std::uintmax_t open_at_once_below = 1 << 20;
    // Called on "ks-library" before it opens the library: a test holds the
    // load back with it to see the window while the library loads.
    std::function<void()> hold_library_load;
};

// Why the application could not be built.
struct StartError {
    std::string text;
    const std::string& display() const { return text; }
};

// Builds the application on the UI thread, with `ctx` the window's UI
// context. On an error everything built so far has ended before it returns.
std::expected<std::unique_ptr<App>, StartError> start_app(ks_platform::gui::Context& ctx,
                                                          LaunchRecord launch);

// start_app with null_engine set when KS_DEV_NULL_ENGINE exists, whatever
// its value (an empty one too).
std::expected<std::unique_ptr<App>, StartError> create_app(ks_platform::gui::Context& ctx,
                                                           LaunchRecord launch);

// The folder notice of a data folder that is not writable, `why` the
// error its probe met (a full disk is named as such).
std::string folder_notice(const std::filesystem::path& folder, std::error_code why = {});

}  // namespace kestruneplayer::app
