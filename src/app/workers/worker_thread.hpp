#pragma once
// The application's hold on a long-lived worker: the sending end of its job
// channel and its thread (one ks_core::Worker), the receiving end of its
// results, and a shared flag the worker and the UI use to report one kind of
// failure only once. Every worker the application starts is owned through
// this handle (or through a component's own handle built the same way).
//
// Closing is idempotent: the job channel closes, the worker takes what is
// still queued, leaves its loop, and the thread is joined. Whatever escapes
// the worker's body is caught on its thread, logged under the worker's
// module and kept: failure() reports it, and the UI goes on.

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "core/channel.hpp"
#include "core/worker.hpp"

namespace kestruneplayer {

template <typename Job, typename Result>
class WorkerThread {
  public:
    // The worker's body: its jobs, where it sends results, the shared flag,
    // and whether the handle asked it to stop early.
    using Body = std::function<void(ks_core::Receiver<Job>& jobs, ks_core::Sender<Result>& results,
                                    const std::shared_ptr<std::atomic<bool>>& reported,
                                    ks_core::StopToken stop)>;

    // Starts thread `name` running `body`; a thread that cannot be created
    // gives the system's error (nothing of the worker is left running).
    static std::expected<WorkerThread, std::system_error> start(std::string name,
                                                                std::string log_target, Body body) {
        WorkerThread handle;
        auto [sender, receiver] = ks_core::make_channel<Result>();
        auto spawned = ks_core::Worker<Job>::spawn(
            std::move(name), std::move(log_target),
            [body = std::move(body), sender = std::move(sender), reported = handle.reported_](
                ks_core::Receiver<Job>& jobs, ks_core::StopToken stop) mutable {
                body(jobs, sender, reported, stop);
            });
        if (!spawned) return std::unexpected(spawned.error());
        handle.worker_ = std::move(*spawned);
        handle.results_ = std::move(receiver);
        handle.started_ = true;
        return handle;
    }

    // A handle whose thread never started: jobs are refused and the results
    // receiver stays empty (closed).
    WorkerThread() {
        auto [sender, receiver] = ks_core::make_channel<Result>();
        results_ = std::move(receiver);
    }
    WorkerThread(WorkerThread&& other) noexcept
        : worker_(std::move(other.worker_)),
          results_(std::move(other.results_)),
          reported_(std::move(other.reported_)),
          started_(std::exchange(other.started_, false)) {}
    WorkerThread& operator=(WorkerThread&& other) noexcept {
        if (this != &other) {
            close();
            worker_ = std::move(other.worker_);
            results_ = std::move(other.results_);
            reported_ = std::move(other.reported_);
            started_ = std::exchange(other.started_, false);
        }
        return *this;
    }
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;
    ~WorkerThread() { close(); }

    // Whether the job sender is present: started and not yet closed.
    bool running() const { return started_; }
    // Whether the thread has ended (it failed, or was closed, or never ran).
    bool ended() const { return worker_.ended(); }

    // Queues a job; false (the job is dropped) when the handle is closed or
    // never started, or the thread has ended.
    bool send(Job job) { return started_ && worker_.send(std::move(job)); }

    // What the worker reported; drained by the UI.
    ks_core::Receiver<Result>& results() { return results_; }

    const std::shared_ptr<std::atomic<bool>>& reported() const { return reported_; }

    // What ended the thread early (the text of what escaped its body), or none.
    std::optional<std::string> failure() const { return worker_.failure(); }

    // Closes the job channel and waits for the thread to end. A second call
    // does nothing.
    void close() {
        started_ = false;
        worker_.close();
    }

    // The same, waiting at most `limit`; a thread still busy then finishes on
    // its own. False when it was left running.
    bool close_within(std::chrono::milliseconds limit) {
        started_ = false;
        return worker_.close_within(limit);
    }

    // Asks the body to stop after the piece of work in hand, then closes and
    // joins.
    void stop() {
        started_ = false;
        worker_.stop();
    }

  private:
    ks_core::Worker<Job> worker_;
    ks_core::Receiver<Result> results_;
    std::shared_ptr<std::atomic<bool>> reported_ = std::make_shared<std::atomic<bool>>(false);
    bool started_ = false;
};

}  // namespace kestruneplayer
