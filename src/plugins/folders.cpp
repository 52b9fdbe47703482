/*
 * Finds plugins in two steps: plugin_folders() builds the ordered list of search folders that
 * exist, and scan_plugin_files() walks them and returns one sorted list. The format is told from
 * the extension alone, and no module is loaded here. A VST3 bundle is listed as its folder;
 * bundle_module_path() finds the shared library inside it.
 */
#include "plugins/folders.hpp"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <system_error>

#include "core/folder_walk.hpp"
#include "core/sort_orders.hpp"
#include "core/utf8.hpp"

namespace ks_plugins {

namespace fs = std::filesystem;

namespace {

std::string env_text(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? std::string(v) : std::string();
}

std::string lower_ascii(std::string s) {
    // Only A to Z change, so the bytes of UTF-8 characters stay intact whatever the locale.
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The lower-cased text after the last dot of a name, when the dot is not
// its first character.
std::optional<std::string> extension_of(const std::string& name) {
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    return lower_ascii(name.substr(dot + 1));
}

// Splits at colons and skips empty parts: "a::b:" gives a and b, and an empty list gives nothing.
void add_split(std::vector<fs::path>& out, const std::string& list) {
    std::size_t start = 0;
    while (start <= list.size()) {
        auto end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        if (end > start) out.emplace_back(list.substr(start, end - start));
        start = end + 1;
    }
}

}  // namespace

FolderEnvironment FolderEnvironment::from_process() {
    return FolderEnvironment{env_text("HOME"), env_text("VST_PATH"), env_text("VST3_PATH")};
}

std::vector<fs::path> plugin_folders(const fs::path& app_folder, const FolderEnvironment& env) {
    std::vector<fs::path> candidates;
    candidates.push_back(app_folder / "plugins");
    add_split(candidates, env.vst3_path);
    if (!env.home.empty()) candidates.push_back(fs::path(env.home) / ".vst3");
    candidates.emplace_back("/usr/local/lib/vst3");
    candidates.emplace_back("/usr/lib/vst3");
    add_split(candidates, env.vst_path);
    if (!env.home.empty()) {
        candidates.push_back(fs::path(env.home) / ".vst");
        candidates.push_back(fs::path(env.home) / ".lxvst");
    }
    for (const char* p :
         {"/usr/local/lib/vst", "/usr/local/lib/lxvst", "/usr/lib/vst", "/usr/lib/lxvst"})
        candidates.emplace_back(p);

    std::vector<fs::path> out;
    for (const fs::path& c : candidates) {
        std::error_code ec;
        if (!fs::is_directory(c, ec)) continue;
        // Compared by spelling, without resolving links: "/usr/lib/x/../vst" equals
        // "/usr/lib/vst", while a symbolic link to a listed folder stays as an entry of its own.
        // The earlier candidate wins.
        const fs::path normal = c.lexically_normal();
        bool seen = false;
        for (const fs::path& o : out)
            if (o.lexically_normal() == normal) seen = true;
        if (!seen) out.push_back(c);
    }
    return out;
}

std::vector<fs::path> plugin_folders(const fs::path& app_folder) {
    return plugin_folders(app_folder, FolderEnvironment::from_process());
}

void scan_folder(const fs::path& folder, int depth, std::vector<PluginFile>& out) {
    (void)ks_core::file_io::walk_folder(folder, [&](const fs::directory_entry& entry) {
        const std::string name = entry.path().filename().string();
        const auto ext = extension_of(name);
        std::error_code ec;
        const bool is_dir = entry.is_directory(ec);
        const std::string stem = ks_core::lossy_utf8(entry.path().stem().string());
        if (ext == "so" && !is_dir) {
            // Leaves out a symbolic link whose target is gone.
            if (entry.exists(ec)) out.push_back({entry.path(), stem, PluginFormat::Vst2});
            return true;
        }
        // Taken whether it is a file or a bundle folder, and not entered: the .so inside a bundle
        // would otherwise be listed as a VST2 plugin.
        if (ext == "vst3") {
            out.push_back({entry.path(), stem, PluginFormat::Vst3});
            return true;
        }
        // Folders are entered from depths 0 to 3, so the deepest call has depth 4. The limit also
        // ends the recursion when a link leads back to a parent folder.
        if (is_dir && depth <= 3) scan_folder(entry.path(), depth + 1, out);
        return true;
    });
}

std::vector<PluginFile> scan_plugin_files(const std::vector<fs::path>& folders) {
    std::vector<PluginFile> all;
    for (const fs::path& f : folders) scan_folder(f, 0, all);
    // Stable, so plugins whose names compare equal keep the order of the search folders.
    std::stable_sort(all.begin(), all.end(), [](const PluginFile& a, const PluginFile& b) {
        return ks_core::cmp_lowercase_lt(a.name, b.name);
    });
    std::vector<PluginFile> out;
    for (auto& f : all) {
        if (!out.empty() && out.back().path == f.path) continue;
        out.push_back(std::move(f));
    }
    return out;
}

namespace vst3 {

// Falls back to the given path when it is not a folder, has no folder for this architecture or
// holds no .so there.
fs::path bundle_module_path(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_directory(path, ec)) return path;
    fs::path bundle = path;
    // A trailing slash leaves the filename empty: "Foo.vst3/" becomes "Foo.vst3", whose stem gives
    // Foo.so below.
    if (!bundle.has_filename()) bundle = bundle.parent_path();
    const fs::path arch = bundle / "Contents" / "x86_64-linux";
    if (!fs::is_directory(arch, ec)) return path;
    const fs::path named = arch / (bundle.stem().string() + ".so");
    // The module named after the bundle is preferred; another .so is looked for only without it.
    if (fs::exists(named, ec) && !fs::is_directory(named, ec)) return named;
    std::optional<fs::path> first;
    (void)ks_core::file_io::walk_folder(arch, [&](const fs::directory_entry& entry) {
        const auto ext = extension_of(entry.path().filename().string());
        std::error_code e2;
        if (ext == "so" && !entry.is_directory(e2)) {
            first = entry.path();
            return false;
        }
        return true;
    });
    return first ? *first : path;
}

}  // namespace vst3

}  // namespace ks_plugins
