// A writer process killed at random moments never leaves a damaged library or
// loses a write it had committed.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <random>
#include <sstream>

#include "library/db/db.hpp"
#include "library_test_util.hpp"

using namespace ks_test;
using ks_library::EntryData;
using ks_library::db::FileStamp;
using ks_library::db::Library;

namespace {

// The id the first playlist of a new library gets. The child writes to it without looking it up,
// so the test asserts it before the first fork.
constexpr std::int64_t PLAYLIST = 1;

// The child: adds a track, rewrites the playlist with the latest tracks and
// saves a value, reporting each commit on the pipe, until it is killed.
[[noreturn]] void child_loop(const fs::path& file, int round, int out) {
    auto conn = ks_library::db::open_connection(file);
    // Every failing step leaves with its own code, 3 to 10, which the parent prints. _exit skips
    // the exit handlers and stream flushing inherited from the parent.
    if (!conn) _exit(3);
    auto lib = Library::from_connection(*conn);
    if (!lib) _exit(4);
    std::vector<std::int64_t> recent;
    for (int i = 0;; ++i) {
        const std::string path = "/m/r" + std::to_string(round) + "-" + std::to_string(i) + ".mp3";
        std::vector<FileStamp> items = {{path, i, i}};
        auto ids = lib->upsert_tracks(items);
        if (!ids) _exit(5);
        // A line goes out only after its commit returned, so whatever the parent reads was
        // committed; a commit may still lack its line. Lines this short enter a pipe whole, so a
        // kill cannot cut one.
        std::string line = "T " + path + " " + std::to_string(ids->front()) + "\n";
        if (write(out, line.data(), line.size()) < 0) _exit(6);
        recent.push_back(ids->front());
        if (recent.size() > 20) recent.erase(recent.begin());
        std::vector<EntryData> entries;
        for (auto id : recent) entries.push_back(EntryData::track(id));
        // The closing label names the newest track, which is the row just before it, so the parent
        // can tell a whole snapshot from a mixed one.
        entries.push_back(EntryData::label(path));
        if (!lib->rewrite_playlist(PLAYLIST, entries)) _exit(7);
        line = "P " + path + "\n";
        if (write(out, line.data(), line.size()) < 0) _exit(8);
        if (!lib->set_app_state("session.position", std::to_string(round) + "." + std::to_string(i))) _exit(9);
        line = "S " + std::to_string(round) + "." + std::to_string(i) + "\n";
        if (write(out, line.data(), line.size()) < 0) _exit(10);
    }
}

// Reads until end of file or an error. End of file comes only once both write ends are closed, the
// parent's own copy and the dead child's.
std::string drain(int fd) {
    std::string all;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return all;
        all.append(buf, static_cast<std::size_t>(n));
    }
}

}  // namespace

// Each round forks a writer on the same file, kills it after some reports, then reopens the
// library and compares it with them. The library may be ahead of the reports but never behind.
TEST(LibraryCrash, KilledWriterLeavesASoundLibraryWithEveryCommittedWrite) {
    TempDir dir;
    const fs::path file = dir / "library.db";
    {
        // The block closes this connection before the first fork, as a SQLite connection must not
        // be carried into a child process.
        auto lib = must_open(file);
        ASSERT_EQ(lib.create_playlist("Crash", 0).value(), PLAYLIST);
    }
    std::mt19937 rng(20261216);
    // Kept over all rounds, so a later crash that loses an earlier round's track is noticed too.
    std::map<std::string, std::int64_t> committed_tracks;
    int rounds_with_writes = 0;
    for (int round = 0; round < 24; ++round) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(fds[0]);
            child_loop(file, round, fds[1]);
        }
        close(fds[1]);
        // Kill the child after a random number of its commits: it is then
        // somewhere in the ones that follow.
        std::string head;
        // 1 to 40 reports, three to a pass of the child: 7 means two full passes and the track of
        // a third.
        const int commits = 1 + static_cast<int>(rng() % 40);
        for (int seen = 0; seen < commits;) {
            char c = 0;
            if (read(fds[0], &c, 1) != 1) break;
            head += c;
            if (c == '\n') ++seen;
        }
        kill(pid, SIGKILL);
        int status = 0;
        // Once the child is reaped, its file locks are gone and its pipe end is closed, so neither
        // drain nor the reopening waits on it.
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself with " << WEXITSTATUS(status);
        std::istringstream report(head + drain(fds[0]));
        close(fds[0]);

        std::string last_playlist, last_state, kind, a, b;
        std::string line;
        while (std::getline(report, line)) {
            std::istringstream words(line);
            words >> kind >> a;
            if (kind == "T") {
                words >> b;
                committed_tracks[a] = std::stoll(b);
            } else if (kind == "P") {
                last_playlist = a;
            } else if (kind == "S") {
                last_state = a;
            }
        }
        if (!last_playlist.empty()) ++rounds_with_writes;

        // Reopen as the application would; nothing may be damaged or lost.
        auto opened = Library::open(file);
        ASSERT_TRUE(opened) << opened.error().display();
        ASSERT_FALSE(opened->notice) << *opened->notice;
        sqlite3* db = opened->library.handle();
        ASSERT_EQ(one(db, "PRAGMA integrity_check"), "ok");
        std::map<std::string, std::string> stored;
        for (const auto& row : rows(db, "SELECT path, id FROM tracks")) {
            const auto bar = row.find('|');
            stored[row.substr(0, bar)] = row.substr(bar + 1);
        }
        // A lost path makes stored[path] an empty string, which equals no id.
        for (const auto& [path, id] : committed_tracks) ASSERT_EQ(stored[path], std::to_string(id)) << path;
        if (!last_playlist.empty()) {
            // The playlist holds the last reported snapshot or a later one, whole.
            auto entries = opened->library.load_playlists().value().at(0).entries;
            ASSERT_FALSE(entries.empty());
            const auto* label = std::get_if<EntryData::Label>(&entries.back().value);
            ASSERT_NE(label, nullptr);
            const std::string prefix = "/m/r" + std::to_string(round) + "-";
            ASSERT_TRUE(label->text.starts_with(prefix)) << label->text;
            // With the prefix "/m/r3-", "/m/r3-17.mp3" leaves "17.mp3", and stoi stops at the dot:
            // 17. The label can be one ahead of the report when the kill fell between commit and
            // write.
            const int got = std::stoi(label->text.substr(prefix.size()));
            const int reported = std::stoi(last_playlist.substr(prefix.size()));
            EXPECT_GE(got, reported);
            const auto* newest = std::get_if<EntryData::LibraryTrack>(&entries[entries.size() - 2].value);
            ASSERT_NE(newest, nullptr);
            EXPECT_EQ(one(db, "SELECT path FROM tracks WHERE id = " + std::to_string(newest->track_id)), label->text)
                << "the snapshot is consistent with its tracks";
        }
        if (!last_state.empty()) {
            const std::string value = opened->library.app_state_value("session.position").value().value_or("");
            const auto dot = value.find('.');
            ASSERT_NE(dot, std::string::npos);
            EXPECT_EQ(value.substr(0, dot), std::to_string(round));
            EXPECT_GE(std::stoi(value.substr(dot + 1)), std::stoi(last_state.substr(last_state.find('.') + 1)));
        }
    }
    // Without these floors, children killed too early would let the checks above pass with nothing
    // to compare.
    EXPECT_GT(rounds_with_writes, 10) << "the children had time to commit";
    EXPECT_GT(committed_tracks.size(), 50u);
}
