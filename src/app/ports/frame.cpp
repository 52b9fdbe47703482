#include "app/ports/frame.hpp"

#include <algorithm>

namespace kestruneplayer::app {

std::optional<MonoTime> PendingTimers::earliest() const {
    if (due_.empty()) return std::nullopt;
    return *std::min_element(due_.begin(), due_.end());
}

}  // namespace kestruneplayer::app
