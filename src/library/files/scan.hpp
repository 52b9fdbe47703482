#pragma once
// Folder scan of dropped paths: audio files grouped by folder, in natural order.

#include <compare>
#include <cstddef>
#include <cstdint>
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

// How many of a drop's files are named in the notice that they were left
// out, and how many of the kinds of file it left out.
inline constexpr std::size_t SKIPPED_NAMED = 3;
inline constexpr std::size_t KINDS_NAMED = 4;

// Why a path of a drop or a file of a folder is left out.
enum class LeftOutWhy : std::uint8_t {
    Kind,        // its name's extension is not one of the audio extensions
    Link,        // a symbolic link (links are never followed)
    Hidden,      // a name starting with "." given by itself
    Unreadable,  // gone, unreadable, or the library could not take it
};

// The paths a drop or a folder leaves out: how many, how many for each
// reason, the kinds of file (".opus") and the first few by name.
struct LeftOut {
    std::size_t count = 0;
    std::size_t of_kind = 0;
    std::size_t links = 0;
    std::size_t hidden = 0;
    std::size_t unreadable = 0;
    // The extensions of the files of a kind not taken, lower case with their
    // dot ("" for a name without one), each once, the first KINDS_NAMED.
    std::vector<std::string> kinds;
    bool more_kinds = false;
    // The names of the first SKIPPED_NAMED.
    std::vector<std::string> names;

    // One more left out for `why`, named while fewer than SKIPPED_NAMED are.
    void note(const std::filesystem::path& path, LeftOutWhy why);
    // Adds what `other` left out (its names and kinds after these).
    void add(const LeftOut& other);
    bool operator==(const LeftOut&) const = default;
};

struct ScanResult {
    std::vector<ScanGroup> groups;
    LeftOut left_out;
};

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

// Walks one folder recursively: links are never followed (and counted as
// left out), dot-entries are passed over, an entry that cannot be looked at
// counts as unreadable.
void walk_folder(const std::filesystem::path& folder, const std::filesystem::path& base, ScanGroups& groups,
                 LeftOut& left_out);

}  // namespace ks_library::scan
