/*
 * Starts programs in process groups of their own, remembers each group until its leader is
 * collected, and can wait for, kill or capture the output of what it started. A spawn is prepared
 * on the calling thread, then forked either by the keeper thread or in place, and a close-on-exec
 * pipe carries an error of the setup or the exec back to the caller. One lock covers the registry
 * across fork, kill and collection; a second guards the queue to the keeper. Capturing runs sit on
 * top, using one shared registry that lasts until the program ends.
 */
#include "platform/process/children.hpp"

#include <fcntl.h>
#include <poll.h>
#include <linux/close_range.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>

#include "platform/process/program_path.hpp"

extern char** environ;

namespace ks_platform::process {

using detail::errno_code;
using detail::exit_status;
using detail::find_program;

namespace {

constexpr std::size_t MAX_FDS = 64;

// Everything the forked child needs, made before the fork: the child only
// makes system calls.
struct Prepared {
    std::string path;
    std::vector<std::string> args;
    // argv points into the strings of args, and envp into those of env, so neither list may change
    // once the pointers are taken; a copied Prepared would still point into the original.
    std::vector<char*> argv;
    std::vector<std::string> env;
    std::vector<char*> envp;
    std::vector<ChildFd> fds;
    std::string folder;  // empty: this program's
};

std::expected<std::unique_ptr<Prepared>, std::error_code> prepare(const ChildSpec& spec) {
    if (spec.argv.empty() || spec.fds.size() > MAX_FDS)
        return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    for (const ChildFd& fd : spec.fds)
        if (fd.parent_fd < 0 || fd.child_fd < 0)
            return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
    auto path = find_program(spec.argv.front());
    if (!path) return std::unexpected(path.error());
    auto p = std::make_unique<Prepared>();
    p->path = std::move(*path);
    p->args = spec.argv;
    for (std::string& a : p->args) p->argv.push_back(a.data());
    p->argv.push_back(nullptr);
    if (spec.env)
        p->env = *spec.env;
    else
        for (char** e = environ; e && *e; ++e) p->env.emplace_back(*e);
    for (std::string& e : p->env) p->envp.push_back(e.data());
    p->envp.push_back(nullptr);
    p->fds = spec.fds;
    if (spec.folder) p->folder = spec.folder->string();
    return p;
}

// The error goes through the pipe as a raw int. _exit is used because exit would run this
// program's atexit handlers in the child, and with them kill_all on the copied registry.
[[noreturn]] void child_failed(int report_fd, int error) {
    while (::write(report_fd, &error, sizeof error) < 0 && errno == EINTR) {
    }
    ::_exit(127);
}

// In the forked child: async-signal-safe calls only.
[[noreturn]] void become_child(const Prepared& p, bool tie, pid_t parent, int report_fd) {
    if (tie) {
        // The signal comes when the forking thread ends; a parent that has
        // already gone would never send it.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) child_failed(report_fd, errno);
        if (::getppid() != parent) ::_exit(127);
    }
    ::setpgid(0, 0);
    // A blocked mask and ignored signals survive an exec, so a SIGPIPE this program ignores would
    // stay ignored in the child without this reset.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGCHLD, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2})
        ::sigaction(sig, &dfl, nullptr);

    // Copies are made above every target. For the pairs 4 to 5 and 5 to 4 highest is 5, so the
    // copies get numbers from 6 up, and writing 5 and then 4 loses neither source. Starting at 2
    // keeps the standard descriptors out of the range marked below.
    int highest = 2;
    for (const ChildFd& fd : p.fds) highest = std::max(highest, fd.child_fd);
    // Out of the way first, so that no target number overwrites a source.
    int moved[MAX_FDS];
    const std::size_t count = p.fds.size();
    for (std::size_t i = 0; i < count; ++i) {
        moved[i] = ::fcntl(p.fds[i].parent_fd, F_DUPFD_CLOEXEC, highest + 1);
        if (moved[i] < 0) child_failed(report_fd, errno);
    }
    bool input_given = false;
    for (std::size_t i = 0; i < count; ++i) {
        // The copy never equals its target, so dup2 makes a real duplicate without the
        // close-on-exec flag, and that one stays open through the exec.
        if (::dup2(moved[i], p.fds[i].child_fd) < 0) child_failed(report_fd, errno);
        input_given = input_given || p.fds[i].child_fd == 0;
    }
    if (!input_given) {
        const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (null_fd < 0 || ::dup2(null_fd, 0) < 0) child_failed(report_fd, errno);
    }
    // No other descriptor survives the exec.
    if (::syscall(SYS_close_range, highest + 1, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        // Fallback for when close_range is refused. Descriptors are marked, not closed, so that
        // report_fd can still carry an error from chdir or execve.
        for (int fd = highest + 1; fd < 65536; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    if (!p.folder.empty() && ::chdir(p.folder.c_str()) != 0) child_failed(report_fd, errno);
    ::execve(p.path.c_str(), p.argv.data(), p.envp.data());
    child_failed(report_fd, errno);
}

// Returns once the child has reached its exec or failed. A successful exec closes the child's end
// of the pipe, so the read gives 0 bytes; a failed step sends a whole int first. Our own write end
// has to be closed before the read, or it would never end.
std::expected<pid_t, std::error_code> fork_child(const Prepared& p, bool tie) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(errno_code(errno));
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) become_child(p, tie, parent, report[1]);
    ::close(report[1]);
    if (pid < 0) {
        const int e = errno;
        ::close(report[0]);
        return std::unexpected(errno_code(e));
    }
    ::setpgid(pid, pid);  // also here, so that it holds before anyone signals
    int error = 0;
    ssize_t n = 0;
    do {
        n = ::read(report[0], &error, sizeof error);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    if (n == static_cast<ssize_t>(sizeof error)) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return std::unexpected(errno_code(error));
    }
    return pid;
}

}  // namespace

// mutex guards groups; jobs_mutex guards the queue, stopping and the jobs' results. spawn takes
// them in that order and the keeper takes only jobs_mutex, so it can finish a job while spawn
// holds the registry.
struct Children::Impl {
    std::mutex mutex;
    std::set<pid_t> groups;

    // The keeper thread and its queue of forks to make.
    struct Job {
        const Prepared* prepared = nullptr;
        std::expected<pid_t, std::error_code> result = std::unexpected(std::error_code{});
        bool done = false;
    };
    std::mutex jobs_mutex;
    std::condition_variable jobs_changed;
    std::deque<Job*> jobs;
    bool stopping = false;
    std::thread keeper;

    void keep() {
        pthread_setname_np(pthread_self(), "ks-children");
        std::unique_lock lock(jobs_mutex);
        for (;;) {
            jobs_changed.wait(lock, [&] { return stopping || !jobs.empty(); });
            if (jobs.empty()) return;
            Job* job = jobs.front();
            jobs.pop_front();
            lock.unlock();
            auto result = fork_child(*job->prepared, true);
            lock.lock();
            job->result = result;
            job->done = true;
            // The keeper and the waiting spawn share one condition variable, so all are woken. job
            // is not touched after this, as spawn may return and end its life.
            jobs_changed.notify_all();
        }
    }
};

Children::Children(bool keeper_thread) : impl_(std::make_unique<Impl>()) {
    if (!keeper_thread) return;
    try {
        impl_->keeper = std::thread([impl = impl_.get()] { impl->keep(); });
    } catch (const std::system_error&) {
        // Children are then forked on the calling thread, without the signal.
    }
}

// The kill signals the groups but collects nothing. It waits for the registry lock, so a spawn
// under way finishes first and its child is killed too.
Children::~Children() {
    kill_all();
    if (impl_->keeper.joinable()) {
        {
            std::lock_guard lock(impl_->jobs_mutex);
            impl_->stopping = true;
        }
        impl_->jobs_changed.notify_all();
        impl_->keeper.join();
    }
}

bool Children::tied() const {
    return impl_->keeper.joinable();
}

std::expected<pid_t, std::error_code> Children::spawn(const ChildSpec& spec) {
    auto prepared = prepare(spec);
    if (!prepared) return std::unexpected(prepared.error());
    std::expected<pid_t, std::error_code> pid = std::unexpected(std::error_code{});
    // The registry's lock is held across the fork so that kill_all never
    // misses a child that is being started.
    std::lock_guard registry(impl_->mutex);
    if (tied()) {
        Impl::Job job;
        job.prepared = prepared->get();
        std::unique_lock lock(impl_->jobs_mutex);
        impl_->jobs.push_back(&job);
        impl_->jobs_changed.notify_all();
        impl_->jobs_changed.wait(lock, [&] { return job.done; });
        pid = job.result;
    } else {
        pid = fork_child(**prepared, false);
    }
    if (pid) impl_->groups.insert(*pid);
    return pid;
}

std::expected<int, std::error_code> Children::wait(pid_t pid) {
    // Wait without collecting first: until the child is collected its group
    // number cannot be reused, so kill_all can never hit a stranger.
    siginfo_t info{};
    // No lock is held while blocked, so kill and kill_all stay usable and may be what ends this
    // wait.
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0) {
        if (errno != EINTR) return std::unexpected(errno_code(errno));
    }
    std::lock_guard registry(impl_->mutex);
    // From here on the group is out of reach of kill and kill_all, including processes the child
    // started that still run.
    impl_->groups.erase(pid);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return std::unexpected(errno_code(errno));
    }
    return exit_status(status);
}

void Children::kill(pid_t pid) {
    std::lock_guard registry(impl_->mutex);
    // The lookup matters beyond stale pids: a negative number names a group, and an unchecked pid
    // of 1 would become -1, which signals every process this program may signal.
    if (impl_->groups.contains(pid)) ::kill(-pid, SIGKILL);
}

void Children::kill_all() {
    std::lock_guard registry(impl_->mutex);
    for (pid_t pid : impl_->groups) ::kill(-pid, SIGKILL);
}

namespace {

using Clock = std::chrono::steady_clock;

// Gives poll its timeout: -1 waits without end. Rounding up turns 0.4 ms left into 1 rather than
// 0, so poll does not spin just before the deadline; 7,200,000 ms left is cut to 1,000,000.
int millis_until(std::optional<Clock::time_point> deadline) {
    if (!deadline) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
    if (left.count() <= 0) return 0;
    return left.count() > 1'000'000 ? 1'000'000 : static_cast<int>(left.count());
}

// Waits until the child has ended (it is not collected) or the deadline
// has passed; true when it ended.
bool wait_ended(pid_t pid, std::optional<Clock::time_point> deadline) {
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) {
        // No pidfd (an old kernel): look every 10 ms.
        for (;;) {
            siginfo_t info{};
            const int done =
                ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
            // With WNOHANG a running child gives 0 and leaves si_pid 0. An error also counts as
            // ended, since there is then nothing to wait for and the collecting call reports it.
            if (done != 0 || info.si_pid == pid) return true;
            if (deadline && Clock::now() >= *deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    pollfd fd{pidfd, POLLIN, 0};
    int ready = 0;
    do {
        ready = ::poll(&fd, 1, millis_until(deadline));
    } while (ready < 0 && errno == EINTR);
    ::close(pidfd);
    return ready > 0;
}

}  // namespace

std::expected<std::optional<int>, std::error_code> Children::wait_for(pid_t pid, std::chrono::milliseconds limit) {
    if (!wait_ended(pid, Clock::now() + limit)) return std::optional<int>{};
    auto status = wait(pid);
    if (!status) return std::unexpected(status.error());
    return std::optional<int>{*status};
}

std::expected<CapturedRun, std::error_code> run_capturing(
    const std::vector<std::string>& argv, std::optional<std::chrono::milliseconds> limit,
    const std::atomic<bool>* cancel) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return std::unexpected(errno_code(errno));
    const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ChildSpec spec;
    spec.argv = argv;
    spec.fds.push_back({out[1], 1});
    if (quiet >= 0) spec.fds.push_back({quiet, 2});
    Children& children = program_children();
    // The child holds its own copies after this, so ours are closed. While our write end stayed
    // open, the read loop would never see the end of the output.
    auto pid = children.spawn(spec);
    ::close(out[1]);
    if (quiet >= 0) ::close(quiet);
    if (!pid) {
        ::close(out[0]);
        return std::unexpected(pid.error());
    }
    std::optional<Clock::time_point> deadline;
    if (limit) deadline = Clock::now() + *limit;
    const auto cancelled = [cancel] { return cancel != nullptr && cancel->load(); };
    // With a cancel flag, every wait is cut into slices so that the flag is
    // seen within one.
    const auto slice = [&]() -> std::optional<Clock::time_point> {
        if (!cancel) return deadline;
        const auto soon = Clock::now() + CANCEL_CHECK_EVERY;
        // With 500 ms left the slice is 30 ms, with 12 ms left it is 12, and without a limit it is
        // 30.
        return deadline && *deadline < soon ? *deadline : soon;
    };
    const auto past_deadline = [&] { return deadline && Clock::now() >= *deadline; };
    CapturedRun result;
    char buffer[4096];
    bool in_time = true;
    bool stopped = false;
    for (;;) {
        if (cancelled()) {
            stopped = true;
            break;
        }
        pollfd fd{out[0], POLLIN, 0};
        const int ready = ::poll(&fd, 1, millis_until(slice()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
            if (!past_deadline()) continue;
            in_time = false;
            break;
        }
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n > 0) {
            result.output.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(out[0]);
    // A program can close its output and run on, so its end is awaited separately, under the same
    // deadline and cancel flag.
    while (in_time && !stopped) {
        if (wait_ended(*pid, slice())) break;
        if (cancelled()) stopped = true;
        else if (past_deadline()) in_time = false;
    }
    if (!in_time || stopped) {
        // Out of time or called off: its group is asked to end, then killed,
        // then collected.
        ::kill(-*pid, SIGTERM);
        if (!wait_ended(*pid, Clock::now() + CAPTURE_TERM_GRACE)) children.kill(*pid);
        (void)children.wait(*pid);
        return std::unexpected(std::make_error_code(stopped ? std::errc::operation_canceled
                                                            : std::errc::timed_out));
    }
    auto status = children.wait(*pid);
    if (!status) return std::unexpected(status.error());
    result.status = *status;
    return result;
}

Children& program_children() {
    // Never destroyed: the keeper thread must outlive every other thread of
    // the program. A normal end kills the groups still registered.
    static Children* children = [] {
        auto* made = new Children(true);
        std::atexit([] { program_children().kill_all(); });
        return made;
    }();
    return *children;
}

}  // namespace ks_platform::process
