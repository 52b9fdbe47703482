#include "platform/gui/reading_order.hpp"

#include <fribidi/fribidi.h>

#include <vector>

namespace ks_platform::gui {

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

// The code point at `i` and its length in bytes (a byte that does not
// start a well-formed character is one U+FFFD).
char32_t decode(std::string_view s, std::size_t i, std::size_t& length) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    length = 1;
    if (b0 < 0x80) return b0;
    std::size_t n = 0;
    char32_t c = 0;
    char32_t least = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        n = 2, c = b0 & 0x1F, least = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        n = 3, c = b0 & 0x0F, least = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        n = 4, c = b0 & 0x07, least = 0x10000;
    } else {
        return REPLACEMENT;
    }
    if (i + n > s.size()) return REPLACEMENT;
    for (std::size_t k = 1; k < n; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return REPLACEMENT;
        c = c << 6 | (b & 0x3F);
    }
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return REPLACEMENT;
    length = n;
    return c;
}

void encode(char32_t c, std::string& out) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | c >> 18);
        out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The blocks whose characters are written right to left (Hebrew, Arabic,
// Syriac, Thaana, N'Ko and their neighbours, their presentation forms, and
// the historic scripts of the supplementary planes), and the controls that
// open a right-to-left run. A few characters inside them are neutral or
// numbers: a text of those only is laid out for nothing, never left
// reversed.
bool right_to_left(char32_t c) {
    return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) ||
           (c >= 0xFE70 && c <= 0xFEFE) || (c >= 0x10800 && c <= 0x10FFF) ||
           (c >= 0x1E800 && c <= 0x1EFFF) || c == 0x200F || c == 0x202B || c == 0x202E ||
           c == 0x2067;
}

// One line in reading order, appended to `out`.
void lay_out_line(const std::u32string& line, std::string& out) {
    if (line.empty()) return;
    const auto len = static_cast<FriBidiStrIndex>(line.size());
    std::vector<FriBidiChar> chars(line.begin(), line.end());
    std::vector<FriBidiCharType> types(line.size());
    std::vector<FriBidiBracketType> brackets(line.size());
    std::vector<FriBidiLevel> levels(line.size());
    std::vector<FriBidiArabicProp> joining(line.size());
    fribidi_get_bidi_types(chars.data(), len, types.data());
    fribidi_get_bracket_types(chars.data(), len, types.data(), brackets.data());
    FriBidiParType direction = FRIBIDI_PAR_ON;
    if (fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), len, &direction,
                                            levels.data()) == 0) {
        for (const char32_t c : line) encode(c, out);
        return;
    }
    // Arabic letters take the form of their place in a word (joined to the
    // letter before, the one after, both or none), and lam-alef its
    // ligature, so that glyphs drawn one by one join up.
    const FriBidiFlags flags = FRIBIDI_FLAGS_DEFAULT | FRIBIDI_FLAGS_ARABIC;
    fribidi_get_joining_types(chars.data(), len, joining.data());
    fribidi_join_arabic(types.data(), len, levels.data(), joining.data());
    fribidi_shape(flags, levels.data(), len, joining.data(), chars.data());
    if (fribidi_reorder_line(flags, types.data(), len, 0, direction, levels.data(), chars.data(),
                             nullptr) == 0) {
        for (const char32_t c : line) encode(c, out);
        return;
    }
    // A ligature takes the place of its first letter and leaves a filler
    // (a zero-width no-break space) in that of the second.
    for (const FriBidiChar c : chars)
        if (c != FRIBIDI_CHAR_FILL) encode(static_cast<char32_t>(c), out);
}

}  // namespace

bool has_right_to_left(std::string_view text) noexcept {
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Every byte from 0xD6 up starts a character (continuation bytes
        // are below 0xC0) at U+0580 or above.
        if (static_cast<unsigned char>(text[i]) < 0xD6) continue;
        std::size_t length = 1;
        if (right_to_left(decode(text, i, length))) return true;
        i += length - 1;
    }
    return false;
}

std::string_view reading_order(std::string_view text, std::string& scratch) {
    if (!has_right_to_left(text)) return text;
    scratch.clear();
    scratch.reserve(text.size() + 8);
    std::u32string line;
    for (std::size_t i = 0; i <= text.size();) {
        if (i == text.size() || text[i] == '\n') {
            lay_out_line(line, scratch);
            line.clear();
            if (i < text.size()) scratch += '\n';
            ++i;
            continue;
        }
        std::size_t length = 1;
        line += decode(text, i, length);
        i += length;
    }
    return scratch;
}

std::string reading_order(std::string_view text) {
    std::string scratch;
    return std::string(reading_order(text, scratch));
}

std::string_view ReadingOrderCache::get(std::string_view text) {
    if (!has_right_to_left(text)) return text;
    if (const auto it = texts_.find(text); it != texts_.end()) return it->second;
    if (texts_.size() >= capacity_) texts_.clear();
    ++laid_out_;
    std::string visual = reading_order(text);
    return texts_.emplace(std::string(text), std::move(visual)).first->second;
}

}  // namespace ks_platform::gui
