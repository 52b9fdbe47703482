#pragma once
// Opening the library off the window's thread. On a large library the
// check of the file and the read of the tabs' rows and tracks take a good
// part of a second, so "ks-library" does them while the window draws its
// first frames. Until it is done the tabs wait: the playlist shows that the
// library is loading, no tab is made or saved, the session stays as stored,
// and what reads the library (a second start's files, the remote, MIDI and
// media keys) waits in its queue.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app/background.hpp"
#include "core/channel.hpp"
#include "library/db/db.hpp"
#include "library/db/track.hpp"

namespace kestruneplayer {
struct App;
}

namespace kestruneplayer::app {

// What "ks-library" hands to the window: the library opened, checked and
// migrated (repaired from a backup when damaged), the imports the last run
// left unfinished ended, the stored playlists and the tracks they hold.
struct LibraryLoaded {
    ks_library::db::Library library;
    // Present after a repair.
    std::optional<std::string> notice;
    std::vector<ks_library::db::StoredPlaylist> playlists;
    ks_library::TrackMap tracks;
    // The distinct ids of the tracks the playlists hold, in first-seen order.
    std::vector<std::int64_t> track_ids;
};

// The loaded library, or the display text of why it could not be opened.
using LibraryLoadResult = std::expected<LibraryLoaded, std::string>;

// Where the library of this run lives.
struct LibraryPlace {
    // None: in memory.
    std::optional<std::filesystem::path> file;
    // The data folder's own library (repaired from its backups when damaged);
    // otherwise a file kept for this run only.
    bool data_folder = false;
};

// The body of "ks-library": opens the library at `place` and reads what the
// tabs need.
LibraryLoadResult load_library(const LibraryPlace& place);

enum class LibraryState : std::uint8_t { Loading, Ready, Failed };

// The load in hand: its thread, its one result and what start-up does with
// it on the window's thread.
struct LibraryLoad {
    std::optional<OneShot> thread;
    std::optional<ks_core::Receiver<LibraryLoadResult>> result;
    std::function<void(App&, LibraryLoadResult)> finish;
    LibraryState state = LibraryState::Loading;
    // Why it failed (shown in the playlist).
    std::string failure;
};

// What the window says when the library could not be opened.
std::string library_failure_text(std::string_view why);

// Ready when no load was started (an application built without start-up).
LibraryState library_state(const App& app);
inline bool library_ready(const App& app) { return library_state(app) == LibraryState::Ready; }

// The per-frame step: once "ks-library" has answered, the rest of start-up
// runs (the library's threads, the tabs, the session, the files of the
// command line). True when it ran this frame.
bool take_library_load(App& app);

// Waits for the load's result and takes it. For tests and benchmarks only:
// the window never waits.
void wait_for_library(App& app);

}  // namespace kestruneplayer::app
