// The persistence writer: coalescing, order within a batch, flush, failures and closing.

#include <chrono>
#include <thread>

#include "library/db/persist.hpp"
#include "library_test_util.hpp"

using namespace ks_test;
using ks_library::EntryData;
using ks_library::persist::PersistHandle;
using ks_library::persist::PersistMsg;
using Clock = std::chrono::steady_clock;

namespace {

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

template <typename F>
bool eventually(F&& condition, std::chrono::seconds limit = std::chrono::seconds(15)) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

}  // namespace

TEST(PersistWriter, CoalescesSnapshotsAndWritesPlaylistsFirst) {
    Fixture f;
    auto handle = PersistHandle::spawn(f.file);
    ASSERT_TRUE(handle) << handle.error().display();
    {
        Blocker blocker(f.file);
        handle->send(snapshot(9, {"nine"}));  // the writer wakes and waits for the lock
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        handle->send(PersistMsg::app_state("session.active_tab", "5"));
        handle->send(snapshot(5, {"first"}));
        handle->send(snapshot(5, {"second"}));
        handle->send(snapshot(5, {"third", "more"}));
        handle->send(snapshot(2, {"two"}));
        handle->send(PersistMsg::app_state("session.position", "1.000"));
        handle->send(PersistMsg::app_state("session.position", "2.000"));
    }
    handle->flush();
    EXPECT_EQ(f.events(), (std::vector<std::string>{"playlist 9", "playlist 5", "playlist 2",
                                                    "state session.active_tab=5", "state session.position=1.000",
                                                    "state session.position=2.000"}));
    EXPECT_EQ(f.labels(5), (std::vector<std::string>{"third", "more"}));
    EXPECT_EQ(f.query("SELECT value FROM app_state WHERE key = 'session.position'"),
              std::vector<std::string>{"2.000"});
}

TEST(PersistWriter, FlushIsBoundedOnALockedDatabaseAndTheSaveIsNotLost) {
    Fixture f;
    auto handle = PersistHandle::spawn(f.file);
    ASSERT_TRUE(handle);
    Blocker blocker(f.file);
    handle->send(snapshot(5, {"kept"}));
    const auto start = Clock::now();
    handle->flush();
    const auto waited = Clock::now() - start;
    EXPECT_LT(waited, std::chrono::seconds(9)) << "flush gives up after its bound";
    // The write failed on the busy database: the writer reports it and keeps the snapshot.
    EXPECT_TRUE(eventually([&] { return handle->unsaved_playlists() == std::vector<std::int64_t>{5}; }));
    EXPECT_TRUE(f.labels(5).empty());
    blocker.release();
    EXPECT_TRUE(eventually([&] { return f.labels(5) == std::vector<std::string>{"kept"}; }));
    EXPECT_TRUE(eventually([&] { return handle->unsaved_playlists().empty(); }));
}

TEST(PersistWriter, EverythingQueuedIsWrittenBeforeTheThreadEnds) {
    Fixture f;
    {
        auto lib = must_open(f.file);
        for (int id = 100; id < 140; ++id) lib.restore_playlist(id, "many", id).value();
    }
    auto handle = PersistHandle::spawn(f.file);
    ASSERT_TRUE(handle);
    for (int id = 100; id < 140; ++id) handle->send(snapshot(id, {"row of " + std::to_string(id)}));
    handle->send(PersistMsg::app_state("session.current", "100:0:1"));
    handle->close();
    EXPECT_EQ(f.query("SELECT count(DISTINCT playlist_id) FROM playlist_entries"), std::vector<std::string>{"40"});
    EXPECT_EQ(f.query("SELECT value FROM app_state WHERE key = 'session.current'"),
              std::vector<std::string>{"100:0:1"});

    const auto start = Clock::now();
    handle->flush();  // closed: returns at once
    handle->send(snapshot(100, {"dropped"}));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(f.labels(100), std::vector<std::string>{"row of 100"});
}

TEST(PersistWriter, ClosingWhileTheDatabaseIsBusyStillWritesTheQueue) {
    Fixture f;
    auto handle = PersistHandle::spawn(f.file);
    ASSERT_TRUE(handle);
    auto blocker = std::make_unique<Blocker>(f.file);
    handle->send(snapshot(2, {"late"}));
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5500));
        blocker->release();
    });
    handle->close();  // the first try fails after the busy timeout; a later one succeeds
    releaser.join();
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
    handle->flush();
    EXPECT_EQ(f.labels(2), std::vector<std::string>{"fine"});
    EXPECT_TRUE(f.labels(77).empty());
    EXPECT_TRUE(handle->unsaved_playlists().empty()) << "a refused snapshot is not retried";
}

TEST(PersistWriter, HandleWithoutWriter) {
    auto handle = PersistHandle::without_writer();
    handle.send(PersistMsg::app_state("k", "v"));
    const auto start = Clock::now();
    handle.flush();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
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
