#pragma once
// The persistence writer: a thread ("ks-persist") with its own connection that
// writes what the UI thread wants kept: playlist snapshots, application-state
// values, and every other write of the UI's (marks, track states, tempo
// edits, tabs made, renamed or closed), so that the UI thread never waits for
// the database. Each wake-up takes everything queued and writes one rewrite
// per playlist; the other writes run in the order sent, each reporting its
// outcome back to the UI thread.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/channel.hpp"
#include "core/worker.hpp"
#include "library/db/db.hpp"

namespace ks_library::persist {

// One write of the UI's, run on the writer's connection.
using WriteFn = std::function<db::Result<void>(db::Library&)>;

// How a write went: its ticket (the sender's number for it) and, when it
// failed, why (nothing of it is stored then).
struct WriteOutcome {
    std::uint64_t ticket = 0;
    std::optional<db::LibraryError> error;
};

struct PersistMsg {
    struct Playlist {
        std::int64_t id = 0;
        std::vector<EntryData> entries;
        // Import notes whose tracks the rows hold: removed with the rows.
        std::vector<std::string> done_notes;
    };
    struct AppState {
        std::string key;
        std::string value;
    };
    struct Flush {
        std::promise<void> reply;
    };
    // Runs in send order with the playlists and values sent before it
    // already written; its outcome goes back on the writer's outcome channel.
    struct Write {
        std::uint64_t ticket = 0;
        WriteFn run;
    };
    std::variant<Playlist, AppState, Flush, Write> value;

    static PersistMsg playlist(std::int64_t id, std::vector<EntryData> entries,
                               std::vector<std::string> done_notes = {}) {
        return {Playlist{id, std::move(entries), std::move(done_notes)}};
    }
    static PersistMsg app_state(std::string key, std::string value) {
        return {AppState{std::move(key), std::move(value)}};
    }
    static PersistMsg write(std::uint64_t ticket, WriteFn run) { return {Write{ticket, std::move(run)}}; }
};

// Where the outcomes of writes go, and the wake-up called after a batch
// that held writes (the window's repaint: the UI takes them in its next
// frame). Empty: outcomes are dropped.
struct Outcomes {
    ks_core::Sender<WriteOutcome> sender;
    std::function<void()> wake;
};

// The writer's waits; tests shorten them.
struct PersistTiming {
    // How long a write waits for a database another connection has locked.
    std::chrono::milliseconds busy_timeout = db::BUSY_TIMEOUT;
    // The pause before a failed write is tried again.
    std::chrono::milliseconds retry_interval{1000};
    // How long flush() waits for the writer's answer.
    std::chrono::milliseconds flush_wait{5000};
    // Waits out the pause between the last tries once the channel has closed;
    // a plain sleep when empty.
    std::function<void(std::chrono::milliseconds)> pause;
};

struct Unsaved;

class PersistHandle {
public:
    // Opens and prepares the writer's connection, then starts the thread.
    // `check` as for Library::from_connection.
    static db::Result<PersistHandle> spawn(const std::filesystem::path& library, PersistTiming timing = {},
                                           db::Library::Check check = db::Library::Check::Quick,
                                           Outcomes outcomes = {});
    // A handle without a writer: every message is dropped and flush returns at once.
    static PersistHandle without_writer();

    PersistHandle(PersistHandle&&) noexcept;
    PersistHandle& operator=(PersistHandle&&) noexcept;
    ~PersistHandle();

    // Queues the message; never blocks. False when it was dropped (no
    // writer, or it has ended).
    bool send(PersistMsg msg);
    // Waits until everything sent before has been written or has failed, at
    // most the flush wait (5 s). Fails with TimedOut when the writer did not
    // answer by then, and with WriterStopped (and why) when the writer's
    // thread has ended on an error. Without a writer, or once closed, it
    // returns at once.
    db::Result<void> flush();
    // Playlists whose latest snapshot failed to save for a passing reason (a busy
    // or locked database, a full disk): the writer keeps the snapshot and tries
    // again until it is written, also before the thread ends.
    std::vector<std::int64_t> unsaved_playlists() const;
    // Closes the channel and waits until the writer has written what is queued.
    void close();

private:
    PersistHandle() = default;
    ks_core::Worker<PersistMsg> worker_;
    std::shared_ptr<Unsaved> unsaved_;
    std::chrono::milliseconds flush_wait_{5000};
};

}  // namespace ks_library::persist
