#pragma once
// Analysing tracks again: every track (not set by hand) when the user picks
// another tempo range, listed off the UI thread by "ks-analyze-again" and
// queued as ordinary work; and one track at the user's request, over a
// range of their choice, at the front of the queue.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/analysis/jobs.hpp"
#include "app/analysis/worker.hpp"
#include "core/channel.hpp"
#include "core/settings/settings.hpp"
#include "core/worker.hpp"

namespace kestruneplayer::analysis {

// The most tracks one re-analysis of all tracks lists.
inline constexpr std::int64_t LISTING_LIMIT = 1'000'000;

// The tracks to analyse again (ascending id), or the library error's text.
using Listing = std::expected<std::vector<ks_library::db::TrackPath>, std::string>;

// Every track whose version is below the manual one and whose file can be
// played, on this connection.
Listing list_tracks(ks_library::db::Library& library);
// The same on a connection of its own to the library file: the body of
// "ks-analyze-again".
Listing list_tracks_again(const std::filesystem::path& library);

// Pushes a plain notice (already translated and filled).
using Notify = std::function<void(std::string text)>;

// A listing awaited from "ks-analyze-again", with the range it is for.
struct AwaitedListing {
    BpmRange range;
    ks_core::Receiver<Listing> listing;
    ks_core::Worker<std::monostate> thread;
};

// Queues every listed track as ordinary work and tells the user.
void start_analyze_again(AnalysisJobs& jobs, const Notify& notify, BpmRange range,
                         Listing listing);

// One loaded track at the front of the queue, over `range`, as a manual
// job; the user is told. A track that is not loaded is ignored.
void analyze_track_again(AnalysisJobs& jobs, const ks_library::TrackMap& tracks,
                         const Notify& notify, std::int64_t track_id, BpmRange range);

// What changing the tempo-range setting touches.
struct RangeSetting {
    ks_core::settings::Settings& settings;
    bool& settings_changed;
    AnalysisWorker& worker;
    ks_library::db::Library& library;  // the UI thread's connection
    // The library file; none when the library lives in memory.
    std::optional<std::filesystem::path> library_file;
    const Notify& notify;
    std::optional<AwaitedListing>& awaited;
    std::function<void()> repaint;
};

// The setting changed to `index` (limited to the table): the new range
// applies to ordinary jobs from now on, and every track is listed to be
// analysed again (on the UI thread for a library in memory, else on
// "ks-analyze-again", whose result a later frame takes with
// take_listing).
void change_bpm_range(RangeSetting& setting, std::uint8_t index);

// The awaited listing, once it has arrived, handed to start_analyze_again.
void take_listing(std::optional<AwaitedListing>& awaited, AnalysisJobs& jobs,
                  const Notify& notify);

// A range number as the notices write it: the shortest form that reads
// back as the same number (60, 112.8).
std::string range_number(double value);

}  // namespace kestruneplayer::analysis
