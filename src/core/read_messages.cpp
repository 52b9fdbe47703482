/*
 * Turns the pieces of a failed read into one sentence for the user, through templates that
 * text::tr looks up and fills. The message functions share no state and pass their arguments on
 * unescaped, so text taken from a document has to go through quoted() beforehand. The names in
 * braces must match the keys given beside them.
 */
#include "core/read_messages.hpp"

#include <fmt/format.h>

#include "core/text.hpp"

namespace ks_core::read_messages {

std::string invalid_type(std::string_view found, std::string_view expected) {
    return text::tr("invalid type: {found}, expected {expected}",
                    {{"found", found}, {"expected", expected}});
}

std::string invalid_value(std::string_view found, std::string_view expected) {
    return text::tr("invalid value: {found}, expected {expected}",
                    {{"found", found}, {"expected", expected}});
}

std::string invalid_length(std::size_t count, std::string_view expected) {
    return text::tr("invalid length {count}, expected {expected}",
                    {{"count", count}, {"expected", expected}});
}

std::string missing_field(std::string_view key) {
    return text::tr("missing field `{key}`", {{"key", key}});
}

std::string duplicate_field(std::string_view key) {
    return text::tr("duplicate field `{key}`", {{"key", key}});
}

std::string unknown_variant(std::string_view name, std::string_view expected) {
    return text::tr("unknown variant `{name}`, expected {expected}",
                    {{"name", name}, {"expected", expected}});
}

std::string quoted(std::string_view s) {
    std::string out = "\"";
    // The bytes are taken as unsigned because a signed char would make those from 0x80 up
    // negative, and the test below 0x20 would then escape them.
    for (unsigned char c : s) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c == 0x7F)
                    out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
                else
                    out += static_cast<char>(c);
        }
    }
    out += '"';
    return out;
}

}  // namespace ks_core::read_messages
