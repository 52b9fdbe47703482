#pragma once
// The channel for messages between the UI thread and workers: unbounded,
// many senders, one receiver. Senders can be copied to any thread; the
// receiver takes messages without blocking (the per-frame pump), waits for
// one (workers), or waits with a time limit. The channel is closed for the
// receiver once every sender is gone and the queue is empty; once the
// receiver is gone, sends fail and what was queued is dropped. Not for the
// audio thread (it locks and allocates).
//
// A receiver that finds nothing does not lock: `quiet` is set (under the
// lock) when the queue is empty with a sender left, and cleared (under the
// lock) by every send and by the last sender's end, so a try_recv that sees
// it set may answer Empty at once. What was sent before anything the
// receiver's thread has seen of the sender's is always found.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace ks_core {

template <typename T>
class Receiver;

namespace detail {
template <typename T>
struct ChannelState {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> queue;
    std::size_t senders = 1;
    bool receiver_gone = false;
    std::atomic<bool> quiet{true};
};
}  // namespace detail

template <typename T>
class Sender {
  public:
    Sender() = default;
    Sender(const Sender& other) : state_(other.state_) {
        if (state_) {
            std::lock_guard<std::mutex> lock(state_->mutex);
            ++state_->senders;
        }
    }
    Sender& operator=(const Sender& other) {
        if (this != &other) {
            Sender copy(other);
            std::swap(state_, copy.state_);
        }
        return *this;
    }
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(Sender&& other) noexcept {
        if (this != &other) {
            reset();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~Sender() { reset(); }

    explicit operator bool() const { return state_ != nullptr; }

    // Queues the message; false (and the message is dropped) when the
    // receiver is gone or this sender is empty.
    bool send(T message) {
        if (!state_) return false;
        {
            std::lock_guard<std::mutex> lock(state_->mutex);
            if (state_->receiver_gone) return false;
            state_->queue.push_back(std::move(message));
            state_->quiet.store(false, std::memory_order_release);
        }
        state_->ready.notify_one();
        return true;
    }

    // Lets go of the channel; the last sender to do so closes it.
    void reset() {
        if (!state_) return;
        {
            std::lock_guard<std::mutex> lock(state_->mutex);
            if (--state_->senders == 0) state_->quiet.store(false, std::memory_order_release);
        }
        state_->ready.notify_all();
        state_.reset();
    }

  private:
    template <typename U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel();
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
    std::shared_ptr<detail::ChannelState<T>> state_;
};

enum class RecvStatus { Message, Empty, Closed };

template <typename T>
class Receiver {
  public:
    Receiver() = default;
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { release(); }

    // Takes a waiting message without blocking.
    RecvStatus try_recv(std::optional<T>& out) {
        if (state_->quiet.load(std::memory_order_acquire)) return RecvStatus::Empty;
        std::lock_guard<std::mutex> lock(state_->mutex);
        return take(out);
    }

    // Waits for a message or for the channel to close.
    RecvStatus recv(std::optional<T>& out) {
        std::unique_lock<std::mutex> lock(state_->mutex);
        state_->ready.wait(lock, [this] { return !state_->queue.empty() || state_->senders == 0; });
        return take(out);
    }

    // Waits up to `limit` for a message.
    RecvStatus recv_for(std::optional<T>& out, std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(state_->mutex);
        state_->ready.wait_for(lock, limit,
                               [this] { return !state_->queue.empty() || state_->senders == 0; });
        return take(out);
    }

  private:
    template <typename U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel();
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

    RecvStatus take(std::optional<T>& out) {
        if (!state_->queue.empty()) {
            out.emplace(std::move(state_->queue.front()));
            state_->queue.pop_front();
            return RecvStatus::Message;
        }
        if (state_->senders == 0) return RecvStatus::Closed;
        state_->quiet.store(true, std::memory_order_relaxed);
        return RecvStatus::Empty;
    }

    // Refuses further sends and drops what is queued (outside the lock: a
    // message may own things whose release takes time).
    void release() {
        if (!state_) return;
        std::deque<T> dropped;
        {
            std::lock_guard<std::mutex> lock(state_->mutex);
            state_->receiver_gone = true;
            dropped.swap(state_->queue);
        }
        state_.reset();
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto state = std::make_shared<detail::ChannelState<T>>();
    return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace ks_core
