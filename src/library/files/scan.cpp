/*
 * Turns a list of given files and folders into groups of audio files, one group per folder, along
 * with a tally of what was left out. scan_paths sorts each given path by its type: folders go
 * through the recursive walk_folder, single files go straight to ScanGroups, and the rest is noted
 * in LeftOut. Both routes share the same ScanGroups and LeftOut, so a folder reached in two ways
 * ends up as one group. Sorting comes last, once the groups have been taken out. The natural
 * ordering at the top compares runs of digits by value.
 */
#include "library/files/scan.hpp"

#include "core/folder_walk.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <system_error>

#include "core/path_text.hpp"
#include "library/utf8.hpp"

namespace fs = std::filesystem;

namespace ks_library {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Only ASCII letters are folded. The unsigned result makes bytes of 0x80 and above sort after
// ASCII instead of before it.
unsigned char fold(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u - 'A' + 'a') : u;
}

}  // namespace

// Digit runs that differ only in leading zeros count as equal, so "01" and "1" are equivalent
// though not identical; hence the weak ordering.
std::weak_ordering natural_cmp(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (is_digit(a[i]) && is_digit(b[j])) {
            std::size_t ie = i, je = j;
            while (ie < a.size() && is_digit(a[ie])) ++ie;
            while (je < b.size() && is_digit(b[je])) ++je;
            // Compare by value: strip leading zeros, then length, then digits.
            std::size_t is = i, js = j;
            while (is + 1 < ie && a[is] == '0') ++is;
            while (js + 1 < je && b[js] == '0') ++js;
            // With zeros stripped, the longer run is the larger number: "track 2" precedes "track
            // 10" because 1 digit < 2. Nothing is converted to an integer, so a run of any length
            // cannot overflow.
            if (ie - is != je - js) return (ie - is) < (je - js) ? std::weak_ordering::less : std::weak_ordering::greater;
            if (auto c = a.substr(is, ie - is).compare(b.substr(js, je - js)); c != 0)
                return c < 0 ? std::weak_ordering::less : std::weak_ordering::greater;
            i = ie;
            j = je;
            continue;
        }
        const unsigned char ca = fold(a[i]), cb = fold(b[j]);
        if (ca != cb) return ca < cb ? std::weak_ordering::less : std::weak_ordering::greater;
        ++i;
        ++j;
    }
    // One text ran out with no difference found, so the shorter one sorts first.
    const bool a_done = i >= a.size(), b_done = j >= b.size();
    if (a_done && b_done) return std::weak_ordering::equivalent;
    return a_done ? std::weak_ordering::less : std::weak_ordering::greater;
}

bool cmp_natural_lt(const fs::path& a, const fs::path& b) {
    return natural_cmp(ks_core::path_text(a), ks_core::path_text(b)) < 0;
}

}  // namespace ks_library

namespace ks_library::scan {

namespace {

// Entries must be lower case and without the dot, since is_audio_file lowers the extension before
// looking it up.
constexpr std::array<std::string_view, 9> AUDIO_EXTENSIONS = {"mp3", "wav", "aif", "aiff", "flac",
                                                              "ogg", "oga", "m4a", "mp4"};

bool is_hidden(const fs::path& p) {
    const std::string name = p.filename().native();
    return !name.empty() && name[0] == '.';
}

// A path given with a trailing separator names the folder itself.
fs::path tidy(const fs::path& p) {
    // "/music/" becomes "/music". The has_relative_path test ends the loop at "/", which has no
    // file name and is its own parent.
    fs::path out = p;
    while (!out.has_filename() && out.has_relative_path()) out = out.parent_path();
    return out;
}

// The root and a bare relative name have no usable parent and come back unchanged.
fs::path parent_or_self(const fs::path& p) {
    fs::path parent = p.parent_path();
    return (parent.empty() || parent == p) ? p : parent;
}

std::string key_of(const fs::path& file) {
    return file.has_filename() ? lossy_utf8(file.filename().native()) : std::string();
}

}  // namespace

// Judges by name alone and never opens the file. The last dot decides, so "a.b.MP3" is audio,
// while ".mp3" is a name without an extension.
bool is_audio_file(const fs::path& path) {
    if (!path.has_filename()) return false;
    const std::string name = path.filename().native();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    std::string ext = name.substr(dot + 1);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return std::find(AUDIO_EXTENSIONS.begin(), AUDIO_EXTENSIONS.end(), ext) != AUDIO_EXTENSIONS.end();
}

// The label is set when the folder is first seen; a later call with another base only appends the
// file. Duplicates are not looked for, so a file given twice is listed twice.
void ScanGroups::add(const fs::path& folder, const fs::path& base, const fs::path& file) {
    auto it = by_folder_.find(folder.native());
    if (it != by_folder_.end()) {
        groups_[it->second].files.push_back(file);
        return;
    }
    std::string label;
    const fs::path rel = folder.lexically_relative(base);
    // With folder "/music/rock/live" and base "/music" the label is "rock/live". When the folder
    // is the base itself, or no relative path exists, the full path stands in.
    if (rel.empty() || rel == ".") {
        label = lossy_path(folder);
    } else {
        for (const auto& part : rel) {
            if (!label.empty()) label += '/';
            label += lossy_utf8(part.native());
        }
    }
    // The size before the push is the new group's index, so this must come first. An index stays
    // valid when groups_ grows.
    by_folder_.emplace(folder.native(), groups_.size());
    groups_.push_back({std::move(label), {file}});
}

// The map's indexes point into the groups being moved away, so it is cleared with them.
std::vector<ScanGroup> ScanGroups::take() {
    by_folder_.clear();
    return std::move(groups_);
}

void LeftOut::note(const fs::path& path, LeftOutWhy why) {
    ++count;
    switch (why) {
        case LeftOutWhy::Kind: {
            ++of_kind;
            const std::string name = path.filename().native();
            const auto dot = name.rfind('.');
            // The kind keeps its dot: "Notes.TXT" gives ".txt". Names without an extension share
            // the empty kind.
            std::string kind = dot == std::string::npos || dot == 0 ? std::string() : lossy_utf8(name.substr(dot));
            for (char& c : kind)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) {
                // The counters go on past the limit; only the list of kinds is capped, and
                // more_kinds records that a new one did not fit.
                if (kinds.size() < KINDS_NAMED)
                    kinds.push_back(std::move(kind));
                else
                    more_kinds = true;
            }
            break;
        }
        case LeftOutWhy::Link: ++links; break;
        case LeftOutWhy::Hidden: ++hidden; break;
        case LeftOutWhy::Unreadable: ++unreadable; break;
    }
    if (names.size() < SKIPPED_NAMED) {
        // A path ending in a separator has an empty file name, so the folder's name is used, or
        // the whole path for the root.
        const fs::path name = path.filename().empty() ? path.parent_path().filename() : path.filename();
        names.push_back(lossy_path(name.empty() ? path : name));
    }
}

// Counts are summed, kinds are merged without repeats, and names are appended up to the same limit
// that note keeps.
void LeftOut::add(const LeftOut& other) {
    count += other.count;
    of_kind += other.of_kind;
    links += other.links;
    hidden += other.hidden;
    unreadable += other.unreadable;
    more_kinds = more_kinds || other.more_kinds;
    for (const std::string& kind : other.kinds) {
        if (std::find(kinds.begin(), kinds.end(), kind) != kinds.end()) continue;
        if (kinds.size() < KINDS_NAMED)
            kinds.push_back(kind);
        else
            more_kinds = true;
    }
    for (const std::string& name : other.names)
        if (names.size() < SKIPPED_NAMED) names.push_back(name);
}

// Subfolders are collected and walked only after this folder's listing has ended. The base is
// passed down unchanged, so labels deeper in the tree still start at the same place.
void walk_folder(const fs::path& folder, const fs::path& base, ScanGroups& groups, LeftOut& left_out) {
    std::vector<fs::path> subfolders;
    // A listing that fails part-way keeps what came before.
    (void)ks_core::file_io::walk_folder(folder, [&](const fs::directory_entry& entry) {
        const fs::path& p = entry.path();
        // Hidden entries met during a walk are skipped without being counted, unlike a hidden file
        // given directly to scan_paths.
        if (is_hidden(p)) return true;
        std::error_code sec;
        // The status is that of the link itself, not its target, so links are never followed and
        // cannot lead the recursion in a circle.
        const fs::file_status st = entry.symlink_status(sec);
        if (sec) {
            left_out.note(p, LeftOutWhy::Unreadable);
        } else if (fs::is_symlink(st)) {
            left_out.note(p, LeftOutWhy::Link);
        } else if (fs::is_directory(st)) {
            subfolders.push_back(p);
        } else if (is_audio_file(p)) {
            groups.add(folder, base, p);
        } else {
            left_out.note(p, LeftOutWhy::Kind);
        }
        return true;
    });
    for (const auto& sub : subfolders) walk_folder(sub, base, groups, left_out);
}

ScanResult scan_paths(const std::vector<fs::path>& paths) {
    ScanResult result;
    ScanGroups groups;
    for (const auto& given : paths) {
        // Tidying must precede lstat: with a trailing separator, lstat would resolve a link to a
        // folder instead of reporting the link.
        const fs::path path = tidy(given);
        struct stat st{};
        if (::lstat(path.c_str(), &st) != 0) {
            result.left_out.note(path, LeftOutWhy::Unreadable);
            continue;
        }
        if (S_ISLNK(st.st_mode)) {
            result.left_out.note(path, LeftOutWhy::Link);
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            // Taking the parent as base puts the given folder's own name first in the labels:
            // "/music/rock" yields "rock" and "rock/live".
            walk_folder(path, parent_or_self(path), groups, result.left_out);
        } else if (is_hidden(path)) {
            result.left_out.note(path, LeftOutWhy::Hidden);
        } else if (is_audio_file(path)) {
            const fs::path folder = parent_or_self(path);
            // The base is the folder's parent, as for a walked folder, so "/music/rock/a.mp3" also
            // gets the label "rock".
            groups.add(folder, parent_or_self(folder), path);
        } else {
            result.left_out.note(path, LeftOutWhy::Kind);
        }
    }
    // Groups are taken before sorting because reordering them would break the indexes held in
    // ScanGroups.
    result.groups = groups.take();
    for (auto& g : result.groups)
        std::stable_sort(g.files.begin(), g.files.end(),
                         [](const fs::path& a, const fs::path& b) { return natural_less(key_of(a), key_of(b)); });
    // The names a folder's listing gave first, in the order a file manager shows them.
    std::stable_sort(result.left_out.names.begin(), result.left_out.names.end(),
                     [](const std::string& a, const std::string& b) { return natural_less(a, b); });
    // Groups with equivalent labels, such as same-named folders from different places, stay
    // separate and keep the order they were found in.
    std::stable_sort(result.groups.begin(), result.groups.end(),
                     [](const ScanGroup& a, const ScanGroup& b) { return natural_less(a.label, b.label); });
    return result;
}

}  // namespace ks_library::scan
