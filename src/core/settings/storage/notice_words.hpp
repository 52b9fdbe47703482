#pragma once
// The reasons a notice about a damaged settings file gives, in the program's
// own words and in the interface's language: the TOML parser's descriptions
// and the reader's messages name what went wrong in their own (English)
// terms and types, which the person reading the notice never sees.

#include <string>
#include <string_view>

#include "core/settings/read_error.hpp"
#include "core/settings/toml/toml_value.hpp"

namespace ks_core::settings {

// What the parser's description `message` of a fault at `where` in `text`
// means, translated ("a text whose closing quote is missing"); the text lets
// it look at the character the parser stopped at. A description it does not
// know gives "the value can't be read".
std::string parser_fault_words(std::string_view message, std::string_view text, const toml::Position& where);

// A reader's error in plain words, translated, with its key and, when the
// value's place is known, the line and column ("`remote.port` at line 3
// column 8 should be a number from 0 to 65535").
std::string read_error_words(const ReadError& error);

// What the reader wanted, as its messages name it ("u16", "a string",
// "`a` or `b`"), in plain words and translated ("a number from 0 to 65535",
// "a text", "one of `a`, `b`"); empty for a name it does not know.
std::string wanted_words(std::string_view wanted);

// "{message} at line {line} column {column}", translated; the message alone
// for a place that is not known (line 0).
std::string at_place(const std::string& message, const toml::Position& where);

}  // namespace ks_core::settings
