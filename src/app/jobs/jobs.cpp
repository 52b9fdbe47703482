#include "app/jobs/jobs.hpp"

#include <sys/stat.h>

#include <optional>
#include <utility>

#include "app/playback/pasted_paths.hpp"
#include "core/logging.hpp"
#include "library/db/db.hpp"

namespace kestruneplayer::jobs {

namespace {

namespace db = ks_library::db;

const ks_core::logging::Logger& log() {
    return ks_core::logging::module<"kestruneplayer::jobs">();
}

db::Result<db::Library> open_library(const std::filesystem::path& path) {
    auto conn = db::open_connection(path);
    if (!conn) return std::unexpected(conn.error());
    // A second connection to the file the application opened and checked.
    return db::Library::from_connection(*conn, db::BUSY_TIMEOUT, db::Library::Check::Skip);
}

// Keeps the paths that name an existing file that is not a folder (links
// followed; one that cannot be examined is not found); the number dropped.
std::size_t keep_found(std::vector<std::filesystem::path>& paths) {
    const std::size_t before = paths.size();
    std::erase_if(paths, [](const std::filesystem::path& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode);
    });
    return before - paths.size();
}

}  // namespace

std::optional<ks_library::ImportPlace> import_place(const ImportTarget& target) {
    // A file for a deck or the headphones goes into no tab.
    if (target.use == ImportTarget::Use::Cue || target.use == ImportTarget::Use::Deck) return std::nullopt;
    ks_library::ImportPlace place;
    place.playlist_id = target.playlist_id;
    if (target.group_label)
        place.group_label = *target.group_label;
    else
        place.position = target.position;
    return place;
}

void run_jobs(const std::filesystem::path& library, ks_core::Receiver<AddFilesJob>& jobs,
              ks_core::Sender<AddFilesResult>& results, std::atomic<std::uint64_t>& pending,
              const std::function<void()>& repaint) {
    std::optional<db::Library> connection;
    for (;;) {
        std::optional<AddFilesJob> job;
        if (jobs.recv(job) != ks_core::RecvStatus::Message) return;
        // Counts the job down however it ends.
        struct Countdown {
            std::atomic<std::uint64_t>& count;
            bool done = false;
            void now() {
                if (!std::exchange(done, true)) count.fetch_sub(1);
            }
            ~Countdown() { now(); }
        } countdown{pending};
        AddFilesResult result{job->target, {}};
        if (!connection) {
            if (auto opened = open_library(library)) {
                connection.emplace(std::move(*opened));
            } else {
                log().warn("adding files: could not open the library: {}",
                           opened.error().display());
                result.added.error = CANNOT_OPEN;
            }
        }
        if (connection) {
            std::vector<std::filesystem::path> paths = std::move(job->paths);
            if (job->target.use == ImportTarget::Use::Import) result.not_found = keep_found(paths);
            if (job->target.use == ImportTarget::Use::Paste) playback::keep_pasted_files(paths);
            result.added = ks_library::add_paths_to_library(*connection, paths, import_place(job->target));
        }
        // Counted down before the result is sent: the UI may see 0 while the
        // last result still waits in the channel.
        countdown.now();
        results.send(std::move(result));
        if (repaint) repaint();
    }
}

AddFilesWorker start_jobs(std::filesystem::path library, std::function<void()> repaint) {
    AddFilesWorker worker;
    auto started = WorkerThread<AddFilesJob, AddFilesResult>::start(
        "ks-register", LOG_TARGET,
        [library = std::move(library), repaint = std::move(repaint), pending = worker.pending](
            ks_core::Receiver<AddFilesJob>& jobs, ks_core::Sender<AddFilesResult>& results,
            const std::shared_ptr<std::atomic<bool>>&, ks_core::StopToken) {
            try {
                run_jobs(library, jobs, results, *pending, repaint);
            } catch (...) {
                // The jobs still queued go with the thread: none is pending.
                pending->store(0);
                throw;
            }
        });
    if (started) worker.thread = std::move(*started);
    return worker;
}

bool queue_add_files(AddFilesWorker& worker, ImportTarget target,
                     std::vector<std::filesystem::path> paths) {
    if (paths.empty() && target.use != ImportTarget::Use::Import) return true;
    if (!worker.thread.running() || worker.thread.ended()) return false;
    worker.pending->fetch_add(1);
    if (worker.thread.send(AddFilesJob{target, std::move(paths)})) return true;
    worker.pending->fetch_sub(1);
    return false;
}

}  // namespace kestruneplayer::jobs
