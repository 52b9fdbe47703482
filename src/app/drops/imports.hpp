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

// Hands one batch to "ks-register"; without that thread (or when it will not
// take the job) the files are added here on the UI thread's library
// connection and the result applied at once. A batch without files is
// applied at once as an empty result.
void queue_import(App& app, jobs::ImportTarget target, std::vector<std::filesystem::path> files);

// Applies a finished batch: the tracks join the loaded tracks, then
//  - files for a place in a tab go in there as one undo step (the first new
//    row is selected and played when the target asks for it), followed by
//    the count notice;
//  - a folder group of a scan goes at the end of its tab after a label row
//    with the group's name (no undo step), its count added to the scan's
//    total, which the last group's notice reports.
// A target tab that has closed meanwhile takes nothing.
void apply_import_result(App& app, const jobs::ImportTarget& target, ks_library::AddedTracks added);

}  // namespace kestruneplayer::drops
