#pragma once
// Reading the parts of a phone remote's HTTP request.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestruneplayer {

// URL-decoded text: "%" and two hexadecimal digits give that byte, "+" a
// space, anything else (a "%" without two digits too) itself; the bytes are
// then read as UTF-8 with U+FFFD for what is not UTF-8. Never fails.
std::string url_decode(std::string_view text);

}  // namespace kestruneplayer

namespace kestruneplayer::remote {

using TextPairs = std::vector<std::pair<std::string, std::string>>;

// The (name, value) pairs of a query: pieces between "&" (empty ones passed
// over), each cut at its first "=" (no "=" gives an empty value), both sides
// URL-decoded; in the order sent.
TextPairs parse_query(std::string_view query);

// The (name, value) pairs of the header lines of a request head (the lines
// after the request line, cut at "\r\n"): the text before and after a line's
// first ":", both trimmed of white space; lines without ":" are passed over.
TextPairs parse_header_lines(std::string_view head);

}  // namespace kestruneplayer::remote
