/*
 * Runs the start-up checks in order and turns the first failure into a log line and an exit code.
 * The library and settings come first; the plug-in host is tried only when they passed and the
 * caller asked for it.
 */
#include "app/shell/smoke.hpp"

#include "core/logging.hpp"
#include "core/settings/storage/storage.hpp"
#include "library/db/db.hpp"
#include "plugins/bridge/remote.hpp"

namespace kestruneplayer::shell {

namespace {

namespace fs = std::filesystem;

const ks_core::logging::Logger& log() {
    return ks_core::logging::module<"kestruneplayer">();
}

// Gives the error text, or nothing on success. The settings are saved back to the very file they
// were loaded from, and only the save can fail that half.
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

std::expected<std::string, std::string> check_plugin_host(plughost_file::HostFile& file) {
    // Waits for the one write when "plughost-file" is still at it.
    const plughost_file::HostPath& written = file.host_path();
    if (!written) return std::unexpected(written.error());
    auto host = file.checked_host_path();
    if (!host) {
        // With the error code, is_regular_file reports a missing or unreachable file as false
        // instead of throwing. The path goes in front of the error only when a file is there.
        std::error_code ec;
        if (!fs::is_regular_file(*written, ec)) return std::unexpected(host.error());
        return std::unexpected(written->string() + ": " + host.error());
    }
    // Reached only with a checked path, so a failure here comes from the host check itself.
    if (auto checked = ks_plugins::bridge::RemotePlugin::check_host(*host); !checked)
        return std::unexpected(host->string() + ": " + checked.error());
    return host->string();
}

ExitCode run_smoke_checks(const ks_core::AppDirs& dirs, bool plugin_host) {
    if (auto failure = library_and_settings(dirs)) {
        log().error("smoke check failed: {}", *failure);
        return ExitCode::Failed;
    }
    if (!plugin_host) return ExitCode::Ok;
    auto checked = check_plugin_host(plughost_file::program_host_file());
    if (!checked) {
        log().error("plugin host smoke check failed: {}", checked.error());
        return ExitCode::PluginHostFailed;
    }
    log().info("plugin host smoke check passed: {}", *checked);
    return ExitCode::Ok;
}

}  // namespace kestruneplayer::shell
