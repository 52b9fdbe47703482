/*
 * Splits incoming paths into audio files and a tally of the others, then sorts the files.
 * collect_dropped moves accepted paths into its result and hands that list to sort_natural, which
 * rebuilds it in key order.
 */
#include "app/drops/dropped_paths.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "core/path_text.hpp"
#include "library/files/scan.hpp"

namespace kestruneplayer::drops {

DroppedPaths collect_dropped(std::vector<std::filesystem::path> paths) {
    DroppedPaths out;
    for (std::filesystem::path& path : paths) {
        if (ks_library::scan::is_audio_file(path))
            out.files.push_back(std::move(path));
        else
            out.left_out.note(path, ks_library::scan::LeftOutWhy::Kind);
    }
    sort_natural(out.files);
    return out;
}

void sort_natural(std::vector<std::filesystem::path>& paths) {
    if (paths.size() < 2) return;
    // Each path with its sort key, made once.
    std::vector<std::pair<std::string, std::filesystem::path>> keyed;
    keyed.reserve(paths.size());
    for (std::filesystem::path& path : paths) {
        // Made before the path is moved from in the next line.
        std::string key = ks_core::path_text(path);
        keyed.emplace_back(std::move(key), std::move(path));
    }
    // Stable, so that paths with equal keys keep the order they came in.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        return ks_library::natural_less(a.first, b.first);
    });
    paths.clear();
    for (auto& [key, path] : keyed) paths.push_back(std::move(path));
}

}  // namespace kestruneplayer::drops
