/*
 * Capitalizes text, reads integers from colon-separated pieces and hashes bytes.
 * parse_colon_numbers does the splitting and whole_number judges each piece, answering none unless
 * all of it is a number in range. No function here keeps state between calls.
 */
#include "core/text_helpers.hpp"

#include <algorithm>
#include <limits>
#include <optional>

#include "core/text_case.hpp"
#include "core/utf8.hpp"

namespace ks_core {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// A piece that is an optional sign and then only digits, within range.
std::optional<std::int64_t> whole_number(std::string_view piece) {
    bool negative = false;
    if (!piece.empty() && (piece[0] == '+' || piece[0] == '-')) {
        negative = piece[0] == '-';
        piece.remove_prefix(1);
    }
    if (piece.empty()) return std::nullopt;
    // Accumulated as a negative number, which reaches the smallest value.
    std::int64_t value = 0;
    constexpr std::int64_t MIN = std::numeric_limits<std::int64_t>::min();
    for (const char c : piece) {
        if (!is_digit(c)) return std::nullopt;
        const int digit = c - '0';
        // Tested before multiplying, because signed overflow is undefined. At -922337203685477580,
        // digit 8 passes and gives exactly MIN, while digit 9 moves the bound to
        // -922337203685477579 and is refused.
        if (value < (MIN + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative) return value;
    // MIN has no positive counterpart: 9223372036854775808 is refused, but the same digits after a
    // "-" are accepted.
    if (value == MIN) return std::nullopt;
    return -value;
}

}  // namespace

std::string capitalize_first(std::string_view text) {
    if (text.empty()) return {};
    // The first character; a byte that is not UTF-8 stays as it is.
    const std::size_t first = std::max<std::size_t>(ks_core::decode_utf8(text, 0).length, 1);
    std::string out = ks_core::upper_case(text.substr(0, first));
    out.append(text.substr(first));
    return out;
}

std::vector<std::int64_t> parse_colon_numbers(std::string_view text) {
    std::vector<std::int64_t> out;
    for (;;) {
        const std::size_t colon = text.find(':');
        // On the last piece colon is npos, so substr takes all that is left. "1:x::-5" gives 1 and
        // -5, so a result's index does not tell which piece it came from.
        if (const auto n = whole_number(text.substr(0, colon))) out.push_back(*n);
        if (colon == std::string_view::npos) break;
        text.remove_prefix(colon + 1);
    }
    return out;
}

std::uint32_t fnv1a32(std::string_view text) {
    std::uint32_t hash = 0x811c9dc5u;
    for (const char c : text) {
        // Without the cast, bytes from 0x80 up would be sign-extended where char is signed, giving
        // another hash.
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x01000193u;
    }
    return hash;
}

std::uint64_t fnv1a64(std::string_view text) {
    std::uint64_t hash = 0xcbf29ce484222325u;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3u;
    }
    return hash;
}

std::uint32_t name_hash32(std::string_view text) {
    return fnv1a32(text);
}

}  // namespace ks_core
