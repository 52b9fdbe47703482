/*
 * Passes entries between threads through a sequence number in each slot. A number equal to a
 * position means the slot is free for the push at that position, and position + 1 means it is
 * filled. pop then adds the ring's size, which frees the slot for the next lap. The release stores
 * and acquire loads of that number carry id and value across, so the two positions can be relaxed.
 */
#include "plugins/edit_ring.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>

namespace ks_plugins {

// Two slots is the least that works: with one, "filled" (pos + 1) would equal "free for the next
// push".
EditRing::EditRing(std::size_t capacity)
    : slots_(std::bit_ceil(std::max<std::size_t>(capacity, 2))) {
    // Capacity 5 gives 8 slots and mask 7, so position 9 lands in slot 1.
    mask_ = slots_.size() - 1;
    for (std::size_t i = 0; i < slots_.size(); ++i)
        slots_[i].sequence.store(i, std::memory_order_relaxed);
}

bool EditRing::push(uint32_t id, double value) noexcept {
    std::size_t pos = write_.load(std::memory_order_relaxed);
    for (;;) {
        Slot& slot = slots_[pos & mask_];
        const std::size_t seq = slot.sequence.load(std::memory_order_acquire);
        const auto diff = static_cast<std::intptr_t>(seq) - static_cast<std::intptr_t>(pos);
        if (diff == 0) {
            if (write_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
                slot.id = id;
                slot.value = value;
                slot.sequence.store(pos + 1, std::memory_order_release);
                return true;
            }
        } else if (diff < 0) {
            return false;  // that slot has not been read yet: full
        } else {
            // Another producer took this position, so start again from the current one.
            pos = write_.load(std::memory_order_relaxed);
        }
    }
}

bool EditRing::pop(uint32_t& id, double& value) noexcept {
    const std::size_t pos = read_.load(std::memory_order_relaxed);
    Slot& slot = slots_[pos & mask_];
    const std::size_t seq = slot.sequence.load(std::memory_order_acquire);
    // Empty, or a producer has reserved the slot but not yet published it.
    if (seq != pos + 1) return false;
    id = slot.id;
    value = slot.value;
    slot.sequence.store(pos + slots_.size(), std::memory_order_release);
    read_.store(pos + 1, std::memory_order_relaxed);
    return true;
}

bool EditRing::peek(uint32_t& id, double& value) const noexcept {
    const std::size_t pos = read_.load(std::memory_order_relaxed);
    const Slot& slot = slots_[pos & mask_];
    if (slot.sequence.load(std::memory_order_acquire) != pos + 1) return false;
    id = slot.id;
    value = slot.value;
    return true;
}

}  // namespace ks_plugins
