/*
 * Collects a library's unfinished work into lists, then deals each list out to whatever completes
 * it. Loading and applying are separate steps: the first touches only the database and answers
 * with one message on a channel, the second changes App and queues jobs. An error while loading
 * travels as text in place of the lists, so the applying step is handed complete lists only.
 */
#include "app/app/startup_queues.hpp"

#include <utility>

#include "app/app/app.hpp"
#include "app/app/logic_ports.hpp"
#include "core/logging.hpp"
#include "library/tagging/mark_changes.hpp"
#include "library/tags/meta.hpp"

namespace kestruneplayer::app {

namespace db = ks_library::db;

namespace {

const ks_core::logging::Logger& log() {
    return ks_core::logging::module<"kestruneplayer::app">();
}

}  // namespace

db::Result<StartupQueues> load_library_lists(db::Library& library,
                                             std::span<const std::int64_t> track_ids) {
    // Filled list by list; an early return drops what was loaded so far, so the caller gets either
    // all six lists or an error.
    StartupQueues queues;
    auto unread = library.tracks_by_meta_state(0, QUEUE_LIMIT);
    if (!unread) return std::unexpected(unread.error());
    queues.unread = std::move(*unread);
    auto retry = library.tracks_by_meta_state(3, QUEUE_LIMIT);
    if (!retry) return std::unexpected(retry.error());
    queues.meta_retry = std::move(*retry);
    auto analyze = library.tracks_to_analyze(db::CURRENT_ANALYSIS_VERSION, QUEUE_LIMIT);
    if (!analyze) return std::unexpected(analyze.error());
    queues.to_analyze = std::move(*analyze);
    auto tags = library.tracks_to_tag(QUEUE_LIMIT);
    if (!tags) return std::unexpected(tags.error());
    queues.tags_unwritten = std::move(*tags);
    auto marks = library.marks_to_write(QUEUE_LIMIT);
    if (!marks) return std::unexpected(marks.error());
    queues.marks_unwritten = std::move(*marks);
    auto ranges = ks_library::load_tempo_ranges(library, track_ids);
    if (!ranges) return std::unexpected(ranges.error());
    queues.tempo_ranges = std::move(*ranges);
    return queues;
}

void run_startup_queues(const std::filesystem::path& library, std::vector<std::int64_t> track_ids,
                        ks_core::Sender<StartupQueuesResult>& result,
                        const std::function<void()>& repaint) {
    // The lambda gathers the early returns into one value, so a failure to open or to load is
    // still sent and the receiver is not left waiting.
    StartupQueuesResult outcome = [&]() -> StartupQueuesResult {
        auto conn = db::open_connection(library);
        if (!conn) return std::unexpected(conn.error().display());
        // The application opened (and checked) the file a moment ago.
        auto lib = db::Library::from_connection(*conn, db::BUSY_TIMEOUT, db::Library::Check::Skip);
        if (!lib) return std::unexpected(lib.error().display());
        auto lists = load_library_lists(*lib, track_ids);
        if (!lists) return std::unexpected(lists.error().display());
        return std::move(*lists);
    }();
    result.send(std::move(outcome));
    // Called after the send, so the frame it asks for can already find the result. An empty
    // function is allowed.
    if (repaint) repaint();
}

void apply_startup_queues(App& app, StartupQueues queues) {
    // try_emplace keeps an entry that is already there: with 120 to 124 in the map, a loaded 118
    // to 126 for the same track is ignored.
    for (const auto& range : queues.tempo_ranges)
        app.tempo_ranges.try_emplace(range.track_id, range.lowest, range.highest);
    if (app.analysis.worker) app.analysis.worker->jobs().enqueue(queues.to_analyze);
    // Marks whatever the tag settings say; BPM and key only when they write.
    for (const auto& track : queues.tags_unwritten) marks::queue_write(app, track.id, false);
    ks_library::tagging::queue_unwritten_marks(queues.marks_unwritten, app.tag_writer.jobs());
    // Done once the tempo ranges are in and before the returns below, so it happens without a
    // metadata loader too.
    if (app.playlists) app.playlists->drop_all_views();
    if (!app.meta_loader) return;
    if (auto why = app.meta_loader->failure()) {
        // Its requests would be dropped: the tracks stay marked in the
        // library and are read at the next start.
        const std::size_t waiting = queues.unread.size() + queues.meta_retry.size();
        // Three unread tracks and two to retry are reported as 5; with both lists empty there is
        // nothing to warn about.
        if (waiting > 0)
            log().warn(
                "the tags of {} tracks are read at the next start: the metadata thread has stopped "
                "({})",
                waiting, *why);
        return;
    }
    app.meta_loader->send(ks_library::meta::MetaRequest{false, std::move(queues.unread)});
    app.meta_loader->send(ks_library::meta::MetaRequest{true, std::move(queues.meta_retry)});
}

}  // namespace kestruneplayer::app
