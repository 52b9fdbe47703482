#pragma once
// Trimming of Unicode white space from UTF-8 text.

#include <string_view>

namespace ks_core {

// `text` without the white space (Unicode White_Space property) at both
// ends. Bytes that are not valid UTF-8 are never trimmed.
std::string_view trim_white_space(std::string_view text);

}  // namespace ks_core
