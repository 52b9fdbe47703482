#pragma once
// Runs a piece of a test in a child process whose address space may grow by
// at most a given amount (RLIMIT_AS over what the process holds when it
// forks), so that a reader that would take memory without end fails there
// instead of taking the test machine with it. The child ends with the
// function's status; what it used is read back with wait4.
//
//   const auto run = ks_test::with_memory_limit(256 << 20, [&] { return read(file) ? 0 : 1; });
//   EXPECT_EQ(run.status, 1);
//
// Under AddressSanitizer the limit counts the sanitizer's reservations too
// (taken before the fork), so the same bound holds there.

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <new>
#include <thread>

namespace ks_test {

// The process's address space now, in bytes.
inline std::uint64_t address_space_now() {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0;
    statm >> pages;
    return pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// The address space one new thread reserves for its stack: the stack limit
// the process was started with (8 MB when it has none), which a limited
// body that starts a thread must leave room for.
inline std::uint64_t thread_stack_reserve() {
    rlimit l{};
    if (::getrlimit(RLIMIT_STACK, &l) != 0 || l.rlim_cur == RLIM_INFINITY) return 8u << 20;
    return l.rlim_cur;
}

struct LimitedRun {
    // The function's result as the child's exit status; OUT_OF_MEMORY when
    // it ran out of memory, SETUP_FAILED when the limit could not be set,
    // -1 when the child ended by a signal (the signal is in `signal`) or
    // was ended after `patience`.
    int status = -1;
    int signal = 0;
    bool timed_out = false;
    std::uint64_t peak_rss = 0;  // bytes
};

inline constexpr int OUT_OF_MEMORY = 105;
inline constexpr int SETUP_FAILED = 103;

// Runs `body` (returning an exit status 0-100) in a child limited to
// `extra_bytes` more address space. A child still running after `patience`
// (a reader that blocks for ever) is killed and reported as timed out.
template <typename F>
LimitedRun with_memory_limit(std::uint64_t extra_bytes, F&& body,
                             std::chrono::seconds patience = std::chrono::seconds(300)) {
    LimitedRun run;
    const pid_t child = ::fork();
    if (child < 0) return run;
    if (child == 0) {
        // Measured in the child: what the parent's other threads map between
        // a measure taken before the fork and the fork is not counted there.
        rlimit l{};
        l.rlim_cur = l.rlim_max = address_space_now() + extra_bytes;
        if (::setrlimit(RLIMIT_AS, &l) != 0) ::_exit(SETUP_FAILED);
        int status = 0;
        try {
            status = body();
        } catch (const std::bad_alloc&) {
            status = OUT_OF_MEMORY;
        }
        ::_exit(status);
    }
    const auto deadline = std::chrono::steady_clock::now() + patience;
    int status = 0;
    rusage usage{};
    for (;;) {
        const pid_t got = ::wait4(child, &status, WNOHANG, &usage);
        if (got == child) break;
        if (got < 0) return run;
        if (std::chrono::steady_clock::now() >= deadline && !run.timed_out) {
            run.timed_out = true;
            ::kill(child, SIGKILL);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    run.peak_rss = static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
    if (WIFEXITED(status) && !run.timed_out) {
        run.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        run.signal = WTERMSIG(status);
    }
    return run;
}

}  // namespace ks_test
