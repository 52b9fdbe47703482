#pragma once
// The error of the strict JSON reader and of the record readers built on it:
// a message and, when known, the place in the text where reading stopped.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/json/value.hpp"

namespace ks_core::json {

struct Error {
    std::string message;  // e.g. "invalid value: integer `256`, expected u8"
    std::optional<Position> at;

    // The message, then " at line L column C" when the place is known.
    std::string display() const;

    // Builders of the messages every reader uses (texts translated, then filled).
    static Error syntax(std::string_view english, Position at);
    static Error invalid_type(const Value& found, std::string_view expected);
    static Error invalid_type(std::string_view found, std::string_view expected, Position at);
    static Error invalid_value(const Value& found, std::string_view expected);
    static Error invalid_length(std::size_t count, std::string_view expected, Position at);
    static Error missing_field(std::string_view key, Position at);
    static Error duplicate_field(std::string_view key, Position at);
    // "unknown variant `x`, expected one of `a`, `b`, `c`".
    static Error unknown_variant(std::string_view name, std::span<const std::string_view> names,
                                 Position at);
    static Error custom(std::string_view english, Position at);
};

// What a reader found, as its messages describe it: "unit value" (null),
// "boolean `true`", "integer `5`", "floating point `1.5`", "string \"x\"",
// "sequence", "map".
std::string found_text(const Value& v);

}  // namespace ks_core::json
