#pragma once
// Playlist files: reading M3U, M3U8, PLS and Traktor NML, writing NML.
//
// Paths inside playlist files may be written on Windows. In M3U and PLS
// entries both "/" and "\" are separators. A drive-letter or UNC path (and an
// NML key that starts with a volume name) names a place on another system: it
// is returned in its Windows form, backslashes and all, which is a
// single-component relative name here and never names a file that an import
// keeps. In the NML of this system's paths only "/:" separates the parts, so
// that a name holding a backslash keeps it.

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

// The largest playlist file that is read.
inline constexpr std::uint64_t MAX_FILE_BYTES = 256ull << 20;
// Lines of text playlists longer than this name no file on any system and are skipped.
inline constexpr std::size_t MAX_LINE_BYTES = 64 * 1024;

// Reads a playlist file, choosing the format by the file name's extension;
// a file of another kind is not opened. Only a regular file of at most
// MAX_FILE_BYTES is read, a line at a time for text playlists: the memory
// taken is bounded by a small multiple of the file's size, and so are the
// paths kept (beyond that the read fails). Text is decoded line by line:
// UTF-8 where a line is valid UTF-8, else Windows-1252; a file that begins
// with a UTF-16 byte-order mark is UTF-16. Lines of text playlists that hold
// control characters other than tab, or are longer than MAX_LINE_BYTES, name
// no file and are skipped.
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

// The volume, folder ("/:a/:b/:") and file name of a path as NML writes
// them. A path of another system (a drive letter or a UNC path) is cut at
// both separators, a path of this system at "/" only. The names keep their
// bytes; the export escapes them so that reading the file back gives every
// name exactly, backslashes, tabs, line breaks and bytes that are not UTF-8
// included.
NmlLocation nml_location(const std::filesystem::path& path);

// The text escaped for an XML attribute value; control characters other than tab are dropped.
std::string xml_escape(std::string_view text);

}  // namespace ks_library::playlist_io
