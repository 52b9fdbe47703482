#pragma once
// What an open output reports to the engine thread when it fails.

#include <cstdint>
#include <string_view>

namespace ks_engine::output {

enum class OutputFault : std::uint8_t {
    Lost = 0,      // the device went away or its configuration is no longer valid
    Busy = 1,      // the device is busy for a moment
    Other = 2,     // any other device error
    Panicked = 3,  // the render graph failed
};

// The fault's name as the log writes it.
constexpr std::string_view fault_name(OutputFault fault) {
    switch (fault) {
        case OutputFault::Lost: return "Lost";
        case OutputFault::Busy: return "Busy";
        case OutputFault::Other: return "Other";
        case OutputFault::Panicked: return "Panicked";
    }
    return "Other";
}

}  // namespace ks_engine::output
