#pragma once
// The background jobs thread "ks-register": adds files to the library
// through its own connection, one job at a time in the order queued, and
// hands each result back with the job's import target. The UI thread never
// adds files itself: every outside file reaches the library through it. Each
// job for a tab leaves an import note with its tracks
// (library/db/import_notes.hpp), so that a program ended before the tab's
// rows are saved finishes the import at its next start.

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
#include "library/files/scan.hpp"

namespace kestruneplayer::jobs {

// Where the new tracks of a job go; the worker hands it back unchanged.
struct ImportTarget {
    std::int64_t playlist_id = 0;  // the target tab's playlist
    std::size_t position = 0;      // where the batch goes in it
    // Import: the files of the playlist that its read found missing.
    std::size_t not_found = 0;
    bool play_first = false;       // first batch of a drop that starts playback
    bool last_batch = false;       // last batch of its drop
    // A folder group of a scan: it goes at the end of the tab after a label
    // row with this text, and `position` is not used.
    std::optional<std::string> group_label;
    // What the drop left out before the worker, for the notice.
    ks_library::scan::LeftOut left_out;
    // What the tracks are for: placed in the tab (dropped or opened files);
    // pasted rows (selected, with the paste notice); a batch of a playlist
    // file's import (its files that are not there are counted, and the
    // import's last batch gives one notice for all); the file a second start
    // asks to cue on the headphones or to load into a deck (no tab).
    enum class Use : std::uint8_t { Place, Paste, Import, Cue, Deck };
    Use use = Use::Place;
    // Deck: which one (0 to 3).
    std::size_t deck = 0;
    // Import: the import it belongs to, and the tabs the import made.
    std::uint64_t import_id = 0;
    std::size_t tabs_created = 0;
    // Place: files opened from outside the program. A track that already
    // has a row in the tab is not added again: its row is brought forward
    // (selected and shown; played when it is the first file of a drop that
    // plays).
    bool bring_forward = false;
    bool operator==(const ImportTarget&) const = default;
};

// Where an import puts its files: at the end of the tab as it is when they
// arrive.
inline constexpr std::size_t AT_THE_END = static_cast<std::size_t>(-1);

struct AddFilesJob {
    ImportTarget target;
    std::vector<std::filesystem::path> paths;
};

// What an import's batches added so far, and how many of its files were
// not there.
struct FileImport {
    std::size_t added = 0;
    std::size_t not_found = 0;
};

// What a folder scan's batches placed so far, and the files the library
// could not take.
struct ScanCount {
    std::size_t added = 0;
    ks_library::scan::LeftOut left_out;
};

struct AddFilesResult {
    ImportTarget target;
    ks_library::AddedTracks added;
    // Import: the paths that name no file (or a folder), not added.
    std::size_t not_found = 0;
};

inline constexpr const char* LOG_TARGET = "kestruneplayer::jobs";
// The error text of a result when the library could not be opened.
inline constexpr const char* CANNOT_OPEN = "the library can't be opened";
// The error text of a job that no thread would take.
inline constexpr const char* NOT_RUNNING = "the background worker that adds them has stopped";

// The worker's thread and the jobs pending (queued, not yet answered; the
// frame logic keeps drawing while it is above 0).
struct AddFilesWorker {
    WorkerThread<AddFilesJob, AddFilesResult> thread;
    std::shared_ptr<std::atomic<std::uint64_t>> pending =
        std::make_shared<std::atomic<std::uint64_t>>(0);
};

// Where a job's tracks go, as the note written with them says; none for a
// job whose tracks go into no tab.
std::optional<ks_library::ImportPlace> import_place(const ImportTarget& target);

// The body of "ks-register": opens the library on the first job (again on a
// later job when that failed), adds each job's paths, decrements `pending`,
// sends the result and calls `repaint`; returns once the channel is closed.
void run_jobs(const std::filesystem::path& library, ks_core::Receiver<AddFilesJob>& jobs,
              ks_core::Sender<AddFilesResult>& results, std::atomic<std::uint64_t>& pending,
              const std::function<void()>& repaint);

// Starts "ks-register"; without a thread the worker holds no sender.
AddFilesWorker start_jobs(std::filesystem::path library, std::function<void()> repaint);

// Queues a job (counting it as pending); false when there is no worker to
// take it. An empty list queues nothing (true), unless it is a batch of an
// import (which comes back empty, in its turn).
bool queue_add_files(AddFilesWorker& worker, ImportTarget target,
                     std::vector<std::filesystem::path> paths);

}  // namespace kestruneplayer::jobs
