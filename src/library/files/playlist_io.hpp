#pragma once
// Playlist files: reading M3U, M3U8, PLS and Traktor NML, writing NML.
//
// Paths inside playlist files may be written on Windows. Both "/" and "\"
// are separators. A drive-letter or UNC path (and an NML key that starts
// with a volume name) names a place on another system: it is returned in its
// Windows form, backslashes and all, which is a single-component relative
// name here and never names a file that an import keeps.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/files/playlist_file_entry.hpp"
#include "library/io_error.hpp"

namespace ks_library::playlist_io {

struct ImportedPlaylist {
    std::string name;
    std::vector<std::filesystem::path> paths;
};

struct ImportError {
    enum class Kind { Io, NotPlaylist };
    Kind kind = Kind::Io;
    IoError io;       // Io
    std::string why;  // NotPlaylist: ".{ext}" or the XML reader's text

    // "file error: {why}" or "not a playlist this app can read: {why}", translated.
    std::string display() const;
};

// Reads a playlist file, choosing the format by the file name's extension.
std::expected<std::vector<ImportedPlaylist>, ImportError> read_playlists(const std::filesystem::path& path);

// The path named by one M3U or PLS entry; nothing for blank entries and URLs
// other than file URLs. Relative entries are joined to `base`.
std::optional<std::filesystem::path> entry_path(std::string_view entry, const std::filesystem::path& base);

// The playlist name of a text playlist: the file name's stem.
std::string name_from_file(const std::filesystem::path& path);

// The path of an NML track key ("/:" between the parts).
std::filesystem::path nml_key_to_path(std::string_view key);

struct NmlPlaylist {
    std::string name;
    std::vector<PlaylistFileEntry> entries;
};

struct NmlLocation {
    std::string volume;
    std::string dir;
    std::string file;
};

// Writes the playlists as a Traktor collection file (NML version 19). The
// document goes to a new temporary file beside the target, which then
// replaces the target.
std::expected<void, IoError> export_nml(const std::filesystem::path& path, const std::vector<NmlPlaylist>& playlists);

NmlLocation nml_location(const std::filesystem::path& path);

// The text escaped for an XML attribute value; control characters other than tab are dropped.
std::string xml_escape(std::string_view text);

}  // namespace ks_library::playlist_io
