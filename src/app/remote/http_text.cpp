/*
 * Turns the raw text of a request into decoded strings and name/value pairs. A query is cut at its
 * separators first and each side goes through url_decode afterwards, so an encoded "&" or "="
 * stays inside its value. Header lines are only cut and trimmed, not URL-decoded.
 */
#include "app/remote/http_text.hpp"

#include "core/utf8.hpp"
#include "core/white_space.hpp"

namespace kestruneplayer {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string url_decode(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // The size test keeps both text[i + 1] and text[i + 2] in range near the end.
        if (c == '%' && text.size() - i >= 3) {
            const int hi = hex_value(text[i + 1]);
            const int lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                // "%2B" gives 2 * 16 + 11 = 43, a "+"; the continue below keeps it from becoming a
                // space.
                bytes.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        bytes.push_back(c == '+' ? ' ' : c);
    }
    // Checked on the whole result, since one character's bytes may come from several escapes.
    return ks_core::valid_utf8(bytes) ? bytes : ks_core::lossy_utf8(bytes);
}

}  // namespace kestruneplayer

namespace kestruneplayer::remote {

TextPairs parse_query(std::string_view query) {
    TextPairs out;
    for (;;) {
        const std::size_t amp = query.find('&');
        const std::string_view piece = query.substr(0, amp);
        if (!piece.empty()) {
            const std::size_t eq = piece.find('=');
            const std::string_view value =
                eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
            // "a=1&&b" gives ("a", "1") and ("b", ""): without "=", substr(0, npos) takes the
            // whole piece as the name.
            out.emplace_back(url_decode(piece.substr(0, eq)), url_decode(value));
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return out;
}

TextPairs parse_header_lines(std::string_view head) {
    TextPairs out;
    bool request_line = true;
    for (;;) {
        const std::size_t end = head.find("\r\n");
        const std::string_view line = head.substr(0, end);
        const std::size_t colon = line.find(':');
        // The first line is passed over even when its target holds a ":".
        if (!request_line && colon != std::string_view::npos)
            out.emplace_back(ks_core::trim_white_space(line.substr(0, colon)),
                             ks_core::trim_white_space(line.substr(colon + 1)));
        request_line = false;
        if (end == std::string_view::npos) break;
        head.remove_prefix(end + 2);
    }
    return out;
}

}  // namespace kestruneplayer::remote
