#pragma once
// Tracks that arrive for a tab: a batch of files handed to the background
// jobs thread (or added at once when it is not running), the placing of the
// tracks it added, and the count notice that follows.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "app/jobs/jobs.hpp"
#include "library/db/add_paths.hpp"

namespace kestruneplayer {
struct App;
}

namespace kestruneplayer::drops {

// "Added {n} track(s)", then " · skipped {n} file(s)" when files were
// skipped; the notice is an error when nothing was added.
// With the names of the first skipped files: " · skipped {n} file(s): a, b,
// c …" (the "…" when more were skipped than named).
std::string added_text(std::size_t added, std::size_t skipped,
                       const std::vector<std::string>& skipped_names = {});
void toast_added(App& app, std::size_t added, std::size_t skipped,
                 const std::vector<std::string>& skipped_names = {});

// Hands one batch to "ks-register"; when that thread is not there to take
// it, the batch fails at once with "Could not add the files: …" (the UI
// thread never adds files itself). A batch without files is applied at once
// as an empty result, unless it belongs to an import (it then keeps its
// turn behind the import's earlier batches).
void queue_import(App& app, jobs::ImportTarget target, std::vector<std::filesystem::path> files);

// Hands on the batches of one playlist file's import, as one import: its
// last batch gives the import's notice.
void queue_file_import(App& app, std::vector<jobs::AddFilesJob> batches);

// Applies a finished batch: the tracks join the loaded tracks, then, by
// what they are for:
//  - files for a place in a tab go in there as one undo step (the first new
//    row is selected and played when the target asks for it), followed by
//    the count notice;
//  - a folder group of a scan goes at the end of its tab after a label row
//    with the group's name (no undo step), its count added to the scan's
//    total, which the last group's notice reports;
//  - pasted files go where the paste was, selected, with the paste notice;
//  - an import's batch goes into its tab, its counts added to the import's,
//    which its last batch reports;
//  - the file of a second start's cue request is cued on the headphones;
//    one for a deck is loaded into that deck (of the four), switching the DJ
//    mixer on and raising its deck count to hold it.
// A target tab that has closed meanwhile takes nothing.
void apply_import_result(App& app, const jobs::ImportTarget& target, ks_library::AddedTracks added,
                         std::size_t not_found = 0);

}  // namespace kestruneplayer::drops
