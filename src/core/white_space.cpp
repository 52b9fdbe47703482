#include "core/white_space.hpp"

#include <cstddef>

#include "core/utf8.hpp"

namespace ks_core {

namespace {

// Every white-space character is at most this long in UTF-8.
constexpr std::size_t LONGEST_WHITE = 3;

// Length in bytes of the white-space character at the start of `s`, or 0.
std::size_t white_prefix(std::string_view s) {
    if (s.empty()) return 0;
    const Utf8Char c = decode_utf8(s, 0);
    return c.length != 0 && is_white_space(c.code_point) ? c.length : 0;
}

// Length in bytes of the white-space character at the end of `s`, or 0.
std::size_t white_suffix(std::string_view s) {
    for (std::size_t len = 1; len <= LONGEST_WHITE && len <= s.size(); ++len) {
        const std::string_view tail = s.substr(s.size() - len);
        const auto lead = static_cast<unsigned char>(tail[0]);
        if ((lead & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        return white_prefix(tail) == len ? len : 0;
    }
    return 0;
}

}  // namespace

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space_start(std::string_view text) {
    while (std::size_t n = white_prefix(text)) text.remove_prefix(n);
    return text;
}

std::string_view trim_white_space(std::string_view text) {
    text = trim_white_space_start(text);
    while (std::size_t n = white_suffix(text)) text.remove_suffix(n);
    return text;
}

}  // namespace ks_core
