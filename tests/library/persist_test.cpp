// The persistence writer: coalescing, order, flush, failures and closing.
// Waits are events (flush answers, the writer's pause) rather than sleeps:
// tests give the writer a busy timeout of zero, so a locked database fails a
// write at once instead of after seconds.

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>

#include "library/db/persist.hpp"
#include "library_test_util.hpp"

using namespace ks_test;
using ks_library::EntryData;
using ks_library::db::LibraryError;
using ks_library::persist::PersistHandle;
using ks_library::persist::PersistMsg;
using ks_library::persist::PersistTiming;

namespace {

constexpr std::chrono::hours FOREVER{24};

// A library file whose writes of entries and app_state are logged in order.
struct Fixture {
    TempDir dir;
    fs::path file = dir / "library.db";

    Fixture() {
        auto lib = must_open(file);
        lib.execute(R"(
CREATE TABLE events (seq INTEGER PRIMARY KEY AUTOINCREMENT, what TEXT);
CREATE TRIGGER log_rewrite AFTER INSERT ON playlist_entries WHEN NEW.position = 0
BEGIN INSERT INTO events (what) VALUES ('playlist ' || NEW.playlist_id); END;
CREATE TRIGGER log_state_insert AFTER INSERT ON app_state
BEGIN INSERT INTO events (what) VALUES ('state ' || NEW.key || '=' || NEW.value); END;
CREATE TRIGGER log_state_update AFTER UPDATE ON app_state
BEGIN INSERT INTO events (what) VALUES ('state ' || NEW.key || '=' || NEW.value); END;
)")
            .value();
        for (int id : {2, 5, 9}) lib.restore_playlist(id, "P" + std::to_string(id), id).value();
    }

    std::vector<std::string> query(const std::string& sql) {
        sqlite3* db = raw_open(file);
        sqlite3_busy_timeout(db, 5000);
        auto r = rows(db, sql);
        sqlite3_close(db);
        return r;
    }
    std::vector<std::string> events() { return query("SELECT what FROM events ORDER BY seq"); }
    std::vector<std::string> labels(int playlist) {
        return query("SELECT label FROM playlist_entries WHERE playlist_id = " + std::to_string(playlist) +
                     " ORDER BY position");
    }
};

// Another connection holding the write lock.
struct Blocker {
    sqlite3* db;
    explicit Blocker(const fs::path& file) : db(raw_open(file)) { raw_exec(db, "BEGIN IMMEDIATE"); }
    void release() {
        if (db) {
            raw_exec(db, "ROLLBACK");
            sqlite3_close(db);
            db = nullptr;
        }
    }
    ~Blocker() { release(); }
};

PersistMsg snapshot(std::int64_t id, std::vector<std::string> labels) {
    std::vector<EntryData> entries;
    for (auto& l : labels) entries.push_back(EntryData::label(l));
    return PersistMsg::playlist(id, std::move(entries));
}

// A locked database fails a write at once; nothing is retried but on a message.
PersistTiming failing_fast() {
    PersistTiming t;
    t.busy_timeout = std::chrono::milliseconds(0);
    t.retry_interval = FOREVER;
    return t;
}

}  // namespace

TEST(PersistWriter, CoalescesSnapshotsAndWritesPlaylistsFirst) {
    Fixture f;
    auto handle = PersistHandle::spawn(f.file, failing_fast());
    ASSERT_TRUE(handle) << handle.error().display();
    {
        // While the database is locked every write fails and is kept, so
        // whatever batches the messages arrive in, they all meet in what is
        // still to be written.
        Blocker blocker(f.file);
        handle->send(snapshot(9, {"nine"}));
        handle->send(PersistMsg::app_state("session.active_tab", "5"));
        handle->send(snapshot(5, {"first"}));
        handle->send(snapshot(5, {"second"}));
        handle->send(snapshot(5, {"third", "more"}));
        handle->send(snapshot(2, {"two"}));
        handle->send(PersistMsg::app_state("session.position", "1.000"));
        handle->send(PersistMsg::app_state("session.position", "2.000"));
        ASSERT_TRUE(handle->flush());
        EXPECT_EQ(handle->unsaved_playlists(), (std::vector<std::int64_t>{2, 5, 9}));
        EXPECT_TRUE(f.events().empty());
    }
    ASSERT_TRUE(handle->flush());  // wakes the writer, which tries again
    EXPECT_EQ(f.events(), (std::vector<std::string>{"playlist 9", "playlist 5", "playlist 2",
                                                    "state session.active_tab=5", "state session.position=1.000",
                                                    "state session.position=2.000"}));
    EXPECT_EQ(f.labels(5), (std::vector<std::string>{"third", "more"}));
    EXPECT_EQ(f.query("SELECT value FROM app_state WHERE key = 'session.position'"),
              std::vector<std::string>{"2.000"});
    EXPECT_TRUE(handle->unsaved_playlists().empty());
}

TEST(PersistWriter, FlushIsBoundedWhileTheWriterWaitsForTheDatabaseAndTheSaveIsNotLost) {
    Fixture f;
    PersistTiming timing;
    timing.busy_timeout = FOREVER;  // the writer waits for the lock as long as it is held
    timing.flush_wait = std::chrono::milliseconds(100);
    auto handle = PersistHandle::spawn(f.file, timing);
    ASSERT_TRUE(handle);
    Blocker blocker(f.file);
    handle->send(snapshot(5, {"kept"}));
    const auto flushed = handle->flush();
    ASSERT_FALSE(flushed);
    EXPECT_EQ(flushed.error().kind, LibraryError::Kind::TimedOut);
    EXPECT_EQ(flushed.error().display(), "the library's writer did not answer in time");
    EXPECT_TRUE(f.labels(5).empty());
    blocker.release();
    handle->close();  // waits for the writer to finish what it holds
    EXPECT_EQ(f.labels(5), std::vector<std::string>{"kept"});
    EXPECT_TRUE(handle->unsaved_playlists().empty());
}

TEST(PersistWriter, AWriteThatFailsForAPassingReasonIsKeptAndTriedAgain) {
    Fixture f;
    auto handle = PersistHandle::spawn(f.file, failing_fast());
    ASSERT_TRUE(handle);
    Blocker blocker(f.file);
    handle->send(snapshot(5, {"kept"}));
    ASSERT_TRUE(handle->flush());  // answered after the failed write
    EXPECT_EQ(handle->unsaved_playlists(), std::vector<std::int64_t>{5});
    EXPECT_TRUE(f.labels(5).empty());
    blocker.release();
    ASSERT_TRUE(handle->flush());
    EXPECT_EQ(f.labels(5), std::vector<std::string>{"kept"});
    EXPECT_TRUE(handle->unsaved_playlists().empty());
}

TEST(PersistWriter, EverythingQueuedIsWrittenBeforeTheThreadEnds) {
    Fixture f;
    {
        auto lib = must_open(f.file);
        for (int id = 100; id < 140; ++id) lib.restore_playlist(id, "many", id).value();
    }
    PersistTiming timing;
    timing.flush_wait = FOREVER;  // a flush that waited would never return
    auto handle = PersistHandle::spawn(f.file, timing);
    ASSERT_TRUE(handle);
    for (int id = 100; id < 140; ++id) handle->send(snapshot(id, {"row of " + std::to_string(id)}));
    handle->send(PersistMsg::app_state("session.current", "100:0:1"));
    handle->close();
    EXPECT_EQ(f.query("SELECT count(DISTINCT playlist_id) FROM playlist_entries"), std::vector<std::string>{"40"});
    EXPECT_EQ(f.query("SELECT value FROM app_state WHERE key = 'session.current'"),
              std::vector<std::string>{"100:0:1"});

    EXPECT_TRUE(handle->flush());  // closed: returns at once
    handle->send(snapshot(100, {"dropped"}));
    EXPECT_EQ(f.labels(100), std::vector<std::string>{"row of 100"});
}

TEST(PersistWriter, ClosingWhileTheDatabaseIsBusyStillWritesTheQueue) {
    Fixture f;
    auto blocker = std::make_unique<Blocker>(f.file);
    int pauses = 0;
    PersistTiming timing = failing_fast();
    // The other program lets go during the writer's first pause before a last try.
    timing.pause = [&](std::chrono::milliseconds) {
        if (++pauses == 1) blocker->release();
    };
    auto handle = PersistHandle::spawn(f.file, timing);
    ASSERT_TRUE(handle);
    handle->send(snapshot(2, {"late"}));
    handle->close();  // the first try fails on the lock; the one after the pause succeeds
    EXPECT_EQ(pauses, 1);
    EXPECT_EQ(f.labels(2), std::vector<std::string>{"late"});
    EXPECT_TRUE(handle->unsaved_playlists().empty());
}

TEST(PersistWriter, DeletedPlaylistIsLoggedAndTheWriterGoesOn) {
    Fixture f;
    auto handle = PersistHandle::spawn(f.file);
    ASSERT_TRUE(handle);
    handle->send(snapshot(77, {"orphan"}));
    handle->send(PersistMsg::playlist(78, {}));  // empty snapshot of a missing playlist: nothing to write
    handle->send(snapshot(2, {"fine"}));
    ASSERT_TRUE(handle->flush());
    EXPECT_EQ(f.labels(2), std::vector<std::string>{"fine"});
    EXPECT_TRUE(f.labels(77).empty());
    EXPECT_TRUE(handle->unsaved_playlists().empty()) << "a refused snapshot is not retried";
}

TEST(PersistWriter, AnErrorThatStopsTheWriterIsReportedAsThatError) {
    Fixture f;
    PersistTiming timing;
    timing.flush_wait = FOREVER;  // a report of a timeout would hang here instead
    auto handle = PersistHandle::spawn(f.file, timing);
    ASSERT_TRUE(handle);
    // A reply that was already given makes answering it throw in the writer.
    std::promise<void> answered;
    answered.set_value();
    handle->send(snapshot(2, {"before"}));
    handle->send(PersistMsg{PersistMsg::Flush{std::move(answered)}});
    const auto flushed = handle->flush();
    ASSERT_FALSE(flushed);
    EXPECT_EQ(flushed.error().kind, LibraryError::Kind::WriterStopped);
    EXPECT_EQ(flushed.error().display().rfind("the library's writer stopped: ", 0), 0u) << flushed.error().display();
    EXPECT_EQ(f.labels(2), std::vector<std::string>{"before"});
    // The writer is gone: later messages are dropped and flush says why at once.
    handle->send(snapshot(2, {"after"}));
    EXPECT_EQ(handle->flush().error().kind, LibraryError::Kind::WriterStopped);
    handle->close();
    EXPECT_EQ(f.labels(2), std::vector<std::string>{"before"});
}

TEST(PersistWriter, HandleWithoutWriter) {
    auto handle = PersistHandle::without_writer();
    handle.send(PersistMsg::app_state("k", "v"));
    EXPECT_TRUE(handle.flush());
    EXPECT_TRUE(handle.unsaved_playlists().empty());
}

TEST(PersistWriter, SpawnFailsOnANewerDatabase) {
    TempDir dir;
    sqlite3* db = raw_open(dir / "library.db");
    raw_exec(db, "PRAGMA user_version = 12");
    sqlite3_close(db);
    auto handle = PersistHandle::spawn(dir / "library.db");
    ASSERT_FALSE(handle);
    EXPECT_EQ(handle.error().kind, ks_library::db::LibraryError::Kind::TooNew);
}

namespace {

// The outcomes a writer reports, taken as they come.
struct OutcomeLog {
    ks_core::Receiver<ks_library::persist::WriteOutcome> receiver;
    std::atomic<int> wakes{0};

    ks_library::persist::Outcomes outcomes() {
        auto [sender, r] = ks_core::make_channel<ks_library::persist::WriteOutcome>();
        receiver = std::move(r);
        return {std::move(sender), [this] { ++wakes; }};
    }
    // "7 ok" or "8 failed: <why>" per outcome waiting.
    std::vector<std::string> take() {
        std::vector<std::string> out;
        std::optional<ks_library::persist::WriteOutcome> o;
        while (receiver.try_recv(o) == ks_core::RecvStatus::Message) {
            out.push_back(std::to_string(o->ticket) + (o->error ? " failed: " + o->error->display() : " ok"));
            o.reset();
        }
        return out;
    }
};

}  // namespace

TEST(PersistWriter, WritesRunInSendOrderAfterWhatWasSentBeforeThem) {
    Fixture f;
    OutcomeLog log;
    auto handle = PersistHandle::spawn(f.file, failing_fast(), ks_library::db::Library::Check::Quick,
                                       log.outcomes());
    ASSERT_TRUE(handle);
    {
        // Held back by the lock, everything below lands in one batch.
        Blocker blocker(f.file);
        handle->send(snapshot(9, {"nine"}));
        blocker.release();
        handle->send(PersistMsg::write(1, [](ks_library::db::Library& lib) {
            return lib.create_playlist_as(30, "new", 3);
        }));
        handle->send(snapshot(30, {"row of the new tab"}));
        handle->send(snapshot(9, {"last rows of nine"}));
        handle->send(PersistMsg::write(2, [](ks_library::db::Library& lib) { return lib.delete_playlist(9); }));
        handle->send(PersistMsg::write(3, [](ks_library::db::Library& lib) {
            return lib.create_playlist_as(30, "again", 4);  // the id is taken
        }));
    }
    ASSERT_TRUE(handle->flush());
    EXPECT_EQ(log.take(), (std::vector<std::string>{
                              "1 ok", "2 ok", "3 failed: database error: UNIQUE constraint failed: playlists.id"}));
    EXPECT_GE(log.wakes.load(), 1);
    // The new tab existed before its rows were written; the closed tab's last
    // rows were written before it went (no foreign-key failure, nothing kept
    // for a retry).
    EXPECT_EQ(f.labels(30), std::vector<std::string>{"row of the new tab"});
    EXPECT_EQ(f.events(), (std::vector<std::string>{"playlist 9", "playlist 30", "playlist 9"}));
    EXPECT_TRUE(f.query("SELECT id FROM playlists WHERE id = 9").empty());
    EXPECT_TRUE(handle->unsaved_playlists().empty());
}

TEST(PersistWriter, AFailedWriteIsReportedAndNothingOfItStays) {
    Fixture f;
    OutcomeLog log;
    auto handle = PersistHandle::spawn(f.file, failing_fast(), ks_library::db::Library::Check::Quick,
                                       log.outcomes());
    ASSERT_TRUE(handle);
    auto rename = [](std::string name) {
        return [name](ks_library::db::Library& lib) { return lib.rename_playlist(5, name); };
    };
    {
        Blocker blocker(f.file);
        handle->send(PersistMsg::write(1, rename("while locked")));
        ASSERT_TRUE(handle->flush());
    }
    handle->send(PersistMsg::write(2, [](ks_library::db::Library&) -> ks_library::db::Result<void> {
        throw std::runtime_error("out of luck");
    }));
    handle->send(PersistMsg::write(3, rename("after")));
    ASSERT_TRUE(handle->flush());
    EXPECT_EQ(log.take(), (std::vector<std::string>{"1 failed: database error: database is locked",
                                                    "2 failed: file error: out of luck", "3 ok"}));
    EXPECT_EQ(f.query("SELECT name FROM playlists WHERE id = 5"), std::vector<std::string>{"after"});
}

TEST(PersistWriter, AnOlderSnapshotKeptForARetryNeverOverwritesANewerOne) {
    Fixture f;
    OutcomeLog log;
    auto handle = PersistHandle::spawn(f.file, failing_fast(), ks_library::db::Library::Check::Quick,
                                       log.outcomes());
    ASSERT_TRUE(handle);
    // The old snapshot holds an import's tracks: the newer one that
    // replaces it removes the import's note in its stead.
    ASSERT_TRUE(must_open(f.file).set_app_state("import.1", "5 0 1 "));
    auto blocker = std::make_unique<Blocker>(f.file);
    handle->send(PersistMsg::playlist(5, {EntryData::label("old")}, {"import.1"}));
    handle->send(PersistMsg::app_state("session.position", "1.000"));
    ASSERT_TRUE(handle->flush());
    ASSERT_EQ(handle->unsaved_playlists(), std::vector<std::int64_t>{5});
    // A write that holds the writer until everything below is queued, so
    // that it all lands in one batch: the old snapshot fails again, the
    // write after it lets the lock go, and the newer snapshot and value are
    // written after it.
    std::promise<void> go;
    handle->send(PersistMsg::write(1, [ready = go.get_future().share()](ks_library::db::Library&) {
        ready.wait();
        return ks_library::db::Result<void>{};
    }));
    handle->send(PersistMsg::write(2, [&blocker](ks_library::db::Library&) {
        blocker->release();
        return ks_library::db::Result<void>{};
    }));
    handle->send(snapshot(5, {"new"}));
    handle->send(PersistMsg::app_state("session.position", "2.000"));
    go.set_value();
    ASSERT_TRUE(handle->flush());
    EXPECT_TRUE(handle->unsaved_playlists().empty());
    ASSERT_TRUE(handle->flush());  // a retry of the old ones would run now
    EXPECT_EQ(log.take(), (std::vector<std::string>{"1 ok", "2 ok"}));
    EXPECT_EQ(f.labels(5), std::vector<std::string>{"new"});
    EXPECT_EQ(f.query("SELECT value FROM app_state WHERE key = 'session.position'"),
              std::vector<std::string>{"2.000"});
    EXPECT_TRUE(f.query("SELECT value FROM app_state WHERE key = 'import.1'").empty());
}
