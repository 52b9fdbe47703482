#include "platform/window/present_rule.hpp"

namespace ks_platform::window {

void PresentRule::input_at(double now) {
    last_input_ = now;
}

Delivery PresentRule::choose(double now, bool whole_frame, double changed, bool parts_possible) {
    const bool quiet = !last_input_ || now - *last_input_ >= QUIET_AFTER_INPUT;
    const bool fresh = !parts_since_ || now - *parts_since_ < WHOLE_AT_LEAST_EVERY;
    if (parts_possible && !whole_frame && quiet && fresh && changed <= PARTS_AT_MOST) {
        if (!parts_since_) parts_since_ = now;
        return Delivery::parts;
    }
    parts_since_.reset();
    return Delivery::whole;
}

std::optional<double> PresentRule::whole_due() const {
    if (!parts_since_) return std::nullopt;
    return *parts_since_ + WHOLE_AT_LEAST_EVERY;
}

}  // namespace ks_platform::window
