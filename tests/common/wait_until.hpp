#pragma once
// Waits for a condition another thread brings about, up to a generous limit
// (a loaded machine may be slow); the caller checks the result. The first
// looks come quickly, one after `pause`; a wait that goes on looks less
// often, the pause doubling up to LONGEST_PAUSE, so that a condition that
// takes a picture of a window or reads a log does not keep a core busy
// while the program it waits for needs it. A condition that asks a server
// (which counts requests from one address) looks again only after `pause`,
// a longer one that stays as it is.

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

namespace ks_test {

inline constexpr std::chrono::milliseconds LONGEST_PAUSE{16};

inline bool wait_until(const std::function<bool()>& done,
                       std::chrono::seconds limit = std::chrono::seconds(20),
                       std::chrono::milliseconds pause = std::chrono::milliseconds(1)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    const auto longest = std::max(pause, LONGEST_PAUSE);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, longest);
    }
    return true;
}

}  // namespace ks_test
