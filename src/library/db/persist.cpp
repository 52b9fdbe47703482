#include "library/db/persist.hpp"

#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>

#include "core/logging.hpp"
#include "library/db/sqlite_util.hpp"

namespace ks_library::persist {

namespace {

// Diagnostics of this module.
constexpr auto log = ks_core::logging::module<"ks_library::persist">;

}  // namespace


struct Unsaved {
    mutable std::mutex mutex;
    std::set<std::int64_t> ids;
};

namespace {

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
    std::vector<std::int64_t> order;
    std::vector<std::pair<std::string, std::string>> pairs;

    bool empty() const { return order.empty() && pairs.empty(); }
    void add_playlist(std::int64_t id, std::vector<EntryData> entries,
                      std::vector<std::string> done_notes) {
        auto [it, fresh] = playlists.insert_or_assign(id, std::move(entries));
        if (fresh) order.push_back(id);
        auto& kept = notes[id];
        kept.insert(kept.end(), std::make_move_iterator(done_notes.begin()),
                    std::make_move_iterator(done_notes.end()));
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

void run(db::Library& library, ks_core::Receiver<PersistMsg>& messages, Unsaved& unsaved,
         const PersistTiming& timing) {
    using ks_core::RecvStatus;
    Work pending;  // failed for a passing reason; tried again
    for (;;) {
        std::vector<PersistMsg> batch;
        std::optional<PersistMsg> msg;
        const RecvStatus status =
            pending.empty() ? messages.recv(msg) : messages.recv_for(msg, timing.retry_interval);
        if (status == RecvStatus::Closed) break;
        while (msg) {
            batch.push_back(std::move(*msg));
            msg.reset();
            messages.try_recv(msg);
        }
        Work work = std::move(pending);
        pending = Work{};
        std::vector<std::promise<void>> flushes;
        for (PersistMsg& m : batch) {
            if (auto* p = std::get_if<PersistMsg::Playlist>(&m.value)) {
                work.add_playlist(p->id, std::move(p->entries), std::move(p->done_notes));
            } else if (auto* a = std::get_if<PersistMsg::AppState>(&m.value)) {
                work.pairs.emplace_back(std::move(a->key), std::move(a->value));
            } else {
                flushes.push_back(std::move(std::get<PersistMsg::Flush>(m.value).reply));
            }
        }
        pending = write(library, std::move(work));
        publish_unsaved(unsaved, pending);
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
    publish_unsaved(unsaved, pending);
}

}  // namespace

db::Result<PersistHandle> PersistHandle::spawn(const std::filesystem::path& library, PersistTiming timing,
                                               db::Library::Check check) {
    auto conn = db::open_connection(library);
    if (!conn) return std::unexpected(conn.error());
    auto lib = db::Library::from_connection(*conn, timing.busy_timeout, check);
    if (!lib) return std::unexpected(lib.error());
    PersistHandle h;
    h.unsaved_ = std::make_shared<Unsaved>();
    h.flush_wait_ = timing.flush_wait;
    auto worker = ks_core::Worker<PersistMsg>::spawn(
        "ks-persist", "ks_library::persist",
        [lib = std::make_shared<db::Library>(std::move(*lib)), unsaved = h.unsaved_,
         timing = std::move(timing)](ks_core::Receiver<PersistMsg>& messages, ks_core::StopToken) {
            run(*lib, messages, *unsaved, timing);
        });
    if (!worker) return std::unexpected(db::LibraryError::io(worker.error().code().value(), worker.error().what()));
    h.worker_ = std::move(*worker);
    return h;
}

PersistHandle PersistHandle::without_writer() { return PersistHandle(); }

PersistHandle::PersistHandle(PersistHandle&&) noexcept = default;
PersistHandle& PersistHandle::operator=(PersistHandle&&) noexcept = default;
PersistHandle::~PersistHandle() = default;

void PersistHandle::send(PersistMsg msg) { worker_.send(std::move(msg)); }

db::Result<void> PersistHandle::flush() {
    auto stopped = [this]() -> db::Result<void> {
        if (auto why = worker_.failure()) return std::unexpected(db::LibraryError::writer_stopped(*why));
        return {};
    };
    std::promise<void> reply;
    auto answered = reply.get_future();
    if (!worker_.send(PersistMsg{PersistMsg::Flush{std::move(reply)}})) return stopped();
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
    if (!unsaved_) return {};
    std::lock_guard lock(unsaved_->mutex);
    return {unsaved_->ids.begin(), unsaved_->ids.end()};
}

void PersistHandle::close() { worker_.close(); }

}  // namespace ks_library::persist
