/*
 * Formats durations, builds per-key file paths and reads the wall clock; the functions share no
 * state and can be called in any order.
 */
#include "app/shell/utilities.hpp"

#include <fmt/core.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <iterator>
#include <limits>

#include "core/text_helpers.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"

namespace kestruneplayer {

std::string format_duration(double seconds) {
    // Rounding comes before the split into minutes and seconds, so 59.6 gives "1:00" and not
    // "0:60", and 3599.5 moves on to the hour form.
    const double value = std::isnan(seconds) || seconds < 0 ? 0.0 : std::round(seconds);
    // 2^64 as a double: anything from there on saturates.
    constexpr double LIMIT = 18446744073709551616.0;
    // Converting a double outside the integer's range is undefined, so infinity and huge values
    // take the maximum without a cast.
    const std::uint64_t s = value >= LIMIT ? std::numeric_limits<std::uint64_t>::max()
                                           : static_cast<std::uint64_t>(value);
    // Written by hand: the playlist shows one a row each frame.
    char text[32];
    char* at = text;
    // Holds for values below 100 only; both uses pass a remainder of 60.
    const auto two_digits = [&](std::uint64_t v) {
        *at++ = static_cast<char>('0' + v / 10);
        *at++ = static_cast<char>('0' + v % 10);
    };
    if (s < 3600) {
        at = std::to_chars(at, std::end(text), s / 60).ptr;
    } else {
        at = std::to_chars(at, std::end(text), s / 3600).ptr;
        *at++ = ':';
        two_digits((s / 60) % 60);
    }
    *at++ = ':';
    two_digits(s % 60);
    return std::string(text, at);
}

std::filesystem::path hashed_json_path(const std::filesystem::path& folder, std::string_view key) {
    return folder / fmt::format("{:016x}.json", ks_core::fnv1a64(key));
}

std::uint64_t unix_millis() {
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return since.count() < 0 ? 0 : static_cast<std::uint64_t>(since.count());
}

}  // namespace kestruneplayer
