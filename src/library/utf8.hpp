#pragma once
// UTF-8 checks for paths and names (Linux paths are bytes).

#include <filesystem>
#include <string>
#include <string_view>

namespace ks_library {

bool valid_utf8(std::string_view text);
// The text with every invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view text);
inline std::string lossy_path(const std::filesystem::path& p) { return lossy_utf8(p.native()); }

}  // namespace ks_library
