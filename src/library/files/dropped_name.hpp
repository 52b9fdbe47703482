#pragma once
// The name of a playlist tab made from dropped folders.

#include <filesystem>
#include <string>
#include <vector>

namespace ks_library {

// "Dropped files" without folders, the folder's name for one, "{folder} + {count} more" for several.
// Links to folders do not count as folders.
std::string dropped_folders_name(const std::vector<std::filesystem::path>& paths);

}  // namespace ks_library
