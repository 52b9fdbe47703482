/*
 * Carries tag and mark changes between the loaded tracks, the library and the music files. A
 * worker thread takes jobs from one channel and sends results back on another; take_tag_results
 * drains the results, applies them to the track map and sends the library one write for the batch.
 * Rating and intensity changes go the other way: the loaded tracks have them first, then the
 * library, and the file jobs are queued when the library write has succeeded or could not be sent.
 * Between sending a write and its outcome, the pending records hold the earlier values, so a
 * failed write can put them back into the loaded tracks.
 */
#include "app/tagging/tag_writer.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "app/workers/take_waiting.hpp"
#include "core/logging.hpp"
#include "core/settings/records/ui_settings.hpp"
#include "core/text.hpp"
#include "library/tagging/mark_changes.hpp"
#include "library/tags/marks.hpp"

namespace kestruneplayer::tagging {

namespace fs = std::filesystem;
using ks_library::tagging::FilesInUse;
using ks_library::tagging::TagRoutines;

namespace {

// The sender is reset before it is handed out, so nothing can be queued through it. The receiver
// keeps the pair complete; the constructor takes the sender and lets the receiver go.
std::pair<ks_core::Sender<TagJob>, ks_core::Receiver<TagJob>> closed_queue() {
    auto [sender, receiver] = ks_core::make_channel<TagJob>();
    sender.reset();
    return {std::move(sender), std::move(receiver)};
}

}  // namespace

// A writer without a thread: the results channel loses its sender when the constructor ends, so
// results_ is a real receiver that stays empty. start() begins from this state and fills in the
// live ends once the thread runs.
TagWriter::TagWriter() {
    auto [sender, receiver] = ks_core::make_channel<TagResult>();
    results_ = std::move(receiver);
    jobs_ = closed_queue().first;
}

// The writer being replaced is closed first, while it still has its own queue and worker. Without
// the self check, assigning a writer to itself would shut it down. The source is left with a null
// held_, which read_waiting checks for.
TagWriter& TagWriter::operator=(TagWriter&& other) noexcept {
    if (this != &other) {
        close();
        jobs_ = std::move(other.jobs_);
        results_ = std::move(other.results_);
        files_ = std::move(other.files_);
        published_ = std::move(other.published_);
        held_ = std::move(other.held_);
        waiting_ = std::move(other.waiting_);
        held_seen_ = other.held_seen_;
        worker_ = std::move(other.worker_);
    }
    return *this;
}

// Null `routines` selects the ones that work on real files. When the thread cannot be started, the
// error is returned and the half-made writer goes away with its channels; the live channel ends
// are put in after the spawn has succeeded.
std::expected<TagWriter, std::system_error> TagWriter::start(
    std::function<void()> repaint, std::unique_ptr<TagRoutines> routines) {
    if (!routines) routines = std::make_unique<ks_library::tagging::FileTagRoutines>();
    TagWriter writer;
    auto [job_sender, job_receiver] = ks_core::make_channel<TagJob>();
    auto [result_sender, result_receiver] = ks_core::make_channel<TagResult>();
    // The body is copied into the thread's function: what it owns is shared.
    struct Parts {
        ks_core::Receiver<TagJob> jobs;
        ks_core::Sender<TagResult> results;
        std::unique_ptr<TagRoutines> routines;
    };
    auto parts = std::make_shared<Parts>(
        Parts{std::move(job_receiver), std::move(result_sender), std::move(routines)});
    // The thread shares ownership of these two objects with the writer, so they stay the same
    // objects when the writer is moved out of this function, and they live as long as either side
    // needs them.
    std::shared_ptr<const FilesInUse> files = writer.files_;
    std::shared_ptr<ks_library::tagging::HeldBack> held = writer.held_;
    auto spawned = ks_core::Worker<int>::spawn(
        "ks-tags", "kestruneplayer::tagging",
        [parts, files, held, repaint = std::move(repaint)](ks_core::Receiver<int>&,
                                                           ks_core::StopToken) {
            // The worker's own inbox and stop token are ignored: work arrives through parts->jobs.
            // The results sender is moved out of the shared parts, so this body can run just once.
            ks_library::tagging::run_tag_writer(parts->jobs, std::move(parts->results), files,
                                                repaint, *parts->routines,
                                                std::chrono::seconds(2), held);
        });
    if (!spawned) return std::unexpected(spawned.error());
    writer.worker_ = std::move(*spawned);
    writer.jobs_ = std::move(job_sender);
    writer.results_ = std::move(result_receiver);
    return writer;
}

// Returns true when the set of waiting tracks differs from the one seen last, not merely when the
// counter moved. If track 7 is added and taken out again between two calls, the counter has
// changed but the copy equals waiting_, so the answer is false.
bool TagWriter::read_waiting() {
    if (!held_) return false;
    // The count is read before the copy: a change while copying is copied
    // again on the next frame.
    const std::uint64_t changes = held_->changes();
    if (changes == held_seen_) return false;
    held_seen_ = changes;
    std::set<std::int64_t> now = held_->copy();
    if (now == waiting_) return false;
    waiting_ = std::move(now);
    return true;
}

// The job sender goes first: the thread's body does not look at its stop token, so the end of the
// job channel is how it learns that no more work is coming.
void TagWriter::close() {
    jobs_.reset();
    worker_.close();
}

namespace {

// The tracks being played: the player's rows' (once the tabs are loaded),
// then the decks'.
template <typename F>
void each_track_in_use(const std::optional<playback::Playlists>& playlists,
                       std::span<const std::optional<std::int64_t>> deck_tracks, F&& f) {
    // An id may be passed twice, for instance when the current row's track is also on a deck. Both
    // users of this function drop the repeats themselves, by path.
    if (playlists)
        for (const auto& row : {playlists->current, playlists->queued})
            if (row) f(row->track_id);
    for (const auto& id : deck_tracks)
        if (id) f(*id);
}

}  // namespace

// Ids whose track is not loaded add nothing, since their path is unknown here. Tracks that share a
// path give one entry.
std::set<fs::path> files_in_use_now(const std::optional<playback::Playlists>& playlists,
                                    const ks_library::TrackMap& tracks,
                                    std::span<const std::optional<std::int64_t>> deck_tracks) {
    std::set<fs::path> files;
    each_track_in_use(playlists, deck_tracks, [&](std::int64_t id) {
        if (const ks_library::Track* track = tracks.get(id)) files.insert(track->path);
    });
    return files;
}

namespace {

const ks_core::logging::Logger& log() {
    return ks_core::logging::module<"kestruneplayer::tagging">();
}

writes::MarksValue marks_of(const ks_library::Track& track) {
    return {track.meta.rating, track.meta.intensity, track.marks_dirty};
}

// Puts back the loaded track's marks (rating, intensity, waiting or not).
void restore_marks(const TagPorts& ports, std::int64_t id, const writes::MarksValue& value) {
    // The map hands out const records, so the marks are changed in a copy that is inserted again.
    // The copy is taken now, not when the write was sent, so other fields keep changes made in the
    // meantime. A track no longer loaded is skipped.
    const ks_library::Track* track = ports.tracks.get(id);
    if (!track) return;
    ks_library::Track copy = *track;
    copy.meta.rating = value.rating;
    copy.meta.intensity = value.intensity;
    copy.marks_dirty = value.dirty;
    ports.tracks.insert(std::move(copy));
}

// A tab returns its cached view without comparing the track map's revision, so changed tracks can
// alter its rows or order only after the view is dropped.
void drop_views(const TagPorts& ports) {
    if (ports.playlists) ports.playlists->drop_all_views();
}

// The library's side of the tag writer's results: one write for all of them.
void store_records(const TagPorts& ports, std::vector<ks_library::tagging::TagRecord> records,
                   std::vector<std::pair<std::int64_t, ks_library::TagState>> states_before,
                   std::vector<std::pair<std::int64_t, writes::MarksValue>> marks_before) {
    if (records.empty()) return;
    auto& pending = ports.pending;
    std::vector<std::int64_t> states;
    std::vector<std::int64_t> marks;
    // The results are already applied, so the map holds the new value and `before` the one to fall
    // back on; a track that is gone counts as unchanged. Two results for one track in a batch list
    // its id twice, which keeps one settled() for each sent().
    for (auto& [id, before] : states_before) {
        const ks_library::Track* t = ports.tracks.get(id);
        pending.tag_state.sent(id, before, t ? t->tag_state : before);
        states.push_back(id);
    }
    for (auto& [id, before] : marks_before) {
        const ks_library::Track* t = ports.tracks.get(id);
        pending.marks.sent(id, before, t ? marks_of(*t) : before);
        marks.push_back(id);
    }
    // Runs when the write's outcome is known, after this function may have returned. It therefore
    // owns its id lists and a copy of `ports`, but what `ports` refers to must still exist then.
    // Entries are settled before the success return, because a stored write has to be closed as
    // well.
    auto settle = [ports, states, marks](const writes::WriteError* error) {
        bool restored = false;
        for (const std::int64_t id : states)
            if (auto back = ports.pending.tag_state.settled(id, error == nullptr)) {
                ports.tracks.set_tag_state(id, *back);
                restored = true;
            }
        for (const std::int64_t id : marks)
            if (auto back = ports.pending.marks.settled(id, error == nullptr)) {
                restore_marks(ports, id, *back);
                restored = true;
            }
        if (!error) return;
        log().warn("storing the tag writer's results failed: {}", error->display());
        ports.error_notice(ks_core::text::tr(
            "Could not save what was written into the files: {why}", {{"why", error->display()}}));
        if (restored) drop_views(ports);
    };
    const bool sent = ports.library.write(
        [records = std::move(records)](ks_library::db::Library& library) {
            return ks_library::tagging::store_tag_records(library, records);
        },
        settle);
    // With the write not taken, the entries opened above are settled as if stored and any value
    // handed back is ignored: the loaded tracks keep the new values.
    if (!sent) {
        for (const std::int64_t id : states) (void)pending.tag_state.settled(id, true);
        for (const std::int64_t id : marks) (void)pending.marks.settled(id, true);
    }
}

}  // namespace

namespace {

// Whether the files in use are those published last, by their text: the
// frame's usual answer, found without making the paths and their set anew
// (any doubt goes to the full comparison).
bool files_in_use_unchanged(const std::optional<playback::Playlists>& playlists,
                            const ks_library::TrackMap& tracks,
                            std::span<const std::optional<std::int64_t>> deck_tracks,
                            const std::set<fs::path>& published) {
    // Holds pointers to the tracks' own path strings, so no text is copied; they are valid because
    // the map is not changed during this call.
    std::array<const std::string*, 6> now{};
    std::size_t n = 0;
    each_track_in_use(playlists, deck_tracks, [&](std::int64_t id) {
        const ks_library::Track* track = tracks.get(id);
        if (!track || n == now.size()) return;
        const std::string& path = track->path.native();
        if (std::none_of(now.begin(), now.begin() + static_cast<std::ptrdiff_t>(n),
                         [&](const std::string* p) { return *p == path; }))
            now[n++] = &path;
    });
    // Neither side has repeats, so equal counts plus finding each current text among the published
    // ones means the sets are equal. "/m//a.mp3" and "/m/a.mp3" are two texts but one path: 2
    // against 1 gives false, and the caller makes the full set.
    if (n != published.size()) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (std::none_of(published.begin(), published.end(),
                         [&](const fs::path& p) { return p.native() == *now[i]; }))
            return false;
    return true;
}

}  // namespace

// Called once per frame. The files in use and the waiting tracks are brought up to date before the
// early return, so that happens on frames without results too. Returns the number of results
// taken, including those that left nothing to store.
std::size_t take_tag_results(const TagPorts& ports) {
    TagWriter& writer = ports.writer;
    if (!files_in_use_unchanged(ports.playlists, ports.tracks, ports.deck_tracks, writer.published()))
        writer.files_in_use()->publish(files_in_use_now(ports.playlists, ports.tracks, ports.deck_tracks),
                                       writer.published());
    writer.read_waiting();
    const std::vector<TagResult> results = take_waiting(writer.results());
    if (results.empty()) return 0;
    std::vector<ks_library::tagging::TagRecord> records;
    std::vector<std::pair<std::int64_t, ks_library::TagState>> states_before;
    std::vector<std::pair<std::int64_t, writes::MarksValue>> marks_before;
    for (const TagResult& r : results) {
        const std::int64_t id = std::visit([](const auto& done) { return done.track; }, r);
        const ks_library::Track* track = ports.tracks.get(id);
        // The old state and marks are copied out before the result is applied, since applying it
        // can change the track's record and leave nothing to go back to.
        const std::optional<ks_library::TagState> state = track ? std::optional(track->tag_state) : std::nullopt;
        const std::optional<writes::MarksValue> marks = track ? std::optional(marks_of(*track)) : std::nullopt;
        auto applied = ks_library::tagging::apply_tag_result(r, ports.tracks);
        if (applied.notice) ports.error_notice(std::move(*applied.notice));
        if (!applied.record) continue;
        // An earlier value is kept just for what the record alters: the tag state when it has one,
        // the marks when it clears marks_dirty. A record for a track that is not loaded is still
        // stored, with nothing to restore on failure.
        if (applied.record->tag_state && state) states_before.emplace_back(id, *state);
        if (applied.record->marks_dirty == 0 && marks) marks_before.emplace_back(id, *marks);
        records.push_back(std::move(*applied.record));
    }
    store_records(ports, std::move(records), std::move(states_before), std::move(marks_before));
    drop_views(ports);
    return results.size();
}

}  // namespace kestruneplayer::tagging

namespace kestruneplayer::marks {

namespace {

// The loaded tracks have their new marks: the library gets them in one
// write, and the files once the library holds them. When the library cannot
// take them, an error notice says why and the tracks get back the marks the
// library holds.
void store_marks(const tagging::TagPorts& ports,
                 std::vector<ks_library::tagging::MarkChange> changes) {
    if (changes.empty()) return;
    if (ports.playlists) ports.playlists->drop_all_views();
    auto& pending = ports.pending.marks;
    // The new marks count as dirty (the `true`) because the files do not have them yet. A clean
    // track going from rating 3 to 5 is recorded as {3, intensity, false} before and {5,
    // intensity, true} after.
    for (const auto& c : changes)
        pending.sent(c.id, writes::MarksValue{c.before.rating, c.before.intensity, c.dirty_before},
                     writes::MarksValue{c.after.rating, c.after.intensity, true});
    // The library job, its completion callback and the path without a writer all read this list,
    // so it is shared and const rather than moved into one of them.
    auto shared = std::make_shared<const std::vector<ks_library::tagging::MarkChange>>(std::move(changes));
    const bool sent = ports.library.write(
        [shared](ks_library::db::Library& library) {
            return ks_library::tagging::store_mark_changes(library, *shared);
        },
        [ports, shared](const writes::WriteError* error) {
            bool restored = false;
            for (const auto& c : *shared)
                if (auto back = ports.pending.marks.settled(c.id, error == nullptr)) {
                    tagging::restore_marks(ports, c.id, *back);
                    restored = true;
                }
            // File jobs are queued on success alone; after a failed library write the files keep
            // their old marks, matching the values put back above.
            if (!error) {
                ks_library::tagging::queue_mark_writes(*shared, ports.writer.jobs());
                return;
            }
            ports.error_notice(ks_core::text::tr("Could not save the rating and intensity: {why}",
                                                 {{"why", error->display()}}));
            if (restored && ports.playlists) ports.playlists->drop_all_views();
        });
    if (sent) return;
    // No writer (a library kept for this run only): the files get them now.
    for (const auto& c : *shared) (void)pending.settled(c.id, true);
    ks_library::tagging::queue_mark_writes(*shared, ports.writer.jobs());
}

}  // namespace

void set_rating(const tagging::TagPorts& ports, std::span<const std::int64_t> ids,
                std::optional<std::uint8_t> rating) {
    // The loaded tracks change at once and the list of changes comes back. An empty list ends in
    // store_marks without a write or a dropped view.
    store_marks(ports, ks_library::tagging::set_rating(ports.tracks, ids, rating));
}

void set_intensity(const tagging::TagPorts& ports, std::span<const std::int64_t> ids,
                   std::optional<std::int8_t> intensity) {
    store_marks(ports, ks_library::tagging::set_intensity(ports.tracks, ids, intensity));
}

// May queue nothing, and the caller is not told: the track may not be loaded, or analysis_job may
// find no job to do for these settings, tempo map and `force`.
void queue_write(const tagging::TagPorts& ports, std::int64_t track, bool force) {
    const ks_library::Track* t = ports.tracks.get(track);
    if (!t) return;
    const bool has_tempo_map = ports.tempo_ranges.contains(track);
    if (auto job = ks_library::tagging::analysis_job(*t, has_tempo_map, force, ports.settings))
        ports.writer.jobs().send(std::move(*job));
}

// The levels are set for the whole program, not per tab. Their names are among the texts a search
// looks in, so a cached view may rest on the old ones and is dropped after the new levels are in
// place.
void apply_intensity_levels(const tagging::TagPorts& ports) {
    const auto& levels = ports.settings.intensities;
    ks_library::marks::set_intensity_levels(std::span(levels));
    if (ports.playlists) ports.playlists->drop_all_views();
}

}  // namespace kestruneplayer::marks
