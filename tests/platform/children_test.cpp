// Children that end with the program: their output and status, the one
// descriptor list they inherit, their own process group, the parent-death
// signal when the side that started them ends, and the groups killed at the
// end with what the children started themselves.

#include "platform/process/children.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "common/test_env.hpp"

namespace {

namespace fs = std::filesystem;
using ks_platform::process::ChildSpec;
using ks_platform::process::Children;

// Everything the descriptor gives until its end.
std::string read_all(int fd) {
    std::string out;
    char buf[256];
    ssize_t n = 0;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    return out;
}

// One line from the descriptor (blocking).
std::string read_line(int fd) {
    std::string line;
    char c = 0;
    while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
    return line;
}

// The signal that ended a process collected with waitpid, or 0.
int end_signal(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return 0;
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

// Orphans of this test's children come to this process, which can then
// collect them and see how they ended.
struct Subreaper {
    Subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
    ~Subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
};

struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0); }
    ~Pipe() {
        close_write();
        if (fds[0] >= 0) ::close(fds[0]);
    }
    void close_write() {
        if (fds[1] >= 0) ::close(std::exchange(fds[1], -1));
    }
    int read_end() const { return fds[0]; }
    int write_end() const { return fds[1]; }
};

TEST(Children, OutputStatusFolderAndAMissingProgram) {
    Children children;
    EXPECT_TRUE(children.tied());
    ks_test::TempDir dir;
    Pipe out;
    ChildSpec spec{{"sh", "-c", "pwd; read x || echo no-input; exit 4"}, {{out.write_end(), 1}},
                   dir.path(), {}};
    auto pid = children.spawn(spec);
    ASSERT_TRUE(pid) << pid.error().message();
    out.close_write();
    EXPECT_EQ(read_all(out.read_end()), fs::canonical(dir.path()).string() + "\nno-input\n");
    EXPECT_EQ(children.wait(*pid), 4);

    auto missing = children.spawn({{"ks-no-such-program"}, {}, {}, {}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
    auto no_folder = children.spawn({{"true"}, {}, dir / "missing", {}});
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(no_folder.error(), std::errc::no_such_file_or_directory);
}

TEST(Children, OnlyTheListedDescriptorsAreInheritedAndTheChildLeadsItsOwnGroup) {
    Children children;
    // A descriptor that would survive an exec of its own accord.
    int stray[2];
    ASSERT_EQ(::pipe(stray), 0);
    Pipe out;
    const std::string probe = "for fd in 3 " + std::to_string(stray[0]) + " " +
                              std::to_string(stray[1]) +
                              "; do if [ -e /proc/$$/fd/$fd ]; then echo \"$fd open\"; fi; done; "
                              "echo done";
    auto pid = children.spawn({{"sh", "-c", probe}, {{out.write_end(), 1}}, {}, {}});
    ASSERT_TRUE(pid);
    EXPECT_EQ(::getpgid(*pid), *pid);
    out.close_write();
    EXPECT_EQ(read_all(out.read_end()), "done\n");
    EXPECT_EQ(children.wait(*pid), 0);
    ::close(stray[0]);
    ::close(stray[1]);
}

// A process of its own starts a long-running child and then ends: the child
// dies with it only when it was started with the parent-death signal.
TEST(Children, AChildEndsWhenTheProgramThatStartedItEnds) {
    Subreaper subreaper;
    for (const bool tied : {true, false}) {
        Pipe report;
        const pid_t middle = ::fork();
        ASSERT_GE(middle, 0);
        if (middle == 0) {
            Children children(tied);
            auto child = children.spawn({{"sleep", "1000"}, {}, {}, {}});
            const pid_t pid = child ? *child : -1;
            (void)!::write(report.write_end(), &pid, sizeof pid);
            ::_exit(0);  // no clean-up: as if the program crashed
        }
        report.close_write();
        pid_t child = -1;
        ASSERT_EQ(::read(report.read_end(), &child, sizeof child),
                  static_cast<ssize_t>(sizeof child));
        ASSERT_GT(child, 0);
        int status = 0;
        ASSERT_EQ(::waitpid(middle, &status, 0), middle);
        if (tied) {
            EXPECT_EQ(end_signal(child), SIGKILL);
        } else {
            EXPECT_EQ(::kill(child, 0), 0) << "an untied child outlives its starter";
            ::kill(child, SIGTERM);
            EXPECT_EQ(end_signal(child), SIGTERM);
        }
    }
}

TEST(Children, KillingTheGroupsTakesTheChildrensChildrenAlong) {
    Subreaper subreaper;
    Children children;
    Pipe out;
    auto pid = children.spawn({{"sh", "-c", "sleep 1000 & echo $!; wait"}, {{out.write_end(), 1}}, {}, {}});
    ASSERT_TRUE(pid);
    out.close_write();
    const pid_t grandchild = std::stoi(read_line(out.read_end()));
    children.kill_all();
    EXPECT_EQ(children.wait(*pid), 128 + SIGKILL);
    EXPECT_EQ(end_signal(grandchild), SIGKILL);
    // A child that has been collected is no longer in the registry.
    children.kill(*pid);
}

}  // namespace
