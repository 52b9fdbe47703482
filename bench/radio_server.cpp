// The radio server program under strangers, over loopback: its peak memory
// under 250 uploads of 256 KiB JSON arrays at once, good requests served
// beside 256 slow connections from one address, how much of the directory
// 20 addresses fill, and a good client's requests beside three kinds of
// strangers from many addresses (slow heads, idle connections, claim
// floods). Each runs once against a fresh server.
//
//   KS_RADIO_SERVER=/path/to/ks-radio-server  the program (default: the
//                                             one built beside this one)
//   KS_RADIO_SERVER_CAP_MB=4096               its address space, capped
//
// Counters: peak_rss_mb, answered (of 250) and alive (1 when the server
// still answers) for the uploads; good_served of 20 and good_p99_ms beside the slow
// connections; claimed of 1000, new_station (1: a new station went on the
// air afterwards) and list_kb for the fill; beside the strangers
// good_served of 200, good_p50_ms, good_p99_ms (of those served),
// peak_rss_mb, strangers_per_s (their connections or claims) and, for
// the claims, new_station.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/loopback.hpp"
#include "common/test_paths.hpp"

namespace {

using namespace std::chrono_literals;

using ks_test::connect_from;
using ks_test::read_all;
using ks_test::send_text;

// One request on a connection of its own; the whole reply, or empty.
std::string post(const char* from, std::uint16_t port, std::string_view body,
                 std::chrono::milliseconds limit = 10s) {
    const int s = connect_from(from, port);
    if (s < 0) return {};
    send_text(s,
              "POST /radio.php HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
              "Content-Type: application/json\r\nContent-Length: " +
                  std::to_string(body.size()) + "\r\n\r\n");
    send_text(s, body);
    std::string reply = read_all(s, limit);
    ::close(s);
    return reply;
}

struct Server {
    pid_t pid = -1;
    std::uint16_t port = 0;
    std::filesystem::path folder;

    Server() {
        const char* given = std::getenv("KS_RADIO_SERVER");
        const std::string program = given ? given : std::string(KS_RADIO_SERVER_PROGRAM);
        folder = std::filesystem::temp_directory_path() /
                 ("ks_bench_radio_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        const std::string out = (folder / "out.txt").string();
        pid = ::fork();
        if (pid == 0) {
            if (const char* cap = std::getenv("KS_RADIO_SERVER_CAP_MB")) {
                const rlim_t bytes = std::strtoull(cap, nullptr, 10) << 20;
                const rlimit limit{bytes, bytes};
                ::setrlimit(RLIMIT_AS, &limit);
            }
            std::freopen(out.c_str(), "w", stdout);
            std::freopen("/dev/null", "w", stderr);
            // A new server takes --claims; an older one knows no such option.
            if (std::getenv("KS_RADIO_SERVER_OLD"))
                ::execl(program.c_str(), program.c_str(), "--listen", "127.0.0.1:0", nullptr);
            const std::string claims = (folder / "claims.json").string();
            ::execl(program.c_str(), program.c_str(), "--listen", "127.0.0.1:0", "--claims",
                    claims.c_str(), nullptr);
            ::_exit(127);
        }
        for (int i = 0; i < 500 && port == 0; ++i) {
            std::this_thread::sleep_for(10ms);
            std::ifstream in(out);
            std::stringstream text;
            text << in.rdbuf();
            const auto at = text.str().find("127.0.0.1:");
            if (at != std::string::npos && text.str().find('\n', at) != std::string::npos)
                port = static_cast<std::uint16_t>(std::stoi(text.str().substr(at + 10)));
        }
    }
    ~Server() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
        std::filesystem::remove_all(folder);
    }
    bool alive() const {
        return post("127.0.0.1", port, R"({"op":"server"})", 5s).find(R"("ok":true)") !=
               std::string::npos;
    }
    // VmHWM: the most memory the server has held, in MB.
    double peak_mb() const {
        std::ifstream in("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        while (std::getline(in, line))
            if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
        return 0;
    }
};

// 250 uploads at once: JSON arrays of 256 KiB from 21 addresses (0), or
// covers of 256 KiB from 250 addresses of 25 networks (1), each of these
// with its head and 100 KB sent before any goes on, so that all are held
// at once. Counter answered: of 250, the uploads that got an answer
// (refused as "busy" or read whole).
void BM_RadioServerUploadsAtOnce(benchmark::State& state) {
    const bool covers = state.range(0) == 1;
    for (auto _ : state) {
        Server server;
        std::string body = "[0";
        while (body.size() < 262140) body += ",0";
        body += "]";
        std::vector<int> held;
        if (covers) {
            body = R"({"op":"cover","code":"A0000-00001","secret":"s","type":"png","data":")";
            body += std::string(262144 - body.size() - 2, 'A') + "\"}";
            for (int i = 0; i < 250; ++i) {
                const std::string from =
                    "127.1." + std::to_string(i / 10) + "." + std::to_string(2 + i % 10);
                const int s = connect_from(from.c_str(), server.port);
                if (s < 0) continue;
                send_text(s,
                          "POST /radio.php HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                          "Content-Type: application/json\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n");
                send_text(s, std::string_view(body).substr(0, 100000));
                held.push_back(s);
            }
            std::this_thread::sleep_for(1s);
        }
        std::atomic<int> answered{0};
        std::vector<std::thread> senders;
        for (int i = 0; i < 250; ++i)
            senders.emplace_back([&, i] {
                std::string reply;
                if (covers) {
                    if (static_cast<std::size_t>(i) >= held.size()) return;
                    const int s = held[static_cast<std::size_t>(i)];
                    send_text(s, std::string_view(body).substr(100000));
                    reply = read_all(s, 60s);
                    ::close(s);
                } else {
                    const std::string from = "127.0.1." + std::to_string(1 + i / 12);
                    reply = post(from.c_str(), server.port, body, 60s);
                }
                if (reply.find("{\"error\":") != std::string::npos) ++answered;
            });
        for (auto& t : senders) t.join();
        state.counters["peak_rss_mb"] = server.peak_mb();
        state.counters["answered"] = answered.load();
        state.counters["alive"] = server.alive() ? 1 : 0;
    }
}
BENCHMARK(BM_RadioServerUploadsAtOnce)
    ->ArgName("covers")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_RadioServerBesideSlowConnections(benchmark::State& state) {
    for (auto _ : state) {
        Server server;
        std::vector<int> slow;
        for (int i = 0; i < 256; ++i) {
            const int s = connect_from("127.0.0.2", server.port);
            if (s < 0) continue;
            send_text(s, "POST /radio.php HTTP/1.1\r\nHost: x\r\n");
            slow.push_back(s);
        }
        std::this_thread::sleep_for(200ms);
        int served = 0;
        std::vector<double> ms;
        for (int i = 0; i < 20; ++i) {
            const auto began = std::chrono::steady_clock::now();
            if (post("127.0.0.1", server.port, R"({"op":"server"})", 3s).find(R"("ok":true)") !=
                std::string::npos)
                ++served;
            ms.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began)
                    .count());
        }
        std::sort(ms.begin(), ms.end());
        state.counters["good_served"] = served;
        state.counters["good_p99_ms"] = ms.back();
        for (const int s : slow) ::close(s);
    }
}
BENCHMARK(BM_RadioServerBesideSlowConnections)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_RadioServerFilledByStrangers(benchmark::State& state) {
    for (auto _ : state) {
        Server server;
        int claimed = 0;
        for (int i = 0; i < 1000; ++i) {
            char code[16];
            std::snprintf(code, sizeof code, "Z%04d-%05d", i / 100, i);
            const std::string from = "127.0.2." + std::to_string(1 + i % 20);
            const std::string body = std::string(R"({"op":"announce","code":")") + code +
                                     R"(","secret":"s","public":true,"name":")" +
                                     std::string(60, 'n') + R"(","now":{"title":")" +
                                     std::string(200, 't') + R"(","artist":")" +
                                     std::string(200, 'a') + "\"}}";
            if (post(from.c_str(), server.port, body).find(R"({"ok":true})") != std::string::npos)
                ++claimed;
        }
        state.counters["claimed"] = claimed;
        state.counters["new_station"] =
            post("127.0.0.1", server.port,
                 R"({"op":"announce","code":"N0000-00001","secret":"mine","public":true})")
                        .find(R"({"ok":true})") != std::string::npos
                ? 1
                : 0;
        const auto began = std::chrono::steady_clock::now();
        const std::string list = post("127.0.0.1", server.port, R"({"op":"list"})");
        state.counters["list_ms"] =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began)
                .count();
        state.counters["list_kb"] = static_cast<double>(list.size()) / 1024.0;
    }
}
BENCHMARK(BM_RadioServerFilledByStrangers)->Iterations(1)->Unit(benchmark::kMillisecond);

// Whether the server has closed `s`, without waiting.
bool closed(int s) {
    char byte = 0;
    const ssize_t n = ::recv(s, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// The strangers' address of one of `threads` threads, its `n`th: each
// thread its own 16 networks (127.T.N.0/24), 16 addresses each.
std::string stranger(int thread, int n) {
    return "127." + std::to_string(10 + thread) + "." + std::to_string((n / 16) % 16) + "." +
           std::to_string(2 + n % 16);
}

enum Strangers { SLOW_HEADS = 0, IDLE = 1, CLAIMS = 2, NETWORKS_HEADS = 3, NETWORKS_CLAIMS = 4 };

// The address of a stranger of many networks: thread `thread`'s network
// `n` of 250, one address each (127.T.N.9, a /24 each).
std::string one_of_many(int thread, int n) {
    return "127." + std::to_string(100 + thread) + "." + std::to_string(n % 250) + ".9";
}

// A good client's 200 requests, one after another, beside strangers from
// 64 networks of 16 addresses: 4 threads of them, each holding 256
// connections (each opened again as soon as the server closes it) that
// send half a request's head (SLOW_HEADS) or nothing (IDLE), or claiming
// new codes as fast as they are answered (CLAIMS). With many networks:
// 300 networks (4 threads of 75), each holding one connection that sends
// half a head and is opened again as soon as it is closed
// (NETWORKS_HEADS), or 1,000 networks claiming new codes (NETWORKS_CLAIMS).
void BM_RadioServerBesideStrangers(benchmark::State& state) {
    const auto kind = static_cast<Strangers>(state.range(0));
    for (auto _ : state) {
        Server server;
        std::atomic<bool> done{false};
        std::atomic<std::uint64_t> made{0};
        std::vector<std::thread> strangers;
        for (int t = 0; t < 4; ++t)
            strangers.emplace_back([&, t] {
                if (kind == CLAIMS || kind == NETWORKS_CLAIMS) {
                    for (int n = 0; !done; ++n) {
                        char code[16];
                        std::snprintf(code, sizeof code, "%c%04d-%05d", 'W' + t, n / 100000 % 10000,
                                      n % 100000);
                        const std::string body = std::string(R"({"op":"announce","code":")") +
                                                 code + R"(","secret":"s","public":true})";
                        const std::string from =
                            kind == CLAIMS ? stranger(t, n) : one_of_many(t, n);
                        post(from.c_str(), server.port, body, 2s);
                        ++made;
                    }
                    return;
                }
                const bool many = kind == NETWORKS_HEADS;
                std::vector<int> held(many ? 75 : 256, -1);
                int next = 0;
                while (!done) {
                    for (std::size_t i = 0; i < held.size() && !done; ++i) {
                        if (held[i] >= 0 && !closed(held[i])) continue;
                        if (held[i] >= 0) ::close(held[i]);
                        const std::string from =
                            many ? one_of_many(t, int(i)) : stranger(t, next++);
                        held[i] = connect_from(from.c_str(), server.port);
                        if (held[i] >= 0 && kind != IDLE)
                            send_text(held[i], "POST /radio.php HTTP/1.1\r\nHost: x\r\n");
                        ++made;
                    }
                    std::this_thread::sleep_for(1ms);
                }
                for (const int s : held)
                    if (s >= 0) ::close(s);
            });
        std::this_thread::sleep_for(2s);
        int served = 0;
        std::vector<double> ms;
        const auto began = std::chrono::steady_clock::now();
        for (int i = 0; i < 200; ++i) {
            const auto t = std::chrono::steady_clock::now();
            if (post("127.0.0.1", server.port, R"({"op":"server"})", 3s).find(R"("ok":true)") !=
                std::string::npos) {
                ++served;
                ms.push_back(
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t)
                        .count());
            }
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        if (kind == CLAIMS || kind == NETWORKS_CLAIMS) {
            const std::string got =
                post("127.0.0.1", server.port,
                     R"({"op":"announce","code":"N0000-00001","secret":"mine","public":true})");
            state.counters["new_station"] = got.find(R"({"ok":true})") != std::string::npos;
        }
        const std::uint64_t before = made.load();
        done = true;
        for (auto& t : strangers) t.join();
        std::sort(ms.begin(), ms.end());
        state.counters["good_served"] = served;
        state.counters["good_p50_ms"] = ms.empty() ? 0.0 : ms[ms.size() / 2];
        state.counters["good_p99_ms"] = ms.empty() ? 0.0 : ms[ms.size() * 99 / 100];
        state.counters["peak_rss_mb"] = server.peak_mb();
        state.counters["strangers_per_s"] = double(before) / (seconds + 2.0);
        state.counters["alive"] = server.alive() ? 1 : 0;
    }
}
BENCHMARK(BM_RadioServerBesideStrangers)
    ->ArgName("strangers")
    ->Arg(SLOW_HEADS)
    ->Arg(IDLE)
    ->Arg(CLAIMS)
    ->Arg(NETWORKS_HEADS)
    ->Arg(NETWORKS_CLAIMS)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Four threads of strangers hold a thousand connections.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
