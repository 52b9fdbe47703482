// The signals that ask the program to end, taken by their own thread: each
// runs the handler instead of ending the process (threads started after the
// signals were taken never end it on one), without a handler the
// signal ends the process as by default, a signal the process was started
// ignoring stays ignored, and children start with the signals unblocked.
// Every case runs in a child process, whose signal state is its own.

#include "platform/process/termination.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/spawn.hpp"

namespace {

using ks_platform::process::TerminationSignals;

// Runs `body` in a child; its wait status.
template <typename F>
int in_child(F&& body) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

// Waits (at most a minute) for `done`.
template <typename F>
bool soon(F&& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST(TerminationSignals, EachSignalRunsTheHandlerInsteadOfEndingTheProcess) {
    const int status = in_child([] {
        auto taken = TerminationSignals::start();
        if (!taken) return 10;
        std::atomic<int> last{0};
        std::atomic<int> count{0};
        (*taken)->set_handler([&](int sig) {
            last = sig;
            ++count;
        });
        // Threads started after the signals were taken (busy, and
        // sleeping) never take them to end the process.
        std::atomic<bool> stop{false};
        std::thread busy([&] {
            while (!stop) {
            }
        });
        std::thread sleeping([&] {
            while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        int expected = 0;
        int result = 0;
        for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGTERM}) {
            ::kill(::getpid(), sig);
            ++expected;
            if (!soon([&] { return count == expected; }) || last != sig) {
                result = 20 + sig;
                break;
            }
        }
        stop = true;
        busy.join();
        sleeping.join();
        taken->reset();
        return result;
    });
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(TerminationSignals, WithoutAHandlerTheSignalEndsTheProcessAsByDefault) {
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        const int status = in_child([sig] {
            auto taken = TerminationSignals::start();
            if (!taken) return 10;
            ::kill(::getpid(), sig);
            std::this_thread::sleep_for(std::chrono::minutes(1));
            return 0;
        });
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), sig);
    }
}

TEST(TerminationSignals, ASignalIgnoredAtTheStartStaysIgnored) {
    const int status = in_child([] {
        ::signal(SIGHUP, SIG_IGN);  // as under nohup
        auto taken = TerminationSignals::start();
        if (!taken) return 10;
        std::atomic<int> count{0};
        (*taken)->set_handler([&](int) { ++count; });
        ::kill(::getpid(), SIGHUP);
        ::kill(::getpid(), SIGTERM);
        if (!soon([&] { return count >= 1; })) return 11;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return count == 1 ? 0 : 12;
    });
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(TerminationSignals, ChildrenStartWithTheSignalsUnblocked) {
    const int status = in_child([] {
        auto taken = TerminationSignals::start();
        if (!taken) return 10;
        // The child's blocked set, as the kernel shows it.
        const auto code = ks_platform::process::run(
            std::vector<std::string>{"sh", "-c",
                                     "grep -q '^SigBlk:[[:space:]]*0*$' /proc/self/status"},
            std::chrono::seconds(60));
        return code && *code == 0 ? 0 : 11;
    });
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
