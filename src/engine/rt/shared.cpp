#include "engine/rt/shared.hpp"

#include <algorithm>
#include <cmath>

namespace ks_engine::shared {

void raise_max(std::atomic<float>& meter, float value) noexcept {
    if (!std::isfinite(value)) return;
    float current = meter.load(std::memory_order_relaxed);
    while (value > current &&
           !meter.compare_exchange_weak(current, value, std::memory_order_relaxed)) {
    }
}

void Shared::collect_returns() {
    air_tap.collect();
    for (auto& tap : guest_taps) tap.collect();
    listen_source.collect();
    dj_source.collect();
    inputs_source.collect();
    parts_source.collect();
    machines_source.collect();
}

void Shared::copy_recent(std::span<float> out) const noexcept {
    const std::size_t n = std::min(out.size(), SPECTRUM_SIZE);
    // Pairs with the release store at the end of each written block, so the
    // samples up to `p` are those of finished blocks.
    const std::uint64_t p = spectrum_pos.load(std::memory_order_acquire);
    const std::uint64_t first = p - n;  // wraps like the ring does
    for (std::size_t k = 0; k < n; ++k)
        out[k] = spectrum_ring[(first + k) % SPECTRUM_SIZE].load(std::memory_order_relaxed);
}

}  // namespace ks_engine::shared
