#include "app/drops/dropped_paths.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "app/ui/path_text.hpp"
#include "library/files/scan.hpp"

namespace kestruneplayer::drops {

DroppedPaths collect_dropped(std::vector<std::filesystem::path> paths) {
    DroppedPaths out;
    // Each file with its sort key, made once.
    std::vector<std::pair<std::string, std::filesystem::path>> keyed;
    for (std::filesystem::path& path : paths) {
        if (ks_library::scan::is_audio_file(path)) {
            std::string key = path_text(path);
            keyed.emplace_back(std::move(key), std::move(path));
        } else {
            ++out.skipped;
        }
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        return ks_library::natural_less(a.first, b.first);
    });
    out.files.reserve(keyed.size());
    for (auto& [key, path] : keyed) out.files.push_back(std::move(path));
    return out;
}

}  // namespace kestruneplayer::drops
