#pragma once
// Lock-free single-producer single-consumer rings, and the return ring
// through which the audio side hands owned objects back to be freed on
// another thread.
//
// A ring has exactly two ends: one RingProducer and one RingConsumer. Each
// end may be used by one thread at a time. Push and pop are wait-free and
// never allocate. The ring itself is freed by whichever end is dropped
// second, together with the items still queued in it.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <memory>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace ks_engine {

template <typename T>
class RingProducer;
template <typename T>
class RingConsumer;

namespace detail {

inline constexpr std::uint8_t RING_ABANDONED = 0x80;

// Shared control block of one ring. Head and tail sit on separate
// 128-byte lines so that the two sides do not share a cache line.
template <typename T>
struct alignas(128) RingControl {
    alignas(128) std::atomic<std::uint64_t> head{0};  // written by the consumer only
    alignas(128) std::atomic<std::uint64_t> tail{0};  // written by the producer only
    alignas(128) std::uint64_t capacity = 0;
    std::atomic<std::uint8_t> abandoned{0};
    // Raw storage: a slot holds a live item exactly while it lies between
    // head and tail.
    struct alignas(T) Storage {
        std::byte bytes[sizeof(T)];
    };
    std::unique_ptr<Storage[]> slots;

    explicit RingControl(std::uint64_t cap) : capacity(cap), slots(new Storage[cap]) {}

    T* slot(std::uint64_t position) {
        const std::uint64_t index = position < capacity ? position : position - capacity;
        return std::launder(reinterpret_cast<T*>(&slots[index]));
    }
    void* raw_slot(std::uint64_t position) {
        const std::uint64_t index = position < capacity ? position : position - capacity;
        return &slots[index];
    }
    std::uint64_t next(std::uint64_t position) const {
        return position + 1 == 2 * capacity ? 0 : position + 1;
    }
    // Items between head and tail; positions run modulo 2 x capacity.
    std::uint64_t distance(std::uint64_t head_pos, std::uint64_t tail_pos) const {
        return tail_pos >= head_pos ? tail_pos - head_pos : tail_pos + 2 * capacity - head_pos;
    }

    // Called by each end as it goes away; the second one frees the ring.
    static void release(RingControl* ring) {
        if (ring == nullptr) return;
        const std::uint8_t before =
            ring->abandoned.fetch_or(RING_ABANDONED, std::memory_order_acq_rel);
        if ((before & RING_ABANDONED) == 0) return;
        std::uint64_t head = ring->head.load(std::memory_order_acquire);
        const std::uint64_t tail = ring->tail.load(std::memory_order_acquire);
        while (head != tail) {
            std::destroy_at(ring->slot(head));
            head = ring->next(head);
        }
        delete ring;
    }
};

}  // namespace detail

// Factory of a ring's two ends.
template <typename T>
struct SpscRing {
    static_assert(std::is_nothrow_move_constructible_v<T>, "ring items must move without throwing");

    // Makes a ring of `capacity` items (at least 1). Allocates; never call
    // it on the audio thread.
    static std::pair<RingProducer<T>, RingConsumer<T>> create(std::uint64_t capacity) {
        if (capacity == 0) capacity = 1;
        auto* ring = new detail::RingControl<T>(capacity);
        return {RingProducer<T>(ring), RingConsumer<T>(ring)};
    }
};

template <typename T>
class RingProducer {
  public:
    RingProducer() = default;
    RingProducer(RingProducer&& other) noexcept { swap(other); }
    RingProducer& operator=(RingProducer&& other) noexcept {
        if (this != &other) {
            reset();
            swap(other);
        }
        return *this;
    }
    RingProducer(const RingProducer&) = delete;
    RingProducer& operator=(const RingProducer&) = delete;
    ~RingProducer() { reset(); }

    explicit operator bool() const { return ring_ != nullptr; }

    // Queues `item`, or gives it back when the ring is full.
    std::expected<void, T> push(T item) {
        if (ring_->distance(cached_head_, tail_) == ring_->capacity) {
            cached_head_ = ring_->head.load(std::memory_order_acquire);
            if (ring_->distance(cached_head_, tail_) == ring_->capacity) {
                return std::expected<void, T>(std::unexpect, std::move(item));
            }
        }
        ::new (ring_->raw_slot(tail_)) T(std::move(item));
        tail_ = ring_->next(tail_);
        ring_->tail.store(tail_, std::memory_order_release);
        return {};
    }

    // Queues all n items in one go, or none when there is no room for all
    // of them. At most two copies around the end of the storage; the tail is
    // published once. For plain items (samples) only.
    bool write_run(const T* items, std::uint64_t n) noexcept
        requires std::is_trivially_copyable_v<T>
    {
        return write_run_with(n, [items](T* out, std::uint64_t first, std::uint64_t count) {
            std::memcpy(out, items + first, count * sizeof(T));
        });
    }

    // As write_run, but the items are made in place: fill(out, first, count)
    // writes items first .. first + count - 1 of the run to `out`. It is
    // called at most twice (once on each side of the storage's end), and not
    // at all when the run does not fit.
    template <typename Fill>
    bool write_run_with(std::uint64_t n, Fill&& fill) noexcept
        requires std::is_trivially_copyable_v<T>
    {
        const std::uint64_t cap = ring_->capacity;
        if (cap - ring_->distance(cached_head_, tail_) < n) {
            cached_head_ = ring_->head.load(std::memory_order_acquire);
            if (cap - ring_->distance(cached_head_, tail_) < n) return false;
        }
        if (n == 0) return true;
        const std::uint64_t index = tail_ < cap ? tail_ : tail_ - cap;
        const std::uint64_t first = std::min(n, cap - index);
        fill(static_cast<T*>(ring_->raw_slot(tail_)), std::uint64_t{0}, first);
        if (first < n) fill(static_cast<T*>(ring_->raw_slot(0)), first, n - first);
        std::uint64_t tail = tail_ + n;
        if (tail >= 2 * cap) tail -= 2 * cap;
        tail_ = tail;
        ring_->tail.store(tail_, std::memory_order_release);
        return true;
    }

    // Free places, looking at the consumer's current head.
    std::uint64_t free_slots() {
        cached_head_ = ring_->head.load(std::memory_order_acquire);
        return ring_->capacity - ring_->distance(cached_head_, tail_);
    }

    std::uint64_t capacity() const { return ring_->capacity; }

    // Lets go of this end now (as the destructor does).
    void reset() {
        detail::RingControl<T>::release(ring_);
        ring_ = nullptr;
        cached_head_ = 0;
        tail_ = 0;
    }

  private:
    friend struct SpscRing<T>;
    explicit RingProducer(detail::RingControl<T>* ring) : ring_(ring) {}
    void swap(RingProducer& other) noexcept {
        std::swap(ring_, other.ring_);
        std::swap(cached_head_, other.cached_head_);
        std::swap(tail_, other.tail_);
    }

    detail::RingControl<T>* ring_ = nullptr;
    std::uint64_t cached_head_ = 0;
    std::uint64_t tail_ = 0;
};

template <typename T>
class RingConsumer {
  public:
    RingConsumer() = default;
    RingConsumer(RingConsumer&& other) noexcept { swap(other); }
    RingConsumer& operator=(RingConsumer&& other) noexcept {
        if (this != &other) {
            reset();
            swap(other);
        }
        return *this;
    }
    RingConsumer(const RingConsumer&) = delete;
    RingConsumer& operator=(const RingConsumer&) = delete;
    ~RingConsumer() { reset(); }

    explicit operator bool() const { return ring_ != nullptr; }

    // Takes the oldest item, if any.
    std::optional<T> pop() {
        if (head_ == cached_tail_) {
            cached_tail_ = ring_->tail.load(std::memory_order_acquire);
            if (head_ == cached_tail_) return std::nullopt;
        }
        T* slot = ring_->slot(head_);
        std::optional<T> item(std::move(*slot));
        std::destroy_at(slot);
        head_ = ring_->next(head_);
        ring_->head.store(head_, std::memory_order_release);
        return item;
    }

    // Hands the oldest item to use(T&) where it lies, then drops it from the
    // ring; false when the ring is empty. Nothing is moved out on the way.
    template <typename Use>
    bool consume(Use&& use) {
        if (head_ == cached_tail_) {
            cached_tail_ = ring_->tail.load(std::memory_order_acquire);
            if (head_ == cached_tail_) return false;
        }
        T* slot = ring_->slot(head_);
        use(*slot);
        std::destroy_at(slot);
        head_ = ring_->next(head_);
        ring_->head.store(head_, std::memory_order_release);
        return true;
    }

    // The oldest item, left in the ring; nothing when empty.
    T* peek() {
        if (head_ == cached_tail_) {
            cached_tail_ = ring_->tail.load(std::memory_order_acquire);
            if (head_ == cached_tail_) return nullptr;
        }
        return ring_->slot(head_);
    }

    // Items waiting, looking at the producer's current tail.
    std::uint64_t available() {
        cached_tail_ = ring_->tail.load(std::memory_order_acquire);
        return ring_->distance(head_, cached_tail_);
    }

    std::uint64_t capacity() const { return ring_->capacity; }

    // Takes two items at once (a stereo frame) and publishes the head once;
    // false, taking nothing, when fewer than two wait. Plain items only.
    bool pop_pair(T& first, T& second) noexcept
        requires std::is_trivially_copyable_v<T>
    {
        if (ring_->distance(head_, cached_tail_) < 2) {
            cached_tail_ = ring_->tail.load(std::memory_order_acquire);
            if (ring_->distance(head_, cached_tail_) < 2) return false;
        }
        first = *ring_->slot(head_);
        const std::uint64_t after = ring_->next(head_);
        second = *ring_->slot(after);
        head_ = ring_->next(after);
        ring_->head.store(head_, std::memory_order_release);
        return true;
    }

    // Drops the n oldest items (at most as many as wait) with one move of the
    // head. Plain items only.
    void skip(std::uint64_t n) noexcept
        requires std::is_trivially_copyable_v<T>
    {
        cached_tail_ = ring_->tail.load(std::memory_order_acquire);
        n = std::min(n, ring_->distance(head_, cached_tail_));
        std::uint64_t head = head_ + n;
        if (head >= 2 * ring_->capacity) head -= 2 * ring_->capacity;
        head_ = head;
        ring_->head.store(head_, std::memory_order_release);
    }

    void reset() {
        detail::RingControl<T>::release(ring_);
        ring_ = nullptr;
        cached_tail_ = 0;
        head_ = 0;
    }

  private:
    friend struct SpscRing<T>;
    explicit RingConsumer(detail::RingControl<T>* ring) : ring_(ring) {}
    void swap(RingConsumer& other) noexcept {
        std::swap(ring_, other.ring_);
        std::swap(cached_tail_, other.cached_tail_);
        std::swap(head_, other.head_);
    }

    detail::RingControl<T>* ring_ = nullptr;
    std::uint64_t cached_tail_ = 0;
    std::uint64_t head_ = 0;
};

// An owned object of any type, dropped by its own drop operation. Moving
// one around never allocates, so the audio side may hand it on.
class Garbage {
  public:
    Garbage() = default;
    template <typename T>
    explicit Garbage(std::unique_ptr<T> object) noexcept
        : object_(object.release()), drop_([](void* p) noexcept { delete static_cast<T*>(p); }) {}
    Garbage(Garbage&& other) noexcept
        : object_(std::exchange(other.object_, nullptr)), drop_(other.drop_) {}
    Garbage& operator=(Garbage&& other) noexcept {
        if (this != &other) {
            reset();
            object_ = std::exchange(other.object_, nullptr);
            drop_ = other.drop_;
        }
        return *this;
    }
    Garbage(const Garbage&) = delete;
    Garbage& operator=(const Garbage&) = delete;
    ~Garbage() { reset(); }

    explicit operator bool() const { return object_ != nullptr; }
    void reset() noexcept {
        if (object_ != nullptr) drop_(object_);
        object_ = nullptr;
    }

  private:
    void* object_ = nullptr;
    void (*drop_)(void*) noexcept = nullptr;
};

using GarbageProducer = RingProducer<Garbage>;
using GarbageConsumer = RingConsumer<Garbage>;

// The 32-slot return ring: its producer lives on the audio side, its
// consumer with the owner's handle on the UI thread.
struct GarbageRing {
    static constexpr std::uint64_t CAPACITY = 32;

    static std::pair<GarbageProducer, GarbageConsumer> create() {
        return SpscRing<Garbage>::create(CAPACITY);
    }

    // Pops until empty and drops each object here; returns how many.
    static std::size_t drain(GarbageConsumer& consumer) {
        std::size_t count = 0;
        while (auto item = consumer.pop()) {
            item->reset();
            ++count;
        }
        return count;
    }
};

// The sending side's list of shared objects carried to the audio thread:
// each is kept here until only this list still holds it, so the audio
// side's release of its reference is never the last one.
class SentObjects {
  public:
    template <typename T>
    void keep(std::shared_ptr<T> object) {
        if (object) objects_.push_back(std::move(object));
    }
    // Drops, in order, every object no one else holds; returns how many.
    std::size_t collect() {
        std::size_t dropped = 0;
        std::size_t out = 0;
        for (std::size_t i = 0; i < objects_.size(); ++i) {
            if (objects_[i].use_count() <= 1) {
                objects_[i].reset();
                ++dropped;
            } else {
                if (out != i) objects_[out] = std::move(objects_[i]);
                ++out;
            }
        }
        objects_.resize(out);
        return dropped;
    }
    std::size_t size() const { return objects_.size(); }

  private:
    std::vector<std::shared_ptr<const void>> objects_;
};

// The ring of f32 samples that audio moves through in runs (capture rings,
// radio taps, guest voices).
using SampleRing = SpscRing<float>;

}  // namespace ks_engine
