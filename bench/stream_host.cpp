// The station's host with 64 listeners of our own peer on loopback, all in
// the chat, playing a tone: the host thread's share of a core, the CPU time
// of its passes, how long a line of the host's takes to reach all 64, and
// how the process's memory grows while it plays. Once with the listeners in
// a process of their own (the host's memory alone, no lock of the SCTP
// library shared with them), once with both ends in this one.

#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "stream/host_rig.hpp"
#include "stream/rtc_station.hpp"

namespace {

using namespace ks_test;
using namespace std::chrono_literals;

std::chrono::nanoseconds thread_cpu() {
    timespec cpu{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
    return std::chrono::seconds(cpu.tv_sec) + std::chrono::nanoseconds(cpu.tv_nsec);
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// The host's passes on a thread of their own, each pass's CPU time kept,
// and apart those that encoded a frame of the sound and those that sent one
// to listeners (16 at most a pass).
struct HostThread {
    HostRig& rig;
    std::atomic<bool> measuring{false};
    std::atomic<bool> stop{false};
    std::atomic<std::int64_t> cpu_ns{0};
    std::vector<double> pass_ms;      // while measuring; read after stop
    std::vector<double> encoding_ms;  // the passes that encoded a frame
    std::vector<double> sending_ms;   // those that sent one to listeners
    std::thread thread;
    explicit HostThread(HostRig& r) : rig(r) {
        pass_ms.reserve(1 << 20);
        thread = std::thread([this] {
            pthread_setname_np(pthread_self(), "ks-stream-host");
            while (!stop) {
                const std::size_t owed_before = rig.state->audio_owed();
                const auto before = thread_cpu();
                rig.state->pass();
                const auto spent = thread_cpu() - before;
                if (measuring) {
                    const double ms = std::chrono::duration<double, std::milli>(spent).count();
                    pass_ms.push_back(ms);
                    if (owed_before > 0)
                        sending_ms.push_back(ms);
                    else if (rig.state->audio_owed() > 0)
                        encoding_ms.push_back(ms);
                    cpu_ns += spent.count();
                }
            }
        });
    }
    ~HostThread() { finish(); }
    void finish() {
        stop = true;
        if (thread.joinable()) thread.join();
    }
    std::string answer(const std::string& sdp) {
        auto [reply, answer] = ks_core::make_channel<std::string>();
        rig.send(host::command::AnswerOffer{sdp, std::move(reply)});
        std::optional<std::string> got;
        answer.recv_for(got, 8000ms);
        return got.value_or("no answer");
    }
};

// Length-prefixed texts through a pipe, between the two processes.
struct Pipe {
    int in = -1;
    int out = -1;
    bool send(const std::string& text) const {
        const std::uint32_t n = static_cast<std::uint32_t>(text.size());
        return write_all(&n, sizeof n) && write_all(text.data(), text.size());
    }
    std::optional<std::string> receive() const {
        std::uint32_t n = 0;
        if (!read_all(&n, sizeof n)) return std::nullopt;
        std::string text(n, '\0');
        if (!read_all(text.data(), n)) return std::nullopt;
        return text;
    }

  private:
    bool write_all(const void* p, std::size_t n) const {
        const char* c = static_cast<const char*>(p);
        while (n > 0) {
            const ssize_t k = ::write(out, c, n);
            if (k <= 0) return false;
            c += k;
            n -= static_cast<std::size_t>(k);
        }
        return true;
    }
    bool read_all(void* p, std::size_t n) const {
        char* c = static_cast<char*>(p);
        while (n > 0) {
            const ssize_t k = ::read(in, c, n);
            if (k <= 0) return false;
            c += k;
            n -= static_cast<std::size_t>(k);
        }
        return true;
    }
};

constexpr int LINES = 20;

// The 64 listeners on four threads of their own, so that their work adds
// little to what is measured: each notes when a line of the host's came.
class Listening {
  public:
    explicit Listening(std::vector<std::unique_ptr<TestListener>> all)
        : heard_(all.size()), arrival_(all.size()) {
        for (std::size_t i = 0; i < all.size(); ++i) heard_[i] = all[i]->side.media_count;
        for (auto& a : arrival_)
            for (auto& t : a) t = -1;
        for (std::size_t i = 0; i < all.size(); ++i) groups_[i % 4].push_back(std::move(all[i]));
        for (std::size_t g = 0; g < groups_.size(); ++g)
            threads_.emplace_back([this, g] { listen(g); });
    }
    ~Listening() { stop(); }
    void stop() {
        stop_ = true;
        for (auto& t : threads_)
            if (t.joinable()) t.join();
    }
    // For each line, when the last listener had it (−1 while one never had it).
    std::vector<std::int64_t> last_arrivals() const {
        std::vector<std::int64_t> last(LINES, 0);
        for (int k = 0; k < LINES; ++k)
            for (const auto& a : arrival_)
                last[k] = a[k] < 0 || last[k] < 0 ? -1 : std::max(last[k], a[k].load());
        return last;
    }
    // The fewest audio packets a listener heard since it started listening.
    std::size_t least_heard() const {
        std::size_t least = SIZE_MAX;
        for (std::size_t g = 0; g < groups_.size(); ++g)
            for (std::size_t j = 0; j < groups_[g].size(); ++j)
                least = std::min(least, groups_[g][j]->side.media_count - heard_[g + 4 * j]);
        return least;
    }

  private:
    void listen(std::size_t g) {
        auto& mine = groups_[g];
        std::vector<std::size_t> scanned(mine.size(), 0);
        while (!stop_) {
            turn_listeners(mine);
            const auto now = rtc::Clock::now().time_since_epoch().count();
            for (std::size_t j = 0; j < mine.size(); ++j) {
                auto& down = mine[j]->down;
                for (; scanned[j] < down.size(); ++scanned[j]) {
                    const auto* m = std::get_if<chat::down::Msg>(&down[scanned[j]]);
                    if (m == nullptr || !m->message.text.starts_with("line ")) continue;
                    const int k = std::stoi(m->message.text.substr(5));
                    if (k >= 0 && k < LINES) arrival_[g + 4 * j][k] = now;
                }
            }
        }
    }
    std::vector<std::size_t> heard_;
    std::vector<std::array<std::atomic<std::int64_t>, LINES>> arrival_;
    std::array<std::vector<std::unique_ptr<TestListener>>, 4> groups_;
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

// The host says its lines half a second apart while its passes are measured.
struct Said {
    std::vector<std::int64_t> at;
    double wall = 0;  // seconds measured
};
Said say_lines(HostThread& host) {
    Said said;
    host.measuring = true;
    const auto t0 = rtc::Clock::now();
    for (int k = 0; k < LINES; ++k) {
        const auto at = rtc::Clock::now();
        said.at.push_back(at.time_since_epoch().count());
        host.rig.send(host::command::HostSay{"line " + std::to_string(k)});
        std::this_thread::sleep_until(at + 500ms);
    }
    host.measuring = false;
    said.wall = std::chrono::duration<double>(rtc::Clock::now() - t0).count();
    return said;
}

// The counters both ways of running share; the host thread has finished.
void host_counters(benchmark::State& state, const HostThread& host, const Said& said,
                   const std::vector<std::int64_t>& last, double least) {
    std::vector<double> say_ms;
    for (int k = 0; k < LINES; ++k)
        if (last[k] >= 0) say_ms.push_back(static_cast<double>(last[k] - said.at[k]) / 1e6);
    state.counters["host_cpu_pct"] =
        100.0 * static_cast<double>(host.cpu_ns.load()) / 1e9 / said.wall;
    state.counters["pass_p50_ms"] = percentile(host.pass_ms, 0.5);
    state.counters["pass_p99_ms"] = percentile(host.pass_ms, 0.99);
    state.counters["pass_max_ms"] = percentile(host.pass_ms, 1.0);
    state.counters["encoding_pass_p50_ms"] = percentile(host.encoding_ms, 0.5);
    state.counters["encoding_pass_p99_ms"] = percentile(host.encoding_ms, 0.99);
    state.counters["sending_pass_p50_ms"] = percentile(host.sending_ms, 0.5);
    state.counters["sending_pass_p99_ms"] = percentile(host.sending_ms, 0.99);
    state.counters["say_to_all_64_median_ms"] = percentile(say_ms, 0.5);
    state.counters["say_to_all_64_max_ms"] = percentile(say_ms, 1.0);
    state.counters["says_reaching_all"] = static_cast<double>(say_ms.size());
    state.counters["least_packets_heard"] = least;
}

double mib(std::size_t to, std::size_t from) {
    return static_cast<double>(to - std::min(to, from)) / 1048576.0;
}

// The listeners' process: 64 of them join through the pipe, listen until
// told to stop, and send back when each line reached the last of them and
// the fewest audio packets one of them heard.
[[noreturn]] void listeners_process(const Pipe& host) {
    std::vector<std::unique_ptr<TestListener>> all;
    const auto joined = join_running(
        [&](const std::string& sdp) {
            if (!host.send(sdp)) return std::string("no host");
            return host.receive().value_or("no host");
        },
        all, 64, "L", false);
    host.send(joined.empty() ? "joined" : joined);
    if (!joined.empty()) _exit(1);
    Listening listening(std::move(all));
    (void)host.receive();  // "stop"
    listening.stop();
    std::string report;
    for (const std::int64_t t : listening.last_arrivals()) report += std::to_string(t) + " ";
    report += std::to_string(listening.least_heard());
    host.send(report);
    _exit(0);
}

void BM_HostWithSixtyFourListenersInAnotherProcess(benchmark::State& state) {
    for (auto _ : state) {
        int down[2], up[2];
        if (::pipe(down) != 0 || ::pipe(up) != 0) {
            state.SkipWithError("no pipe");
            return;
        }
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(down[1]);
            ::close(up[0]);
            listeners_process(Pipe{down[0], up[1]});
        }
        ::close(down[0]);
        ::close(up[1]);
        const Pipe listeners{up[0], down[1]};
        const auto finish = [&](const char* error) {
            ::close(down[1]);
            ::close(up[0]);
            int status = 0;
            ::waitpid(child, &status, 0);
            if (error != nullptr) state.SkipWithError(error);
        };

        const std::size_t start_bytes = resident_bytes();
        HostRig rig;
        ToneWriter tone(std::move(*rig.tap), 48000, 440.0, 0.3);
        HostThread host(rig);
        std::string joined;
        for (;;) {
            const auto m = listeners.receive();
            if (!m) {
                joined = "the listeners' process ended";
                break;
            }
            if (*m == "joined" || !m->starts_with("v=")) {
                joined = *m;
                break;
            }
            listeners.send(host.answer(*m));
        }
        if (joined != "joined") {
            host.finish();
            finish(joined.c_str());
            return;
        }
        const std::size_t playing_bytes = resident_bytes();
        const Said said = say_lines(host);
        const std::size_t end_bytes = resident_bytes();
        listeners.send("stop");
        const auto report = listeners.receive();
        state.counters["listeners"] = static_cast<double>(rig.state->listeners().size());
        host.finish();
        finish(report ? nullptr : "no report from the listeners");
        if (!report) return;
        std::istringstream in(*report);
        std::vector<std::int64_t> last(LINES, -1);
        for (auto& t : last) in >> t;
        double least = 0;
        in >> least;
        host_counters(state, host, said, last, least);
        state.counters["host_mib_for_64"] = mib(playing_bytes, start_bytes);
        state.counters["host_mib_growth_playing"] = mib(end_bytes, playing_bytes);
    }
}
// First, while this process has no other threads to fork beside.
BENCHMARK(BM_HostWithSixtyFourListenersInAnotherProcess)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_HostWithSixtyFourListeners(benchmark::State& state) {
    for (auto _ : state) {
        const std::size_t start_bytes = resident_bytes();
        HostRig rig;
        ToneWriter tone(std::move(*rig.tap), 48000, 440.0, 0.3);
        HostThread host(rig);
        std::vector<std::unique_ptr<TestListener>> all;
        const auto joined = join_running([&](const std::string& sdp) { return host.answer(sdp); },
                                         all, 64, "L", false);
        if (!joined.empty()) {
            state.SkipWithError(joined.c_str());
            return;
        }
        Listening listening(std::move(all));
        const std::size_t playing_bytes = resident_bytes();
        const Said said = say_lines(host);
        listening.stop();
        const std::size_t end_bytes = resident_bytes();
        state.counters["listeners"] = static_cast<double>(rig.state->listeners().size());
        host.finish();
        host_counters(state, host, said, listening.last_arrivals(),
                      static_cast<double>(listening.least_heard()));
        // Both ends of each connection are in this process.
        state.counters["mib_64_both_ends"] = mib(playing_bytes, start_bytes);
        state.counters["mib_growth_playing"] = mib(end_bytes, playing_bytes);
    }
}
BENCHMARK(BM_HostWithSixtyFourListeners)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
