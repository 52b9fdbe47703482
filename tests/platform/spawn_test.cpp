#include "platform/process/spawn.hpp"

#include <sys/wait.h>

#include "platform/process/children.hpp"

#include "common/shell.hpp"
#include "common/test_env.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Argv = std::vector<std::string>;
using ks_platform::process::run;

constexpr std::chrono::seconds SPAWN_PATIENCE{30};

// The file's content once it is there (empty after a long wait).
std::string wait_for_file(const fs::path& path) {
    const auto deadline = std::chrono::steady_clock::now() + SPAWN_PATIENCE;
    while (std::chrono::steady_clock::now() < deadline) {
        std::error_code ec;
        if (fs::file_size(path, ec) > 0 && !ec) return ks_test::read_file(path);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return {};
}

TEST(Spawn, ExitStatusAndMissingProgram) {
    EXPECT_EQ(run(Argv{"sh", "-c", "exit 3"}, SPAWN_PATIENCE), 3);
    EXPECT_EQ(run(Argv{"true"}, SPAWN_PATIENCE), 0);
    EXPECT_EQ(run(Argv{"sh", "-c", "kill -TERM $$"}, SPAWN_PATIENCE), 128 + 15);
    const auto missing = run(Argv{"ks-no-such-program"}, SPAWN_PATIENCE);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
    EXPECT_FALSE(run(Argv{}, SPAWN_PATIENCE).has_value());
}

TEST(Spawn, ArgumentsReachTheProgramAsTheyAre) {
    ks_test::TempDir dir;
    const fs::path out = dir / "args";
    const Argv tricky = {
        "two words", "\"quoted\"", "$(touch pwned)", "; touch pwned2", "`id`", "'single'", "-n",
        ""};
    Argv argv = {"sh", "-c", "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > \"$0\"",
                 out.string()};
    argv.insert(argv.end(), tricky.begin(), tricky.end());
    ASSERT_EQ(run(argv, SPAWN_PATIENCE), 0);
    std::string want;
    for (const std::string& a : tricky) want += "[" + a + "]\n";
    EXPECT_EQ(ks_test::read_file(out), want);
    EXPECT_FALSE(fs::exists(dir / "pwned"));
    EXPECT_FALSE(fs::exists("pwned"));
    EXPECT_FALSE(fs::exists("pwned2"));
}

TEST(Spawn, ChildGetsOnlyStandardDescriptorsAndASessionOfItsOwn) {
    ks_test::TempDir dir;
    // Left open across exec on purpose: the child must still not have it.
    const int leaky = ::open((dir / "f").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(leaky, 3);
    const std::string check = "test ! -e /proc/$$/fd/" + std::to_string(leaky) +
                              " && test \"$(readlink /proc/$$/fd/0)\" = /dev/null"
                              " && test \"$(cut -d' ' -f6 /proc/$$/stat)\" = $$";
    EXPECT_EQ(run(Argv{"sh", "-c", check}, SPAWN_PATIENCE), 0);
    ::close(leaky);
}

TEST(Spawn, WaitIsBoundedAndDetachedChildrenRunOn) {
    const auto slow = run(Argv{"sleep", "30"}, std::chrono::milliseconds(50));
    ASSERT_FALSE(slow.has_value());
    EXPECT_EQ(slow.error(), std::errc::timed_out);

    ks_test::TempDir dir;
    const fs::path out = dir / "done";
    ASSERT_TRUE(ks_platform::process::spawn_detached(
                    Argv{"sh", "-c", "printf started > \"$0\"", out.string()})
                    .has_value());
    EXPECT_EQ(wait_for_file(out), "started");
}

// A program that runs out of time is ended, not left running: one that
// ignores SIGTERM (and the child it started, which inherits that) is killed
// with its whole group and collected.
TEST(Spawn, TimeOutKillsAChildThatIgnoresSigterm) {
    ks_test::TempDir dir;
    const fs::path pids = dir / "pids";
    const auto started = std::chrono::steady_clock::now();
    const auto ran = run(Argv{"sh", "-c",
                              "trap '' TERM; sleep 600 & echo $$ $! > \"$0\"; wait; wait",
                              pids.string()},
                         std::chrono::milliseconds(2000));
    ASSERT_FALSE(ran.has_value());
    EXPECT_EQ(ran.error(), std::errc::timed_out);
    EXPECT_LT(std::chrono::steady_clock::now() - started, SPAWN_PATIENCE);
    const std::string written = wait_for_file(pids);
    pid_t shell = 0;
    pid_t sleeper = 0;
    ASSERT_EQ(std::sscanf(written.c_str(), "%d %d", &shell, &sleeper), 2) << written;
    // The shell was collected: no such process (not even a zombie).
    EXPECT_EQ(::kill(shell, 0), -1);
    EXPECT_EQ(errno, ESRCH);
    // Its child went with the group (once its new parent has collected it).
    const auto deadline = std::chrono::steady_clock::now() + SPAWN_PATIENCE;
    while (::kill(sleeper, 0) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(::kill(sleeper, 0), -1) << "the sleeper still runs";
}

TEST(Spawn, DetachedProgramNeedsNoWaiterAndAMissingOneIsAnError) {
    ks_test::TempDir dir;
    const fs::path out = dir / "parent";
    // Its parent is not this program: nothing here has to collect it.
    ASSERT_TRUE(ks_platform::process::spawn_detached(
                    Argv{"sh", "-c", "echo $PPID > \"$0\"", out.string()})
                    .has_value());
    const std::string parent = wait_for_file(out);
    EXPECT_NE(std::atoi(parent.c_str()), ::getpid()) << parent;
    const auto missing = ks_platform::process::spawn_detached(Argv{"ks-no-such-program"});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
    const auto not_runnable = ks_platform::process::spawn_detached(Argv{dir.path().string()});
    ASSERT_FALSE(not_runnable.has_value());
}

// A detached program given a folder starts in it; a folder that cannot be
// entered is the start's error, and nothing runs.
TEST(Spawn, DetachedProgramStartsInItsFolder) {
    ks_test::TempDir dir;
    const fs::path out = dir / "where";
    ASSERT_TRUE(ks_platform::process::spawn_detached(
                    Argv{"sh", "-c", "pwd -P > \"$0\"", out.string()}, dir.path())
                    .has_value());
    EXPECT_EQ(wait_for_file(out), fs::canonical(dir.path()).string() + "\n");
    const auto refused = ks_platform::process::spawn_detached(
        Argv{"sh", "-c", "pwd > \"$0\"", (dir / "never").string()}, dir / "missing");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), std::errc::no_such_file_or_directory);
}

// A launcher (xdg-open) that has handed its work to a program and waits for
// it: past the wait it is left running, never signalled, with the program
// it started; one that ends in time gives its status.
TEST(Launch, ALauncherThatHandedOverRunsOnAndOneThatEndsGivesItsStatus) {
    using ks_platform::process::launch;
    const auto three = launch(Argv{"sh", "-c", "exit 3"}, SPAWN_PATIENCE);
    ASSERT_TRUE(three.has_value()) << three.error().message();
    EXPECT_EQ(*three, std::optional<int>(3));
    const auto zero = launch(Argv{"true"}, SPAWN_PATIENCE);
    ASSERT_TRUE(zero.has_value()) << zero.error().message();
    EXPECT_EQ(*zero, std::optional<int>(0));
    const auto missing = launch(Argv{"ks-no-such-program"}, SPAWN_PATIENCE);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
    ks_test::TempDir dir;
    EXPECT_FALSE(launch(Argv{dir.path().string()}, SPAWN_PATIENCE).has_value()) << "not runnable";

    const fs::path pids = dir / "pids";
    const fs::path log = dir / "log";
    const auto ran = launch(Argv{"sh", "-c",
                                 "trap 'echo term >> \"$1\"; exit 1' TERM HUP; "
                                 "sleep 600 & echo $$ $! > \"$0\"; wait $!; echo ended >> \"$1\"",
                                 pids.string(), log.string()},
                            std::chrono::milliseconds(100));
    ASSERT_TRUE(ran.has_value()) << ran.error().message();
    EXPECT_FALSE(ran->has_value()) << "still running after the wait";
    const std::string written = wait_for_file(pids);
    pid_t launcher = 0;
    pid_t program = 0;
    ASSERT_EQ(std::sscanf(written.c_str(), "%d %d", &launcher, &program), 2) << written;
    EXPECT_EQ(::kill(program, 0), 0) << "what it started runs on";
    EXPECT_EQ(::kill(launcher, 0), 0) << "the launcher runs on";
    // Once its program ends the launcher ends on its own, never having been
    // signalled.
    ASSERT_EQ(::kill(program, SIGKILL), 0);
    EXPECT_EQ(wait_for_file(log), "ended\n");
    ks_platform::process::wait_for_exit(static_cast<std::uint32_t>(launcher), SPAWN_PATIENCE);
    EXPECT_EQ(ks_test::read_file(log), "ended\n");
}

}  // namespace

namespace {

TEST(WaitForExit, ReturnsAtOnceForNoProcessAndWaitsForOneThatRuns) {
    using ks_platform::process::wait_for_exit;
    constexpr std::chrono::hours forever{1};
    // Not process ids (0 and -1 would name groups of processes) and one that
    // has ended: nothing to wait for.
    wait_for_exit(0, forever);
    wait_for_exit(0xFFFFFFFFu, forever);
    ks_platform::process::Children children;
    const auto gone = children.spawn({{"true"}, {}, {}, {}});
    ASSERT_TRUE(gone);
    ASSERT_EQ(children.wait(*gone), 0);
    wait_for_exit(static_cast<std::uint32_t>(*gone), forever);

    // A process that ends when its input does.
    int input[2];
    ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
    auto child = children.spawn({{"sh", "-c", "read x"}, {{input[0], 0}}, {}, {}});
    ::close(input[0]);
    ASSERT_TRUE(child);
    const pid_t pid = *child;
    ASSERT_GT(pid, 0);
    bool had_ended = false;
    std::thread waiter([&] {
        wait_for_exit(static_cast<std::uint32_t>(pid), forever);
        siginfo_t info{};
        had_ended = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) ==
                        0 &&
                    info.si_pid == pid;
    });
    ::close(input[1]);
    waiter.join();
    EXPECT_TRUE(had_ended);
    EXPECT_EQ(children.wait(pid), 1);  // read met the end of its input
}

}  // namespace
