#pragma once
// Unicode white space in UTF-8 text.

#include <string_view>

namespace ks_core {

// Unicode's White_Space property.
bool is_white_space(char32_t c);

// `text` without the white space at both ends / at its start. Bytes that are
// not valid UTF-8 are never trimmed.
std::string_view trim_white_space(std::string_view text);
std::string_view trim_white_space_start(std::string_view text);

}  // namespace ks_core
