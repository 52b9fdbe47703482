#pragma once
// The work the previous run left unfinished (tags never read, tracks to
// analyse again, tags and marks not yet written into files) and the tempo
// ranges of the tracks the playlists hold. "ks-startup-queues" reads them
// through its own connection so that the window opens without waiting; the
// per-frame pump hands the result to apply_startup_queues.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "core/channel.hpp"
#include "library/db/add_paths.hpp"
#include "library/db/db.hpp"

namespace kestruneplayer {
struct App;
}

namespace kestruneplayer::app {

// Every list holds at most this many entries.
inline constexpr std::int64_t QUEUE_LIMIT = 1'000'000;

struct StartupQueues {
    std::vector<ks_library::db::TrackPath> unread;      // tags never read
    std::vector<ks_library::db::TrackPath> meta_retry;  // the file was missing
    std::vector<ks_library::db::TrackPath> to_analyze;  // below the current analysis version
    std::vector<ks_library::db::TrackPath> tags_unwritten;
    std::vector<ks_library::db::MarksRow> marks_unwritten;
    std::vector<ks_library::TempoRange> tempo_ranges;
};

// The lists, or the display text of the library error.
using StartupQueuesResult = std::expected<StartupQueues, std::string>;

// The six queries in order; the first error ends them.
ks_library::db::Result<StartupQueues> load_library_lists(ks_library::db::Library& library,
                                                         std::span<const std::int64_t> track_ids);

// The body of "ks-startup-queues": opens the library, loads the lists, sends
// the one result and calls `repaint`.
void run_startup_queues(const std::filesystem::path& library, std::vector<std::int64_t> track_ids,
                        ks_core::Sender<StartupQueuesResult>& result,
                        const std::function<void()>& repaint);

// Hands each list to the worker that finishes it; the tempo ranges fill
// App::tempo_ranges where a track has none yet.
void apply_startup_queues(App& app, StartupQueues queues);

}  // namespace kestruneplayer::app
