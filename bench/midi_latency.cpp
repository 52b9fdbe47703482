// From a MIDI message leaving a controller to its mapping being carried out:
// a test client plays notes through a private JACK server (dummy driver);
// the ks-midi input thread stamps and queues them; a frame thread woken by
// the repaint callback drains the queue and runs the dispatch, whose
// `carry_out` stamps the arrival. Reported: median and 99th percentile. The
// server runs periods of 64 frames at 48 kHz (1.3 ms): JACK hands MIDI on
// once a period, so the period bounds what any JACK client can reach.

#include <benchmark/benchmark.h>

#include <RtMidi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "control/jack_midi.hpp"
#include "control/midi/dispatch.hpp"
#include "control/midi/input.hpp"
#include "core/clock_in.hpp"

using namespace ks_control::midi;
using namespace ks_core::settings;

namespace {

struct Arrival final : DispatchPorts {
    std::mutex m;
    std::condition_variable cv;
    std::uint64_t at = 0;
    void carry_out(const MidiMapping&, MidiValue) override {
        std::lock_guard l(m);
        at = ks_core::clock_in::now_ns();
        cv.notify_all();
    }
};

void BM_MidiMessageToAction(benchmark::State& state) {
    ks_test::JackMidiServer server;
    const auto dir = std::filesystem::temp_directory_path() / "ks-bench-midi";
    std::filesystem::create_directories(dir);
    if (!ks_test::JackMidiServer::jackd() || !server.start(dir / "jackd.log", 64)) {
        state.SkipWithError("no JACK server");
        return;
    }
    const auto socket = ks_test::JackMidiServer::socket();
    for (int i = 0; i < 400 && !std::filesystem::exists(socket); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));

    auto [tx, rx] = ks_core::make_channel<MidiEvent>();
    std::mutex wake_m;
    std::condition_variable wake;
    bool frame_due = false;
    Midi::Options o;
    o.layer = rtmidi_layer("KestrunePlayer");
    o.events = std::move(tx);
    o.repaint = [&] {
        std::lock_guard l(wake_m);
        frame_due = true;
        wake.notify_all();
    };
    o.feed_live = false;
    midi_scan_period.store(2);
    auto midi = std::move(*Midi::start(std::move(o)));

    RtMidiOut pad(RtMidi::UNIX_JACK, "ks-bench-pad");
    pad.openVirtualPort("pad");
    const std::string name = "ks-bench-pad:pad";
    for (int i = 0; i < 400; ++i) {
        bool open = false;
        for (const auto& p : midi->ports()) open |= p.name == name && p.open;
        if (open) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    MidiMapping mapping;
    mapping.port = name;
    mapping.control = {MidiControlKind::Note, 60};
    mapping.target = MidiTarget::of(MidiTargetKind::PlayPause);
    const std::vector<MidiMapping> mappings{mapping};
    Arrival arrival;
    std::atomic<bool> stop{false};
    // The UI thread's part: a frame whenever the repaint callback asks.
    std::thread frames([&] {
        Dispatcher dispatch;
        while (!stop.load()) {
            {
                std::unique_lock l(wake_m);
                wake.wait_for(l, std::chrono::milliseconds(50), [&] { return frame_due || stop.load(); });
                frame_due = false;
            }
            std::vector<MidiEvent> events;
            std::optional<MidiEvent> e;
            while (rx.try_recv(e) == ks_core::RecvStatus::Message) {
                events.push_back(std::move(*e));
                e.reset();
            }
            dispatch.on_frame(events, mappings, arrival, ks_core::clock_in::now_ns());
        }
    });

    std::vector<double> latencies;
    const std::vector<unsigned char> note{0x90, 60, 100};
    for (auto _ : state) {
        std::unique_lock l(arrival.m);
        arrival.at = 0;
        const std::uint64_t sent = ks_core::clock_in::now_ns();
        pad.sendMessage(&note);
        if (!arrival.cv.wait_for(l, std::chrono::seconds(2), [&] { return arrival.at != 0; })) {
            state.SkipWithError("a message did not arrive");
            break;
        }
        const double us = static_cast<double>(arrival.at - sent) / 1000.0;
        latencies.push_back(us);
        state.SetIterationTime(us / 1e6);
    }
    stop.store(true);
    wake.notify_all();
    frames.join();
    midi.reset();
    midi_scan_period.store(20);
    if (!latencies.empty()) {
        std::sort(latencies.begin(), latencies.end());
        state.counters["median_us"] = latencies[latencies.size() / 2];
        state.counters["p99_us"] = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
        state.counters["max_us"] = latencies.back();
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_MidiMessageToAction)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
