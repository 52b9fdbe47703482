#pragma once
// One track row of a playlist tab prepared for a playlist file (NML export,
// export with music). The application builds the list from a tab's track rows.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace ks_library {

struct PlaylistFileEntry {
    std::filesystem::path path;
    std::string title;  // display title: the title tag, else the file name without extension
    std::string artist;
    std::string album;
    std::string genre;
    std::optional<double> duration_secs;
    std::optional<double> bpm;
    std::optional<double> grid_anchor;  // seconds of the beat grid's anchor beat
    std::uint64_t file_size = 0;        // 0 when reading the size failed
    std::optional<std::uint8_t> musical_key;  // 0-11 major, 12-23 minor
    std::optional<std::uint8_t> rating;       // stars
};

}  // namespace ks_library
