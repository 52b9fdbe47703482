/*
 * Turns a re-analysis request into jobs on the queue and a notice to the user. For all tracks the
 * path is change_bpm_range, then a listing made directly or on a thread of its own, then
 * start_analyze_again; in the threaded case take_listing must be called repeatedly to collect the
 * result from the channel. A single track skips the listing and goes straight to the front queue.
 */
#include "app/analysis/reanalysis.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "core/logging.hpp"
#include "core/text.hpp"
#include "library/db/db.hpp"

namespace kestruneplayer::analysis {

namespace db = ks_library::db;

namespace {

const ks_core::logging::Logger& log() {
    return ks_core::logging::module<"kestruneplayer::analysis">();
}

}  // namespace

// A bound as a plain number: at most one decimal, none when whole, so that a
// range worked out from taps (108 BPM ± 6 %) reads 101.5, not the float's
// 101.52000000000001.
std::string range_number(double value) {
    std::string text = fmt::format("{:.1f}", value);
    // 60 is formatted as "60.0" and cut to "60", while 112.8 keeps its decimal.
    if (text.ends_with(".0")) text.resize(text.size() - 2);
    return text;
}

Listing list_tracks(db::Library& library) {
    // The version bound leaves out tempos set by hand, which carry exactly this version.
    auto listed = library.tracks_to_analyze(MANUAL_ANALYSIS_VERSION, LISTING_LIMIT);
    if (!listed) return std::unexpected(listed.error().display());
    return std::move(*listed);
}

Listing list_tracks_again(const std::filesystem::path& library) {
    // Runs on the listing thread, so it opens a connection of its own instead of sharing the UI
    // thread's.
    auto connection = db::open_connection(library);
    if (!connection) return std::unexpected(connection.error().display());
    auto opened = db::Library::from_connection(*connection, db::BUSY_TIMEOUT, db::Library::Check::Skip);
    if (!opened) return std::unexpected(opened.error().display());
    return list_tracks(*opened);
}

void start_analyze_again(AnalysisJobs& jobs, const Notify& notify, BpmRange range,
                         Listing listing) {
    if (!listing) {
        log().warn("could not list the tracks to analyze again: {}", listing.error());
        return;
    }
    // These jobs carry no range of their own and use the worker's shared one; the range parameter
    // here only words the notice.
    jobs.enqueue(*listing);
    // Counts the listed tracks, including those that enqueue passes over because they already have
    // a job.
    const std::string n = std::to_string(listing->size());
    if (range == DEFAULT_RANGE)
        notify(ks_core::text::tr("Analyzing {n} tracks again…", {{"n", n}}));
    else
        notify(ks_core::text::tr(
            "Analyzing {n} tracks again between {low} and {high} BPM…",
            {{"n", n}, {"low", range_number(range.low)}, {"high", range_number(range.high)}}));
}

void analyze_track_again(AnalysisJobs& jobs, const ks_library::TrackMap& tracks,
                         const Notify& notify, std::int64_t track_id, BpmRange range) {
    const ks_library::Track* track = tracks.get(track_id);
    if (!track) return;
    // The range travels with the job, so the shared range and the user's setting stay as they are.
    jobs.move_to_front(track_id, track->path, range, true);
    const std::string title = track->display_title();
    if (range == DEFAULT_RANGE)
        notify(ks_core::text::tr("Analyzing {title}…", {{"title", title}}));
    else
        notify(ks_core::text::tr(
            "Analyzing {title} between {low} and {high} BPM…",
            {{"title", title}, {"low", range_number(range.low)}, {"high", range_number(range.high)}}));
}

void change_bpm_range(RangeSetting& setting, std::uint8_t index) {
    // An index past the table becomes the last choice: 9 turns into 3 with four entries. The
    // limited value is also the one written to the settings.
    index = std::min<std::uint8_t>(index, RANGE_CHOICES.size() - 1);
    setting.settings.playback.bpm_range = index;
    setting.settings_changed = true;
    const BpmRange range = RANGE_CHOICES[index].range;
    // Set before any track is listed, so that the jobs queued from the listing find the new range.
    setting.worker.range().set(range);
    if (!setting.library_file) {
        start_analyze_again(setting.worker.jobs(), setting.notify, range,
                            list_tracks(setting.library));
        return;
    }
    auto [sender, receiver] = ks_core::make_channel<Listing>();
    auto thread = ks_core::Worker<std::monostate>::spawn(
        "ks-analyze-again", "kestruneplayer::analysis",
        [file = *setting.library_file, sender = std::move(sender), repaint = setting.repaint](
            ks_core::Receiver<std::monostate>&, ks_core::StopToken) mutable {
            // Success and failure both travel as one message, so the receiver can log the
            // library's error on its own side.
            sender.send(list_tracks_again(file));
            // Asked for after the send, so that the frame it brings about can find the message
            // already in the channel.
            if (repaint) repaint();
        });
    if (!thread) {
        log().warn("could not list the tracks to analyze again: {}", thread.error().what());
        return;
    }
    // A listing still awaited is replaced: its thread finishes on its own and
    // its message is lost.
    if (setting.awaited) setting.awaited->thread.close_within(std::chrono::milliseconds(0));
    setting.awaited = AwaitedListing{range, std::move(receiver), std::move(*thread)};
}

void take_listing(std::optional<AwaitedListing>& awaited, AnalysisJobs& jobs,
                  const Notify& notify) {
    if (!awaited) return;
    std::optional<Listing> listing;
    switch (awaited->listing.try_recv(listing)) {
        // Still listing: awaited is kept, and a later call tries again.
        case ks_core::RecvStatus::Empty:
            return;
        case ks_core::RecvStatus::Closed:
            // The thread ended without a word (it failed): nothing to queue.
            awaited.reset();
            return;
        case ks_core::RecvStatus::Message:
            break;
    }
    // Copied out first, because the reset destroys the range together with the receiver and the
    // thread handle.
    const BpmRange range = awaited->range;
    // The thread has sent its one message and is ending.
    awaited.reset();
    start_analyze_again(jobs, notify, range, std::move(*listing));
}

}  // namespace kestruneplayer::analysis
