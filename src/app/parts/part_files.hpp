#pragma once
// The file side of a track's MIDI parts: which MIDI files of its stems
// folder are read and in what order, how their tracks become named parts,
// the parts file the application saves them in, and how it is written.
// These touch only files and their arguments, never the application.

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/midi.hpp"

namespace kestruneplayer::parts {

// One part read from the MIDI files of a folder.
struct ImportedPart {
    std::string name;        // the display name, unique among the imported parts
    std::string track_name;  // the name of its track in the file (may be empty)
    std::vector<ks_core::midi::FileEvent> events;  // sorted by time
};

// A file the reader refused, with the reader's words.
struct ImportError {
    std::filesystem::path file;
    std::string error;
};

struct Imported {
    std::vector<ImportedPart> parts;
    std::vector<ImportError> errors;
};

// "<folder's name> - MIDI parts.mid" in the folder ("Track" for a folder
// path without a last component).
std::filesystem::path parts_file_path(const std::filesystem::path& folder);

// The MIDI files (mid or midi, any letter case, not folders) of the folder
// in stem order. When the folder holds its parts file, the parts file comes
// first, followed only by the MIDI files modified after it.
std::vector<std::filesystem::path> list_files(const std::filesystem::path& folder);

// Reads the files in order; every track becomes a part with a display name
// (the file's stem label, the track's name, or "Part {n}"), made unique by
// " 2", " 3" ... A file the reader refuses is left out and listed in errors.
Imported import_midi_files(std::span<const std::filesystem::path> paths);

// The bytes of a file the application writes: format 1, 480 ticks a
// quarter, a tempo and 4/4 track, then one named track per part.
std::vector<std::uint8_t> parts_file_bytes(std::span<const ks_core::midi::FilePart> parts, double bpm);

// Writes the parts into the folder's parts file through "<...> - MIDI
// parts.tmp" renamed over it; on any failure the old file stays as it was.
std::expected<std::filesystem::path, std::error_code> save_midi_file(
    const std::filesystem::path& folder, std::span<const ks_core::midi::FilePart> parts, double bpm);

}  // namespace kestruneplayer::parts
