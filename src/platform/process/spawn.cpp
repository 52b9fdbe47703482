#include "platform/process/spawn.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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
    // glibc 2.36's <sys/pidfd.h> lacks C linkage for C++, so the call is
    // made directly.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, *pid, 0));
    if (pidfd >= 0) {
        pollfd fd{pidfd, POLLIN, 0};
        int ready = 0;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            ready = ::poll(&fd, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
            if (ready >= 0 || errno != EINTR) break;
        }
        ::close(pidfd);
        if (ready <= 0) {
            reap_later(*pid);
            return std::unexpected(std::make_error_code(std::errc::timed_out));
        }
    } else {
        // No pidfd (an old kernel): look every 10 ms.
        const auto deadline = std::chrono::steady_clock::now() + limit;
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

}  // namespace ks_platform::process
