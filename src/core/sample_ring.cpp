#include "core/sample_ring.hpp"

#include <cstdlib>
#include <limits>
#include <new>

namespace ks_core {

namespace detail {

void release_sample_ring(SampleRingShared* shared) noexcept {
    if (shared == nullptr) return;
    // The first end to go only marks the record; the second frees it. The
    // exchange orders the first end's last writes before the free.
    if (!shared->one_end_gone.exchange(true, std::memory_order_acq_rel)) return;
    delete[] shared->buffer;
    delete shared;
}

}  // namespace detail

std::pair<SampleProducer, SampleConsumer> sample_ring_new(std::size_t capacity) {
    // Positions reach 2 × capacity − 1 and the buffer holds capacity floats.
    if (capacity > std::numeric_limits<std::size_t>::max() / (2 * sizeof(float))) std::abort();
    auto* shared = new (std::nothrow) detail::SampleRingShared;
    float* buffer = new (std::nothrow) float[capacity];
    if (shared == nullptr || buffer == nullptr) std::abort();
    shared->buffer = buffer;
    shared->capacity = capacity;
    return {SampleProducer(shared), SampleConsumer(shared)};
}

}  // namespace ks_core
