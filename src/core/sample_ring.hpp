#pragma once
// A wait-free single-producer single-consumer ring of float samples: audio
// handed between the engine's render callback and the streaming side (the
// on-air mix, each guest's mix, the received station audio).
//
// sample_ring_new() makes the ring and returns its two ends; each end is
// moved to its thread and used by that thread only. After creation neither
// end allocates, frees, locks or makes a system call, so both are safe on the
// audio thread. The shared record goes with whichever end is dropped second.
//
// Positions run from 0 to 2 × capacity − 1 and then wrap, so that a full
// ring (tail − head = capacity) and an empty one (tail = head) differ.

#include <atomic>
#include <cstddef>
#include <optional>
#include <span>
#include <utility>

namespace ks_core {

namespace detail {

// Head, tail and the fields that never change each have a 128-byte line of
// their own, so that the two threads never write the same line.
struct alignas(128) SampleRingShared {
    alignas(128) std::atomic<std::size_t> head{0};  // next to read; the consumer writes it
    alignas(128) std::atomic<std::size_t> tail{0};  // next to write; the producer writes it
    alignas(128) float* buffer = nullptr;
    std::size_t capacity = 0;
    // Set by the first end that is dropped; the second one frees the record.
    std::atomic<bool> one_end_gone{false};
};

// Drops one end's share of the record.
void release_sample_ring(SampleRingShared* shared) noexcept;

// Samples waiting between `head` and `tail`.
inline std::size_t ring_count(std::size_t head, std::size_t tail, std::size_t capacity) noexcept {
    return tail >= head ? tail - head : tail - head + 2 * capacity;
}

inline std::size_t ring_slot(std::size_t position, std::size_t capacity) noexcept {
    return position < capacity ? position : position - capacity;
}

// `position` moved on by `n` (n ≤ capacity), wrapped at 2 × capacity.
inline std::size_t ring_advance(std::size_t position, std::size_t n,
                                std::size_t capacity) noexcept {
    position += n;
    return position >= 2 * capacity ? position - 2 * capacity : position;
}

}  // namespace detail

class SampleConsumer;

class SampleProducer {
  public:
    SampleProducer(SampleProducer&& other) noexcept
        : shared_(std::exchange(other.shared_, nullptr)),
          tail_(other.tail_),
          cached_head_(other.cached_head_) {}
    SampleProducer& operator=(SampleProducer&& other) noexcept {
        if (this != &other) {
            detail::release_sample_ring(shared_);
            shared_ = std::exchange(other.shared_, nullptr);
            tail_ = other.tail_;
            cached_head_ = other.cached_head_;
        }
        return *this;
    }
    SampleProducer(const SampleProducer&) = delete;
    SampleProducer& operator=(const SampleProducer&) = delete;
    ~SampleProducer() { detail::release_sample_ring(shared_); }

    // Writes all of `samples` or none: false, with nothing written, when
    // the free space is smaller than their number.
    bool push_slice(std::span<const float> samples) noexcept {
        const std::size_t n = samples.size();
        if (n == 0) return true;
        const std::size_t capacity = shared_->capacity;
        if (capacity - detail::ring_count(cached_head_, tail_, capacity) < n) {
            cached_head_ = shared_->head.load(std::memory_order_acquire);
            if (capacity - detail::ring_count(cached_head_, tail_, capacity) < n) return false;
        }
        write(samples);
        return true;
    }

    // The ring's size in samples.
    std::size_t capacity() const noexcept { return shared_->capacity; }
    // The samples waiting to be read, with the consumer's position read anew.
    std::size_t len() noexcept {
        cached_head_ = shared_->head.load(std::memory_order_acquire);
        return detail::ring_count(cached_head_, tail_, shared_->capacity);
    }
    // Writes as many of the first samples of `samples` as there is room for
    // by the last len(); how many.
    std::size_t push_some(std::span<const float> samples) noexcept {
        const std::size_t capacity = shared_->capacity;
        const std::size_t room = capacity - detail::ring_count(cached_head_, tail_, capacity);
        const std::size_t n = samples.size() < room ? samples.size() : room;
        if (n > 0) write(samples.first(n));
        return n;
    }

  private:
    friend std::pair<SampleProducer, SampleConsumer> sample_ring_new(std::size_t capacity);
    explicit SampleProducer(detail::SampleRingShared* shared) : shared_(shared) {}

    // Copies `samples` (room known) and publishes them.
    void write(std::span<const float> samples) noexcept {
        const std::size_t n = samples.size();
        const std::size_t capacity = shared_->capacity;
        float* buffer = shared_->buffer;
        const std::size_t start = detail::ring_slot(tail_, capacity);
        const std::size_t first = n < capacity - start ? n : capacity - start;
        for (std::size_t i = 0; i < first; ++i) buffer[start + i] = samples[i];
        for (std::size_t i = first; i < n; ++i) buffer[i - first] = samples[i];
        tail_ = detail::ring_advance(tail_, n, capacity);
        shared_->tail.store(tail_, std::memory_order_release);
    }

    detail::SampleRingShared* shared_;
    std::size_t tail_ = 0;
    std::size_t cached_head_ = 0;
};

class SampleConsumer {
  public:
    SampleConsumer(SampleConsumer&& other) noexcept
        : shared_(std::exchange(other.shared_, nullptr)),
          head_(other.head_),
          cached_tail_(other.cached_tail_) {}
    SampleConsumer& operator=(SampleConsumer&& other) noexcept {
        if (this != &other) {
            detail::release_sample_ring(shared_);
            shared_ = std::exchange(other.shared_, nullptr);
            head_ = other.head_;
            cached_tail_ = other.cached_tail_;
        }
        return *this;
    }
    SampleConsumer(const SampleConsumer&) = delete;
    SampleConsumer& operator=(const SampleConsumer&) = delete;
    ~SampleConsumer() { detail::release_sample_ring(shared_); }

    // The oldest sample, or none when the ring is empty.
    std::optional<float> pop() noexcept {
        if (head_ == cached_tail_) {
            cached_tail_ = shared_->tail.load(std::memory_order_acquire);
            if (head_ == cached_tail_) return std::nullopt;
        }
        const std::size_t capacity = shared_->capacity;
        const float sample = shared_->buffer[detail::ring_slot(head_, capacity)];
        head_ = detail::ring_advance(head_, 1, capacity);
        shared_->head.store(head_, std::memory_order_release);
        return sample;
    }

    // The number of samples waiting, with the producer's position read anew.
    std::size_t len() noexcept {
        cached_tail_ = shared_->tail.load(std::memory_order_acquire);
        return detail::ring_count(head_, cached_tail_, shared_->capacity);
    }

    // Copies the oldest samples into `out` (as many as the last len() saw
    // waiting, at most out.size()) and lets them go; how many.
    std::size_t read_into(std::span<float> out) noexcept {
        const std::size_t capacity = shared_->capacity;
        const std::size_t waiting = detail::ring_count(head_, cached_tail_, capacity);
        const std::size_t n = out.size() < waiting ? out.size() : waiting;
        const float* buffer = shared_->buffer;
        const std::size_t start = detail::ring_slot(head_, capacity);
        const std::size_t first = n < capacity - start ? n : capacity - start;
        for (std::size_t i = 0; i < first; ++i) out[i] = buffer[start + i];
        for (std::size_t i = first; i < n; ++i) out[i] = buffer[i - first];
        head_ = detail::ring_advance(head_, n, capacity);
        shared_->head.store(head_, std::memory_order_release);
        return n;
    }

    // Lets the oldest `n` samples go unread (at most as many as the last
    // len() saw waiting); how many.
    std::size_t skip(std::size_t n) noexcept {
        const std::size_t capacity = shared_->capacity;
        const std::size_t waiting = detail::ring_count(head_, cached_tail_, capacity);
        if (n > waiting) n = waiting;
        head_ = detail::ring_advance(head_, n, capacity);
        shared_->head.store(head_, std::memory_order_release);
        return n;
    }

  private:
    friend std::pair<SampleProducer, SampleConsumer> sample_ring_new(std::size_t capacity);
    explicit SampleConsumer(detail::SampleRingShared* shared) : shared_(shared) {}

    detail::SampleRingShared* shared_;
    std::size_t head_ = 0;
    std::size_t cached_tail_ = 0;
};

// A ring of `capacity` samples and its two ends. Running out of memory
// here ends the process, as it does everywhere else.
std::pair<SampleProducer, SampleConsumer> sample_ring_new(std::size_t capacity);

}  // namespace ks_core
