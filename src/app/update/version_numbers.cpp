/*
 * Cuts the text at each dot and turns every piece into a number, so "1.+2.x" gives 1, 2, 0 and an
 * empty text gives a single 0.
 */
#include "app/update/version_numbers.hpp"

#include <limits>

namespace kestruneplayer::update {

namespace {

std::uint64_t piece_value(std::string_view piece) {
    if (!piece.empty() && piece[0] == '+') piece.remove_prefix(1);
    if (piece.empty()) return 0;
    std::uint64_t value = 0;
    constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
    for (const char c : piece) {
        if (c < '0' || c > '9') return 0;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, since unsigned overflow would wrap silently:
        // 18446744073709551615 still passes, one more gives 0.
        if (value > (MAX - digit) / 10) return 0;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace

std::vector<std::uint64_t> version_numbers(std::string_view text) {
    std::vector<std::uint64_t> out;
    for (;;) {
        const std::size_t dot = text.find('.');
        out.push_back(piece_value(text.substr(0, dot)));
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    return out;
}

}  // namespace kestruneplayer::update
