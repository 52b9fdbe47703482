#pragma once
// Small text operations shared by several features.

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <vector>

namespace ks_core {

// `text` with its first character replaced by its full Unicode upper-case
// form ("ß" gives "SS"); the rest unchanged.
std::string capitalize_first(std::string_view text);

// The whole decimal numbers among the ":"-separated pieces of `text` (an
// optional "+" or "-", then digits, within the signed 64-bit range); other
// pieces are passed over.
std::vector<std::int64_t> parse_colon_numbers(std::string_view text);

// `text` read as one number of type T, all of it: no sign for an unsigned
// type, no "+", no spaces, nothing after it, within T's range, and finite
// for a floating-point T; none otherwise.
template <typename T>
std::optional<T> parse_whole(std::string_view text) {
    T value{};
    if (text.empty()) return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if constexpr (std::is_floating_point_v<T>)
        if (!std::isfinite(value)) return std::nullopt;
    return value;
}

// 32-bit and 64-bit FNV-1a of the bytes of `text`.
std::uint32_t fnv1a32(std::string_view text);
std::uint64_t fnv1a64(std::string_view text);
// A stable number for a path or a name: FNV-1a 32 of its bytes as they are.
// Paths are compared exactly on Linux, so the text is not lower-cased: two
// names that differ only in letter case get two numbers.
std::uint32_t name_hash32(std::string_view text);

}  // namespace ks_core
