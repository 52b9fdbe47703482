/*
 * Independent text helpers that return new strings or a yes or no and share only a constant table.
 * Bytes that are not valid UTF-8 pass through the control blanking and the ASCII lowering
 * unchanged.
 */
#include "library/files/file_text.hpp"

#include "core/text_case.hpp"

namespace ks_library::file_text {

std::string to_lower(std::string_view text) { return ks_core::lower_case(text); }

namespace {

// Windows-1252 from 0x80 to 0x9F; 0 where the code page defines no character.
constexpr char16_t CP1252_HIGH[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,       // 88-8F
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,  // 98-9F
};

}  // namespace

std::string windows1252_to_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 2);
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x80) {
            out.push_back(ch);
            continue;
        }
        char32_t cp = b;
        // 0x85 takes entry 5, U+2026; 0x81 finds 0 and stays U+0081.
        if (b < 0xA0 && CP1252_HIGH[b - 0x80] != 0) cp = CP1252_HIGH[b - 0x80];
        ks_core::append_utf8(out, cp);
    }
    return out;
}

std::string blank_controls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const ks_core::Utf8Char d = ks_core::decode_utf8(text, i);
        // A malformed byte has length 0; stepping by one keeps the loop moving and copies that
        // byte as it is.
        const std::size_t len = d.length == 0 ? 1 : d.length;
        // U+0085 takes two bytes in UTF-8 but becomes one blank, so the result can be shorter than
        // the input.
        if (d.length != 0 && (d.code_point < 0x20 || (d.code_point >= 0x7F && d.code_point <= 0x9F)))
            out.push_back(' ');
        else
            out.append(text.substr(i, len));
        i += len;
    }
    return out;
}

bool is_foreign_path(std::string_view text) {
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    const auto sep = [](char c) { return c == '/' || c == '\\'; };
    // Any letter before the colon is enough, so a relative name such as "a:b" counts as foreign
    // too.
    if (text.size() >= 2 && letter(text[0]) && text[1] == ':') return true;
    return text.size() >= 2 && sep(text[0]) && sep(text[1]);
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    // Bytes of multi-byte UTF-8 characters lie outside A to Z, so they stay intact.
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace ks_library::file_text
