#pragma once
// The persistence writer: a thread ("ks-persist") with its own connection that
// writes playlist snapshots and application-state values sent by the UI thread.
// Each wake-up takes everything queued and writes one rewrite per playlist.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "library/db/db.hpp"

namespace ks_library::persist {

struct PersistMsg {
    struct Playlist {
        std::int64_t id = 0;
        std::vector<EntryData> entries;
    };
    struct AppState {
        std::string key;
        std::string value;
    };
    struct Flush {
        std::promise<void> reply;
    };
    std::variant<Playlist, AppState, Flush> value;

    static PersistMsg playlist(std::int64_t id, std::vector<EntryData> entries) {
        return {Playlist{id, std::move(entries)}};
    }
    static PersistMsg app_state(std::string key, std::string value) {
        return {AppState{std::move(key), std::move(value)}};
    }
};

struct Shared;

class PersistHandle {
public:
    // Opens and prepares the writer's connection, then starts the thread.
    static db::Result<PersistHandle> spawn(const std::filesystem::path& library);
    // A handle without a writer: every message is dropped and flush returns at once.
    static PersistHandle without_writer();

    PersistHandle(PersistHandle&&) noexcept;
    PersistHandle& operator=(PersistHandle&&) noexcept;
    ~PersistHandle();

    // Queues the message; never blocks.
    void send(PersistMsg msg);
    // Waits until everything sent before has been written or has failed, at most 5 s.
    void flush();
    // Playlists whose latest snapshot failed to save for a passing reason (a busy
    // or locked database, a full disk): the writer keeps the snapshot and tries
    // again until it is written, also before the thread ends.
    std::vector<std::int64_t> unsaved_playlists() const;
    // Closes the channel and waits until the writer has written what is queued.
    void close();

    // The pause before a failed write is tried again.
    static constexpr std::chrono::milliseconds RETRY_INTERVAL{1000};
    static constexpr std::chrono::seconds FLUSH_WAIT{5};

private:
    PersistHandle() = default;
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

}  // namespace ks_library::persist
