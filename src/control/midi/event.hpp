#pragma once
// One incoming MIDI message as the UI thread receives it.

#include <array>
#include <cstdint>
#include <string>

namespace ks_control::midi {

struct MidiEvent {
    std::string port;                  // the input port that delivered it
    std::uint64_t time = 0;            // nanoseconds on the shared clock
    bool consumed = false;             // the hook handled it
    std::array<std::uint8_t, 3> bytes{};  // status, data 1, data 2; missing bytes are 0
};

}  // namespace ks_control::midi
