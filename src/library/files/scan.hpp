#pragma once
// Folder scan of dropped paths: audio files grouped by folder, in natural order.

#include <compare>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ks_library {

// Natural text order: letters compare without regard to case, runs of digits by
// their numeric value (so "Track 2" < "Track 10").
std::weak_ordering natural_cmp(std::string_view a, std::string_view b);
inline bool natural_less(std::string_view a, std::string_view b) { return natural_cmp(a, b) < 0; }
// The file manager's natural order of the paths' texts (their UTF-8
// readings): digit runs by their value, letters without regard to case.
bool cmp_natural_lt(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace ks_library

namespace ks_library::scan {

struct ScanGroup {
    std::string label;  // the folder relative to the folder above the dropped item, "/"-separated
    std::vector<std::filesystem::path> files;
};

// How many of a drop's files are named in the notice that they were skipped.
inline constexpr std::size_t SKIPPED_NAMED = 3;

struct ScanResult {
    std::vector<ScanGroup> groups;
    std::size_t skipped = 0;
    // The names of the first SKIPPED_NAMED skipped files.
    std::vector<std::string> skipped_names;
};

// Counts `path` as skipped: one more, and its name while fewer than
// SKIPPED_NAMED are named.
void note_skipped(const std::filesystem::path& path, std::size_t& skipped,
                  std::vector<std::string>* names);

// True when the file name's extension is one of the audio extensions.
bool is_audio_file(const std::filesystem::path& path);

ScanResult scan_paths(const std::vector<std::filesystem::path>& paths);

// Groups being built: kept in creation order with a map from folder to group.
class ScanGroups {
public:
    void add(const std::filesystem::path& folder, const std::filesystem::path& base,
             const std::filesystem::path& file);
    std::vector<ScanGroup> take();

private:
    std::vector<ScanGroup> groups_;
    std::unordered_map<std::string, std::size_t> by_folder_;
};

// Walks one folder recursively (links never followed, dot-entries passed over).
void walk_folder(const std::filesystem::path& folder, const std::filesystem::path& base, ScanGroups& groups,
                 std::size_t& skipped, std::vector<std::string>* skipped_names = nullptr);

}  // namespace ks_library::scan
