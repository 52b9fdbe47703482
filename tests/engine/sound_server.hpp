#pragma once
// Real sound servers for device tests on a machine without a sound card: a
// private PulseAudio daemon with a null sink and a recorder of its monitor,
// and a private JACK server on the dummy driver. Each lives in the test's
// own folder, speaks only on its own socket or server name, dies with the
// test process and is stopped by its owner.

#include "common/jack_test_server.hpp"
#include "common/shell.hpp"
#include "common/test_env.hpp"
#include "render_fixture.hpp"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace ks_test {

namespace detail {
inline void ignore_alsa_message(const char*, int, const char*, int, const char*, ...) {}
}  // namespace detail

// ALSA writes its complaints about a machine without sound cards to stderr,
// many lines for every look at the devices; the tests' output has no use for
// them. (The program is linked with ALSA through RtAudio.)
inline void quiet_alsa() {
    using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
    using SetHandler = int (*)(Handler);
    static const bool done = [] {
        if (auto set =
                reinterpret_cast<SetHandler>(::dlsym(RTLD_DEFAULT, "snd_lib_error_set_handler")))
            set(&detail::ignore_alsa_message);
        return true;
    }();
    (void)done;
}

// Waits for `done` (checked every 50 ms) up to `limit`; the limit only keeps
// a broken server from hanging the test, it is no speed goal.
template <typename Done>
bool wait_for(Done done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// Where a recorded tone of `level` is: the first and one past the last
// sample louder than half of it.
struct Span {
    std::size_t first = 0, end = 0;
    std::size_t size() const { return end - first; }
};
inline Span loud_span(const std::vector<float>& x, double level) {
    Span s;
    const auto loud = [half = static_cast<float>(level / 2)](float v) {
        return std::abs(v) > half;
    };
    auto first = std::find_if(x.begin(), x.end(), loud);
    if (first == x.end()) return s;
    auto last = std::find_if(x.rbegin(), x.rend(), loud);
    s.first = static_cast<std::size_t>(first - x.begin());
    s.end = static_cast<std::size_t>(x.rend() - last);
    return s;
}

// The longest run of the recording without a gap: 10 ms blocks whose level
// is at least half of a sine of amplitude `level`, less one block at each end.
// A loaded machine may leave the server short of samples now and then.
inline Span tone_run(const std::vector<float>& x, std::uint32_t rate, double level) {
    const std::size_t block = rate / 100;
    const double threshold = level / std::sqrt(2.0) / 2;
    Span best, run;
    for (std::size_t b = 0; (b + 1) * block <= x.size(); ++b) {
        if (rms(x, b * block, block) >= threshold) {
            if (run.size() == 0) run.first = b * block;
            run.end = (b + 1) * block;
            if (run.size() > best.size()) best = run;
        } else {
            run = {};
        }
    }
    if (best.size() < 2 * block) return {};
    return {best.first + block, best.end - block};
}

// Skipped at both ends of a run (fades), and the frames measured between.
inline std::size_t tone_edge(std::uint32_t rate) {
    return rate * 3 / 20;
}
inline constexpr std::size_t TONE_WINDOW = 16384;

// Whether the recording holds enough tone for expect_recorded_tone.
inline bool holds_tone(const std::vector<float>& x, std::uint32_t rate, double level) {
    return tone_run(x, rate, level).size() >= 2 * tone_edge(rate) + 3 * TONE_WINDOW / 2;
}

// A recording holds the sine of `freq` Hz and amplitude `level` (within
// 10 %) and silence before it.
inline void expect_recorded_tone(const std::vector<float>& x, std::uint32_t rate, double freq,
                                 double level) {
    const Span run = tone_run(x, rate, level);
    const std::size_t edge = tone_edge(rate);
    ASSERT_GE(run.size(), 2 * edge + TONE_WINDOW) << "too little of the tone was recorded";
    std::size_t count = TONE_WINDOW;
    while (count * 2 <= std::min<std::size_t>(32768, run.size() - 2 * edge)) count *= 2;
    const std::size_t from = run.first + edge;
    EXPECT_NEAR(peak_frequency(x, from, count, rate), freq, 2.0);
    EXPECT_NEAR(tone_level(x, from, count, freq, rate), level, 0.1 * level);
    // Silence up to the tone's first rising quarter period.
    const Span span = loud_span(x, level);
    const std::size_t quiet = span.first > rate / 100 ? span.first - rate / 100 : 0;
    if (quiet > 0) {
        EXPECT_LT(rms(x, 0, quiet), 1e-4);
    }
}

// The program's full path from PATH; none when it is not installed.
inline std::optional<std::filesystem::path> find_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (dir.empty()) continue;
        const std::filesystem::path candidate = std::filesystem::path(dir) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

// A child process with the test's environment changed by `env` (an empty
// value removes the variable), its standard output and error in files. It is
// killed when the test process dies, and stopped and reaped by stop() or the
// destructor.
class ChildProcess {
  public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ChildProcess(ChildProcess&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }
    ChildProcess& operator=(ChildProcess&& other) noexcept {
        if (this != &other) {
            stop();
            pid_ = other.pid_;
            other.pid_ = -1;
        }
        return *this;
    }
    ~ChildProcess() { stop(); }

    static std::expected<ChildProcess, std::string> spawn(
        const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
        const std::filesystem::path& out, const std::filesystem::path& err) {
        // Everything the child needs is built before the fork: after it the
        // child only duplicates descriptors and calls exec.
        std::vector<std::string> env_text;
        for (char** e = environ; e && *e; ++e) {
            const std::string entry(*e);
            const std::string key = entry.substr(0, entry.find('='));
            if (!env.contains(key)) env_text.push_back(entry);
        }
        for (const auto& [key, value] : env)
            if (!value.empty()) env_text.push_back(key + "=" + value);
        std::vector<char*> envp;
        for (auto& e : env_text) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<std::string> args = argv;
        std::vector<char*> argp;
        for (auto& a : args) argp.push_back(a.data());
        argp.push_back(nullptr);

        const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        const int in_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (out_fd < 0 || err_fd < 0 || in_fd < 0) {
            for (int fd : {out_fd, err_fd, in_fd})
                if (fd >= 0) ::close(fd);
            return std::unexpected("cannot open the output files of " + argv.at(0));
        }
        const pid_t parent = ::getpid();
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(127);
            ::dup2(in_fd, 0);
            ::dup2(out_fd, 1);
            ::dup2(err_fd, 2);
            ::execve(argp[0], argp.data(), envp.data());
            ::_exit(127);
        }
        ::close(out_fd);
        ::close(err_fd);
        ::close(in_fd);
        if (pid < 0) return std::unexpected("cannot start " + argv.at(0));
        ChildProcess child;
        child.pid_ = pid;
        return child;
    }

    // False once the process has ended.
    bool running() {
        if (pid_ <= 0) return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        return true;
    }

    // Sends `sig` to the process (SIGSTOP holds it, SIGCONT lets it go on);
    // false once it has ended.
    bool signal(int sig) {
        if (!running()) return false;
        return ::kill(pid_, sig) == 0;
    }

    // Asks the process to end with `sig`, waits up to 10 s, then kills it.
    // One held by SIGSTOP goes on first, so that it can end.
    void stop(int sig = SIGTERM) {
        if (pid_ <= 0) return;
        ::kill(pid_, sig);
        if (sig != SIGKILL) ::kill(pid_, SIGCONT);
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        int status = 0;
        while (std::chrono::steady_clock::now() < limit) {
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
};

inline std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Runs a command line quietly; true when it exits 0.
inline bool quiet_command(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// A PulseAudio daemon of the test's own: no configuration file, one null
// sink (the default sink) and the native protocol on a socket in `dir`.
class PulseServer {
  public:
    struct Sink {
        std::string name = "ks_loop";
        std::string description = "KestruneLoopback";
        std::uint32_t rate = 48000;
    };

    // Whether the programs the server and its recorder need are installed.
    static std::optional<std::string> missing_programs() {
        for (const char* p : {"pulseaudio", "pactl", "parec"})
            if (!find_program(p)) return std::string(p) + " is not installed";
        return std::nullopt;
    }

    // Starts the daemon and waits (up to 20 s) until it answers.
    std::expected<void, std::string> start(const std::filesystem::path& dir, const Sink& sink) {
        dir_ = dir;
        sink_ = sink;
        std::filesystem::create_directories(dir / "runtime");
        ::chmod((dir / "runtime").c_str(), 0700);
        socket_ = dir / "native";
        log_ = dir / "pulseaudio.log";
        std::vector<std::string> argv{
            find_program("pulseaudio")->string(),
            "--daemonize=no",
            "-n",  // no configuration file: only the modules below
            "--exit-idle-time=-1",
            "--use-pid-file=false",
            "--disable-shm=true",
            "--log-target=stderr",
            "-L",
            "module-null-sink sink_name=" + sink.name +
                " sink_properties=device.description=" + sink.description +
                " rate=" + std::to_string(sink.rate) + " channels=2 format=float32le",
            "-L",
            "module-native-protocol-unix auth-anonymous=1 socket=" + socket_.string(),
        };
        const std::string home = dir.string();
        auto child = ChildProcess::spawn(argv,
                                         {{"HOME", home},
                                          {"XDG_RUNTIME_DIR", (dir / "runtime").string()},
                                          {"XDG_CONFIG_HOME", (dir / "config").string()},
                                          {"PULSE_RUNTIME_PATH", (dir / "runtime").string()},
                                          {"PULSE_STATE_PATH", (dir / "state").string()},
                                          {"PULSE_SERVER", ""},
                                          {"DBUS_SESSION_BUS_ADDRESS", ""},
                                          {"DISPLAY", ""}},
                                         dir / "pulseaudio.out", log_);
        if (!child) return std::unexpected(child.error());
        daemon_ = std::move(*child);
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < limit) {
            if (!daemon_.running())
                return std::unexpected("pulseaudio ended at start:\n" + file_text(log_));
            if (quiet_command("pactl --server=" + address() + " info")) return {};
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        daemon_.stop();
        return std::unexpected("pulseaudio did not answer within 20 s:\n" + file_text(log_));
    }

    // The server's address as PULSE_SERVER takes it.
    std::string address() const { return "unix:" + socket_.string(); }
    const Sink& sink() const { return sink_; }
    std::string log() const { return file_text(log_); }
    void stop(int sig = SIGTERM) { daemon_.stop(sig); }
    // Holds the server (it takes connections but answers nothing and takes
    // no samples, as a hung server) and lets it go on.
    bool hold() { return daemon_.signal(SIGSTOP); }
    bool go_on() { return daemon_.signal(SIGCONT); }

    // How many playback streams the server mixes now (its sink inputs, a
    // corked one too); none when it does not answer.
    std::optional<std::size_t> playback_streams() const {
        const auto listed = run_command("pactl --server=" + address() + " list short sink-inputs");
        if (listed.status != 0) return std::nullopt;
        std::size_t count = 0;
        std::istringstream lines(listed.output);
        for (std::string line; std::getline(lines, line);)
            if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) ++count;
        return count;
    }

    // Adds a second null sink (not the default), as a device plugged in;
    // gives its module's number.
    std::optional<int> plug_sink(const std::string& name, const std::string& description) {
        const auto result = run_command("pactl --server=" + address() +
                                        " load-module module-null-sink sink_name=" + name +
                                        " sink_properties=device.description=" + description +
                                        " rate=48000 channels=2 format=float32le");
        if (result.status != 0) return std::nullopt;
        try {
            return std::stoi(result.output);
        } catch (...) {
            return std::nullopt;
        }
    }
    // Removes a sink added by plug_sink, as a device pulled out.
    bool unplug_sink(int module) {
        return quiet_command("pactl --server=" + address() + " unload-module " +
                             std::to_string(module));
    }

  private:
    std::filesystem::path dir_, socket_, log_;
    Sink sink_;
    ChildProcess daemon_;
};

// Records the monitor of a PulseServer's sink with parec: 32-bit float,
// stereo, at the sink's rate, into a raw file.
class MonitorRecorder {
  public:
    std::expected<void, std::string> start(const PulseServer& server,
                                           const std::filesystem::path& file) {
        file_ = file;
        log_ = file.string() + ".log";
        auto child = ChildProcess::spawn(
            {find_program("parec")->string(), "--server=" + server.address(),
             "--device=" + server.sink().name + ".monitor", "--format=float32le",
             "--rate=" + std::to_string(server.sink().rate), "--channels=2", "--raw",
             "--latency-msec=20"},
            {}, file, log_);
        if (!child) return std::unexpected(child.error());
        recorder_ = std::move(*child);
        // The monitor of a running null sink delivers silence at once: the
        // recording has begun when the file grows.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < limit) {
            if (!recorder_.running())
                return std::unexpected("parec ended at start:\n" + file_text(log_));
            std::error_code ec;
            if (std::filesystem::file_size(file_, ec) >= 4096 && !ec) return {};
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return std::unexpected("parec recorded nothing within 20 s:\n" + file_text(log_));
    }

    // One channel (0 left, 1 right) of what was recorded so far.
    std::vector<float> channel(std::size_t side) const {
        const std::string bytes = file_text(file_);
        std::vector<float> out(bytes.size() / 8);
        for (std::size_t i = 0; i < out.size(); ++i)
            std::memcpy(&out[i], bytes.data() + 8 * i + 4 * side, sizeof(float));
        return out;
    }

    // How many frames were recorded so far, as channel() would hold: for a
    // test that waits for the recording to grow, which would otherwise read
    // the whole file again at each look.
    std::size_t frames() const {
        std::error_code ec;
        const auto bytes = std::filesystem::file_size(file_, ec);
        return ec ? 0 : static_cast<std::size_t>(bytes / 8);
    }

    // The last `n` frames of one channel recorded so far (fewer while the
    // recording is shorter), read from the end of the file alone.
    std::vector<float> last(std::size_t side, std::size_t n) const {
        std::ifstream in(file_, std::ios::binary);
        const std::size_t have = frames();
        const std::size_t take = std::min(n, have);
        std::string bytes(take * 8, '\0');
        in.seekg(static_cast<std::streamoff>((have - take) * 8));
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
        std::vector<float> out(bytes.size() / 8);
        for (std::size_t i = 0; i < out.size(); ++i)
            std::memcpy(&out[i], bytes.data() + 8 * i + 4 * side, sizeof(float));
        return out;
    }

    void stop() { recorder_.stop(SIGINT); }

  private:
    std::filesystem::path file_, log_;
    ChildProcess recorder_;
};

// A JACK server of the test's own on the dummy driver, under a name of the
// test process's own. JACK keeps a table of at most 8 servers for the whole
// machine, in which a killed server's place stays taken until a server of the
// same name starts again: a server the test killed is started and stopped
// once more, to leave the table in order. A table filled by servers that died
// elsewhere (a run that was itself killed) is removed, but only while no
// JACK server at all runs on the machine; the test servers take turns, under
// a lock file, so that none of them can be running then.
class JackServer {
  public:
    static std::optional<std::string> missing_programs() {
        if (!find_program("jackd")) return std::string("jackd is not installed");
        return std::nullopt;
    }

    ~JackServer() { stop(); }

    // Starts jackd with `outputs` playback ports, points JACK_DEFAULT_SERVER
    // at it (for the life of this object) and waits (up to 20 s) until
    // `ready` says it answers.
    std::expected<void, std::string> start(const std::filesystem::path& dir, std::uint32_t rate,
                                           std::function<bool()> ready, unsigned outputs = 2) {
        dir_ = dir;
        rate_ = rate;
        outputs_ = outputs;
        ready_ = std::move(ready);
        name_ = "kestrune-test";
        env_.emplace("JACK_DEFAULT_SERVER", name_.c_str());
        if (turn_ < 0) {
            turn_ = ::open("/tmp/kestrune-test-jackd.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
            if (turn_ < 0 || ::flock(turn_, LOCK_EX) != 0)
                return std::unexpected(std::string("cannot take the JACK test lock: ") +
                                       std::strerror(errno));
        }
        return launch();
    }

    const std::string& name() const { return name_; }

    // Kills the server as a crash would.
    void kill() {
        daemon_.stop(SIGKILL);
        killed_ = true;
    }

    // Starts the server again under the same name.
    std::expected<void, std::string> restart() {
        auto started = launch();
        if (started) killed_ = false;
        return started;
    }

    void stop() {
        // A killed server leaves its place in the table: a server of the
        // same name takes it over and gives it back on a clean stop.
        if (killed_ && !daemon_.running() && restart()) killed_ = false;
        daemon_.stop(SIGTERM);
        if (turn_ >= 0) {
            ::close(turn_);  // gives the turn to the next test server
            turn_ = -1;
        }
    }

  private:
    // Whether a process named jackd runs on the machine.
    static bool other_jackd_running() {
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string pid = entry.path().filename().string();
            if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
            std::ifstream comm(entry.path() / "comm");
            std::string name;
            if (std::getline(comm, name) && name == "jackd") return true;
        }
        return false;
    }

    std::expected<void, std::string> launch(bool replace_table = false) {
        const auto log = dir_ / ("jackd-" + name_ + ".log");
        if (replace_table) {
            // jackd's own --replace-registry only prints its usage: the table
            // (System V shared memory under a fixed key) is removed here, and
            // the server makes a new one.
            const int table = ::shmget(jack_table_key, 0, 0);
            if (table >= 0) ::shmctl(table, IPC_RMID, nullptr);
        }
        std::vector<std::string> args{find_program("jackd")->string()};
        args.insert(args.end(), std::begin(JACK_TEST_SERVER_OPTIONS),
                    std::end(JACK_TEST_SERVER_OPTIONS));
        args.insert(args.end(), {"-n", name_, "-d", "dummy", "-r", std::to_string(rate_), "-p",
                                 "512", "-C", "2", "-P", std::to_string(outputs_)});
        auto child = ChildProcess::spawn(
            args, {{"JACK_DEFAULT_SERVER", name_}, {"JACK_NO_START_SERVER", "1"}}, log, log);
        if (!child) return std::unexpected(child.error());
        daemon_ = std::move(*child);
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < limit) {
            if (!daemon_.running()) {
                const std::string said = file_text(log);
                if (!replace_table && said.find("too many servers already active") != std::string::npos &&
                    !other_jackd_running())
                    return launch(true);
                return std::unexpected("jackd " + name_ + " ended at start:\n" + said);
            }
            if (ready_()) return {};
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        daemon_.stop();
        return std::unexpected("jackd " + name_ + " did not answer within 20 s:\n" +
                               file_text(log));
    }

    std::filesystem::path dir_;
    std::uint32_t rate_ = 48000;
    unsigned outputs_ = 2;
    std::function<bool()> ready_;
    std::string name_;
    std::optional<EnvVar> env_;
    static constexpr key_t jack_table_key = 0x282929;
    bool killed_ = false;
    int turn_ = -1;
    ChildProcess daemon_;
};

}  // namespace ks_test
