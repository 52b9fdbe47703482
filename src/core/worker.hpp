#pragma once
// A worker thread with its channel: the handle owns the sending end and the
// thread; the thread owns the receiving end and runs the body until the body
// returns (normally once the channel is closed and drained). Destroying the
// handle closes the channel and joins the thread.
//
// Whatever escapes the body is caught at the thread's entry, logged under the
// worker's module and kept for failure(): a worker never ends the program.
// Once the thread has ended, sends fail and queued messages are dropped
// (releasing any reply they carry).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "core/channel.hpp"
#include "platform/threads/thread_set.hpp"

namespace ks_core {

namespace detail {

// What the handle and the thread share.
struct WorkerState {
    std::atomic<bool> stop{false};
    mutable std::mutex mutex;
    std::optional<std::string> failure;
    // Set (under `mutex`, then `ended_signal` notified) once the body has
    // returned or failed.
    bool ended = false;
    std::condition_variable ended_signal;
};

// The thread's entry: names the thread, runs `body` and catches, logs (under
// `log_target`) and records what escapes it. Never throws.
void run_worker(std::string_view name, std::string_view log_target, WorkerState& state,
                const std::function<void()>& body) noexcept;

}  // namespace detail

// Passed to the body: whether the handle asked it to stop early.
class StopToken {
  public:
    explicit StopToken(const std::atomic<bool>& flag) : flag_(&flag) {}
    bool stop_requested() const { return flag_->load(std::memory_order_acquire); }

  private:
    const std::atomic<bool>* flag_;
};

template <typename T>
class Worker {
  public:
    using Body = std::function<void(Receiver<T>& messages, StopToken stop)>;

    // Starts the thread `name` (shortened to what Linux keeps) running
    // `body`; what escapes the body is logged under `log_target`.
    static std::expected<Worker, std::system_error> spawn(std::string name, std::string log_target, Body body) {
        auto [sender, receiver] = make_channel<T>();
        Worker worker;
        worker.state_ = std::make_shared<detail::WorkerState>();
        std::string thread_name = name;
        auto started = worker.thread_.spawn(
            std::move(thread_name),
            [name = std::move(name), log_target = std::move(log_target), body = std::move(body),
             receiver = std::move(receiver), state = worker.state_]() mutable {
                // The receiving end goes before the thread reports itself
                // ended (even when the body throws), so a send made after
                // ended() is true always fails.
                detail::run_worker(name, log_target, *state, [&] {
                    Receiver<T> mine = std::move(receiver);
                    body(mine, StopToken(state->stop));
                });
            });
        if (!started) return std::unexpected(started.error());
        worker.sender_ = std::move(sender);
        return worker;
    }

    // A handle without a thread: every message is dropped.
    Worker() = default;
    Worker(Worker&&) noexcept = default;
    Worker& operator=(Worker&& other) noexcept {
        if (this != &other) {
            close();
            sender_ = std::move(other.sender_);
            thread_ = std::move(other.thread_);
            state_ = std::move(other.state_);
        }
        return *this;
    }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;
    ~Worker() { close(); }

    // Queues a message; false when it was dropped (no thread, closed, or the
    // thread has ended).
    bool send(T message) { return sender_.send(std::move(message)); }

    // Closes the channel (the body sees it closed once it has taken what is
    // queued) and waits for the thread to end.
    void close() {
        sender_.reset();
        thread_.join();
    }

    // Closes the channel and waits up to `limit` for the thread to end. A
    // thread still busy then goes to the program's threads left running
    // (ks_platform::threads) and false is returned. For workers whose work
    // may outlast the time the program can wait at exit.
    bool close_within(std::chrono::milliseconds limit) {
        sender_.reset();
        return thread_.close_within(limit);
    }

    // Whether the thread has ended (or never started).
    bool ended() const {
        if (!state_) return true;
        std::lock_guard lock(state_->mutex);
        return state_->ended;
    }

    // Asks the body to stop after the piece of work in hand, then closes the
    // channel and waits for the thread to end.
    void stop() {
        if (state_) state_->stop.store(true, std::memory_order_release);
        close();
    }

    // What ended the thread early, or none.
    std::optional<std::string> failure() const {
        if (!state_) return std::nullopt;
        std::lock_guard lock(state_->mutex);
        return state_->failure;
    }

  private:
    Sender<T> sender_;
    ks_platform::threads::ThreadSet thread_;
    std::shared_ptr<detail::WorkerState> state_;
};

// A set for short-lived threads whose escaped failures are logged under
// `log_target` ("the thread ks-scan stopped: ...").
ks_platform::threads::ThreadSet logged_thread_set(std::string log_target);

}  // namespace ks_core
