#pragma once
// An unbounded multi-producer channel for worker threads: senders can be
// copied to any thread; the one receiver takes messages without blocking or
// waits for one with a time limit. The channel is closed for the receiver
// once every sender is gone and the queue is empty. Not for the audio
// thread (it locks and allocates).

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace ks_engine {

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
    // receiver is gone.
    bool send(T message) {
        if (!state_) return false;
        {
            std::lock_guard<std::mutex> lock(state_->mutex);
            if (state_->receiver_gone) return false;
            state_->queue.push_back(std::move(message));
        }
        state_->ready.notify_one();
        return true;
    }

    void reset() {
        if (!state_) return;
        {
            std::lock_guard<std::mutex> lock(state_->mutex);
            --state_->senders;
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
    Receiver& operator=(Receiver&&) noexcept = default;
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() {
        if (state_) {
            std::lock_guard<std::mutex> lock(state_->mutex);
            state_->receiver_gone = true;
        }
    }

    // Takes a waiting message without blocking.
    RecvStatus try_recv(std::optional<T>& out) {
        std::lock_guard<std::mutex> lock(state_->mutex);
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
        return state_->senders == 0 ? RecvStatus::Closed : RecvStatus::Empty;
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto state = std::make_shared<detail::ChannelState<T>>();
    return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace ks_engine
