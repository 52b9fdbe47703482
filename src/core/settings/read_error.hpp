#pragma once
// The error of a settings reader: a message, the key path down to the value
// that failed and, for a document read from its text, the value's place.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/settings/toml/toml_value.hpp"

namespace ks_core::settings {

// The two ways a settings document reaches the readers: the user's
// settings.toml as a parsed table of values, or defaults.toml read as a
// document. They differ only in surplus array elements, date-times and the
// message for an enum of the wrong kind.
enum class Route { Value, Document };

struct ReadError {
    enum class Cause { Other, InvalidType, InvalidValue, InvalidLength, MissingField, DuplicateField, UnknownVariant };

    ReadError() = default;
    ReadError(std::string message_, std::vector<std::string> path_,
              std::optional<toml::Position> where_ = {}, Cause cause_ = Cause::Other, std::string wanted_ = {})
        : message(std::move(message_)),
          path(std::move(path_)),
          where(where_),
          cause(cause_),
          wanted(std::move(wanted_)) {}

    std::string message;             // e.g. "invalid value: integer `70000`, expected u16"
    std::vector<std::string> path;   // keys from the root down, e.g. remote, port
    std::optional<toml::Position> where;  // document route only

    // What the reader met, for a notice in plain words: the kind of fault,
    // what the reader wanted as its messages name it ("u16", "a string",
    // "`pulse` or `alsa`") or, for a missing or doubled field, its key, and
    // where the value stands in the parsed text (on either route).
    Cause cause = Cause::Other;
    std::string wanted;
    std::optional<toml::Position> value_at;

    // The message, then a line "in `a.b`" with the key path when there is one.
    std::string display() const;
    // With the document's text: "TOML parse error at line L, column C", the
    // line with marks under the value, then the message.
    std::string display_in(std::string_view document) const;
    std::string dotted_path() const;

    // Builders of the messages every reader uses (texts translated, then filled).
    static ReadError invalid_type(std::string_view found, std::string_view expected);
    static ReadError invalid_value(std::string_view found, std::string_view expected);
    static ReadError invalid_length(std::size_t count, std::string_view expected);
    static ReadError missing_field(std::string_view key);
    static ReadError duplicate_field(std::string_view key);
    static ReadError unknown_variant(std::string_view name, std::string_view expected);
    static ReadError custom(std::string_view english);
};

// What a reader found, as its messages describe it: "boolean `true`",
// "integer `5`", "floating point `1.0`", "string \"x\"", "sequence", "map".
// A date-time is a string on the value route and a map on the document route.
std::string found_text(const toml::Value& v, Route route);

}  // namespace ks_core::settings
