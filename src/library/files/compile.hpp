#pragma once
// Export of a playlist with its music: a new folder or ZIP archive holding a
// copy of every file and an M3U8 that names the copies.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "library/files/playlist_file_entry.hpp"
#include "library/files/scan.hpp"
#include "library/io_error.hpp"

namespace ks_library::compile {

struct PlannedFile {
    std::filesystem::path source;  // as the playlist holds it
    std::string name;              // the copy's file name, unique without regard to case
};

struct ExportPlan {
    std::vector<PlannedFile> files;
    std::string m3u8;  // UTF-8, CR LF line ends
    std::size_t missing = 0;
    std::uint64_t total_bytes = 0;
};

struct ExportJob {
    std::string name;  // the playlist's name
    std::filesystem::path destination;
    bool zip = false;
    ExportPlan plan;
    std::shared_ptr<std::atomic<std::uint64_t>> progress;  // bytes copied, read by the UI thread
    std::shared_ptr<std::atomic<bool>> cancel;             // set by the UI thread
    std::function<void()> repaint;                         // asks the UI to redraw
    // The time that paces the repaints; the steady clock when empty (tests move it on).
    std::function<std::chrono::steady_clock::time_point()> clock;
};

struct ExportError {
    enum class Kind { Io, Cancelled };
    Kind kind = Kind::Io;
    IoError io;

    // "file error: {why}" or "cancelled", translated.
    std::string display() const;
};

// What a plan needs of an entry's file, read from disk.
struct FileFacts {
    bool found = false;        // a regular file, links followed
    std::uint64_t size = 0;
    std::filesystem::path canonical;  // links and dots resolved (as written when that fails)
    friend bool operator==(const FileFacts&, const FileFacts&) = default;
};

// Looks at every entry's file (metadata only), in entry order. Blocking; for
// a worker thread.
std::vector<FileFacts> look_at_files(const std::vector<PlaylistFileEntry>& entries);

// Chooses the copies' names, builds the M3U8 and counts missing files and
// bytes from the facts look_at_files gave for `entries` (entries beyond the
// facts count as missing). Reads nothing from disk. Entries that are not
// regular files count as missing.
ExportPlan plan(std::string_view playlist_name, const std::vector<PlaylistFileEntry>& entries, bool numbered,
                const std::vector<FileFacts>& facts);

// plan() over look_at_files(entries).
ExportPlan plan(std::string_view playlist_name, const std::vector<PlaylistFileEntry>& entries, bool numbered);

// Writes the folder or archive; returns its path. On failure or cancellation
// removes what this run created. Blocking; for a worker thread.
std::expected<std::filesystem::path, ExportError> run(ExportJob job);

// `text` made usable as a file name on every common system: the reserved
// characters < > : " / \ | ? * and control characters become "_", white
// space at both ends and dots at the end go. May be empty.
std::string safe_name(std::string_view text);
// safe_name, or "Playlist" when nothing is left.
std::string safe_file_name(std::string_view text);

// The first of "stem.ext", "stem (2).ext", "stem (3).ext"... that does not exist.
// Creates nothing (run() creates its target exclusively instead).
std::filesystem::path first_free_path(const std::filesystem::path& folder, std::string_view stem,
                                      std::string_view extension);

// Whether an archive should compress a file of this name (false for formats already compressed).
bool should_deflate(std::string_view name);

// Whether the candidate's Unicode lower-case form is among the used names.
bool name_taken(const std::unordered_set<std::string>& used, std::string_view candidate);

// Natural order of file names (Track 2 before Track 10), as the folder scan sorts them.
using ks_library::natural_cmp;

}  // namespace ks_library::compile
