// The listening side: the playout sink held against a sound card whose
// clock runs 0.5 % off for ten simulated minutes; a click written into the
// station's on-air ring until it comes out of the listener's listen ring
// (mouth to ear on loopback, the program's own host and listener); and the
// listener thread's share of a core while it plays.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <dirent.h>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "core/sample_ring.hpp"
#include "stream/card_sim.hpp"
#include "stream/host/host.hpp"
#include "stream/listen_rig.hpp"
#include "stream/sink/sink.hpp"

namespace {

using namespace std::chrono_literals;

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// The sink's buffer against a sound card whose clock runs `speed` per mille
// off, taking callbacks of `frames`, for ten simulated minutes: the largest
// distance of a second's mean level from 0.15 s once the card plays, and
// over the last minute, the level read when each packet was due. The third
// argument delays packets by up to 30 ms (1), or holds the listener up for
// 40 to 120 ms now and then and bunches what came meanwhile (2); the
// factor's distance from the card's speed once settled, in per cent.
void BM_SinkHeldAgainstADriftingClock(benchmark::State& state) {
    const double speed = 1.0 + static_cast<double>(state.range(0)) / 1000.0;
    const auto frames = static_cast<std::size_t>(state.range(1));
    const auto jitter = state.range(2);
    const auto bunched = ks_test::held_up_and_bunched(600 * 50);
    ks_test::CardRun run;
    for (auto _ : state)
        run = ks_test::run_card(speed, 600, 44100, frames, [&](std::size_t i) {
            if (jitter == 2) return bunched[i];
            return jitter == 1 ? 0.030 * static_cast<double>((i * 7919) % 31) / 30.0 : 0.0;
        });
    state.counters["worst_ms"] = run.worst_ms;
    state.counters["last_minute_ms"] = run.last_minute_ms;
    state.counters["factor_low"] = run.lowest_factor;
    state.counters["factor_high"] = run.highest_factor;
    state.counters["settled_low_pct"] = run.settled_low * 100;
    state.counters["settled_high_pct"] = run.settled_high * 100;
    state.counters["underruns"] = static_cast<double>(run.underruns);
}
BENCHMARK(BM_SinkHeldAgainstADriftingClock)
    ->ArgsProduct({{5, -5, 3, -3, 0}, {441, 256, 1024}, {0}})
    ->ArgsProduct({{5, -5, 0}, {441}, {1}})
    ->ArgsProduct({{3, -3, 0}, {441, 1024}, {2}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// One 20 ms block through the sink (resampled 48 kHz to `rate`, the
// engine taking as much as comes): its share of a core is time / 20 ms.
void BM_SinkPush(benchmark::State& state) {
    auto rate =
        std::make_shared<std::atomic<std::uint32_t>>(static_cast<std::uint32_t>(state.range(0)));
    auto [producer, consumer] = ks_core::sample_ring_new(4 * 96000);
    ks_stream::sink::Sink sink(std::move(producer), rate);
    std::vector<float> packet(1920, 0.1f), out(4 * 96000);
    for (auto _ : state) {
        sink.push(packet);
        consumer.len();
        consumer.skip(consumer.len() > 2 * 7000 ? consumer.len() - 2 * 7000 : 0);
    }
}
BENCHMARK(BM_SinkPush)->Arg(48000)->Arg(44100)->Unit(benchmark::kMicrosecond);

// Writes silence into the on-air ring in real time, with a click every
// 700 ms, and notes when each click was written.
class Clicker {
  public:
    explicit Clicker(ks_core::SampleProducer ring) : ring_(std::move(ring)) {
        thread_ = std::thread([this] { run(); });
    }
    ~Clicker() {
        stop_ = true;
        thread_.join();
    }
    std::vector<std::chrono::steady_clock::time_point> clicks() {
        std::lock_guard lock(mutex_);
        return clicks_;
    }

  private:
    void run() {
        const auto start = std::chrono::steady_clock::now();
        std::uint64_t written = 0;
        std::vector<float> block;
        while (!stop_) {
            const auto now = std::chrono::steady_clock::now();
            const auto due = static_cast<std::uint64_t>(
                std::chrono::duration<double>(now - start).count() * 48000);
            if (due > written) {
                const std::uint64_t n = due - written;
                block.assign(n * 2, 0.0f);
                std::optional<std::size_t> click;
                for (std::uint64_t i = 0; i < n; ++i)
                    if ((written + i) % 33600 == 0 && written + i > 0) click = i;
                if (click)
                    for (std::size_t k = 0; k < 96 && *click + k < n; ++k)
                        block[2 * (*click + k)] = block[2 * (*click + k) + 1] = 0.9f;
                if (ring_.push_slice(block) && click) {
                    std::lock_guard lock(mutex_);
                    clicks_.push_back(now);
                }
                written = due;
            }
            std::this_thread::sleep_for(1ms);
        }
    }
    ks_core::SampleProducer ring_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::chrono::steady_clock::time_point> clicks_;
    std::thread thread_;
};

// The CPU time of the process's thread named `name`, in seconds.
double thread_cpu_seconds(const std::string& name) {
    double total = 0;
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return 0;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        const std::string base = std::string("/proc/self/task/") + e->d_name;
        std::ifstream comm(base + "/comm");
        std::string n;
        std::getline(comm, n);
        if (n != name) continue;
        std::ifstream stat(base + "/stat");
        std::string line;
        std::getline(stat, line);
        std::istringstream rest(line.substr(line.rfind(')') + 2));
        std::vector<std::string> f((std::istream_iterator<std::string>(rest)),
                                   std::istream_iterator<std::string>());
        if (f.size() > 12)
            total +=
                (std::stod(f[11]) + std::stod(f[12])) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    closedir(dir);
    return total;
}

void BM_MouthToEarOnLoopback(benchmark::State& state) {
    std::vector<double> delays;
    double cpu_share = 0;
    for (auto _ : state) {
        auto rate = std::make_shared<std::atomic<std::uint32_t>>(48000);
        auto [producer, consumer] = ks_core::sample_ring_new(96000);
        auto host = ks_stream::host::Host::start(
            {}, std::move(consumer), rate, [] {}, true);
        if (!host) {
            state.SkipWithError(host.error().c_str());
            return;
        }
        Clicker clicker(std::move(producer));
        ks_test::ListenRig rig(
            [&](const std::string& offer) -> std::expected<std::string, std::string> {
                return host->answer_offer(offer);
            });
        if (!rig.wait_for(
                [&] {
                    return std::holds_alternative<ks_stream::listener::state::Listening>(
                        rig.listener->status());
                },
                20s)) {
            state.SkipWithError("not connected");
            return;
        }
        // The engine's side: the listen ring read at 48 kHz by the wall
        // clock, as a sound card takes it, so that the sink's buffer stands
        // between the two as it does in the program.
        std::vector<float> block(96000);
        const auto played_from = std::chrono::steady_clock::now();
        std::uint64_t played = 0;
        double cpu_before = 0;
        std::optional<std::chrono::steady_clock::time_point> from;
        std::vector<std::chrono::steady_clock::time_point> heard;
        bool loud = false;
        for (;;) {
            const auto now = std::chrono::steady_clock::now();
            if (!from && now - played_from > 5s) {  // the sink has settled
                from = now;
                cpu_before = thread_cpu_seconds("ks-stream-liste");
            }
            if (from && now - *from > 20s) break;
            const auto due = static_cast<std::uint64_t>(
                std::chrono::duration<double>(now - played_from).count() * 48000);
            const std::size_t frames =
                static_cast<std::size_t>(std::min<std::uint64_t>(due - played, 48000));
            played = due;
            rig.engine->len();
            const std::size_t got =
                rig.engine->read_into(std::span<float>(block).first(frames * 2));
            for (std::size_t i = 0; i < got; i += 2) {
                const float v = block[i];
                if (from && !loud && std::abs(v) > 0.3f) heard.push_back(now);
                loud = std::abs(v) > 0.3f;
            }
            std::this_thread::sleep_for(1ms);
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - *from).count();
        cpu_share = (thread_cpu_seconds("ks-stream-liste") - cpu_before) / seconds;
        for (const auto& h : heard) {
            // The latest click written before it was heard.
            std::optional<std::chrono::steady_clock::time_point> made;
            for (const auto& c : clicker.clicks())
                if (c <= h) made = c;
            if (made && h - *made < 1s)
                delays.push_back(std::chrono::duration<double, std::milli>(h - *made).count());
        }
    }
    state.counters["clicks"] = static_cast<double>(delays.size());
    state.counters["median_ms"] = percentile(delays, 0.5);
    state.counters["p95_ms"] = percentile(delays, 0.95);
    state.counters["listener_core_pct"] = cpu_share * 100;
}
BENCHMARK(BM_MouthToEarOnLoopback)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
