/*
 * Converts a time signature from and to text. parse trims, splits at the first slash, reads each
 * side with parse_u8 and only then checks the allowed values.
 */
#include <fmt/format.h>

#include "core/time_sig.hpp"
#include "core/white_space.hpp"

namespace ks_core {

namespace {

// An unsigned 8-bit decimal number: digits only after an optional "+".
std::optional<std::uint8_t> parse_u8(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    unsigned value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Checked after each digit, so value never passes 2559 and cannot wrap, however long the
        // text is. Leading zeros are accepted: "007" is 7.
        if (value > 255) return std::nullopt;
    }
    return static_cast<std::uint8_t>(value);
}

}  // namespace

std::optional<TimeSig> TimeSig::parse(std::string_view text) {
    text = trim_white_space(text);
    const auto slash = text.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const auto beats = parse_u8(trim_white_space(text.substr(0, slash)));
    // A second slash ends up in this part and fails as a non-digit, so "3/4/4" is refused.
    const auto unit = parse_u8(trim_white_space(text.substr(slash + 1)));
    if (!beats || !unit) return std::nullopt;
    if (*beats < 1 || *beats > 16) return std::nullopt;
    if (*unit != 2 && *unit != 4 && *unit != 8 && *unit != 16) return std::nullopt;
    return TimeSig{*beats, *unit};
}

std::string TimeSig::text() const {
    // fmt prints std::uint8_t as a number, not as a character.
    return fmt::format("{}/{}", beats, unit);
}

}  // namespace ks_core
