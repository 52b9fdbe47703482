#pragma once
// The folder that holds a track's stems, MIDI parts and transcribed lyrics.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kestruneplayer {

// The track a folder's stem set was made from, or none when the folder has
// no readable stem set (no folder, no stems.json, a broken one).
using StemSourceReader =
    std::function<std::optional<std::filesystem::path>(const std::filesystem::path& folder)>;

// Every candidate folder already belongs to another track.
struct StemsFolderError {
    std::string name;
    std::string display() const;
};

// The track's folder under `base`: the first of "name", "name (2)", …,
// "name (999)" that either has no stem set or has one made from
// `track_path` (compared exactly: on Linux two paths that differ in letter
// case are two tracks). When all 999 belong to other tracks, an error: two
// tracks never share a folder.
std::expected<std::filesystem::path, StemsFolderError> unique_file_path(
    const std::filesystem::path& base, std::string_view name,
    const std::filesystem::path& track_path, const StemSourceReader& source_of);

}  // namespace kestruneplayer
