#pragma once
// Runs a piece of a test in a child process and kills it with SIGKILL at the
// moment it names, as a person's kill -9 or a power cut ends the program in
// the middle of a job: no destructor, no clean-up of its own runs.
//
//   const auto run = ks_test::kill_at_signal([](const ks_test::KillPoint& here) {
//       copy_with_hook([&] { here.reached(); });  // killed in there
//   });
//   EXPECT_TRUE(run.killed_there);
//
// The body calls reached() where it is to be killed; reached() tells the
// parent and waits, and the parent kills the child. A body that never gets
// there ends the child with status 1 (or its own `_exit`).

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>

namespace ks_test {

class KillPoint {
  public:
    explicit KillPoint(int fd) : fd_(fd) {}
    // Tells the parent that the child stands where it is to be killed, and
    // waits there for the kill.
    void reached() const {
        const char c = 'k';
        if (::write(fd_, &c, 1) != 1) ::_exit(2);
        for (;;) ::pause();
    }

  private:
    int fd_;
};

struct KilledRun {
    bool killed_there = false;  // killed at reached()
    int status = -1;            // the child's exit status when it ended otherwise
};

inline KilledRun kill_at_signal(const std::function<void(const KillPoint&)>& body,
                                std::chrono::seconds limit = std::chrono::seconds(120)) {
    KilledRun out;
    int fds[2];
    if (::pipe(fds) != 0) return out;
    const pid_t pid = ::fork();
    if (pid < 0) return out;
    if (pid == 0) {
        ::close(fds[0]);
        body(KillPoint(fds[1]));
        ::_exit(1);
    }
    ::close(fds[1]);
    pollfd p{fds[0], POLLIN, 0};
    char c = 0;
    const bool there = ::poll(&p, 1, static_cast<int>(limit.count() * 1000)) == 1 && ::read(fds[0], &c, 1) == 1;
    ::close(fds[0]);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    out.killed_there = there && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    if (WIFEXITED(status)) out.status = WEXITSTATUS(status);
    return out;
}

}  // namespace ks_test
