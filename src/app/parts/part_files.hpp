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

// The MIDI files (mid or midi, any letter case, regular files only: not
// folders, links, pipes or devices) of the folder in stem order. When the
// folder holds its parts file, the parts file comes first, followed only by
// the MIDI files modified after it.
std::vector<std::filesystem::path> list_files(const std::filesystem::path& folder);
// The same order for the folder's MIDI files as listed (by
// ks_core::midi_file_entries).
std::vector<std::filesystem::path> order_files(const std::filesystem::path& folder,
                                               std::vector<std::filesystem::path> files);

// After a save of parts loaded when the folder held the MIDI files `seen`:
// the parts file is made newer than each of those (their parts are in it,
// or were taken out), and every MIDI file that came after them (an added
// file not loaded yet, a stem job's notes) newer than the parts file, so
// that the next load takes it. Times are set as the file system stores
// them: on one that keeps whole seconds the later file is a second later.
void order_after_save(const std::filesystem::path& folder, std::span<const std::filesystem::path> seen);
// Makes `file` newer than the folder's parts file (when there is one).
void make_newer_than_parts_file(const std::filesystem::path& folder, const std::filesystem::path& file);

// Reads the files in order; every track becomes a part with a display name
// (the file's stem label, the track's name, or "Part {n}"), made unique by
// " 2", " 3" ... (in time linear in the number of parts). A file the reader
// refuses is left out and listed in errors.
Imported import_midi_files(std::span<const std::filesystem::path> paths);

// The bytes of a file the application writes: format 1, 480 ticks a
// quarter, a tempo and 4/4 track, then one named track per part; the
// track's first beat (its beat grid's anchor) falls on a quarter of the file.
std::vector<std::uint8_t> parts_file_bytes(std::span<const ks_core::midi::FilePart> parts, double bpm,
                                           double first_beat = 0.0);

// Writes the parts into the folder's parts file through "<...> - MIDI
// parts.tmp" renamed over it; on any failure the old file stays as it was.
std::expected<std::filesystem::path, std::error_code> save_midi_file(
    const std::filesystem::path& folder, std::span<const ks_core::midi::FilePart> parts, double bpm,
    double first_beat = 0.0);

}  // namespace kestruneplayer::parts
