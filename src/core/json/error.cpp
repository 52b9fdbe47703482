/*
 * Builds the readers' errors by joining a message with the place it belongs to, and turns them
 * into text for display. The builders that take a Value describe it with found_text and use its
 * end as the place; the others are given the place by the caller. Wording comes from read_messages
 * or the text functions when the error is built, while the line and column are added only in
 * display.
 */
#include "core/json/error.hpp"

#include <fmt/format.h>

#include "core/json/writer.hpp"
#include "core/read_messages.hpp"
#include "core/text.hpp"

namespace ks_core::json {

std::string Error::display() const {
    // Without a place the message stands alone; at is dereferenced only below this test.
    if (!at) return message;
    return text::tr("{message} at line {line} column {column}",
                    {{"message", message}, {"line", at->line}, {"column", at->column}});
}

Error Error::syntax(std::string_view english, Position at) {
    return {std::string(text::translate(english)), at};
}

Error Error::invalid_type(const Value& found, std::string_view expected) {
    return invalid_type(found_text(found), expected, found.end);
}

// For a caller that words the found thing itself; the overload above ends here too.
Error Error::invalid_type(std::string_view found, std::string_view expected, Position at) {
    return {read_messages::invalid_type(found, expected), at};
}

Error Error::invalid_value(const Value& found, std::string_view expected) {
    return {read_messages::invalid_value(found_text(found), expected), found.end};
}

Error Error::invalid_length(std::size_t count, std::string_view expected, Position at) {
    return {read_messages::invalid_length(count, expected), at};
}

Error Error::missing_field(std::string_view key, Position at) {
    return {read_messages::missing_field(key), at};
}

Error Error::duplicate_field(std::string_view key, Position at) {
    return {read_messages::duplicate_field(key), at};
}

Error Error::unknown_variant(std::string_view name, std::span<const std::string_view> names,
                             Position at) {
    // The wording follows the number of names: a and b give "`a` or `b`", and from three on the
    // names are joined by commas into one list.
    std::string expected;
    if (names.empty()) {
        expected = text::translate("there are no variants");
    } else if (names.size() == 1) {
        expected = fmt::format("`{}`", names[0]);
    } else if (names.size() == 2) {
        expected = text::tr("`{a}` or `{b}`", {{"a", names[0]}, {"b", names[1]}});
    } else {
        std::string list;
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (i) list += ", ";
            list += fmt::format("`{}`", names[i]);
        }
        expected = text::tr("one of {list}", {{"list", list}});
    }
    return {read_messages::unknown_variant(name, expected), at};
}

Error Error::custom(std::string_view english, Position at) {
    return {std::string(text::translate(english)), at};
}

std::string found_text(const Value& v) {
    switch (v.kind) {
        case Kind::Null:
            return "unit value";
        case Kind::Boolean:
            return fmt::format("boolean `{}`", v.boolean ? "true" : "false");
        case Kind::Unsigned:
            return fmt::format("integer `{}`", v.unsigned_number);
        case Kind::Negative:
            return fmt::format("integer `{}`", v.negative_number);
        case Kind::Float:
            return fmt::format("floating point `{}`", f64_text(v.float_number));
        case Kind::String:
            return "string " + read_messages::quoted(v.text);
        case Kind::Array:
            return "sequence";
        case Kind::Object:
            return "map";
    }
    // Reached only if kind holds a value that none of the cases names; the function must still
    // return a text.
    return "map";
}

}  // namespace ks_core::json
