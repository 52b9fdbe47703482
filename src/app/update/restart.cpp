/*
 * Builds the command that starts the replaced program and hands it to a starter passed in by the
 * caller. restart_new_version checks the path first and turns a starter's error into the notice's
 * words; detached_starter supplies the starter that really creates a process.
 */
#include "app/update/restart.hpp"

#include "core/text.hpp"
#include "platform/process/spawn.hpp"

namespace kestruneplayer::update {

// For /opt/app/player and pid 4321 it gives "/opt/app/player", "--wait-for", "4321" and the folder
// /opt/app.
RestartCommand restart_command(const std::filesystem::path& program, std::uint32_t pid) {
    return {{program.string(), "--wait-for", std::to_string(pid)}, program.parent_path()};
}

std::expected<void, std::string> restart_new_version(
    const std::expected<std::filesystem::path, std::error_code>& program, std::uint32_t pid,
    const ProgramStarter& start) {
    if (!program) return std::unexpected(program.error().message());
    // Only the program's own absolute path is started: a relative one would
    // depend on the working folder, and a bare name on PATH.
    if (!program->is_absolute() || !program->has_filename())
        return std::unexpected(ks_core::text::tr(
            "Couldn't start the new version: {error}",
            {{"error", std::make_error_code(std::errc::no_such_file_or_directory).message()}}));
    const RestartCommand command = restart_command(*program, pid);
    // argv is passed as a span over `command`, so a starter may use it only during the call.
    if (auto started = start(command.argv, command.folder); !started)
        return std::unexpected(ks_core::text::tr("Couldn't start the new version: {error}",
                                                 {{"error", started.error().message()}}));
    return {};
}

ProgramStarter detached_starter() {
    return [](std::span<const std::string> argv, const std::filesystem::path& folder) {
        return ks_platform::process::spawn_detached(argv, folder);
    };
}

}  // namespace kestruneplayer::update
