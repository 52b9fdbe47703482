#pragma once
// How a request's body is framed, read from its headers as HTTP/1.1 asks
// (RFC 9112, 3.2 and 6.1-6.3), whatever the library below passed on. A
// request framed two ways at once, or in a way not understood, is refused
// with 400 and its connection closed: read one way by one server and
// another way by the next, its body could carry a second request.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace ks_core::net {

struct Framing {
    std::optional<std::uint64_t> length;  // its Content-Length
    bool chunked = false;                 // Transfer-Encoding: chunked
};

// The framing of a request whose header fields are `headers` (name and
// value, as sent; the value without the white space around it); the fault
// in a few words when there is one: a name that isn't a token (such as one
// with white space before its colon), no Host or more than one, a
// Content-Length that isn't digits or two that differ, a Transfer-Encoding
// other than "chunked" alone, or one beside a Content-Length.
std::expected<Framing, std::string_view> framing_of(
    std::span<const std::pair<std::string, std::string>> headers);

// Whether `name` is a header field's name: one or more token characters.
bool field_name(std::string_view name);

}  // namespace ks_core::net
