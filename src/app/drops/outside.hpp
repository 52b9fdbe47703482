#pragma once
// Files from outside the window's own views: dropped on the window, chosen
// in a file dialog, named on the command line or sent by a second start of
// the program. Files go, as one batch, where the placement says; a drop
// holding a folder opens a new tab that a folder scan fills group by group;
// a file for a DJ deck or for the headphones is added on the spot and
// handed on.

#include <cstddef>
#include <filesystem>
#include <optional>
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

// Places dropped or opened paths (`row` is used by AtRow). Without paths
// nothing happens. Which paths are folders is looked at on a task: the
// paths are placed by the pump's step once that is known (the target is
// taken then). A folder among them: a new tab named after the paths,
// filled by a scan of all of them (its first track played for PlayNow).
// Files only: the audio files in natural order as one batch for the
// target, the others counted as skipped.
void handle_dropped_paths(const DropPorts& ports, DropPlacement placement, std::size_t row,
                          std::vector<std::filesystem::path> paths);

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
// add at the end of the current tab, a file for a deck or to cue. Activate
// opens nothing.
void open_request(const drops::DropPorts& ports, const IpcMessage& request);

}  // namespace kestruneplayer
