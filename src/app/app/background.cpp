/*
 * Starts one-shot worker threads and holds two bodies for them: the library backup and the removal
 * of a replaced program file. The backup goes in a strict order: the library must exist, open and
 * pass as a library before the generations are rotated, the copy written and the waveforms
 * synchronised. Failures are logged and returned as outcomes.
 */
#include "app/app/background.hpp"

#include <thread>
#include <utility>

#include "core/logging.hpp"
#include "library/db/db.hpp"
#include "library/db/wave_backup.hpp"

namespace kestruneplayer::app {

namespace {

namespace db = ks_library::db;
namespace fs = std::filesystem;

const ks_core::logging::Logger& log() {
    return ks_core::logging::module<"kestruneplayer::app">();
}

// Looks at the path itself without following a symbolic link, so a link whose target is gone still
// counts as there. The error code keeps a failed lookup from throwing.
bool exists_quiet(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

}  // namespace

std::optional<OneShot> spawn_once(std::string name, std::string log_target,
                                  std::function<void()> body) {
    // The stop token is dropped here, so `body` never hears a request to stop and has to end by
    // itself.
    auto worker = OneShot::spawn(std::move(name), std::move(log_target),
                                 [body = std::move(body)](ks_core::Receiver<std::monostate>&,
                                                          ks_core::StopToken) { body(); });
    if (!worker) return std::nullopt;
    return std::move(*worker);
}

BackupOutcome run_backup(const fs::path& library, bool check_first) {
    // Opening a missing file would make a new, empty library beside the
    // backups; the application's own opening treats that as damage.
    if (!exists_quiet(library)) {
        log().warn("library backup failed: {}", "the library file is missing");
        return BackupOutcome::Failed;
    }
    auto conn = db::open_connection(library);
    if (!conn) {
        log().warn("library backup failed: {}", conn.error().display());
        return BackupOutcome::Failed;
    }
    auto lib = db::Library::from_connection(
        *conn, db::BUSY_TIMEOUT,
        check_first ? db::Library::Check::Quick : db::Library::Check::Skip);
    if (!lib) {
        log().warn("library backup failed: {}", lib.error().display());
        return BackupOutcome::Failed;
    }

    // An empty library (new, or emptied by a repair that found nothing)
    // never pushes a backup that holds the user's library out of the
    // generations, nor empties the waveform backup.
    const fs::path newest = db::backup_path(library, 1);
    auto holds = lib->holds_data();
    if (!holds) {
        log().warn("library backup failed: {}", holds.error().display());
        return BackupOutcome::Failed;
    }
    if (!*holds) {
        // Example: the library and generation 1 are empty, generation 2 holds tracks. Generation 1
        // lets the loop go on; generation 2 returns Skipped before anything is rotated.
        for (int generation = 1; generation <= 3; ++generation) {
            const fs::path kept = db::backup_path(library, generation);
            if (!exists_quiet(kept)) continue;
            auto backup_holds = db::file_holds_data(kept);
            if (!backup_holds || *backup_holds) {
                log().warn("library backup skipped: the library is empty and backup {} is not",
                           generation);
                return BackupOutcome::Skipped;
            }
        }
    }

    db::rotate_backups(library);
    BackupOutcome outcome = BackupOutcome::Written;
    if (auto copied = lib->backup(newest); copied) {
        log().info("library backed up");
    } else {
        log().warn("library backup failed: {}", copied.error().display());
        outcome = BackupOutcome::Failed;
    }
    // Runs even when the copy above failed, and its own failure is only logged: the returned
    // outcome speaks for the library copy alone.
    if (auto synced = ks_library::wave_backup::sync(*lib, db::waveform_backup_path(library));
        synced)
        log().info("waveforms backed up ({} written, {} removed)", synced->written,
                   synced->removed);
    else
        log().warn("waveform backup failed: {}", synced.error().display());
    return outcome;
}

bool run_update_clean(const fs::path& file, int attempts,
                      const std::function<void(std::chrono::milliseconds)>& pause) {
    // With the default 30 attempts there are at most 29 pauses, as the last try leaves the loop
    // without one.
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        std::error_code ec;
        if (fs::remove(file, ec) && !ec) return true;
        // remove() also returns false, without an error, for a file that was not there; this check
        // tells that case from a failed deletion.
        if (!exists_quiet(file)) return true;
        if (attempt == attempts) break;
        if (pause)
            pause(std::chrono::seconds(1));
        else
            std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    return false;
}

}  // namespace kestruneplayer::app
