/*
 * Builds one display name from a list of paths by keeping those that are folders themselves and
 * naming the first of them in list order.
 */
#include "library/files/dropped_name.hpp"

#include <sys/stat.h>

#include "core/text.hpp"
#include "library/utf8.hpp"

namespace ks_library {

namespace {

// The last component, or the whole path when it has none (the root).
std::string display_name(const std::filesystem::path& path) {
    std::string text = path.native();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    const std::filesystem::path trimmed(text);
    const std::string last = trimmed.filename().native();
    if (last.empty() || last == "." || last == "..") return lossy_path(path);
    return lossy_utf8(last);
}

}  // namespace

std::string dropped_folders_name(const std::vector<std::filesystem::path>& paths) {
    std::vector<const std::filesystem::path*> folders;
    for (const auto& p : paths) {
        struct stat st {};
        // A path that lstat cannot read is passed over like a file.
        if (::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) folders.push_back(&p);
    }
    if (folders.empty()) return std::string(ks_core::text::translate("Dropped files"));
    if (folders.size() == 1) return display_name(*folders.front());
    // The count leaves out the named folder: three folders give "+ 2 more".
    return ks_core::text::tr("{folder} + {count} more",
                             {{"folder", display_name(*folders.front())}, {"count", folders.size() - 1}});
}

}  // namespace ks_library
