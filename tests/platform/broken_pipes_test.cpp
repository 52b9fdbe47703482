// SIGPIPE: ignored, so that a write to a pipe whose reader is gone fails
// with EPIPE instead of ending the program, unless the program set its own
// handler, which is kept. Each case runs in a fresh image of this test
// program (started again with the case in its environment), where nothing
// has asked for it yet.

#include "platform/process/broken_pipes.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr const char* PIPES_CASE_VARIABLE = "KS_BROKEN_PIPES_CASE";

void own_pipe_handler(int) {}

// Exit codes of a case: 0 when it held, else which check failed.
int run_pipes_case(const std::string& name) {
    struct sigaction start {};
    sigemptyset(&start.sa_mask);
    start.sa_handler = name == "own handler" ? own_pipe_handler : SIG_DFL;
    if (::sigaction(SIGPIPE, &start, nullptr) != 0) return 10;

    ks_platform::process::ignore_broken_pipes();
    ks_platform::process::ignore_broken_pipes();

    struct sigaction now {};
    if (::sigaction(SIGPIPE, nullptr, &now) != 0) return 11;
    if (name == "own handler") return now.sa_handler == own_pipe_handler ? 0 : 12;
    if (now.sa_handler != SIG_IGN) return 13;

    int fds[2];
    if (::pipe(fds) != 0) return 14;
    ::close(fds[0]);
    const char byte = 'x';
    const ssize_t n = ::write(fds[1], &byte, 1);
    const int error = errno;
    ::close(fds[1]);
    return n == -1 && error == EPIPE ? 0 : 15;
}

// In the image started for a case, the case runs before any test does.
[[maybe_unused]] const bool pipes_case_ran = [] {
    if (const char* name = std::getenv(PIPES_CASE_VARIABLE)) ::_exit(run_pipes_case(name));
    return false;
}();

// Starts this program again for case `name`; its wait status.
int start_pipes_case(const char* name) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv(PIPES_CASE_VARIABLE, name, 1);
        ::execl("/proc/self/exe", "/proc/self/exe", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

TEST(BrokenPipes, WriteToAGoneReaderFailsInsteadOfEndingTheProgram) {
    const int status = start_pipes_case("default");
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(BrokenPipes, TheProgramsOwnHandlerIsKept) {
    const int status = start_pipes_case("own handler");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
