#pragma once
// A private JACK server on the dummy driver for the MIDI tests: it speaks
// only under its own server name, dies with the test process and takes the
// same machine-wide turn as the audio tests' servers.

#include "common/jack_test_server.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace ks_test {

class JackMidiServer {
  public:
    static constexpr const char* NAME = "kestrune-midi-test";

    // The server's socket, there once it listens.
    static std::filesystem::path socket() {
        return std::filesystem::path("/dev/shm") / ("jack-" + std::to_string(::getuid())) / NAME /
               "jack_0";
    }

    static std::optional<std::string> jackd() {
        for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
            const std::string p = std::string(dir) + "/jackd";
            if (::access(p.c_str(), X_OK) == 0) return p;
        }
        return std::nullopt;
    }

    ~JackMidiServer() { stop(); }

    // Starts the server and points this process's JACK clients at it. JACK
    // delivers MIDI once per period of `frames` at 48 kHz. With
    // `client_timeout_ms` the server drops a client whose period takes
    // longer than that (else it waits as the other test servers do).
    bool start(const std::filesystem::path& log, unsigned frames = 256,
               std::optional<unsigned> client_timeout_ms = std::nullopt) {
        const auto program = jackd();
        if (!program) return false;
        log_ = log;
        frames_ = frames;
        timeout_ = client_timeout_ms;
        const bool again = turn_ >= 0;
        if (!again) {
            turn_ = ::open("/tmp/kestrune-test-jackd.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
            if (turn_ < 0 || ::flock(turn_, LOCK_EX) != 0) return false;
        }
        // What a server of this name killed before left: its socket would
        // be taken for the new server's.
        std::error_code gone;
        std::filesystem::remove_all(socket().parent_path(), gone);
        ::setenv("JACK_DEFAULT_SERVER", NAME, 1);
        ::setenv("JACK_NO_START_SERVER", "1", 1);
        std::vector<std::string> args{*program};
        args.insert(args.end(), std::begin(JACK_TEST_SERVER_OPTIONS),
                    std::end(JACK_TEST_SERVER_OPTIONS));
        if (client_timeout_ms) args.insert(args.end(), {"-t", std::to_string(*client_timeout_ms)});
        args.insert(args.end(), {"-n", NAME, "-d", "dummy", "-r", "48000", "-p",
                                 std::to_string(frames), "-C", "0", "-P", "0"});
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (again ? O_APPEND : O_TRUNC), 0644);
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(127);
            if (out >= 0) {
                ::dup2(out, 1);
                ::dup2(out, 2);
            }
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        if (out >= 0) ::close(out);
        return pid_ > 0;
    }

    // Whether the server process still runs (a server may end by itself
    // when it drops a client).
    bool running() {
        if (pid_ <= 0) return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == 0) return true;
        pid_ = -1;
        return false;
    }

    // Kills the server as a crash would, keeping the turn.
    void kill() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
        }
    }

    // Starts it again as it was started (after kill(), or after it ended).
    bool restart() {
        kill();
        return start(log_, frames_, timeout_);
    }

    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            for (int i = 0; i < 100 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (::waitpid(pid_, &status, WNOHANG) == 0) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
            }
            pid_ = -1;
        }
        if (turn_ >= 0) {
            ::close(turn_);
            turn_ = -1;
        }
    }

  private:
    pid_t pid_ = -1;
    int turn_ = -1;
    std::filesystem::path log_;
    unsigned frames_ = 256;
    std::optional<unsigned> timeout_;
};

}  // namespace ks_test
