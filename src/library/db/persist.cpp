#include "library/db/persist.hpp"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <unordered_map>

#include "core/logging.hpp"
#include "library/db/sqlite_util.hpp"

namespace ks_library::persist {

namespace {

// Diagnostics of this module.
constexpr auto log = ks_core::logging::module<"ks_library::persist">;

}  // namespace


struct Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<PersistMsg> queue;
    bool closed = false;         // no more senders
    bool writer_gone = false;    // the thread has ended
    std::set<std::int64_t> unsaved;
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
// order, and the app-state pairs in arrival order.
struct Work {
    std::unordered_map<std::int64_t, std::vector<EntryData>> playlists;
    std::vector<std::int64_t> order;
    std::vector<std::pair<std::string, std::string>> pairs;

    bool empty() const { return order.empty() && pairs.empty(); }
    void add_playlist(std::int64_t id, std::vector<EntryData> entries) {
        auto [it, fresh] = playlists.insert_or_assign(id, std::move(entries));
        if (fresh) order.push_back(id);
    }
};

// Writes the work; returns what failed for a passing reason.
Work write(db::Library& library, Work work) {
    Work again;
    for (std::int64_t id : work.order) {
        auto& entries = work.playlists[id];
        auto r = library.rewrite_playlist(id, entries);
        if (r) continue;
        log().error("saving playlist {} failed: {}", id, r.error().display());
        if (worth_retrying(r.error())) again.add_playlist(id, std::move(entries));
    }
    for (auto& [key, value] : work.pairs) {
        auto r = library.set_app_state(key, value);
        if (r) continue;
        log().error("saving app state '{}' failed: {}", key, r.error().display());
        if (worth_retrying(r.error())) again.pairs.emplace_back(std::move(key), std::move(value));
    }
    return again;
}

void publish_unsaved(Shared& shared, const Work& pending) {
    std::lock_guard lock(shared.mutex);
    shared.unsaved = std::set<std::int64_t>(pending.order.begin(), pending.order.end());
}

void run(db::Library library, const std::shared_ptr<Shared>& shared) {
    Work pending;  // failed for a passing reason; tried again
    for (;;) {
        std::vector<PersistMsg> batch;
        {
            std::unique_lock lock(shared->mutex);
            auto ready = [&] { return !shared->queue.empty() || shared->closed; };
            if (pending.empty())
                shared->wake.wait(lock, ready);
            else
                shared->wake.wait_for(lock, PersistHandle::RETRY_INTERVAL, ready);
            if (shared->queue.empty() && shared->closed) break;
            while (!shared->queue.empty()) {
                batch.push_back(std::move(shared->queue.front()));
                shared->queue.pop_front();
            }
        }
        Work work = std::move(pending);
        pending = Work{};
        std::vector<std::promise<void>> flushes;
        for (PersistMsg& msg : batch) {
            if (auto* p = std::get_if<PersistMsg::Playlist>(&msg.value)) {
                work.add_playlist(p->id, std::move(p->entries));
            } else if (auto* a = std::get_if<PersistMsg::AppState>(&msg.value)) {
                work.pairs.emplace_back(std::move(a->key), std::move(a->value));
            } else {
                flushes.push_back(std::move(std::get<PersistMsg::Flush>(msg.value).reply));
            }
        }
        pending = write(library, std::move(work));
        publish_unsaved(*shared, pending);
        for (auto& reply : flushes) reply.set_value();
    }
    // The channel is closed and drained: a few more tries for what failed, then
    // whatever is left is reported as lost.
    for (int attempt = 0; attempt < 3 && !pending.empty(); ++attempt) {
        std::this_thread::sleep_for(PersistHandle::RETRY_INTERVAL);
        pending = write(library, std::move(pending));
    }
    for (std::int64_t id : pending.order)
        log().error("playlist {} could not be saved before the writer ended", id);
    for (auto& [key, value] : pending.pairs)
        log().error("app state '{}' could not be saved before the writer ended", key);
    publish_unsaved(*shared, pending);
}

void set_thread_name(std::thread& t, const char* name) { pthread_setname_np(t.native_handle(), name); }

}  // namespace

db::Result<PersistHandle> PersistHandle::spawn(const std::filesystem::path& library) {
    auto conn = db::open_connection(library);
    if (!conn) return std::unexpected(conn.error());
    auto lib = db::Library::from_connection(*conn);
    if (!lib) return std::unexpected(lib.error());
    PersistHandle h;
    h.shared_ = std::make_shared<Shared>();
    try {
        h.thread_ = std::thread([lib = std::move(*lib), shared = h.shared_]() mutable {
            try {
                run(std::move(lib), shared);
            } catch (const std::exception& e) {
                log().error("the persistence writer stopped: {}", e.what());
            } catch (...) {
                log().error("the persistence writer stopped");
            }
            std::deque<PersistMsg> dropped;
            {
                std::lock_guard lock(shared->mutex);
                shared->writer_gone = true;
                dropped.swap(shared->queue);
            }
            // Dropping queued flush replies releases their waiters.
        });
    } catch (const std::system_error& e) {
        return std::unexpected(db::LibraryError::io(e.code().value(), e.what()));
    }
    set_thread_name(h.thread_, "ks-persist");
    return h;
}

PersistHandle PersistHandle::without_writer() { return PersistHandle(); }

PersistHandle::PersistHandle(PersistHandle&&) noexcept = default;

PersistHandle& PersistHandle::operator=(PersistHandle&& o) noexcept {
    if (this != &o) {
        close();
        shared_ = std::move(o.shared_);
        thread_ = std::move(o.thread_);
    }
    return *this;
}

PersistHandle::~PersistHandle() { close(); }

void PersistHandle::send(PersistMsg msg) {
    if (!shared_) return;
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->writer_gone || shared_->closed) return;
        shared_->queue.push_back(std::move(msg));
    }
    shared_->wake.notify_one();
}

void PersistHandle::flush() {
    if (!shared_) return;
    std::promise<void> reply;
    auto answered = reply.get_future();
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->writer_gone || shared_->closed) return;
        shared_->queue.push_back(PersistMsg{PersistMsg::Flush{std::move(reply)}});
    }
    shared_->wake.notify_one();
    answered.wait_for(FLUSH_WAIT);
}

std::vector<std::int64_t> PersistHandle::unsaved_playlists() const {
    if (!shared_) return {};
    std::lock_guard lock(shared_->mutex);
    return {shared_->unsaved.begin(), shared_->unsaved.end()};
}

void PersistHandle::close() {
    if (shared_) {
        {
            std::lock_guard lock(shared_->mutex);
            shared_->closed = true;
        }
        shared_->wake.notify_all();
    }
    if (thread_.joinable()) thread_.join();
}

}  // namespace ks_library::persist
