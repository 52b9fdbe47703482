/*
 * Replaces control characters and Unicode line separators in UTF-8 text with spaces, scanning
 * first so that text without any is passed through uncopied.
 */
#include "platform/gui/one_line.hpp"

namespace ks_platform::gui {

namespace {

// The length of the character at `i` that becomes a space, or 0.
std::size_t blank_at(std::string_view text, std::size_t i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x20 || b == 0x7F) return 1;
    // U+0080 to U+009F are C2 80 to C2 9F in UTF-8; C2 A0, the no-break space, stays. A sequence
    // cut off by the end of the text counts as no blank.
    if (b == 0xC2 && i + 1 < text.size()) {
        const auto n = static_cast<unsigned char>(text[i + 1]);
        if (n >= 0x80 && n <= 0x9F) return 2;
    }
    if (b == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80) {
        const auto n = static_cast<unsigned char>(text[i + 2]);
        if (n == 0xA8 || n == 0xA9) return 3;
    }
    return 0;
}

}  // namespace

bool needs_one_line(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        // Only these bytes can start such a character.
        if ((b < 0x20 || b == 0x7F || b == 0xC2 || b == 0xE2) && blank_at(text, i) > 0) return true;
    }
    return false;
}

// The result views either `text` or `scratch`, so both must outlive it, and `text` must not point
// into `scratch`, which is cleared before the copy.
std::string_view one_line(std::string_view text, std::string& scratch) {
    if (!needs_one_line(text)) return text;
    scratch.clear();
    scratch.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (const std::size_t n = blank_at(text, i); n > 0) {
            // One space per character, not per run: "a\r\nb" gets two spaces, while the three
            // bytes of U+2028 get one.
            scratch += ' ';
            i += n;
        } else {
            scratch += text[i++];
        }
    }
    return scratch;
}

std::string one_line(std::string_view text) {
    std::string scratch;
    return std::string(one_line(text, scratch));
}

}  // namespace ks_platform::gui
