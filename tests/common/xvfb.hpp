#pragma once
// A private X server for tests that open windows: Xvfb on a display number
// it picks itself (-displayfd), DISPLAY pointing at it for the life of the
// object. Mesa draws OpenGL there in software.
//
//   ks_test::Xvfb x;            // in a test or a fixture
//   ASSERT_TRUE(x.ok()) << x.error();

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

extern char** environ;

namespace ks_test {

class Xvfb {
  public:
    explicit Xvfb(int width = 1280, int height = 800) {
        if (const char* d = std::getenv("DISPLAY")) old_display_ = d;
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            error_ = "no pipe";
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);  // clears close-on-exec
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
        const char* argv[] = {"Xvfb",         "-displayfd", "3",   "-screen",  "0",
                              screen.c_str(), "-nolisten",  "tcp", "-noreset", nullptr};
        const int rc =
            ::posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (rc != 0) {
            ::close(fds[0]);
            pid_ = -1;
            error_ = "Xvfb could not be started (is the xvfb package installed?)";
            return;
        }
        // The server writes its display number once it accepts connections.
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        while (number.find('\n') == std::string::npos && ::poll(&p, 1, 30000) > 0) {
            char buf[32];
            const ssize_t n = ::read(fds[0], buf, sizeof buf);
            if (n <= 0) break;
            number.append(buf, static_cast<std::size_t>(n));
        }
        ::close(fds[0]);
        if (number.find('\n') == std::string::npos) {
            error_ = "Xvfb did not report a display";
            return;
        }
        display_ = ":" + number.substr(0, number.find('\n'));
        ::setenv("DISPLAY", display_.c_str(), 1);
    }

    ~Xvfb() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        if (old_display_)
            ::setenv("DISPLAY", old_display_->c_str(), 1);
        else
            ::unsetenv("DISPLAY");
    }

    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    bool ok() const { return !display_.empty(); }
    const std::string& error() const { return error_; }
    const std::string& display() const { return display_; }

  private:
    pid_t pid_ = -1;
    std::string display_;
    std::string error_;
    std::optional<std::string> old_display_;
};

// A window manager (openbox) on the display DISPLAY names, for the life of
// the object: it frames the windows, with a title bar and its close
// button. ok() once started; whether it has taken the screen yet, the test
// asks the display (XDisplay::window_manager_running).
class WindowManager {
  public:
    WindowManager() {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const char* argv[] = {"openbox", "--sm-disable", nullptr};
        if (::posix_spawnp(&pid_, "openbox", &actions, nullptr, const_cast<char**>(argv),
                           environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~WindowManager() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

    // False when openbox is not installed (scripts/setup.sh installs it).
    bool ok() const { return pid_ > 0; }

  private:
    pid_t pid_ = -1;
};

}  // namespace ks_test
