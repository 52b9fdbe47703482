/*
 * Hands every caller the same mutex, built at the first call.
 */
#include "core/fft_planner.hpp"

namespace ks_core {

std::mutex& fft_planner_lock() noexcept {
    static std::mutex lock;
    return lock;
}

}  // namespace ks_core
