#pragma once
// The messages of the readers that fill records from a parsed document (the
// JSON files and the settings file alike), translated and then filled.

#include <cstddef>
#include <string>
#include <string_view>

namespace ks_core::read_messages {

// "invalid type: {found}, expected {expected}"
std::string invalid_type(std::string_view found, std::string_view expected);
// "invalid value: {found}, expected {expected}"
std::string invalid_value(std::string_view found, std::string_view expected);
// "invalid length {count}, expected {expected}"
std::string invalid_length(std::size_t count, std::string_view expected);
// "missing field `{key}`"
std::string missing_field(std::string_view key);
// "duplicate field `{key}`"
std::string duplicate_field(std::string_view key);
// "unknown variant `{name}`, expected {expected}"
std::string unknown_variant(std::string_view name, std::string_view expected);

// A found text as the messages quote it: in double quotes, with quotes,
// backslashes, \n, \r and \t escaped and other control characters as
// \u{hex}.
std::string quoted(std::string_view s);

}  // namespace ks_core::read_messages
