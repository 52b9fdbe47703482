#pragma once
// The texts of a station profile (its links and its genres) and the
// pictures it offers as its show's cover: those of the covers folder in the
// data folder, read and made small for the picker on a worker, sorted by
// name without regard to case.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_dirs.hpp"
#include "library/cover/cover_art.hpp"

namespace kestruneplayer::radio {

struct StationLink {
    std::string label;  // may be empty
    std::string address;

    bool operator==(const StationLink&) const = default;
};

// One link per line that holds "https://": the address runs from there to
// the next white space; the label is the text before it, trimmed, without a
// trailing run of "-", ":" and "|", trimmed again.
std::vector<StationLink> parse_profile_links(std::string_view text);

// The pieces between "," and ";", trimmed, empty ones passed over.
std::vector<std::string> parse_genres(std::string_view text);

// The largest side of a picture in the cover picker.
inline constexpr std::uint32_t COVER_THUMBNAIL_SIDE = 128;

struct CoverThumbnail {
    std::string path;  // as stored in the settings
    std::string name;  // the file name, as shown
    ks_library::cover::Picture picture;
};

// data/covers.
std::filesystem::path covers_folder(const ks_core::AppDirs& dirs);

// The pictures of `folder` (list_picture_files: JPEG and PNG files of at
// most 20 MiB) in the order of their names, letter case aside, each read
// whole and reduced to fit COVER_THUMBNAIL_SIDE on each side. A file that
// can't be read or isn't a picture is left out. Reads files: never on the
// UI thread.
std::vector<CoverThumbnail> cover_thumbnails(const std::filesystem::path& folder);

}  // namespace kestruneplayer::radio
