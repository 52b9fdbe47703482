#include "platform/process/spawn.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <thread>
#include <vector>

extern char** environ;

namespace ks_platform::process {

namespace {

std::error_code errno_code(int error) {
    return {error, std::generic_category()};
}

// Collects the child's end on a thread of its own.
void reap_later(pid_t pid) {
    try {
        std::thread([pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread: the child stays a zombie until this program ends.
    }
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

int exit_status(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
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

std::expected<void, std::error_code> spawn_detached(std::span<const std::string> argv) {
    const auto pid = spawn(argv);
    if (!pid) return std::unexpected(pid.error());
    reap_later(*pid);
    return {};
}

std::expected<int, std::error_code> run(std::span<const std::string> argv,
                                        std::chrono::milliseconds limit) {
    const auto pid = spawn(argv);
    if (!pid) return std::unexpected(pid.error());
    const auto deadline = std::chrono::steady_clock::now() + limit;
    if (const int pidfd = open_pidfd(*pid); pidfd >= 0) {
        const bool ended = wait_pidfd(pidfd, deadline);
        ::close(pidfd);
        if (!ended) {
            reap_later(*pid);
            return std::unexpected(std::make_error_code(std::errc::timed_out));
        }
    } else {
        // No pidfd (an old kernel): look every 10 ms.
        int status = 0;
        for (;;) {
            const pid_t done = ::waitpid(*pid, &status, WNOHANG);
            if (done == *pid) return exit_status(status);
            if (done < 0 && errno != EINTR) return std::unexpected(errno_code(errno));
            if (std::chrono::steady_clock::now() >= deadline) {
                reap_later(*pid);
                return std::unexpected(std::make_error_code(std::errc::timed_out));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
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
