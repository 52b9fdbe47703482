#pragma once
// UTF-8 for paths, names and file text (Linux paths are bytes): the one
// decoder every module uses, and checks and conversions built on it.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ks_core {

// One character read from UTF-8 text: its code point and its length in
// bytes. A length of 0 marks a sequence that is not UTF-8 (an overlong form,
// a surrogate, a code point past U+10FFFF, a stray or missing continuation
// byte); its code point is U+FFFD.
struct Utf8Char {
    char32_t code_point = 0;
    std::size_t length = 0;
};

// The character that starts at byte `at` of `text` (`at` < text.size()).
Utf8Char decode_utf8(std::string_view text, std::size_t at);
// Appends `code_point` (at most U+10FFFF) in UTF-8.
void append_utf8(std::string& out, char32_t code_point);

// True when `text` is well-formed UTF-8.
bool valid_utf8(std::string_view text);
// The byte offset of the first sequence that is not UTF-8, or none.
std::optional<std::size_t> first_invalid_utf8(std::string_view text);
// The text with every invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view text);
// Every byte as the code point of the same value (ISO-8859-1), in UTF-8.
std::string latin1_to_utf8(std::string_view bytes);

}  // namespace ks_core
