#include "engine/rt/shared.hpp"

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

}  // namespace ks_engine::shared
