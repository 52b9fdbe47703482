#pragma once
// Files from outside the window's own views: dropped on the window, chosen
// in a file dialog, named on the command line or sent by a second start of
// the program. Files go, as one batch, where the placement says; a drop
// holding a folder opens a new tab that a folder scan fills group by group;
// a file for a DJ deck or for the headphones is added on the spot and
// handed on.

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/drops/drop_target.hpp"
#include "app/drops/imports.hpp"
#include "app/jobs/jobs.hpp"

namespace kestruneplayer {
struct IpcMessage;
}  // namespace kestruneplayer
namespace kestruneplayer::playback {
class Playlists;
}

namespace kestruneplayer::drops {

enum class DropPlacement {
    // After the playing row, in its tab (at that tab's end when the row has
    // left it; at the end of the current tab when nothing plays or its tab
    // has closed); the first new row plays.
    PlayNow,
    // Into the current tab before the given row position.
    AtRow,
    // At the end of the current tab.
    Append,
};

// The placement of a drop target the window chose.
DropPlacement placement_of(DropKind kind);

// Where a batch of files goes in the tabs (none without a tab); `skipped`
// is left at 0.
std::optional<jobs::ImportTarget> files_target(const playback::Playlists& model,
                                               DropPlacement placement, std::size_t row);

// What a batch of files does with a track that already has a row in the
// target tab: adds another row (a drop), or brings that row forward (a file
// opened from outside again, see ImportTarget::bring_forward).
enum class KnownTracks : std::uint8_t { AddRows, BringForward };

// Places dropped or opened paths (`row` is used by AtRow). Without paths
// nothing happens. Which paths are folders is looked at on a task: the
// paths are placed by the pump's step once that is known (the target is
// taken then). A folder among them: a new tab named after the paths,
// filled by a scan of all of them (its first track played for PlayNow).
// Files only: the audio files in natural order as one batch for the
// target, the others counted as skipped.
void handle_dropped_paths(const DropPorts& ports, DropPlacement placement, std::size_t row,
                          std::vector<std::filesystem::path> paths,
                          KnownTracks known = KnownTracks::AddRows);

// Paths made ready off the UI thread before they are placed (while a second
// start's message waits for its batch): whether one is a folder, the
// groups of the folders' scan or the audio files among them, each group's
// files added to the library, and the tags of the new ones read and stored.
struct PreparedDrop {
    struct Group {
        std::optional<std::string> label;  // none for files alone
        ks_library::AddedTracks added;
    };
    std::vector<std::filesystem::path> paths;  // as given
    bool folder = false;
    ks_library::scan::LeftOut left_out;      // paths or files that are not audio
    std::vector<Group> groups;
};

// The work of PreparedDrop over its own connection to the library file;
// none when that cannot be opened. Once `stop_reading` is set no further
// tags are read: the tracks left unread are read by the metadata loader
// once placed. Tags are read on up to `readers` threads and stored in one
// transaction; a file whose tags cannot be read is left to the loader too.
std::optional<PreparedDrop> prepare_dropped(const std::filesystem::path& library,
                                            std::vector<std::filesystem::path> paths,
                                            const std::atomic<bool>& stop_reading,
                                            unsigned readers);

// Places prepared paths of a folder as handle_dropped_paths places a
// folder's scan: a new tab named after the paths, then its groups (its
// first track played for PlayNow), with the count notice.
void place_prepared_folder(const DropPorts& ports, DropPlacement placement, PreparedDrop prepared);

}  // namespace kestruneplayer::drops

namespace kestruneplayer {

// An outside file for a DJ deck (zero-based). The file goes to the
// background jobs to be added to the library; a deck past the fourth loads
// nothing. A file that is not audio or cannot be added gives the "Added 0
// tracks" notice.
void open_in_deck(const drops::DropPorts& ports, std::size_t deck,
                  const std::filesystem::path& path);

// An outside file added to the library (by the background jobs) and then
// pre-listened on the headphones.
void open_and_cue(const drops::DropPorts& ports, const std::filesystem::path& path);

// The program's own open request or a second start's: files to play or to
// add at the end of the current tab (a track with a row there already has
// that row brought forward), a file for a deck or to cue. Activate
// opens nothing.
void open_request(const drops::DropPorts& ports, const IpcMessage& request);

}  // namespace kestruneplayer
