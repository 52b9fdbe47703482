/*
 * Turns the errors of the TOML parser and of the settings reader into translated sentences.
 * parser_fault_words() splits the parser's message into what was being read and what was found,
 * and picks a sentence by matching their text. read_error_words() goes by the error's cause and
 * combines the key, the place and the phrase that wanted_words() gives for the expected type. Both
 * depend on the exact English wording of the messages they match; wording they don't recognise
 * leads to a more general sentence.
 */
#include "core/settings/storage/notice_words.hpp"

#include <cstdint>
#include <limits>
#include <vector>

#include "core/text.hpp"

namespace ks_core::settings {

namespace {

// For fixed sentences; those with placeholders go through text::tr().
std::string words(std::string_view english) { return std::string(text::translate(english)); }

// Whether the character at `where` (line and column 1-based, columns in
// characters) ends its line or the text: a quote never closed before it.
bool line_ends_at(std::string_view text, const toml::Position& where) {
    if (where.line == 0) return false;
    std::size_t i = 0;
    for (std::uint32_t line = 1; line < where.line; ++line) {
        const auto nl = text.find('\n', i);
        if (nl == std::string_view::npos) return true;
        i = nl + 1;
    }
    for (std::uint32_t column = 1; column < where.column && i < text.size(); ++column) {
        if (text[i] == '\n') return false;  // a column past the line's end
        // Bytes of the form 10xxxxxx continue a UTF-8 character, so "é" with its two bytes counts
        // as one column.
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    }
    return i >= text.size() || text[i] == '\n' || text[i] == '\r';
}

// The first name the parser quotes in '…' ("cannot redefine existing table
// 'ui'"), or empty.
std::string_view quoted_name(std::string_view detail) {
    const auto open = detail.find('\'');
    if (open == std::string_view::npos) return {};
    const auto close = detail.find('\'', open + 1);
    if (close == std::string_view::npos) return {};
    return detail.substr(open + 1, close - open - 1);
}

// The names between backquotes of a reader's list ("one of `a`, `b`, `c`").
std::vector<std::string_view> backquoted(std::string_view s) {
    std::vector<std::string_view> names;
    // Each round resumes behind the last closing backquote, so a closing mark is never read as an
    // opening one. A last name left open is dropped. The names are views into `s` and must not
    // outlive it.
    for (std::size_t open = s.find('`'); open != std::string_view::npos; open = s.find('`', open)) {
        const auto close = s.find('`', open + 1);
        if (close == std::string_view::npos) break;
        names.push_back(s.substr(open + 1, close - open - 1));
        open = close + 1;
    }
    return names;
}

// The bounds are widened to 64 bits, so that those of the 8-bit types are passed as numbers and
// not as characters. For std::int8_t the text says -128 to 127.
template <class I>
std::string number_range() {
    return text::tr("a number from {low} to {high}",
                    {{"low", static_cast<long long>(std::numeric_limits<I>::min())},
                     {"high", static_cast<unsigned long long>(std::numeric_limits<I>::max())}});
}

// A count the reader writes in its expectation ("an array of length 4",
// "struct X with 3 elements"): the digits after `lead`, when there are some.
std::string_view count_after(std::string_view s, std::string_view lead) {
    const auto at = s.find(lead);
    if (at == std::string_view::npos) return {};
    std::string_view rest = s.substr(at + lead.size());
    std::size_t n = 0;
    while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') ++n;
    // Empty when no digit follows `lead`, which callers treat like a missing `lead`: "struct X
    // with 3 elements" and " with " give "3".
    return rest.substr(0, n);
}

// A key as a notice names it: at most 80 characters, then "…" (a file may
// hold keys of any length).
std::string capped(std::string_view key) {
    constexpr std::size_t LONGEST = 80;
    std::size_t chars = 0;
    for (std::size_t i = 0; i < key.size(); ++i) {
        // Continuation bytes are skipped before the limit is tested, so the cut falls between
        // whole characters: a key of 80 stays as it is, and of one with 81 the first 80 remain,
        // followed by "…".
        if ((static_cast<unsigned char>(key[i]) & 0xC0) == 0x80) continue;
        if (chars == LONGEST) return std::string(key.substr(0, i)) + "\u2026";
        ++chars;
    }
    return std::string(key);
}

// For a missing or duplicate field, `wanted` holds the field's name and not an expected type, and
// `with_field` appends it: path "remote" and wanted "port" give "remote.port".
std::string key_words(const ReadError& error, bool with_field) {
    std::string key = error.dotted_path();
    if (with_field && !error.wanted.empty()) {
        if (!key.empty()) key += '.';
        key += error.wanted;
    }
    return capped(key);
}

}  // namespace

std::string at_place(const std::string& message, const toml::Position& where) {
    if (where.line == 0) return message;
    return text::tr("{message} at line {line} column {column}",
                    {{"message", message}, {"line", where.line}, {"column", where.column}});
}

// The first test that matches decides, so the order counts: faults that can turn up while reading
// different things come first, then the tests by scope, from special to general.
std::string parser_fault_words(std::string_view message, std::string_view text, const toml::Position& where) {
    // toml++ writes "Error while parsing <what it read>: <what it found>".
    constexpr std::string_view LEAD = "Error while parsing ";
    std::string_view scope;
    std::string_view detail = message;
    if (message.starts_with(LEAD)) {
        const auto colon = message.find(": ", LEAD.size());
        if (colon != std::string_view::npos) {
            // "Error while parsing string: encountered end-of-file" gives the scope "string" and
            // the detail "encountered end-of-file". A message of another shape keeps an empty
            // scope and is its own detail.
            scope = message.substr(LEAD.size(), colon - LEAD.size());
            detail = message.substr(colon + 2);
        }
    }
    const auto has = [&](std::string_view part) { return detail.find(part) != std::string_view::npos; };
    const auto bad_value = [] {
        return words("a value that is not a number, a text in quotes, true or false, a list or a table");
    };
    const bool never_closed = has("end-of-file");

    if (message == "integer number overflowed" || has("not representable in 64 bits"))
        return words("a number too large to be read");
    if (message.starts_with("nested more than") || has("maximum nested value depth"))
        return text::tr("values nested more than {n} levels deep", {{"n", toml::MAX_DEPTH}});
    if (message.starts_with("Encountered invalid utf-8")) return words("bytes that aren't text");
    if (has("cannot redefine existing") || has("cannot insert")) {
        const std::string_view name = quoted_name(detail);
        if (name.empty()) return words("a key or table that is given twice");
        return text::tr("`{key}` is given twice", {{"key", capped(name)}});
    }
    if (scope == "string" || scope == "literal string") {
        // A line break inside a one-line string is reported as a control character. When the
        // parser stopped at the end of the line, the missing quote is the real cause, so this is
        // tested before the general case below.
        if (never_closed || (has("control character") && line_ends_at(text, where)))
            return words("a text whose closing quote is missing");
        if (has("control character")) return words("a control character inside a text");
        return words("a backslash sequence in a text that can't be read");
    }
    if (scope == "unicode scalar sequence") return words("a backslash sequence in a text that can't be read");
    if (scope == "comment") return words("a control character in a comment");
    // A word without quotes is read as far as it looks like a number or
    // true/false ("Nord" as "nan", "tru" as "true").
    if (scope == "value" || scope == "boolean" ||
        (scope == "floating-point" && (has("'nan'") || has("'inf'"))))
        return bad_value();
    // Comes after the test for 'nan' and 'inf', since those also have a floating-point scope but
    // usually mean a word without quotes. Searching within the scope covers the named kinds of
    // number, such as "decimal integer".
    if (scope.find("integer") != std::string_view::npos || scope.find("floating-point") != std::string_view::npos)
        return words("a number that can't be read");
    if (scope == "date" || scope == "time" || scope.starts_with("date-time"))
        return words("a date or time that can't be read");
    if (scope == "array")
        return never_closed ? words("a value that is never closed") : words("a list that can't be read");
    // An inline table ends on its own line.
    if (scope == "inline table")
        return never_closed || line_ends_at(text, where) ? words("a value that is never closed")
                                                         : words("a table in braces that can't be read");
    if (scope == "table header") return words("a table header that can't be read");
    if (scope == "key") return words("a key that can't be read");
    if (scope == "key-value pair") {
        if (has("expected a comment or whitespace")) return words("more on the line after its value");
        if (has("expected '='")) return words("a key without `=` and a value");
        if (has("expected value")) return bad_value();
        return words("a key that can't be read");
    }
    if (scope == "root table") return words("a line that is not a setting, a table header or a comment");
    // Also reached with an empty scope, when none of the tests on the message itself matched.
    return words("the value can't be read");
}

std::string wanted_words(std::string_view wanted) {
    if (wanted == "u8") return number_range<std::uint8_t>();
    if (wanted == "u16") return number_range<std::uint16_t>();
    if (wanted == "u32") return number_range<std::uint32_t>();
    if (wanted == "i8") return number_range<std::int8_t>();
    if (wanted == "i16") return number_range<std::int16_t>();
    if (wanted == "i32") return number_range<std::int32_t>();
    // No upper bound is named for the 64-bit types, where it would be a number of 19 or 20 digits.
    if (wanted == "u64" || wanted == "usize") return words("a whole number of 0 or more");
    if (wanted == "i64") return words("a whole number");
    if (wanted == "f32" || wanted == "f64") return words("a number");
    if (wanted == "a string") return words("a text");
    if (wanted == "path string") return words("a path in quotes");
    if (wanted == "a boolean") return words("true or false");
    if (wanted == "a sequence") return words("a list");
    if (wanted == "fewer elements in array") return words("a shorter list");
    // "struct " has 7 characters, so the search for another space starts at the name. "struct X"
    // is a table, while "struct X with 3 elements" has more words and goes on to the count below.
    if (wanted == "a map" || (wanted.starts_with("struct ") && wanted.find(' ', 7) == std::string_view::npos))
        return words("a table");
    std::string_view count = count_after(wanted, "an array of length ");
    if (count.empty()) count = count_after(wanted, " with ");
    if (!count.empty()) return text::tr("a list of {n} values", {{"n", count}});
    // Tested after the counts; a single name is returned alone, without "one of".
    if (const auto names = backquoted(wanted); !names.empty()) {
        std::string list;
        for (const auto name : names) {
            if (!list.empty()) list += ", ";
            list += "`" + std::string(name) + "`";
        }
        if (names.size() == 1) return list;
        return text::tr("one of {names}", {{"names", list}});
    }
    // Empty tells read_error_words() to use its general sentence rather than show the reader's own
    // term.
    return {};
}

std::string read_error_words(const ReadError& error) {
    // The value's own place is preferred, then the general place of the error.
    const toml::Position where = error.value_at.value_or(error.where.value_or(toml::Position{}));
    using Cause = ReadError::Cause;
    switch (error.cause) {
        case Cause::MissingField:
            // No place is added, since a key that isn't there has no line of its own.
            return text::tr("`{key}` is missing", {{"key", key_words(error, true)}});
        case Cause::DuplicateField:
            return at_place(text::tr("`{key}` is given twice", {{"key", key_words(error, true)}}), where);
        case Cause::InvalidType:
        case Cause::InvalidValue:
        case Cause::InvalidLength:
        case Cause::UnknownVariant: {
            const std::string key = key_words(error, false);
            const std::string wanted = wanted_words(error.wanted);
            // Without a key or a known expectation the sentence would have a gap, so the general
            // one after the switch is used.
            if (key.empty() || wanted.empty()) break;
            if (where.line == 0) return text::tr("`{key}` should be {wanted}", {{"key", key}, {"wanted", wanted}});
            return text::tr("`{key}` at line {line} column {column} should be {wanted}",
                            {{"key", key}, {"line", where.line}, {"column", where.column}, {"wanted", wanted}});
        }
        case Cause::Other:
            break;
    }
    // Reached for Cause::Other and for the cases that left the switch above; the key is still
    // named when there is one.
    const std::string key = key_words(error, false);
    if (key.empty()) return at_place(words("the value can't be read"), where);
    return at_place(text::tr("the value of `{key}` can't be read", {{"key", key}}), where);
}

}  // namespace ks_core::settings
