/*
 * Turns raw control values into positions or movements and applies them to targets. read_value
 * unpacks a MidiValue by its tag and the mapping's mode; its result feeds next_continuous, which
 * gives a new position 0..1. The tempo and step helpers do the arithmetic for targets that need a
 * range or whole steps.
 */
#include "control/midi/value.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ks_control::midi {

using ks_core::settings::ControlMode;

bool MidiValue::pressed() const {
    switch (tag()) {
        case 0:
            return seven_bit() != 0;
        case 1:
            return fourteen_bit() != 0;
        default:
            return step_count() != 0;
    }
}

ReadValue read_value(ControlMode mode, MidiValue value) {
    switch (value.tag()) {
        case 0: {
            const int v = value.seven_bit() & 0x7F;
            switch (mode) {
                case ControlMode::RelativeTwos:
                    // Two's complement in 7 bits: 1 is +1, 127 is -1, 64 is -64.
                    return {true, static_cast<double>(v >= 64 ? v - 128 : v)};
                case ControlMode::RelativeOffset:
                    return {true, static_cast<double>(v - 64)};
                case ControlMode::RelativeSigned:
                    // Bit 6 is the sign and the rest the size: 0x43 gives -3.
                    return {true, static_cast<double>((v & 0x40) ? -(v & 0x3F) : (v & 0x3F))};
                default:
                    return {false, v / 127.0};
            }
        }
        case 1: {
            const int v = value.fourteen_bit() & 0x3FFF;
            switch (mode) {
                case ControlMode::RelativeTwos:
                    // Dividing by 128 brings 14-bit movement to 7-bit units: 16256 is -128, so it
                    // moves by -1.
                    return {true, (v >= 8192 ? v - 16384 : v) / 128.0};
                case ControlMode::RelativeOffset:
                    return {true, (v - 8192) / 128.0};
                case ControlMode::RelativeSigned:
                    return {true, ((v & 0x2000) ? -(v & 0x1FFF) : (v & 0x1FFF)) / 128.0};
                default:
                    return {false, v / 16383.0};
            }
        }
        default:
            // Step counts are movements whatever the mode says.
            return {true, static_cast<double>(value.step_count())};
    }
}

float next_continuous(const ReadValue& read, std::optional<float> last_set, float current) {
    double v;
    if (!read.relative) {
        v = read.amount;
    } else {
        double base = current;
        // The target may store a coarser value than was set; going on from the last set value
        // keeps small movements from being lost. A larger gap means something else moved the
        // target.
        if (last_set && std::abs(*last_set - current) <= 0.05f) base = *last_set;
        v = base + read.amount / 128.0;
    }
    if (!(v >= 0.0)) v = 0.0;  // NaN too
    return static_cast<float>(std::min(v, 1.0));
}

double player_tempo_from(double v, double range, double step) {
    v = std::clamp(v, 0.0, 1.0);
    double x = (2.0 * v - 1.0) * range;
    if (std::abs(x) < 0.01 * std::abs(range)) return 0.0;
    x = std::round(x / step) * step;
    // Rounding can overshoot: with range 8 and step 3, 8 becomes 9 and is brought back to 8.
    return std::clamp(x, -std::abs(range), std::abs(range));
}

std::int32_t accumulate_steps(double& remainder, double movement) {
    const double total = movement + remainder;
    if (std::isnan(total)) {
        remainder = 0.0;
        return 0;
    }
    const double steps = std::trunc(total);
    // With 0.6 left over, a movement of 0.7 gives 1 step and leaves about 0.3. An infinite total
    // leaves nothing, as infinity minus infinity would be NaN.
    remainder = std::isfinite(total) ? total - steps : 0.0;
    constexpr double lo = std::numeric_limits<std::int32_t>::min();
    constexpr double hi = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(std::clamp(steps, lo, hi));
}

}  // namespace ks_control::midi
