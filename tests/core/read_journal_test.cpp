// The read journal: notes of the reads under way that outlive a process that
// dies reading, the files left out from then on, and taking one back; a stop
// no reader caused (a kill) costs no file, unless it comes twice in one read.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/test_env.hpp"
#include "core/read_journal.hpp"

namespace {

namespace fs = std::filesystem;
namespace journal = ks_core::read_journal;
using ks_test::TempDir;

// Runs `body` in a child process with its own journal in `folder`; the
// child ends as `body` leaves it (a signal, or _exit without closing).
int in_child(const fs::path& folder, const std::function<void()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (!journal::open(folder)) ::_exit(90);
        body();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

// Whether the child ended as a crash ends it: by the signal, or (under a
// sanitizer, which takes the fault and reports it) with a failing status.
bool died(int status) { return WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 90); }

std::vector<std::string> texts(const std::vector<fs::path>& paths) {
    std::vector<std::string> out;
    for (const auto& p : paths) out.push_back(p.native());
    std::sort(out.begin(), out.end());
    return out;
}

struct Closed {
    ~Closed() { journal::close(); }
};

// In a child: `count` threads each inside a read of `dir/<name>-<n>`, held
// there for good; returns once every note is made. The threads run until
// the child ends as a whole (a signal): they are kept, never joined.
void hold_reads(const fs::path& dir, const std::string& name, int count, bool numbered = true) {
    static auto* held = new std::vector<std::thread>;
    int ready[2];
    if (::pipe(ready) != 0) ::_exit(91);
    for (int t = 0; t < count; ++t)
        held->emplace_back([&dir, name, t, numbered, out = ready[1]] {
            const journal::Note note(dir / (numbered ? name + "-" + std::to_string(t) : name));
            const char c = 'x';
            (void)!::write(out, &c, 1);
            for (;;) ::pause();
        });
    for (int t = 0; t < count; ++t) {
        char c;
        (void)!::read(ready[0], &c, 1);
    }
}

TEST(ReadJournal, ANoteOutlivesAProcessThatDiesReadingAndTheFileIsLeftOutUntilTakenBack) {
    TempDir dir;
    // Odd bytes that a path may hold: a line break, bytes that are not UTF-8.
    const fs::path crashing = dir.path() / "a\nb \xff\xfe.mp3";
    const fs::path fine = dir.path() / "fine.mp3";
    const int status = in_child(dir.path(), [&] {
        { const journal::Note done(fine); }
        const journal::Note reading(crashing);
        // As the crash guard does when the fault arrives.
        journal::mark_crash_of_this_thread();
        std::raise(SIGSEGV);
    });
    ASSERT_TRUE(died(status)) << status;

    {
        Closed closed;
        auto stopped = journal::open(dir.path());
        ASSERT_TRUE(stopped) << stopped.error();
        EXPECT_EQ(texts(*stopped), std::vector<std::string>{crashing.native()});
        EXPECT_TRUE(journal::left_out(crashing));
        EXPECT_FALSE(journal::left_out(fine));
        EXPECT_TRUE(journal::Note(crashing).refused());
        EXPECT_FALSE(journal::Note(fine).refused());
    }
    {
        // The next start says nothing of it, and still leaves it out.
        Closed closed;
        auto stopped = journal::open(dir.path());
        ASSERT_TRUE(stopped) << stopped.error();
        EXPECT_TRUE(stopped->empty());
        EXPECT_TRUE(journal::left_out(crashing));
        EXPECT_EQ(texts(journal::files_left_out()), std::vector<std::string>{crashing.native()});
        EXPECT_TRUE(journal::take_back(crashing));
        EXPECT_FALSE(journal::left_out(crashing));
        EXPECT_FALSE(journal::Note(crashing).refused());
    }
    Closed closed;
    ASSERT_TRUE(journal::open(dir.path()));
    EXPECT_FALSE(journal::left_out(crashing));
    EXPECT_TRUE(journal::files_left_out().empty());
}

TEST(ReadJournal, ReadsThatEndedLeaveNothingAndOnlyTheReadsUnderWayOfManyThreadsAreKept) {
    TempDir dir;
    // A run that ends without closing (killed), its reads all over.
    int status = in_child(dir.path(), [&] {
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < 500; ++i) {
                    const journal::Note note(dir.path() / ("t" + std::to_string(t) + "-" + std::to_string(i)));
                }
            });
        for (auto& th : threads) th.join();
        ::kill(::getpid(), SIGKILL);
    });
    ASSERT_TRUE(died(status)) << status;
    {
        Closed closed;
        auto stopped = journal::open(dir.path());
        ASSERT_TRUE(stopped) << stopped.error();
        EXPECT_TRUE(stopped->empty());
    }

    // Three threads stopped inside their reads by a kill, twice: exactly
    // those three, read again after the first and left out after the second.
    for (int kill = 0; kill < 2; ++kill) {
        status = in_child(dir.path(), [&] {
            hold_reads(dir.path(), "held", 3);
            ::kill(::getpid(), SIGKILL);
        });
        ASSERT_TRUE(died(status)) << status;
        Closed closed;
        auto stopped = journal::open(dir.path());
        ASSERT_TRUE(stopped) << stopped.error();
        if (kill == 0) {
            EXPECT_TRUE(stopped->empty());
            EXPECT_TRUE(journal::files_left_out().empty());
            continue;
        }
        EXPECT_EQ(texts(*stopped), (std::vector<std::string>{(dir.path() / "held-0").native(),
                                                             (dir.path() / "held-1").native(),
                                                             (dir.path() / "held-2").native()}));
    }
}

// A kill (no crash's mark) while a file is read: the next start reads it
// again and says nothing. Only a second stop inside the same read leaves it
// out; a read of it that ends clears the first, and a stop in another file
// between counts for that file alone.
TEST(ReadJournal, AKillCostsNoFileAndOnlyASecondStopInTheSameReadLeavesItOut) {
    struct Case {
        const char* name;
        std::vector<std::string> runs;  // per run, the file it is killed reading ("" ends well)
        std::vector<std::string> read_through;  // per run, files it reads to the end first
        std::vector<std::string> left_out;      // at the end
    };
    const Case cases[] = {
        {"one kill", {"a"}, {""}, {}},
        {"one kill while two readers were inside the same file", {"a+a"}, {""}, {}},
        {"two kills, each inside the same file twice", {"a+a", "a+a"}, {"", ""}, {"a"}},
        {"two kills in the same read", {"a", "a"}, {"", ""}, {"a"}},
        {"killed, then read to its end, then killed in it", {"a", "a"}, {"", "a"}, {}},
        {"killed in one file, then in another", {"a", "b"}, {"", ""}, {}},
        {"killed in a, in b, in a", {"a", "b", "a"}, {"", "", ""}, {"a"}},
        {"a run that ends well between keeps the suspicion", {"a", "", "a"}, {"", "", ""}, {"a"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        for (std::size_t r = 0; r < c.runs.size(); ++r) {
            const int status = in_child(dir.path(), [&] {
                if (!c.read_through[r].empty()) { const journal::Note done(dir.path() / c.read_through[r]); }
                if (c.runs[r].empty()) {
                    journal::close();
                    ::_exit(0);
                }
                // "a+a": two threads inside the same read.
                const std::string name = c.runs[r].substr(0, c.runs[r].find('+'));
                if (c.runs[r].find('+') != std::string::npos) hold_reads(dir.path(), name, 1, false);
                const journal::Note reading(dir.path() / name);
                ::kill(::getpid(), SIGKILL);
            });
            if (!c.runs[r].empty()) {
                ASSERT_TRUE(died(status)) << status;
            }
            Closed closed;
            auto stopped = journal::open(dir.path());
            ASSERT_TRUE(stopped) << stopped.error();
            // Said only when a file is left out now.
            if (r + 1 < c.runs.size() || c.left_out.empty()) {
                EXPECT_TRUE(stopped->empty()) << r;
            } else {
                std::vector<std::string> named;
                for (const auto& name : c.left_out) named.push_back((dir.path() / name).native());
                EXPECT_EQ(texts(*stopped), named);
            }
        }
        Closed closed;
        ASSERT_TRUE(journal::open(dir.path()));
        std::vector<std::string> expected;
        for (const auto& name : c.left_out) expected.push_back((dir.path() / name).native());
        EXPECT_EQ(texts(journal::files_left_out()), expected);
        for (const auto& name : {"a", "b"})
            EXPECT_EQ(journal::Note(dir.path() / name).refused(),
                      std::find(c.left_out.begin(), c.left_out.end(), name) != c.left_out.end());
    }
}

// The thread that crashed says so (the fatal-signal handler marks its
// notes): its file alone is left out, not those other threads were reading.
TEST(ReadJournal, TheCrashingThreadsFileAloneIsLeftOutNotTheFilesReadBesideIt) {
    TempDir dir;
    const int status = in_child(dir.path(), [&] {
        hold_reads(dir.path(), "beside", 2);
        std::thread crashing([&] {
            const journal::Note note(dir.path() / "the culprit");
            journal::mark_crash_of_this_thread();
            std::raise(SIGSEGV);
        });
        crashing.join();
    });
    ASSERT_TRUE(died(status)) << status;
    Closed closed;
    auto stopped = journal::open(dir.path());
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_EQ(texts(*stopped), std::vector<std::string>{(dir.path() / "the culprit").native()});
    EXPECT_FALSE(journal::left_out(dir.path() / "beside-0"));
}

TEST(ReadJournal, AReadOnANoteLeftAfterACleanEndAndAJournalKeptByAnotherProcess) {
    TempDir dir;
    // close() is a run that ends well: a read still under way is not blamed.
    int status = in_child(dir.path(), [&] {
        const journal::Note note(dir.path() / "left-running");
        journal::close();
        ::kill(::getpid(), SIGKILL);
    });
    ASSERT_TRUE(died(status)) << status;
    {
        Closed closed;
        auto stopped = journal::open(dir.path());
        ASSERT_TRUE(stopped);
        EXPECT_TRUE(stopped->empty());
    }

    // A second process on the same folder leaves the first one's journal be.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        if (!journal::open(dir.path())) ::_exit(90);
        const journal::Note note(dir.path() / "held");
        const char c = 'x';
        (void)!::write(ready[1], &c, 1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    auto refused = journal::open(dir.path());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "another process keeps it");
    ::kill(holder, SIGKILL);
    ::waitpid(holder, &status, 0);
    Closed closed;
    auto stopped = journal::open(dir.path());
    ASSERT_TRUE(stopped) << stopped.error();
    // Killed: read again, nothing said.
    EXPECT_TRUE(stopped->empty());
    EXPECT_FALSE(journal::left_out(dir.path() / "held"));
    EXPECT_FALSE(journal::open(dir.path())) << "open twice in one process";
}

TEST(ReadJournal, WithoutAJournalEveryReadGoesAheadAndADamagedJournalIsStartedAnew) {
    TempDir dir;
    EXPECT_FALSE(journal::Note(dir.path() / "x").refused());
    EXPECT_FALSE(journal::left_out(dir.path() / "x"));
    EXPECT_TRUE(journal::take_back(dir.path() / "x"));
    // Bytes that are no journal, and a list of files cut short.
    {
        std::FILE* f = std::fopen((dir.path() / "reading.journal").c_str(), "wb");
        std::fputs("not a journal at all, but long enough to be read as one if nothing checked it.........", f);
        std::fclose(f);
        f = std::fopen((dir.path() / "reading-left-out").c_str(), "wb");
        std::fwrite("/kept\0/cut", 1, 10, f);
        std::fclose(f);
    }
    Closed closed;
    auto stopped = journal::open(dir.path());
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_TRUE(stopped->empty());
    EXPECT_EQ(texts(journal::files_left_out()), std::vector<std::string>{"/kept"});
}

}  // namespace
