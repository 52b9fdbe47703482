#pragma once
// Small text rules of the playlist files and the export: Unicode white space,
// Unicode lower case, ISO-8859-1 and Windows-1252 decoding and control characters.

#include <string>
#include <string_view>

#include "core/utf8.hpp"
#include "core/white_space.hpp"

namespace ks_library::file_text {

// Unicode's White_Space characters.
inline bool is_space(char32_t c) { return ks_core::is_white_space(c); }

// `text` (UTF-8) without the Unicode white space at its ends / at its start.
inline std::string_view trim(std::string_view text) { return ks_core::trim_white_space(text); }
inline std::string_view trim_start(std::string_view text) { return ks_core::trim_white_space_start(text); }

// The Unicode lower-case form of a UTF-8 text (ks_core::lower_case).
std::string to_lower(std::string_view text);

// Every byte as the code point of the same value, in UTF-8.
using ks_core::latin1_to_utf8;

// Every byte as Windows-1252 reads it, in UTF-8: 0x80-0x9F are the typographic
// characters of that code page (0x92 is U+2019, 0x96 U+2013, 0x80 U+20AC); the
// five bytes it leaves undefined keep the code point of the same value.
std::string windows1252_to_utf8(std::string_view bytes);

// `text` with every control character (U+0000-U+001F, U+007F-U+009F) replaced by a blank.
std::string blank_controls(std::string_view text);

// Whether a path written as text names a place on another system: a
// drive-letter path ("C:", "C:\x", "C:x") or a UNC path ("\\server\share", either separator).
bool is_foreign_path(std::string_view text);

// ASCII lower case (A to Z only).
std::string ascii_lower(std::string_view text);

}  // namespace ks_library::file_text
