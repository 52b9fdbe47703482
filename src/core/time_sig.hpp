#pragma once
// A time signature: beats in a bar over the note value, as in "7/8".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ks_core {

struct TimeSig {
    std::uint8_t beats = 4;  // beats in a bar, 1 to 16
    std::uint8_t unit = 4;   // note value: 2, 4, 8 or 16

    bool operator==(const TimeSig&) const = default;

    // "7/8", with white space allowed around both numbers and the slash.
    static std::optional<TimeSig> parse(std::string_view text);
    // The text form: the two numbers with a "/" between them.
    std::string text() const;
};

}  // namespace ks_core
