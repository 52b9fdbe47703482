/*
 * Walks the header fields once, counting Hosts and gathering length and coding into one Framing,
 * and returns at the first fault. The checks that need the whole set, the Host count and a length
 * beside a coding, wait for the loop's end, so they hold in whatever order the fields come. Faults
 * are views of string literals, so they outlive the call.
 */
#include "core/net/framing.hpp"

#include <cctype>
#include <cstdint>

namespace ks_core::net {

namespace {

bool same_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // The casts matter: where char is signed, a byte above 0x7F would reach std::tolower as a
    // negative int, which is undefined.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Digits only. A number of more than 18 digits counts as the largest there
// is: far past any body this program takes, refused for its length.
std::optional<std::uint64_t> digits(std::string_view text) {
    if (text.empty()) return std::nullopt;
    for (const char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    while (text.size() > 1 && text.front() == '0') text.remove_prefix(1);
    // Leading zeros are already gone and don't count towards the 18. Eighteen nines fit in 64
    // bits, so the sum below can't wrap.
    if (text.size() > 18) return UINT64_MAX;
    std::uint64_t value = 0;
    for (const char c : text) value = value * 10 + std::uint64_t(c - '0');
    return value;
}

}  // namespace

bool field_name(std::string_view name) {
    if (name.empty()) return false;
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u)) continue;
        switch (c) {
            case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
            case '-': case '.': case '^': case '_': case '`': case '|': case '~':
                continue;
            default:
                return false;
        }
    }
    return true;
}

std::expected<Framing, std::string_view> framing_of(
    std::span<const std::pair<std::string, std::string>> headers) {
    Framing framing;
    int hosts = 0;
    bool encoded = false;
    for (const auto& [name, value] : headers) {
        if (!field_name(name)) return std::unexpected("a header's name is not a token");
        if (same_ascii_case(name, "Host")) {
            ++hosts;
        } else if (same_ascii_case(name, "Content-Length")) {
            // A list of one value repeated ("5, 5") is as two fields.
            std::string_view rest = value;
            while (true) {
                const std::size_t comma = rest.find(',');
                // Without a comma the count is npos and the piece is all that remains. An empty
                // piece, as after the comma in "5,", has no digits and is refused.
                const auto n = digits(trimmed(rest.substr(0, comma)));
                if (!n) return std::unexpected("a Content-Length that is not a number");
                // The length outlives the field, so this one check covers lists and repeated
                // fields: "5, 5" passes, "5, 6" doesn't.
                if (framing.length && *framing.length != *n)
                    return std::unexpected("two Content-Lengths");
                framing.length = n;
                if (comma == std::string_view::npos) break;
                rest.remove_prefix(comma + 1);
            }
        } else if (same_ascii_case(name, "Transfer-Encoding")) {
            // The whole value must match, so "gzip, chunked" is refused, as is a second field even
            // when both say "chunked".
            if (encoded || !same_ascii_case(trimmed(value), "chunked"))
                return std::unexpected("a transfer coding not understood");
            encoded = true;
            framing.chunked = true;
        }
    }
    if (hosts != 1) return std::unexpected(hosts == 0 ? "no Host" : "two Hosts");
    if (framing.chunked && framing.length)
        return std::unexpected("a Content-Length beside a Transfer-Encoding");
    return framing;
}

}  // namespace ks_core::net
