/*
 * Steps through one folder, not its subfolders, with a directory_iterator driven by error codes;
 * walk_folder hands out entries as it meets them, while folder_entries gathers their paths first.
 */
#include "core/folder_walk.hpp"

#include <expected>

namespace ks_core::file_io {

namespace fs = std::filesystem;

std::error_code walk_folder(const fs::path& folder,
                            const std::function<bool(const fs::directory_entry&)>& visit) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return ec;
    // A failed increment leaves the iterator at the end and the error in ec.
    for (const fs::directory_iterator end; it != end; it.increment(ec))
        if (!visit(*it)) return {};
    return ec;
}

std::expected<std::vector<fs::path>, std::error_code> folder_entries(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::unexpected(ec);
    // Testing ec ends the loop at a failed step; the paths gathered by then are still returned as
    // a success.
    for (const fs::directory_iterator end; !ec && it != end; it.increment(ec))
        out.push_back(it->path());
    return out;
}

}  // namespace ks_core::file_io
