#include "platform/process/spawn.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <linux/close_range.h>

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/process/program_path.hpp"

extern char** environ;

namespace ks_platform::process {

using detail::errno_code;
using detail::exit_status;
using detail::find_program;

namespace {

// Collects a child that has ended (or is about to: it was just killed).
int reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

[[noreturn]] void exec_failed(int report_fd, int error) {
    while (::write(report_fd, &error, sizeof error) < 0 && errno == EINTR) {
    }
    ::_exit(127);
}

// glibc 2.36's <sys/pidfd.h> lacks C linkage for C++, so the call is made
// directly. -1 with errno set when there is none.
int open_pidfd(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// Waits on a process descriptor until the process ends (true) or the
// deadline passes (false).
bool wait_pidfd(int pidfd, std::chrono::steady_clock::time_point deadline) {
    pollfd fd{pidfd, POLLIN, 0};
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        const int ready = ::poll(&fd, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
        if (ready >= 0) return ready > 0;
        if (errno != EINTR) return false;
    }
}

// Waits until the child has ended (true; it is not collected) or the
// deadline has passed (false).
bool wait_until(pid_t pid, std::chrono::steady_clock::time_point deadline) {
    if (const int pidfd = open_pidfd(pid); pidfd >= 0) {
        const bool ended = wait_pidfd(pidfd, deadline);
        ::close(pidfd);
        return ended;
    }
    // No pidfd (an old kernel): look every 10 ms.
    for (;;) {
        siginfo_t info{};
        const int done = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
        if (done == 0 && info.si_pid == pid) return true;
        if (done < 0 && errno != EINTR) return true;  // nothing left to wait for
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

std::expected<pid_t, std::error_code> spawn(std::span<const std::string> argv) {
    if (argv.empty() || argv.front().empty())
        return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    if (int e = ::posix_spawn_file_actions_init(&actions); e != 0)
        return std::unexpected(errno_code(e));
    if (int e = ::posix_spawnattr_init(&attr); e != 0) {
        ::posix_spawn_file_actions_destroy(&actions);
        return std::unexpected(errno_code(e));
    }
    // Standard input from /dev/null; every descriptor above standard error
    // closed, whatever its close-on-exec flag.
    int e = ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (e == 0) e = ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // A clean signal state and a session of its own.
    sigset_t none;
    sigset_t defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGCHLD);
    if (e == 0) e = ::posix_spawnattr_setsigmask(&attr, &none);
    if (e == 0) e = ::posix_spawnattr_setsigdefault(&attr, &defaults);
    if (e == 0)
        e = ::posix_spawnattr_setflags(
            &attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
    pid_t pid = -1;
    if (e == 0) e = ::posix_spawnp(&pid, args.front(), &actions, &attr, args.data(), environ);
    ::posix_spawnattr_destroy(&attr);
    ::posix_spawn_file_actions_destroy(&actions);
    if (e != 0) return std::unexpected(errno_code(e));
    return pid;
}

std::expected<void, std::error_code> spawn_detached(std::span<const std::string> argv,
                                                    const std::filesystem::path& folder) {
    if (argv.empty() || argv.front().empty())
        return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    // Everything the forked processes use is made here: after a fork of a
    // program with threads they make system calls only.
    const auto path = find_program(argv.front());
    if (!path) return std::unexpected(path.error());
    std::vector<std::string> args(argv.begin(), argv.end());
    std::vector<char*> arg_ptrs;
    for (std::string& a : args) arg_ptrs.push_back(a.data());
    arg_ptrs.push_back(nullptr);
    const std::string working_folder = folder.native();

    // The program runs as a grandchild: its parent, a short-lived child of
    // ours, ends at once and is collected here, and the program itself is
    // then the init process's to collect. Nothing of ours waits for it.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(errno_code(errno));
    const pid_t middle = ::fork();
    if (middle < 0) {
        const int e = errno;
        ::close(report[0]);
        ::close(report[1]);
        return std::unexpected(errno_code(e));
    }
    if (middle == 0) {
        ::close(report[0]);
        const pid_t program = ::fork();
        if (program < 0) exec_failed(report[1], errno);
        if (program > 0) ::_exit(0);
        ::setsid();
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGCHLD, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2})
            ::sigaction(sig, &dfl, nullptr);
        const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (null_fd < 0 || ::dup2(null_fd, 0) < 0) exec_failed(report[1], errno);
        if (!working_folder.empty() && ::chdir(working_folder.c_str()) != 0)
            exec_failed(report[1], errno);
        // Standard output and error stay; every other descriptor closes on
        // exec (the report pipe too, which tells the parent it worked).
        if (::syscall(SYS_close_range, 3, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
            for (int fd = 3; fd < 65536; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::execve(path->c_str(), arg_ptrs.data(), environ);
        exec_failed(report[1], errno);
    }
    ::close(report[1]);
    const int middle_status = reap(middle);
    int error = 0;
    ssize_t n = 0;
    do {
        n = ::read(report[0], &error, sizeof error);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    if (n == static_cast<ssize_t>(sizeof error)) return std::unexpected(errno_code(error));
    if (!WIFEXITED(middle_status) || WEXITSTATUS(middle_status) != 0)
        return std::unexpected(std::make_error_code(std::errc::resource_unavailable_try_again));
    return {};
}

namespace {

// What launch's middle process and the program's process tell the caller
// through the report pipe (one write each, atomic).
struct LaunchReport {
    enum Kind : int { ExecFailed = 1, Ended = 2 };
    int kind = 0;
    int value = 0;  // the error, or the wait status
};

void send_report(int fd, LaunchReport report) {
    while (::write(fd, &report, sizeof report) < 0 && errno == EINTR) {
    }
}

}  // namespace

std::expected<std::optional<int>, std::error_code> launch(std::span<const std::string> argv,
                                                         std::chrono::milliseconds limit) {
    if (argv.empty() || argv.front().empty())
        return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    // Everything the forked processes use is made here: after a fork of a
    // program with threads they make system calls only.
    const auto path = find_program(argv.front());
    if (!path) return std::unexpected(path.error());
    std::vector<std::string> args(argv.begin(), argv.end());
    std::vector<char*> arg_ptrs;
    for (std::string& a : args) arg_ptrs.push_back(a.data());
    arg_ptrs.push_back(nullptr);

    // The program runs as the child of a middle process of ours that waits
    // for it and reports how it ended. When the caller stops waiting, only
    // the middle process is killed (and collected): the program, in a
    // session of its own, becomes the init process's.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(errno_code(errno));
    const pid_t middle = ::fork();
    if (middle < 0) {
        const int e = errno;
        ::close(report[0]);
        ::close(report[1]);
        return std::unexpected(errno_code(e));
    }
    if (middle == 0) {
        ::close(report[0]);
        // Its own children are collected here, whatever this program set.
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        ::sigaction(SIGCHLD, &dfl, nullptr);
        const pid_t program = ::fork();
        if (program < 0) {
            send_report(report[1], {LaunchReport::ExecFailed, errno});
            ::_exit(127);
        }
        if (program == 0) {
            ::setsid();
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGCHLD, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2})
                ::sigaction(sig, &dfl, nullptr);
            const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (null_fd < 0 || ::dup2(null_fd, 0) < 0) {
                send_report(report[1], {LaunchReport::ExecFailed, errno});
                ::_exit(127);
            }
            if (::syscall(SYS_close_range, 3, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
                for (int fd = 3; fd < 65536; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
            ::execve(path->c_str(), arg_ptrs.data(), environ);
            send_report(report[1], {LaunchReport::ExecFailed, errno});
            ::_exit(127);
        }
        int status = 0;
        while (::waitpid(program, &status, 0) < 0 && errno == EINTR) {
        }
        send_report(report[1], {LaunchReport::Ended, status});
        ::_exit(0);
    }
    ::close(report[1]);
    pollfd fd{report[0], POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int ready = 0;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        ready = ::poll(&fd, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
        if (ready >= 0 || errno != EINTR) break;
    }
    if (ready <= 0) {
        // Still running: the launcher has handed the work on. Only the
        // middle process goes.
        ::kill(middle, SIGKILL);
        reap(middle);
        ::close(report[0]);
        return std::optional<int>{};
    }
    LaunchReport got{};
    ssize_t n = 0;
    do {
        n = ::read(report[0], &got, sizeof got);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    reap(middle);  // it ends right after its report
    if (n != static_cast<ssize_t>(sizeof got))
        return std::unexpected(std::make_error_code(std::errc::resource_unavailable_try_again));
    if (got.kind == LaunchReport::ExecFailed) return std::unexpected(errno_code(got.value));
    return std::optional<int>{exit_status(got.value)};
}

std::expected<int, std::error_code> run(std::span<const std::string> argv,
                                        std::chrono::milliseconds limit) {
    const auto pid = spawn(argv);
    if (!pid) return std::unexpected(pid.error());
    if (!wait_until(*pid, std::chrono::steady_clock::now() + limit)) {
        // Too slow: the child's group (it leads a session of its own) is
        // asked to end, then killed, and collected.
        ::kill(-*pid, SIGTERM);
        if (!wait_until(*pid, std::chrono::steady_clock::now() + TERM_GRACE))
            ::kill(-*pid, SIGKILL);
        reap(*pid);
        return std::unexpected(std::make_error_code(std::errc::timed_out));
    }
    int status = 0;
    while (::waitpid(*pid, &status, 0) < 0) {
        if (errno != EINTR) return std::unexpected(errno_code(errno));
    }
    return exit_status(status);
}

void wait_for_exit(std::uint32_t pid, std::chrono::milliseconds limit) {
    // 0 and numbers beyond pid_t would name a process group (or every
    // process) to kill(); they name no process here.
    if (pid == 0 || pid > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max())) return;
    const auto id = static_cast<pid_t>(pid);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    if (const int pidfd = open_pidfd(id); pidfd >= 0) {
        wait_pidfd(pidfd, deadline);
        ::close(pidfd);
        return;
    }
    if (errno == ESRCH) return;  // already gone
    // No pidfd: ask whether it is still there every 50 ms.
    while (::kill(id, 0) == 0 || errno == EPERM) {
        if (std::chrono::steady_clock::now() >= deadline) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace ks_platform::process
