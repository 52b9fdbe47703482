/*
 * Runs the loop of the writer thread and the handle the UI holds on it. spawn opens the connection
 * and hands it to the thread; messages sent through the handle are taken in batches, gathered into
 * a Work and written, and what fails for a passing reason goes into a second Work that joins the
 * next round. The set of unsaved playlist ids is shared with the handle under a mutex; results of
 * single writes travel back through the outcome channel. Closing the channel makes the loop drain,
 * try the rest a few more times and end.
 */
#include "library/db/persist.hpp"

#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <exception>
#include <thread>
#include <unordered_map>
#include <utility>

#include "core/logging.hpp"
#include "library/db/sqlite_util.hpp"

namespace ks_library::persist {

namespace {

// Diagnostics of this module.
constexpr auto log = ks_core::logging::module<"ks_library::persist">;

}  // namespace


// Ids of playlists whose snapshot is waiting for a retry. The writer replaces the set and
// unsaved_playlists() copies it, each under the mutex; handle and thread both own the object, so
// neither can outlive it.
struct Unsaved {
    mutable std::mutex mutex;
    std::set<std::int64_t> ids;
};

namespace {

// Tells a passing failure from a lasting one. A lock, a full disk or an I/O error may be gone in a
// second; a constraint violation would most likely fail the same way again, so it is logged and
// given up.
bool worth_retrying(const db::LibraryError& e) {
    if (e.kind != db::LibraryError::Kind::Sqlite) return false;
    switch (e.primary_code()) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
        case SQLITE_NOMEM:
        case SQLITE_IOERR:
        case SQLITE_FULL:
        case SQLITE_CANTOPEN:
        case SQLITE_PROTOCOL: return true;
        default: return false;
    }
}

// What is still to be written: the latest snapshot per playlist in first-seen
// order with the import notes of every snapshot it replaced, and the
// app-state pairs in arrival order.
struct Work {
    std::unordered_map<std::int64_t, std::vector<EntryData>> playlists;
    std::unordered_map<std::int64_t, std::vector<std::string>> notes;
    // Holds each id once, matching the keys of `playlists`; the map alone would lose the order of
    // arrival.
    std::vector<std::int64_t> order;
    std::vector<std::pair<std::string, std::string>> pairs;

    bool empty() const { return order.empty() && pairs.empty(); }
    void add_playlist(std::int64_t id, std::vector<EntryData> entries,
                      std::vector<std::string> done_notes) {
        // A second snapshot of a playlist replaces the rows but keeps its place in `order`; the
        // notes add up, since each still has to be removed by the rewrite that finally succeeds.
        auto [it, fresh] = playlists.insert_or_assign(id, std::move(entries));
        if (fresh) order.push_back(id);
        auto& kept = notes[id];
        kept.insert(kept.end(), std::make_move_iterator(done_notes.begin()),
                    std::make_move_iterator(done_notes.end()));
    }
    // A newer snapshot or value was sent: an older one kept for a retry
    // goes; the import notes it would have removed are given back, for the
    // newer one to remove.
    std::vector<std::string> forget(std::int64_t id) {
        if (playlists.erase(id) > 0) std::erase(order, id);
        std::vector<std::string> kept;
        if (const auto at = notes.find(id); at != notes.end()) {
            kept = std::move(at->second);
            notes.erase(at);
        }
        return kept;
    }
    void forget(const std::string& key) {
        std::erase_if(pairs, [&](const auto& pair) { return pair.first == key; });
    }
};

// Writes the work; returns what failed for a passing reason.
Work write(db::Library& library, Work work) {
    Work again;
    for (std::int64_t id : work.order) {
        auto& entries = work.playlists[id];
        auto& notes = work.notes[id];
        auto r = library.rewrite_playlist(id, entries, notes);
        if (r) continue;
        log().error("saving playlist {} failed: {}", id, r.error().display());
        // rewrite_playlist rolls back as a whole on failure, so rows and notes are kept together
        // for the next try.
        if (worth_retrying(r.error())) again.add_playlist(id, std::move(entries), std::move(notes));
    }
    for (auto& [key, value] : work.pairs) {
        auto r = library.set_app_state(key, value);
        if (r) continue;
        log().error("saving app state '{}' failed: {}", key, r.error().display());
        if (worth_retrying(r.error())) again.pairs.emplace_back(std::move(key), std::move(value));
    }
    return again;
}

void publish_unsaved(Unsaved& unsaved, const Work& pending) {
    std::lock_guard lock(unsaved.mutex);
    unsaved.ids = std::set<std::int64_t>(pending.order.begin(), pending.order.end());
}

// Runs one write of the UI's; whatever escapes it is its failure.
db::Result<void> run_write(db::Library& library, const WriteFn& fn) {
    // An exception that left this function would end the writer's loop and with it all later
    // saves.
    try {
        return fn(library);
    } catch (const std::exception& e) {
        return std::unexpected(db::LibraryError::io(0, e.what()));
    } catch (...) {
        return std::unexpected(db::LibraryError::io(0, "the write failed"));
    }
}

// Adds what `write` could not store for a passing reason to `pending`.
void keep_for_retry(Work& pending, Work failed) {
    for (std::int64_t id : failed.order)
        pending.add_playlist(id, std::move(failed.playlists[id]), std::move(failed.notes[id]));
    for (auto& pair : failed.pairs) pending.pairs.push_back(std::move(pair));
}

void run(db::Library& library, ks_core::Receiver<PersistMsg>& messages, Unsaved& unsaved,
         const PersistTiming& timing, Outcomes& outcomes) {
    using ks_core::RecvStatus;
    Work pending;  // failed for a passing reason; tried again
    for (;;) {
        std::vector<PersistMsg> batch;
        std::optional<PersistMsg> msg;
        // With nothing to retry the thread sleeps until a message comes; otherwise it wakes after
        // the retry interval too, and the empty batch then just writes `pending` again.
        const RecvStatus status =
            pending.empty() ? messages.recv(msg) : messages.recv_for(msg, timing.retry_interval);
        if (status == RecvStatus::Closed) break;
        // Takes what is queued without waiting, so ten snapshots of one playlist with no Write
        // between them cost one rewrite.
        while (msg) {
            batch.push_back(std::move(*msg));
            msg.reset();
            messages.try_recv(msg);
        }
        // Older failures go into the work first, so a newer snapshot in this batch replaces the
        // one kept for the same playlist.
        Work work = std::move(pending);
        pending = Work{};
        std::vector<std::promise<void>> flushes;
        bool wrote = false;
        for (PersistMsg& m : batch) {
            if (auto* p = std::get_if<PersistMsg::Playlist>(&m.value)) {
                // `pending` can hold this playlist here only when a Write earlier in the batch
                // forced an early save that failed; its notes move on to the new snapshot.
                auto notes = pending.forget(p->id);
                notes.insert(notes.end(), std::make_move_iterator(p->done_notes.begin()),
                             std::make_move_iterator(p->done_notes.end()));
                work.add_playlist(p->id, std::move(p->entries), std::move(notes));
            } else if (auto* a = std::get_if<PersistMsg::AppState>(&m.value)) {
                pending.forget(a->key);
                work.pairs.emplace_back(std::move(a->key), std::move(a->value));
            } else if (auto* w = std::get_if<PersistMsg::Write>(&m.value)) {
                // What was sent before it is written first: a tab's rows
                // after the tab was made, a tab closed after its last rows.
                if (!work.empty()) keep_for_retry(pending, write(library, std::exchange(work, Work{})));
                // Run once and not kept for a retry; a failure is reported under its ticket.
                auto done = run_write(library, w->run);
                if (!done) log().error("a write failed: {}", done.error().display());
                WriteOutcome outcome{w->ticket, std::nullopt};
                if (!done) outcome.error = std::move(done.error());
                (void)outcomes.sender.send(std::move(outcome));
                wrote = true;
            } else {
                flushes.push_back(std::move(std::get<PersistMsg::Flush>(m.value).reply));
            }
        }
        keep_for_retry(pending, write(library, std::move(work)));
        // Published before the flush replies, so a caller that returns from flush() and asks
        // unsaved_playlists() sees this batch's result.
        publish_unsaved(unsaved, pending);
        if (wrote && outcomes.wake) outcomes.wake();
        for (auto& reply : flushes) reply.set_value();
    }
    // The channel is closed and drained: a few more tries for what failed, then
    // whatever is left is reported as lost.
    for (int attempt = 0; attempt < 3 && !pending.empty(); ++attempt) {
        if (timing.pause)
            timing.pause(timing.retry_interval);
        else
            std::this_thread::sleep_for(timing.retry_interval);
        pending = write(library, std::move(pending));
    }
    for (std::int64_t id : pending.order)
        log().error("playlist {} could not be saved before the writer ended", id);
    for (auto& [key, value] : pending.pairs)
        log().error("app state '{}' could not be saved before the writer ended", key);
    // What was lost stays listed, so it can still be asked for after close().
    publish_unsaved(unsaved, pending);
}

}  // namespace

db::Result<PersistHandle> PersistHandle::spawn(const std::filesystem::path& library, PersistTiming timing,
                                               db::Library::Check check, Outcomes outcomes) {
    auto conn = db::open_connection(library);
    if (!conn) return std::unexpected(conn.error());
    auto lib = db::Library::from_connection(*conn, timing.busy_timeout, check);
    if (!lib) return std::unexpected(lib.error());
    PersistHandle h;
    h.unsaved_ = std::make_shared<Unsaved>();
    // Copied before `timing` is moved into the thread's function below.
    h.flush_wait_ = timing.flush_wait;
    auto worker = ks_core::Worker<PersistMsg>::spawn(
        "ks-persist", "ks_library::persist",
        [lib = std::make_shared<db::Library>(std::move(*lib)), unsaved = h.unsaved_, timing = std::move(timing),
         outcomes = std::make_shared<Outcomes>(std::move(outcomes))](ks_core::Receiver<PersistMsg>& messages,
                                                                     ks_core::StopToken) {
            run(*lib, messages, *unsaved, timing, *outcomes);
        });
    if (!worker) return std::unexpected(db::LibraryError::io(worker.error().code().value(), worker.error().what()));
    h.worker_ = std::move(*worker);
    return h;
}

PersistHandle PersistHandle::without_writer() { return PersistHandle(); }

PersistHandle::PersistHandle(PersistHandle&&) noexcept = default;
PersistHandle& PersistHandle::operator=(PersistHandle&&) noexcept = default;
PersistHandle::~PersistHandle() = default;

bool PersistHandle::send(PersistMsg msg) { return worker_.send(std::move(msg)); }

db::Result<void> PersistHandle::flush() {
    auto stopped = [this]() -> db::Result<void> {
        if (auto why = worker_.failure()) return std::unexpected(db::LibraryError::writer_stopped(*why));
        return {};
    };
    std::promise<void> reply;
    auto answered = reply.get_future();
    if (!worker_.send(PersistMsg{PersistMsg::Flush{std::move(reply)}})) return stopped();
    // The promise lives in the message, so a writer that answers after the timeout still has a
    // valid promise to set, though nobody waits for it any more.
    if (answered.wait_for(flush_wait_) == std::future_status::timeout)
        return std::unexpected(db::LibraryError::timed_out());
    try {
        answered.get();
        return {};
    } catch (const std::future_error&) {
        // The writer dropped the reply: its thread is ending, and its error
        // (if any) is known once it has ended.
        worker_.close();
        return stopped();
    }
}

std::vector<std::int64_t> PersistHandle::unsaved_playlists() const {
    // No set exists for a handle made by without_writer() or one that was moved from.
    if (!unsaved_) return {};
    std::lock_guard lock(unsaved_->mutex);
    return {unsaved_->ids.begin(), unsaved_->ids.end()};
}

void PersistHandle::close() { worker_.close(); }

}  // namespace ks_library::persist
