#pragma once
// A time signature: beats in a bar over the note value, as in "7/8".

#include <cstdint>

namespace ks_core {

struct TimeSig {
    std::uint8_t beats = 4;  // beats in a bar, 1 to 16
    std::uint8_t unit = 4;   // note value: 2, 4, 8 or 16

    bool operator==(const TimeSig&) const = default;
};

}  // namespace ks_core
