/*
 * Builds stem sets and keeps the index of them. A scan looks at each folder under the root,
 * prefers the set its manifest describes and otherwise builds one from the audio file names;
 * usable_set decides what enters the index. merge_scanned_index then replaces the old index but
 * carries over usable sets that the scan did not find.
 */
#include "app/stems/sets.hpp"

#include <algorithm>
#include <system_error>
#include <vector>

#include "app/stems/stem_files.hpp"
#include "core/folder_list.hpp"
#include "core/utf8.hpp"

namespace kestruneplayer::stems {

namespace fs = std::filesystem;

std::string index_key(const fs::path& source) { return ks_core::lossy_utf8(source.native()); }

std::string index_key(const ks_library::PathText& source) { return ks_core::lossy_utf8(source.native()); }

StemSet stem_set_from_files(const fs::path& source, std::span<const fs::path> files) {
    StemSet set;
    set.source = source;
    for (auto& [name, path] : named_stem_files(files)) set.stems.push_back(StemFile{std::move(name), std::move(path)});
    // Unknown names share one rank, and the stable sort keeps them in the order they were given.
    std::stable_sort(set.stems.begin(), set.stems.end(),
                     [](const StemFile& a, const StemFile& b) { return stem_rank(a.name) < stem_rank(b.name); });
    // Cut after sorting, so unknown names go first, then "instrumental".
    if (set.stems.size() > ks_library::stems::MAX_STEMS) set.stems.resize(ks_library::stems::MAX_STEMS);
    return set;
}

bool usable_set(const StemSet& set) {
    if (set.stems.size() < 2) return false;
    return std::all_of(set.stems.begin(), set.stems.end(), [](const StemFile& s) {
        std::error_code ec;
        // With the error code a failed lookup counts as no file instead of throwing.
        return fs::is_regular_file(s.path, ec);
    });
}

StemIndex scan_stem_sets(const fs::path& root) {
    StemIndex index;
    const std::vector<fs::path> folders = ks_core::list_folder(
        root, [](const fs::directory_entry& entry) { return std::optional<fs::path>(entry.path()); });
    for (const fs::path& folder : folders) {
        std::error_code e;
        if (!fs::is_directory(folder, e)) continue;
        if (auto set = ks_library::stems::load_stem_set(folder)) {
            if (usable_set(*set)) index[index_key(set->source)] = std::move(*set);
            // A folder with a manifest ends here even if its set is unusable; its audio files are
            // not tried instead.
            continue;
        }
        const std::string name = folder.filename().native();
        if (!ks_core::valid_utf8(name)) continue;
        const std::vector<fs::path> files = stem_audio_files(folder);
        // Without a manifest the source track is unknown, so it stays empty and the folder name
        // makes the key.
        StemSet set = stem_set_from_files({}, files);
        if (usable_set(set)) index["name:" + name] = std::move(set);
    }
    return index;
}

void merge_scanned_index(StemIndex& index, StemIndex scanned) {
    // For a key in both, the scanned set wins. Moving out of the old index is fine because it is
    // replaced right after.
    for (auto& [key, set] : index)
        if (!scanned.contains(key) && usable_set(set)) scanned.emplace(key, std::move(set));
    index = std::move(scanned);
}

}  // namespace kestruneplayer::stems
