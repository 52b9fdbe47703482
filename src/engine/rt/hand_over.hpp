#pragma once
// A value handed to the audio thread without a lock: other threads offer a
// new value through one atomic pointer, the audio thread takes it at its
// next block and gives the value it replaces back through a return ring, to
// be dropped on another thread.

#include "core/audio_wake.hpp"
#include "engine/rt/ring.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

namespace ks_engine {

template <typename T>
class HandOver {
  public:
    // Values on their way back at once; each offer collects them, so
    // more than one or two only wait when nothing offers or collects.
    static constexpr std::uint64_t RETURN_PLACES = 8;

    HandOver() {
        auto [producer, consumer] = SpscRing<std::unique_ptr<Box>>::create(RETURN_PLACES);
        returns_in_ = std::move(producer);
        returns_out_ = std::move(consumer);
    }
    ~HandOver() {
        delete pending_.load(std::memory_order_acquire);
        delete current_;
    }
    HandOver(const HandOver&) = delete;
    HandOver& operator=(const HandOver&) = delete;

    // Any thread but the audio thread. Offers `value` (an empty one takes
    // away what the audio side uses) and drops what came back. A value
    // offered before that the audio side never took is dropped here.
    void publish(T value) {
        auto box = std::make_unique<Box>(std::move(value));
        std::unique_ptr<Box> unseen;
        std::lock_guard lock(mutex_);
        collect_locked();
        present_ = holds_value(box->value);
        unseen.reset(pending_.exchange(box.release(), std::memory_order_acq_rel));
        // A resting output takes the new value at its next block.
        ks_core::audio_wake::wake();
    }

    // Audio thread: the value for this block (null while nothing was ever
    // offered). A newly offered value replaces the one in use, which goes
    // back; while the way back is full the old one stays one more block.
    T* take() noexcept {
        if (pending_.load(std::memory_order_relaxed) != nullptr && returns_in_.free_slots() > 0) {
            if (Box* next = pending_.exchange(nullptr, std::memory_order_acq_rel)) {
                // This side is the ring's only producer and saw a free place,
                // so the push cannot be refused (and drop the box here).
                if (current_ != nullptr) (void)returns_in_.push(std::unique_ptr<Box>(current_));
                current_ = next;
            }
        }
        return current_ != nullptr ? &current_->value : nullptr;
    }

    // Any thread but the audio thread: drops what the audio side gave back.
    void collect() {
        std::lock_guard lock(mutex_);
        collect_locked();
    }

    // Any thread but the audio thread: whether the value offered last holds
    // something (an empty pointer or optional does not).
    bool holds() const {
        std::lock_guard lock(mutex_);
        return present_;
    }

    // Only while no audio thread takes from the slot (between outputs): puts
    // the value offered last in use at once and gives it to `use` (null
    // while nothing was ever offered), under the slot's own lock, for the
    // owner to prepare it.
    template <typename Use>
    void with_idle(Use&& use) {
        std::lock_guard lock(mutex_);
        collect_locked();
        if (Box* next = pending_.exchange(nullptr, std::memory_order_acq_rel)) {
            delete current_;
            current_ = next;
        }
        use(current_ != nullptr ? &current_->value : static_cast<T*>(nullptr));
    }

  private:
    struct Box {
        explicit Box(T v) : value(std::move(v)) {}
        T value;
    };

    static bool holds_value(const T& value) {
        if constexpr (requires { value.has_value(); })
            return value.has_value();
        else
            return static_cast<bool>(value);
    }

    void collect_locked() {
        while (returns_out_.pop()) {
        }
    }

    std::atomic<Box*> pending_{nullptr};
    Box* current_ = nullptr;  // the audio side's
    RingProducer<std::unique_ptr<Box>> returns_in_;
    RingConsumer<std::unique_ptr<Box>> returns_out_;
    mutable std::mutex mutex_;  // between the other threads only
    bool present_ = false;
};

}  // namespace ks_engine
