#pragma once
// Tracks that arrive for a tab: a batch of files handed to the background
// jobs thread (or added at once when it is not running), the placing of the
// tracks it added, and the count notice that follows.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/drops/scan_worker.hpp"
#include "app/jobs/jobs.hpp"
#include "app/ports/tasks.hpp"
#include "library/db/add_paths.hpp"

namespace ks_platform::threads {
class ThreadSet;
}
namespace kestruneplayer::playback {
class Playlists;
}

namespace kestruneplayer::drops {

// What files from outside use of the rest of the program, read and changed
// at the moment of each call.
struct DropPorts {
    // The tabs, once the library has loaded them.
    std::optional<playback::Playlists>& playlists;
    // The background jobs "ks-register" that add the files.
    jobs::AddFilesWorker& add_files;
    // Tracks placed so far for each playlist whose scan has groups still to
    // come; the counts of each playlist file's import whose last batch is
    // still to come, by import, and the number of the next import.
    std::unordered_map<std::int64_t, jobs::ScanCount>& scan_counts;
    std::unordered_map<std::uint64_t, jobs::FileImport>& file_imports;
    std::uint64_t& next_import;
    // Where a folder scan "ks-scan" runs, where it answers, and the scans in
    // flight.
    ks_platform::threads::ThreadSet& threads;
    const ks_core::Sender<ScanDone>& scan_sender;
    const InFlight& scan_in_flight;
    // Runs the work among the application's tasks and the step it returns
    // on the UI thread (app::run_in_background).
    std::function<bool(std::string name, std::move_only_function<app::UiStep()> work)>
        in_background;
    std::function<void()> repaint;
    std::function<void(std::string)> notice;
    std::function<void(std::string)> error_notice;
    // Loads the track into a DJ deck (of the four), switching the DJ mixer
    // on and raising its deck count to hold it.
    std::function<void(std::size_t deck, std::int64_t track)> load_deck;
};

// "Added {n} track(s)", then, when files were left out, how many and why
// (" · left out 3 files of a kind it doesn't play (.opus), 1 link it
// doesn't follow") and the first few by name (": a, b, c …", the "…" when
// more were left out than named). The notice is an error when nothing was
// added.
std::string added_text(std::size_t added, const ks_library::scan::LeftOut& left_out = {});
void toast_added(const DropPorts& ports, std::size_t added, const ks_library::scan::LeftOut& left_out = {});

// Hands one batch to "ks-register"; when that thread is not there to take
// it, the batch fails at once with "Could not add the files: …" (the UI
// thread never adds files itself). A batch without files is applied at once
// as an empty result, unless it belongs to an import (it then keeps its
// turn behind the import's earlier batches).
void queue_import(const DropPorts& ports, jobs::ImportTarget target,
                  std::vector<std::filesystem::path> files);

// Hands on the batches of one playlist file's import, as one import: its
// last batch gives the import's notice.
void queue_file_import(const DropPorts& ports, std::vector<jobs::AddFilesJob> batches);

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
void apply_import_result(const DropPorts& ports, const jobs::ImportTarget& target,
                         ks_library::AddedTracks added, std::size_t not_found = 0);

}  // namespace kestruneplayer::drops
