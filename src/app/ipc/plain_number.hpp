#pragma once
// Unsigned decimal numbers as the command line and the single-instance
// message write them.

#include <cstdint>
#include <optional>
#include <string_view>

namespace kestruneplayer::ipc {

// An optional leading "+" and then one or more ASCII digits, nothing else,
// whose value is at most `max`; none otherwise (a lone "+", a "-", a space,
// an overflow).
inline std::optional<std::uint64_t> parse_plain_unsigned(std::string_view text, std::uint64_t max) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (max - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace kestruneplayer::ipc
