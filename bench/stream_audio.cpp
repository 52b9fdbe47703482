// The station's audio on loopback, through the program's own peer: from a
// sample written into the on-air ring to its RTP packet on the socket, and
// 64 listeners at 128 kbit/s (one encode for all) with the station's CPU
// time and the memory each connection costs.

#include <benchmark/benchmark.h>

#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "stream/rtc_station.hpp"

namespace {

using namespace ks_test;
using namespace std::chrono_literals;

// Keeps listeners going on a thread of their own.
struct ListenerThread {
    // Held by reference and, on the thread, by pointers to its elements: the vector must outlive
    // this object and must not grow while it lives.
    std::vector<Endpoint>& sides;
    std::atomic<bool> stop{false};
    std::thread thread;
    explicit ListenerThread(std::vector<Endpoint>& s) : sides(s) {
        // Started in the body, when stop already has its value, because the new thread reads it at
        // once.
        thread = std::thread([this] {
            std::vector<Endpoint*> all;
            for (auto& e : sides) all.push_back(&e);
            // The condition never holds, so each call drives the endpoints for its full 50 ms
            // before stop is looked at again. The destructor may wait about that long in its join.
            while (!stop)
                run_until(
                    all, [] { return false; }, 50ms);
        });
    }
    ~ListenerThread() {
        stop = true;
        thread.join();
    }
};

// An engine writing 256-frame blocks at 48 kHz; the time each frame was
// written against the time the packet carrying it left the station.
void BM_SampleToPacket(benchmark::State& state) {
    std::mutex mutex;
    std::vector<rtc::Instant> packet_sent;
    StationOptions options;
    // The sound comes from the blocks written below, not from the station's own tone.
    options.tone = false;
    options.on_transmit = [&](const rtc::Transmit& t) {
        // Keeps RTP alone. A first byte of 128 to 191 marks version 2, which leaves out the STUN
        // and DTLS packets on the same socket. RTCP shares that range, but its types 192 to 223
        // give 0x40 under the mask: a sender report, 200 or 0xC8, is dropped. More than 12 bytes
        // means there is something after the fixed header.
        if (t.contents.size() > 12 && t.contents[0] >= 128 && t.contents[0] <= 191 &&
            (t.contents[1] & 0x60) != 0x40) {
            std::lock_guard lock(mutex);
            packet_sent.push_back(rtc::Clock::now());
        }
    };
    for (auto _ : state) {
        // No lock is needed here, as no station exists yet to call on_transmit.
        packet_sent.clear();
        TestStation station(options);
        std::vector<Endpoint> sides(1);
        const auto l = tune_in(sides[0], station);
        if (!l) {
            state.SkipWithError("no connection");
            return;
        }
        if (!run_until(
                {&sides[0]}, [&] { return station.snapshot().connected == 1; }, 10s)) {
            state.SkipWithError("not connected");
            return;
        }
        std::this_thread::sleep_for(200ms);  // the feed makes its resampler, hears the listener
        // Declared after the station and the endpoints, so it is destroyed first and its thread
        // has ended before they go. From here on that thread drives the endpoint, and this one
        // only writes sound.
        ListenerThread keep(sides);
        constexpr std::size_t BLOCK = 256;
        // 192,000 frames in blocks of 256 make 750 blocks.
        constexpr std::size_t BLOCKS = 48000 * 4 / BLOCK;  // four seconds
        std::vector<rtc::Instant> written(BLOCKS);
        std::vector<float> block(BLOCK * 2, 0.1f);
        const auto start = rtc::Clock::now();
        for (std::size_t b = 0; b < BLOCKS; ++b) {
            // Each deadline is counted from the start, not from the block before, so a late
            // wake-up does not add to the later ones. Multiplying before dividing keeps the
            // rounding below a microsecond: block 3 is due at 16,000 µs.
            std::this_thread::sleep_until(start +
                                          std::chrono::microseconds(b * BLOCK * 1000000 / 48000));
            // Noted before the push, so the latency includes the write into the ring.
            written[b] = rtc::Clock::now();
            station.ring()->push_slice(block);
        }
        // Gives the last frames time to leave as packets before the times are compared.
        std::this_thread::sleep_for(100ms);
        std::vector<double> latency_ms;
        {
            // The station is still running and may add a packet time meanwhile.
            std::lock_guard lock(mutex);
            for (std::size_t f = 0; f < BLOCKS * BLOCK; ++f) {
                // A packet carries 960 frames, 20 ms at 48 kHz: frame 1000 was written in block 3
                // and left in packet 1. This pairing rests on the first packet counted carrying
                // frame 0 and on none missing between. Once a frame has no packet, the later ones
                // have none either, so the loop ends.
                const std::size_t packet = f / 960;
                if (packet >= packet_sent.size()) break;
                latency_ms.push_back(std::chrono::duration<double, std::milli>(packet_sent[packet] -
                                                                               written[f / BLOCK])
                                         .count());
            }
        }
        std::sort(latency_ms.begin(), latency_ms.end());
        if (latency_ms.empty()) {
            state.SkipWithError("no packets");
            return;
        }
        state.counters["median_ms"] = latency_ms[latency_ms.size() / 2];
        // The index stays below the size for any list that is not empty: 192,000 entries give
        // 190,080.
        state.counters["p99_ms"] = latency_ms[latency_ms.size() * 99 / 100];
        // Counts the packets matched with written frames, not all that were sent.
        state.counters["packets"] = static_cast<double>(latency_ms.size() / 960);
    }
}
BENCHMARK(BM_SampleToPacket)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SixtyFourListeners(benchmark::State& state) {
    for (auto _ : state) {
        StationOptions options;
        options.bitrate = 128000;
        TestStation station(options);
        // Every peer's one-time costs (the certificate, usrsctp) come first.
        {
            std::vector<Endpoint> warm(1);
            if (!tune_in(warm[0], station)) state.SkipWithError("no connection");
            run_until(
                {&warm[0]}, [&] { return station.snapshot().connected == 1; }, 10s);
            (void)warm[0].peers[0]->close();
            warm[0].drive(0);
            // The count has to be back at 0 before the 64 join, because the wait for them looks
            // for exactly 64.
            run_until(
                {&warm[0]}, [&] { return station.snapshot().connected == 0; }, 5s);
        }
        // Read after the warm-up and before the endpoints are made, so the growth holds both their
        // memory and the station's.
        const std::size_t before = resident_bytes();
        std::vector<Endpoint> sides(64);
        for (auto& e : sides) {
            e.keep_media = false;
            if (!tune_in(e, station)) state.SkipWithError("refused");
        }
        std::vector<Endpoint*> all;
        // These pointers stay good only while sides does not grow.
        for (auto& e : sides) all.push_back(&e);
        if (!run_until(
                all, [&] { return station.snapshot().connected == 64; }, 30s)) {
            state.SkipWithError("not all connected");
            return;
        }
        // Ten seconds of sound to all of them.
        std::vector<std::size_t> heard_before(64);
        // Packets may already arrive while the others are still connecting, so the count starts
        // from here.
        for (std::size_t i = 0; i < 64; ++i) heard_before[i] = sides[i].media_count;
        const std::size_t after = resident_bytes();
        const auto s0 = station.snapshot();
        const auto t0 = rtc::Clock::now();
        // The condition never holds, so this plays for the full ten seconds.
        run_until(
            all, [] { return false; }, 10s);
        const auto s1 = station.snapshot();
        // The time that really passed, since the run may go on a little beyond ten seconds.
        const double wall = std::chrono::duration<double>(rtc::Clock::now() - t0).count();
        const std::size_t after_playing = resident_bytes();
        // The minimum shows a single listener that was starved, which an average over 64 would
        // hide.
        std::size_t least_heard = SIZE_MAX;
        for (std::size_t i = 0; i < 64; ++i)
            least_heard = std::min(least_heard, sides[i].media_count - heard_before[i]);
        // A share of one core: 0.5 s of CPU time in 10 s is 5 %.
        state.counters["station_cpu_pct"] =
            100.0 * std::chrono::duration<double>(s1.cpu - s0.cpu).count() / wall;
        state.counters["audio_work_pct"] =
            100.0 * std::chrono::duration<double>(s1.audio - s0.audio).count() / wall;
        // With packets of 20 ms, one encode for all comes to about 50 a second however many
        // listen, while a write to each of 64 listeners comes to about 3,200.
        state.counters["encodes_per_s"] = static_cast<double>(s1.packets - s0.packets) / wall;
        state.counters["writes_per_s"] =
            static_cast<double>(s1.audio_writes - s0.audio_writes) / wall;
        state.counters["least_packets_heard"] = static_cast<double>(least_heard);
        // Both ends of each connection are in this process.
        state.counters["kib_per_connection"] =
            static_cast<double>(after > before ? after - before : 0) / 1024.0 / 64.0;
        // The sizes are unsigned, so memory that shrank is given as 0 instead of wrapping round.
        // Growth of 64 MiB would read as 1,024 KiB for each connection.
        state.counters["kib_per_connection_playing"] =
            static_cast<double>(after_playing > before ? after_playing - before : 0) / 1024.0 /
            64.0;
    }
}
BENCHMARK(BM_SixtyFourListeners)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
