// The phone remote's server on loopback: /api/state with the key from 32
// clients while a stand-in UI thread answers once a frame (60 Hz), beside a
// client that sends bad requests (no key, a garbage head, an oversized
// body) that must be refused without reaching the UI thread; the memory 32
// silent connections hold; a good request once the flood has ended; and a
// phone's calls while strangers hold connections open without a word.
//
//   ./build/bench/bench_remote --benchmark_min_time=3s

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/remote/server.hpp"
#include "common/loopback.hpp"

namespace {

namespace remote = kestruneplayer::remote;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* KEY = "benchkey23";

// The status of one request's reply, 0 when there was none.
int request(std::uint16_t port, const std::string& text) {
    const std::string reply = ks_test::exchange(port, text);
    return reply.size() > 12 ? std::atoi(reply.c_str() + 9) : 0;
}

double resident_mib() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// The server with a UI thread that drains its queue every 16.7 ms and
// answers each call with a state of the usual size.
struct Rig {
    remote::RemoteSide side;
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> answered{0};
    std::thread ui;

    Rig() {
        ks_core::settings::RemoteSettings s;
        s.enabled = true;
        s.port = 0;
        s.key = ks_core::settings::SecretString(KEY);
        remote::start_server(side, s, {}, Clock::now(), true);
        nlohmann::json state = nlohmann::json::parse(
            R"({"active_tab":0,"filter":{"cutoff":1.0,"kind":"LPF","on":true},"jump_beats":4,"loop":null,)"
            R"("playing":true,"position":12.5,"stems":null,"tabs_rev":"60841853254091001","theme":{"accent":"#f5a524",)"
            R"("bg":"#111111","danger":"#e5484d","dark":true,"dim":"#909090","line":"#2e2e2e","ok":"#3cc86e",)"
            R"("on_accent":"#111111","panel":"#1a1a1a","panel_hi":"#242424","text":"#e8e8e8"},"track":{"artist":"A",)"
            R"("bpm":120.0,"duration":200.0,"grid":true,"id":1,"key":"8A","row":3,"tab":0,"time_sig":"4/4",)"
            R"("title":"Song"},"volume_db":-6.0})");
        ui = std::thread([this, state] {
            auto next = Clock::now();
            while (!stop) {
                next += std::chrono::microseconds(16667);
                std::this_thread::sleep_until(next);
                std::optional<remote::Asked> asked;
                while (side.incoming.try_recv(asked) == ks_core::RecvStatus::Message) {
                    asked->reply.send(remote::reply::Json{state});
                    ++answered;
                    asked.reset();
                }
            }
        });
    }
    ~Rig() {
        stop = true;
        ui.join();
        remote::stop_server(side);
    }
    std::uint16_t port() const { return side.bound_port; }
};

// The Host a browser on this computer names the remote by.
std::string host_line(std::uint16_t port) {
    return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
}

void BM_StateWithBadRequestsBeside(benchmark::State& state) {
    Rig rig;
    const std::uint16_t port = rig.port();
    const std::string good = std::string("GET /api/state HTTP/1.1\r\n") + host_line(port) + "X-Key: " + KEY + "\r\n\r\n";
    const std::vector<std::string> bad = {
        "GET /api/state HTTP/1.1\r\n" + host_line(port) + "\r\n",
        "\r\n\r\n",
        " GET / HTTP/1.1\r\n\r\n",
        std::string("POST /api/cmd HTTP/1.1\r\n") + host_line(port) + "X-Key: " + KEY +
            "\r\nContent-Length: 9999999\r\n\r\n",
    };
    for (auto _ : state) {
        std::atomic<bool> done{false};
        std::atomic<std::uint64_t> good_ok{0}, good_busy{0}, bad_refused{0}, bad_reset{0},
            bad_other{0};
        std::vector<std::vector<double>> waits(32);
        std::vector<std::thread> clients;
        const auto start = Clock::now();
        for (int c = 0; c < 32; ++c)
            clients.emplace_back([&, c] {
                while (!done) {
                    const auto t = Clock::now();
                    const int status = request(port, good);
                    const double ms =
                        std::chrono::duration<double, std::milli>(Clock::now() - t).count();
                    if (status == 200) {
                        ++good_ok;
                        waits[std::size_t(c)].push_back(ms);
                    } else {
                        ++good_busy;
                    }
                }
            });
        std::thread flood([&] {
            for (std::size_t i = 0; !done; ++i) {
                const int status = request(port, bad[i % bad.size()]);
                if (status == 400 || status == 401 || status == 413 || status == 503)
                    ++bad_refused;
                else if (status == 0)
                    ++bad_reset;  // closed unread: the reply may not arrive
                else
                    ++bad_other;
            }
        });
        std::this_thread::sleep_for(2s);
        done = true;
        for (auto& t : clients) t.join();
        flood.join();
        const double secs = std::chrono::duration<double>(Clock::now() - start).count();
        std::vector<double> all;
        for (const auto& w : waits) all.insert(all.end(), w.begin(), w.end());
        std::sort(all.begin(), all.end());
        state.counters["good_per_s"] = double(good_ok) / secs;
        state.counters["good_503_per_s"] = double(good_busy) / secs;
        state.counters["p50_ms"] = all.empty() ? 0.0 : all[all.size() / 2];
        state.counters["p99_ms"] = all.empty() ? 0.0 : all[all.size() * 99 / 100];
        state.counters["bad_refused_per_s"] = double(bad_refused) / secs;
        state.counters["bad_reset_per_s"] = double(bad_reset) / secs;
        state.counters["bad_answered"] = double(bad_other);
        // Every call the UI thread answered was a good one.
        state.counters["ui_calls_not_good"] = double(rig.answered.load()) - double(good_ok);
        // After the flood a good client is served.
        state.counters["good_after"] = request(port, good) == 200 ? 1 : 0;
    }
}
BENCHMARK(BM_StateWithBadRequestsBeside)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// Requests without a key from `state.range(0)` clients at once, as fast as
// they are answered.
void BM_BadRequestsAlone(benchmark::State& state) {
    Rig rig;
    const std::uint16_t port = rig.port();
    for (auto _ : state) {
        std::atomic<bool> done{false};
        std::atomic<std::uint64_t> refused{0}, other{0};
        std::vector<std::thread> clients;
        const auto start = Clock::now();
        for (int c = 0; c < state.range(0); ++c)
            clients.emplace_back([&] {
                while (!done) {
                    if (request(port, "GET /api/state HTTP/1.1\r\n" + host_line(port) + "\r\n") == 401)
                        ++refused;
                    else
                        ++other;
                }
            });
        std::this_thread::sleep_for(2s);
        done = true;
        for (auto& t : clients) t.join();
        const double secs = std::chrono::duration<double>(Clock::now() - start).count();
        state.counters["refused_per_s"] = double(refused) / secs;
        state.counters["other"] = double(other);
        state.counters["ui_calls"] = double(rig.answered.load());
    }
}
BENCHMARK(BM_BadRequestsAlone)
    ->Arg(1)
    ->Arg(16)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

void BM_SilentConnectionsMemory(benchmark::State& state) {
    Rig rig;
    for (auto _ : state) {
        std::this_thread::sleep_for(100ms);
        const double before = resident_mib();
        std::vector<int> held;
        for (int i = 0; i < 32; ++i) held.push_back(ks_test::connect_loopback(rig.port()));
        for (int i = 0; i < 20 && rig.side.server->live->load() < 32; ++i)
            std::this_thread::sleep_for(50ms);
        std::this_thread::sleep_for(200ms);
        state.counters["live"] = double(rig.side.server->live->load());
        state.counters["added_MiB"] = resident_mib() - before;
        for (int s : held) ::close(s);
    }
}
BENCHMARK(BM_SilentConnectionsMemory)->Iterations(1)->UseRealTime();

// `state.range(0)` connections opened and left silent (opened again as soon
// as the server closes one), then a phone calling /api/state with the key
// one call after another for two seconds, each call's head sent
// `state.range(1)` ms after its connection is open (a phone on a slow
// network). The strangers come from the phone's own address, or from
// `state.range(2)` others of the local network (127.0.5.N, 127.0.6.N, ...,
// 250 of each), and send nothing or, when `state.range(3)` is 1, half of a
// request's head.
void BM_PhoneBesideIdleConnections(benchmark::State& state) {
    Rig rig;
    const std::uint16_t port = rig.port();
    const std::string good = std::string("GET /api/state HTTP/1.1\r\n") + host_line(port) + "X-Key: " + KEY + "\r\n\r\n";
    for (auto _ : state) {
        std::atomic<bool> done{false};
        std::atomic<std::uint64_t> reopened{0};
        const auto stranger = [&](std::size_t i) {
            if (state.range(2) == 0) return ks_test::connect_loopback(port);
            const std::size_t n = i % std::size_t(state.range(2));
            const std::string from =
                "127.0." + std::to_string(5 + n / 250) + "." + std::to_string(1 + n % 250);
            const int s = ks_test::connect_from(from.c_str(), port);
            if (s >= 0 && state.range(3) == 1)
                ks_test::send_text(s, "GET /api/state HTTP/1.1\r\n" + host_line(port) + "X-Ke");
            return s;
        };
        std::thread strangers([&] {
            std::vector<int> held;
            for (int i = 0; i < state.range(0); ++i)
                held.push_back(stranger(held.size()));
            while (!done) {
                for (int& s : held) {
                    char byte = 0;
                    const ssize_t n = ::recv(s, &byte, 1, MSG_DONTWAIT);
                    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) || n > 0) {
                        ::close(s);
                        s = stranger(std::size_t(&s - held.data()));
                        ++reopened;
                    }
                }
                std::this_thread::sleep_for(5ms);
            }
            for (int s : held) ::close(s);
        });
        std::this_thread::sleep_for(300ms);
        std::uint64_t ok = 0, busy = 0, other = 0;
        std::vector<double> waits;
        const auto start = Clock::now();
        while (Clock::now() - start < 2s) {
            const auto t = Clock::now();
            int status = 0;
            if (state.range(1) == 0) {
                status = request(port, good);
            } else {
                const int s = ks_test::connect_loopback(port);
                std::this_thread::sleep_for(std::chrono::milliseconds(state.range(1)));
                ks_test::send_text(s, good);
                const std::string reply = ks_test::read_to_end(s);
                status = reply.size() > 12 ? std::atoi(reply.c_str() + 9) : 0;
            }
            if (status == 200) {
                ++ok;
                waits.push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - t).count());
            } else if (status == 503) {
                ++busy;
            } else {
                ++other;
            }
        }
        const double secs = std::chrono::duration<double>(Clock::now() - start).count();
        done = true;
        strangers.join();
        std::sort(waits.begin(), waits.end());
        state.counters["phone_ok_per_s"] = double(ok) / secs;
        state.counters["phone_503_per_s"] = double(busy) / secs;
        state.counters["phone_other"] = double(other);
        state.counters["p50_ms"] = waits.empty() ? 0.0 : waits[waits.size() / 2];
        state.counters["strangers_reopened"] = double(reopened);
    }
}
BENCHMARK(BM_PhoneBesideIdleConnections)
    ->Args({32, 0, 0, 0})
    ->Args({200, 0, 0, 0})
    ->Args({200, 20, 0, 0})
    ->Args({400, 20, 20, 0})
    ->Args({300, 0, 300, 1})
    ->Args({300, 200, 300, 1})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
