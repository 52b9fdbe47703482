#pragma once
// Notes of imports in flight. Adding files to a tab happens in two writes:
// the background jobs thread adds the tracks to the library, then the tab's
// rows are saved with the next snapshot of the tab. A program ended between
// the two (killed, a power cut) would leave tracks in the library that its
// tab never got. So the first write also leaves a note in the app state
// (key "import.<time>"): where the tracks go and which they are. The
// snapshot of the tab that holds them removes the note in its own
// transaction; a note still there at the next start is finished then
// (Library::finish_import_notes) before the playlists are read.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ks_library {

inline constexpr std::string_view IMPORT_NOTE_PREFIX = "import.";

struct ImportNote {
    std::int64_t playlist_id = 0;
    // Where the first track goes among the playlist's rows; none: at its
    // end after a label row with `group_label`.
    std::optional<std::size_t> position;
    std::string group_label;
    std::vector<std::int64_t> track_ids;
    bool operator==(const ImportNote&) const = default;
};

// A new note's key: "import." and the time in nanoseconds, 20 digits, so
// that keys sort in the order the imports were made.
std::string import_note_key();

// The note as its app-state value: "<playlist> <position or 'end'> <ids,
// comma-separated> <label>", and back (none for a text that is not one).
std::string import_note_text(const ImportNote& note);
std::optional<ImportNote> parse_import_note(std::string_view text);

}  // namespace ks_library
