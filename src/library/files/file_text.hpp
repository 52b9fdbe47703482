#pragma once
// Small text rules of the playlist files and the export: Unicode white space,
// Unicode lower case, ISO-8859-1 decoding and control characters.

#include <string>
#include <string_view>

namespace ks_library::file_text {

// Unicode's White_Space characters.
bool is_space(char32_t c);

// `text` (UTF-8) without the Unicode white space at its ends / at its start.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);

// The Unicode lower-case form of a UTF-8 text (ks_core::lower_case).
std::string to_lower(std::string_view text);

// Every byte as the code point of the same value, in UTF-8.
std::string latin1_to_utf8(std::string_view bytes);

// `text` with every control character (U+0000-U+001F, U+007F-U+009F) replaced by a blank.
std::string blank_controls(std::string_view text);

// ASCII lower case (A to Z only).
std::string ascii_lower(std::string_view text);

}  // namespace ks_library::file_text
