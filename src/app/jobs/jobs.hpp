#pragma once
// The background jobs thread "ks-register": adds files to the library
// through its own connection, one job at a time in the order queued, and
// hands each result back with the job's import target. Each job leaves an
// import note with its tracks (library/db/import_notes.hpp), so that a
// program ended before the tab's rows are saved finishes the import at its
// next start.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/workers/worker_thread.hpp"
#include "core/channel.hpp"
#include "library/db/add_paths.hpp"

namespace kestruneplayer::jobs {

// Where the new tracks of a job go; the worker hands it back unchanged.
struct ImportTarget {
    std::int64_t playlist_id = 0;  // the target tab's playlist
    std::size_t position = 0;      // where the batch goes in it
    std::size_t skipped = 0;       // files of the drop skipped before the worker
    bool play_first = false;       // first batch of a drop that starts playback
    bool last_batch = false;       // last batch of its drop
    // A folder group of a scan: it goes at the end of the tab after a label
    // row with this text, and `position` is not used.
    std::optional<std::string> group_label;
    // The first few of the skipped files, by name, for the notice.
    std::vector<std::string> skipped_names;
    bool operator==(const ImportTarget&) const = default;
};

struct AddFilesJob {
    ImportTarget target;
    std::vector<std::filesystem::path> paths;
};

struct AddFilesResult {
    ImportTarget target;
    ks_library::AddedTracks added;
};

inline constexpr const char* LOG_TARGET = "kestruneplayer::jobs";
// The error text of a result when the library could not be opened.
inline constexpr const char* CANNOT_OPEN = "the library can't be opened";

// The worker's thread and the jobs pending (queued, not yet answered; the
// frame logic keeps drawing while it is above 0).
struct AddFilesWorker {
    WorkerThread<AddFilesJob, AddFilesResult> thread;
    std::shared_ptr<std::atomic<std::uint64_t>> pending =
        std::make_shared<std::atomic<std::uint64_t>>(0);
};

// Where a job's tracks go, as the note written with them says.
ks_library::ImportPlace import_place(const ImportTarget& target);

// The body of "ks-register": opens the library on the first job (again on a
// later job when that failed), adds each job's paths, decrements `pending`,
// sends the result and calls `repaint`; returns once the channel is closed.
void run_jobs(const std::filesystem::path& library, ks_core::Receiver<AddFilesJob>& jobs,
              ks_core::Sender<AddFilesResult>& results, std::atomic<std::uint64_t>& pending,
              const std::function<void()>& repaint);

// Starts "ks-register"; without a thread the worker holds no sender.
AddFilesWorker start_jobs(std::filesystem::path library, std::function<void()> repaint);

// Queues a job (counting it as pending); false when there is no worker to
// take it: the caller then adds the paths itself. An empty list queues
// nothing (true).
bool queue_add_files(AddFilesWorker& worker, ImportTarget target,
                     std::vector<std::filesystem::path> paths);

}  // namespace kestruneplayer::jobs
