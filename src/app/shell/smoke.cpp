#include "app/shell/smoke.hpp"

#include "app/update/update_paths.hpp"
#include "core/logging.hpp"
#include "core/settings/storage/storage.hpp"
#include "library/db/db.hpp"

namespace kestruneplayer::shell {

namespace {

namespace fs = std::filesystem;

const ks_core::logging::Logger& log() {
    return ks_core::logging::module<"kestruneplayer">();
}

std::optional<std::string> library_and_settings(const ks_core::AppDirs& dirs) {
    // Opening repairs a damaged library from its backups.
    if (auto opened = ks_library::db::Library::open(dirs.library_db()); !opened)
        return opened.error().display();
    auto loaded = ks_core::settings::load(dirs.settings_file());
    if (auto saved = ks_core::settings::save(loaded.settings, dirs.settings_file()); !saved)
        return saved.error().display();
    return std::nullopt;
}

}  // namespace

std::string plugin_host_failure(const std::optional<fs::path>& program_folder) {
    std::error_code ec;
    if (program_folder) {
        const fs::path host = *program_folder / PLUGIN_HOST_NAME;
        if (fs::is_regular_file(host, ec))
            return host.string() + ": this build cannot start the plugin host";
    }
    return "no plugin host (" + std::string(PLUGIN_HOST_NAME) + ") next to the app";
}

ExitCode run_smoke_checks(const ks_core::AppDirs& dirs, bool plugin_host) {
    if (auto failure = library_and_settings(dirs)) {
        log().error("smoke check failed: {}", *failure);
        return ExitCode::Failed;
    }
    if (!plugin_host) return ExitCode::Ok;
    // Plug-in hosting is not built yet, so there is no host to start and ask:
    // the check reports why it cannot pass.
    std::optional<fs::path> folder;
    if (auto program = update::program_path()) folder = program->parent_path();
    log().error("plugin host smoke check failed: {}", plugin_host_failure(folder));
    return ExitCode::PluginHostFailed;
}

}  // namespace kestruneplayer::shell
