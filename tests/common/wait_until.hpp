#pragma once
// Waits for a condition another thread brings about, up to a generous limit
// (a loaded machine may be slow); the caller checks the result. A condition
// that asks a server (which counts requests from one address) looks again
// only after `pause`.

#include <chrono>
#include <functional>
#include <thread>

namespace ks_test {

inline bool wait_until(const std::function<bool()>& done,
                       std::chrono::seconds limit = std::chrono::seconds(20),
                       std::chrono::milliseconds pause = std::chrono::milliseconds(1)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(pause);
    }
    return true;
}

}  // namespace ks_test
