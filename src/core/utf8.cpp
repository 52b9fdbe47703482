/*
 * Reads and writes UTF-8 one code point at a time. The checks and the lossy copy walk the text
 * with decode_utf8 and take a length of 0 as the sign of a bad sequence, so they agree on what is
 * valid. A loop over the decoder must step past a bad byte itself, since adding 0 would never move
 * on.
 */
#include "core/utf8.hpp"

#include <cstdint>

namespace ks_core {

Utf8Char decode_utf8(std::string_view text, std::size_t at) {
    constexpr Utf8Char INVALID{0xFFFD, 0};
    const auto b0 = static_cast<std::uint8_t>(text[at]);
    if (b0 < 0x80) return {b0, 1};
    std::size_t n = 0;
    char32_t min = 0;
    char32_t cp = 0;
    if ((b0 & 0xE0) == 0xC0) {
        n = 2, min = 0x80, cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        n = 3, min = 0x800, cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        n = 4, min = 0x10000, cp = b0 & 0x07;
    } else {
        return INVALID;
    }
    // Written as a subtraction because `at` is below the size, so it can't wrap.
    if (n > text.size() - at) return INVALID;
    for (std::size_t k = 1; k < n; ++k) {
        const auto b = static_cast<std::uint8_t>(text[at + k]);
        if ((b & 0xC0) != 0x80) return INVALID;
        // Each further byte adds six bits: C3 A9 starts as 3 and ends as 0xE9.
        cp = (cp << 6) | (b & 0x3F);
    }
    // `min` catches overlong forms: C0 80 decodes to 0, below 0x80.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return INVALID;
    return {cp, n};
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::optional<std::size_t> first_invalid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = decode_utf8(text, i).length;
        if (n == 0) return i;
        i += n;
    }
    return std::nullopt;
}

bool valid_utf8(std::string_view text) { return !first_invalid_utf8(text); }

std::string lossy_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = decode_utf8(text, i).length;
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            // Only one byte is skipped, so E2 82 41 gives two marks and keeps the "A".
            ++i;
        } else {
            out.append(text.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::string latin1_to_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 8);
    // The cast keeps a byte such as E9 from turning negative where char is signed; it comes out as
    // C3 A9.
    for (const char c : bytes) append_utf8(out, static_cast<std::uint8_t>(c));
    return out;
}

}  // namespace ks_core
