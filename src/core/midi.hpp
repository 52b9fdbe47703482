#pragma once
// Standard MIDI Files: reading parts of note events, writing them back, and
// the conversions between timed note events and notes.
//
// Only notes travel; controllers, program changes, pitch bend, pressure and
// system exclusive data are read past and never written.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ks_core::midi {

// One note-on (velocity 1-127) or note-off (velocity 0).
struct FileEvent {
    double time = 0.0;  // seconds from the start of the file
    std::uint8_t channel = 0;
    std::uint8_t key = 0;
    std::uint8_t velocity = 0;

    bool operator==(const FileEvent&) const = default;
};

// One part of a file: a name (may be empty) and its events in event order.
struct FilePart {
    std::string name;
    std::vector<FileEvent> events;

    bool operator==(const FilePart&) const = default;
};

// A note as the parts and the piano roll hold it.
struct PartNote {
    double start = 0.0;  // seconds
    double end = 0.0;    // seconds, never before start
    std::uint8_t channel = 0;
    std::uint8_t key = 0;
    std::uint8_t velocity = 1;

    bool operator==(const PartNote&) const = default;
};

struct MidiFileError {
    // NotAFile: a pipe, a device or another file that is not a regular one;
    // TooLarge: past MAX_FILE_BYTES.
    enum class Kind { NotMidi, Damaged, NotAFile, TooLarge };
    Kind kind;

    bool operator==(const MidiFileError&) const = default;
    // The sentence the user sees.
    std::string display() const;
};

// The largest MIDI file read: far past any song's parts, and its events
// still fit in memory.
inline constexpr std::size_t MAX_FILE_BYTES = 16u << 20;

// The bytes of a MIDI file: a regular file only (a pipe or a device is
// refused without being waited on) of at most MAX_FILE_BYTES; a file that
// cannot be opened or read (a folder too) is Damaged.
std::expected<std::vector<std::uint8_t>, MidiFileError> read_midi_bytes(
    const std::filesystem::path& path);

// Reads the file as read_midi_bytes() does and parses it.
std::expected<std::vector<FilePart>, MidiFileError> read_midi_file(
    const std::filesystem::path& path);

// Parses the bytes of a Standard MIDI File into parts.
std::expected<std::vector<FilePart>, MidiFileError> parse_midi_file(
    std::span<const std::uint8_t> bytes);

// Pairs a part's events (in event order) into notes sorted by start, then key.
std::vector<PartNote> notes_from_events(const FilePart& part);

// Turns notes into a part's events, in event order.
FilePart events_from_notes(std::string_view name, std::span<const PartNote> notes);

// Builds a format 1 file at 480 ticks per quarter: a tempo track, then one
// track per part. A bpm that is not a positive finite number counts as 120.
// `first_beat` is the time of a beat of the music (a beat grid's anchor):
// when it falls between two beats of the file's tempo from time 0, the file
// starts with a pickup bar of one quarter that lasts until the first such
// beat (at a tempo of its own), so that the music's beats fall on the
// file's quarters; the times read back stay the same.
std::vector<std::uint8_t> write_midi_file(std::span<const FilePart> parts, double bpm,
                                          double first_beat = 0.0);

}  // namespace ks_core::midi
