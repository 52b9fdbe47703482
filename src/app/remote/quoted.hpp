#pragma once
// The double-quoted text at the start of a text, as the phone remote's page
// is scanned for its texts.

#include <optional>
#include <string_view>
#include <utility>

namespace kestruneplayer::remote {

struct Quoted {
    std::string_view text;  // between the quotes
    std::string_view rest;  // after the closing quote
};

// None when `text` does not start with a double quote or has no closing
// one. No escapes: a backslash does not protect a quote.
std::optional<Quoted> read_quoted(std::string_view text);

}  // namespace kestruneplayer::remote
