#pragma once
// A bounded lock-free queue of (parameter id, value) for any number of
// producers and one consumer: a push reserves its slot with a
// compare-and-swap on the write position and fails when that slot has not
// been read yet. Neither end allocates, locks or waits, so a plugin may
// report its parameter changes from the audio thread through it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ks_plugins {

class EditRing {
  public:
    // Room for `capacity` entries, rounded up to a power of two (at least 2).
    explicit EditRing(std::size_t capacity);
    bool push(uint32_t id, double value) noexcept;
    bool pop(uint32_t& id, double& value) noexcept;
    // The entry that pop would give, without taking it.
    bool peek(uint32_t& id, double& value) const noexcept;
    std::size_t capacity() const noexcept { return slots_.size(); }

  private:
    struct Slot {
        std::atomic<std::size_t> sequence{0};
        uint32_t id = 0;
        double value = 0.0;
    };
    std::vector<Slot> slots_;
    std::size_t mask_;
    alignas(64) std::atomic<std::size_t> write_{0};
    alignas(64) std::atomic<std::size_t> read_{0};
};

}  // namespace ks_plugins
