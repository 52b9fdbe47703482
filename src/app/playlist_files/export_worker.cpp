/*
 * Runs one export on its own thread and brings its result back to the UI as a notice. Progress and
 * cancellation pass through two shared atomics, the outcome through a channel, and the end of the
 * thread through a flag with a condition variable. The UI polls take_export_outcome; a received
 * outcome empties the slot, which destroys the worker and waits for its thread.
 */
#include "app/playlist_files/export_worker.hpp"

#include <condition_variable>
#include <mutex>

#include "app/playback/texts.hpp"
#include "core/text.hpp"
#include "core/worker.hpp"
#include "library/utf8.hpp"

namespace kestruneplayer::playlist_files {

// Owned jointly by the worker object and its thread, so a thread left running after the object is
// gone still has a valid mutex and flag. The mutex guards done.
struct ExportWorker::Shared {
    ks_core::detail::WorkerState state;
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
};

std::expected<ExportWorker, std::system_error> ExportWorker::start(
    ks_library::compile::ExportJob job, ks_core::Sender<ExportOutcome> outcomes) {
    ExportWorker w;
    w.shared_ = std::make_shared<Shared>();
    if (!job.progress) job.progress = std::make_shared<std::atomic<std::uint64_t>>(0);
    if (!job.cancel) job.cancel = std::make_shared<std::atomic<bool>>(false);
    // Both pointers are copied before the job moves into the thread, so the UI reads and sets the
    // same atomics the export uses.
    w.progress_ = job.progress;
    w.cancel_ = job.cancel;
    auto started = w.thread_.spawn(
        "ks-export",
        [shared = w.shared_, job = std::move(job), outcomes = std::move(outcomes)]() mutable {
            ks_core::detail::run_worker(
                "ks-export", "kestruneplayer::playlist_files", shared->state, [&] {
                    // The count and the repaint function are taken first, because run receives the
                    // job by move.
                    const std::size_t files = job.plan.files.size();
                    auto repaint = job.repaint;
                    auto result = ks_library::compile::run(std::move(job));
                    // Sent before the repaint, so that the redraw it causes can already find the
                    // outcome.
                    outcomes.send(ExportOutcome{std::move(result), files});
                    if (repaint) repaint();
                });
            {
                // Set under the lock so that a waiter cannot test done, miss the notification and
                // then sleep until its limit.
                std::lock_guard lock(shared->mutex);
                shared->done = true;
            }
            shared->ended.notify_all();
        });
    if (!started) return std::unexpected(started.error());
    return w;
}

ExportWorker& ExportWorker::operator=(ExportWorker&& other) noexcept {
    if (this != &other) {
        // The export held so far must end before its handles are replaced, as its cancel flag
        // would otherwise be out of reach. This can block for up to EXPORT_EXIT_WAIT.
        cancel_and_join(EXPORT_EXIT_WAIT);
        shared_ = std::move(other.shared_);
        progress_ = std::move(other.progress_);
        cancel_ = std::move(other.cancel_);
        thread_ = std::move(other.thread_);
    }
    return *this;
}

ExportWorker::~ExportWorker() {
    cancel_and_join(EXPORT_EXIT_WAIT);
}

std::uint64_t ExportWorker::bytes_done() const {
    return progress_ ? progress_->load(std::memory_order_relaxed) : 0;
}

void ExportWorker::cancel() {
    if (cancel_) cancel_->store(true, std::memory_order_relaxed);
}

bool ExportWorker::finished() const {
    // A worker that was moved from has no shared state and counts as finished, so its destructor
    // returns at once.
    if (!shared_) return true;
    std::lock_guard lock(shared_->mutex);
    return shared_->done;
}

bool ExportWorker::cancel_and_join(std::chrono::milliseconds limit) {
    if (!shared_) return true;
    if (!finished()) cancel();
    bool ended = false;
    {
        std::unique_lock lock(shared_->mutex);
        // The predicate covers a thread that ended before the wait began, as well as spurious
        // wake-ups. The lock is released before the join below.
        ended = shared_->ended.wait_for(lock, limit, [&] { return shared_->done; });
    }
    // One still running then goes to the program's threads left running; it
    // holds what it uses.
    if (ended)
        thread_.join();
    else
        thread_.close_within(std::chrono::milliseconds(0));
    return ended;
}

void report_music_export(playback::NoticeSink& notices, const ExportOutcome& outcome) {
    using ks_core::text::tr;
    if (outcome.result) {
        const auto& path = *outcome.result;
        const std::string file =
            path.has_filename() ? ks_library::lossy_utf8(path.filename().native()) : "";
        notices.push({playback::count_text(outcome.files, "Exported {n} track to {file}",
                                           "Exported {n} tracks to {file}", {{"file", file}}),
                      ks_library::lossy_path(path), false});
        return;
    }
    // Cancelling arrives as an error from the library, but the user asked for it, so it gets a
    // plain notice.
    if (outcome.result.error().kind == ks_library::compile::ExportError::Kind::Cancelled) {
        notices.plain(tr("Export cancelled"));
        return;
    }
    notices.error(tr("Could not export: {error}", {{"error", outcome.result.error().display()}}));
}

void take_export_outcome(std::optional<RunningExport>& running, playback::NoticeSink& notices) {
    if (!running) return;
    std::optional<ExportOutcome> outcome;
    if (running->outcome.try_recv(outcome) != ks_core::RecvStatus::Message) return;
    // The outcome is already in a local variable and survives this. The destructor's wait is
    // normally short: after sending, the thread has only the repaint and its done flag left.
    running.reset();
    report_music_export(notices, *outcome);
}

}  // namespace kestruneplayer::playlist_files
