#pragma once
// UTF-8 checks for paths and names (Linux paths are bytes).

#include <filesystem>
#include <string>
#include <string_view>

#include "core/utf8.hpp"

namespace ks_library {

using ks_core::lossy_utf8;
using ks_core::valid_utf8;
inline std::string lossy_path(const std::filesystem::path& p) { return lossy_utf8(p.native()); }

}  // namespace ks_library
