#pragma once
// The export of a tab with its music on its own thread, "ks-export": the
// library's export (folder or ZIP archive; an archive is written under
// "<name>.zip.tmp" and renamed when complete) runs there, the bytes copied
// and the cancel flag are shared with the UI, and one ExportOutcome comes
// back on a channel, followed by a repaint request. One export at a time:
// the application keeps the running one in a slot.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "app/playback/services.hpp"
#include "core/channel.hpp"
#include "library/files/compile.hpp"
#include "platform/threads/thread_set.hpp"

namespace kestruneplayer::playlist_files {

struct ExportOutcome {
    std::expected<std::filesystem::path, ks_library::compile::ExportError> result;
    std::size_t files = 0;  // the files the plan copies
};

// At exit a running export is cancelled and waited for this long.
inline constexpr std::chrono::milliseconds EXPORT_EXIT_WAIT{5000};

class ExportWorker {
  public:
    // Starts "ks-export" on `job` (its progress and cancel flag are made when
    // missing); the outcome goes to `outcomes`, then `job.repaint` is called.
    static std::expected<ExportWorker, std::system_error> start(
        ks_library::compile::ExportJob job, ks_core::Sender<ExportOutcome> outcomes);

    ExportWorker(ExportWorker&&) noexcept = default;
    ExportWorker& operator=(ExportWorker&&) noexcept;
    ExportWorker(const ExportWorker&) = delete;
    ExportWorker& operator=(const ExportWorker&) = delete;
    // Cancels and waits (at most EXPORT_EXIT_WAIT) for a running export.
    ~ExportWorker();

    std::uint64_t bytes_done() const;
    void cancel();
    // The thread has sent its outcome.
    bool finished() const;
    // Cancels, then waits up to `limit` for the thread to end; one still
    // running then is left running (it owns what it uses; see
    // platform/threads) and false is returned.
    bool cancel_and_join(std::chrono::milliseconds limit);

    struct Shared;

  private:
    ExportWorker() = default;
    std::shared_ptr<Shared> shared_;
    std::shared_ptr<std::atomic<std::uint64_t>> progress_;
    std::shared_ptr<std::atomic<bool>> cancel_;
    ks_platform::threads::ThreadSet thread_;
};

// The export the application runs (one at a time): the tab's name, the
// files its plan copies, the worker, the end its outcome comes back on, and
// the bytes it plans to copy (at least 1, for its progress).
struct RunningExport {
    std::string name;
    std::uint64_t files = 0;
    ExportWorker worker;
    ks_core::Receiver<ExportOutcome> outcome;
    std::uint64_t total_bytes = 1;
};

// One look, without waiting, for the running export's outcome. Once it has
// come the export is over: the slot empties and the outcome's notice is
// pushed. A worker that ended without a word leaves the slot as it is.
void take_export_outcome(std::optional<RunningExport>& running, playback::NoticeSink& notices);

// The notice of an export's outcome: "Exported {n} tracks to {file}" with the
// path as its second part, "Export cancelled", or "Could not export: {error}".
void report_music_export(playback::NoticeSink& notices, const ExportOutcome& outcome);

}  // namespace kestruneplayer::playlist_files
