#pragma once
// UTF-8 checks for paths, names and file text (Linux paths are bytes).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ks_core {

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or
// code points past U+10FFFF).
bool valid_utf8(std::string_view text);
// The byte offset of the first sequence that is not UTF-8, or none.
std::optional<std::size_t> first_invalid_utf8(std::string_view text);
// The text with every invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view text);

}  // namespace ks_core
