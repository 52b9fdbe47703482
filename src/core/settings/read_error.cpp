/*
 * Builds the errors of the settings readers and turns them into text. The named constructors take
 * their wording from read_messages and also keep the cause and the expected text or key as data,
 * so callers can tell errors apart without parsing the message. Path and position start empty;
 * display adds the path if there is one, and display_in prefers the position.
 */
#include "core/settings/read_error.hpp"

#include <cmath>

#include <fmt/format.h>

#include "core/read_messages.hpp"
#include "core/settings/toml/toml_writer.hpp"
#include "core/text.hpp"

namespace ks_core::settings {

std::string ReadError::dotted_path() const {
    std::string out;
    // Keys are joined as they are, without quoting, so a key that itself contains a dot reads like
    // two steps.
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (i) out += '.';
        out += path[i];
    }
    return out;
}

std::string ReadError::display() const {
    if (path.empty()) return message;
    return message + "\n" + text::tr("in `{path}`", {{"path", dotted_path()}});
}

std::string ReadError::display_in(std::string_view document) const {
    // A known position wins over the path: the error is then shown as a parse error against
    // document, which must be the text the position refers to.
    if (!where) return display();
    toml::ParseError pe{message, *where};
    return pe.display(document);
}

ReadError ReadError::invalid_type(std::string_view found, std::string_view expected) {
    return {read_messages::invalid_type(found, expected), {}, {}, Cause::InvalidType, std::string(expected)};
}

ReadError ReadError::invalid_value(std::string_view found, std::string_view expected) {
    return {read_messages::invalid_value(found, expected), {}, {}, Cause::InvalidValue, std::string(expected)};
}

ReadError ReadError::invalid_length(std::size_t count, std::string_view expected) {
    return {read_messages::invalid_length(count, expected), {}, {}, Cause::InvalidLength, std::string(expected)};
}

// The last member holds the key here, not an expectation as in the three errors above.
ReadError ReadError::missing_field(std::string_view key) {
    return {read_messages::missing_field(key), {}, {}, Cause::MissingField, std::string(key)};
}

ReadError ReadError::duplicate_field(std::string_view key) {
    return {read_messages::duplicate_field(key), {}, {}, Cause::DuplicateField, std::string(key)};
}

ReadError ReadError::unknown_variant(std::string_view name, std::string_view expected) {
    return {read_messages::unknown_variant(name, expected), {}, {}, Cause::UnknownVariant, std::string(expected)};
}

ReadError ReadError::custom(std::string_view english) {
    return {std::string(text::translate(english)), {}};
}

std::string found_text(const toml::Value& v, Route route) {
    switch (v.kind()) {
        case toml::Kind::Boolean:
            return fmt::format("boolean `{}`", *v.boolean() ? "true" : "false");
        case toml::Kind::Integer:
            return fmt::format("integer `{}`", *v.integer());
        case toml::Kind::Float: {
            const double d = *v.floating();
            return fmt::format("floating point `{}`", std::isnan(d) ? std::string("NaN")
                                                                     : toml_text::f64(d));
        }
        case toml::Kind::String:
            return "string " + read_messages::quoted(*v.string());
        case toml::Kind::Array:
            return "sequence";
        case toml::Kind::Table:
            return "map";
        case toml::Kind::DateTime:
            // A date-time counts as a string on Route::Value and as a map otherwise, so the same
            // value can give different messages.
            return route == Route::Value ? "string " + read_messages::quoted(v.datetime()->text) : "map";
    }
    return "map";
}

}  // namespace ks_core::settings
