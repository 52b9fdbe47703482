// CPU time of carrying out 1,000 mapped MIDI controls in one frame: 1,000
// input mappings on 1,000 different controls (CCs 0..124 on 8 channels)
// driving the master's values, the equalizer's bands, the dynamics and the
// tempo, with absolute and relative modes; one message for each goes
// through the dispatch of the application, which matches it and carries
// its mapping out on the application object (goal: under 1 ms in all).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/app/app.hpp"
#include "app/app/midi_ports.hpp"
#include "app/app/playlist_ports.hpp"
#include "app/midi/midi_side.hpp"
#include "control/midi/event.hpp"

namespace fs = std::filesystem;
using namespace ks_core::settings;

namespace {

struct World {
    fs::path root;
    std::unique_ptr<kestruneplayer::App> app;

    World() {
        root = fs::temp_directory_path() / ("ks-bench-midi-carry-" + std::to_string(::getpid()));
        fs::create_directories(root / "data");
        app = std::make_unique<kestruneplayer::App>(ks_core::AppDirs(root));
        auto opened = ks_library::db::Library::open(root / "data" / "library.db");
        if (opened) {
            app->library_db.emplace(std::move(opened->library));
            kestruneplayer::app::make_playlists(*app);
        }
        const MidiTarget targets[] = {
            MidiTarget::of(MidiTargetKind::Volume),        MidiTarget::of(MidiTargetKind::Cutoff),
            MidiTarget::of(MidiTargetKind::Resonance),     MidiTarget::of(MidiTargetKind::CueMix),
            MidiTarget::of(MidiTargetKind::CompThreshold), MidiTarget::of(MidiTargetKind::CompRatio),
            MidiTarget::of(MidiTargetKind::PlayerTempo),   MidiTarget::eq_band(2, EqBandCtl::Gain),
        };
        auto& mappings = app->settings.midi.mappings;
        for (int i = 0; i < 1000; ++i) {
            MidiMapping m;
            m.port = "Pad";
            m.channel = static_cast<std::uint8_t>(i / 125);
            m.control = {MidiControlKind::Cc, static_cast<std::uint16_t>(i % 125)};
            m.mode = i % 3 == 0 ? ControlMode::RelativeTwos : ControlMode::Absolute;
            m.target = targets[i % 8];
            mappings.push_back(m);
        }
    }
    ~World() {
        app.reset();
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

void BM_CarryOutThousandControls(benchmark::State& state) {
    World w;
    std::vector<ks_control::midi::MidiEvent> events;
    for (int i = 0; i < 1000; ++i) {
        ks_control::midi::MidiEvent e;
        e.port = "Pad";
        e.bytes = {static_cast<std::uint8_t>(0xB0 | (i / 125)), static_cast<std::uint8_t>(i % 125),
                   static_cast<std::uint8_t>(i % 3 == 0 ? 1 : (i * 7) % 128)};
        events.push_back(std::move(e));
    }
    kestruneplayer::app::AppDispatchPorts ports(*w.app, {});
    std::uint64_t now = 1'000'000'000;
    for (auto _ : state) {
        w.app->midi->dispatch.on_frame(events, w.app->settings.midi.mappings, ports, now);
        now += 16'000'000;
        benchmark::ClobberMemory();
    }
    state.counters["per_control_ns"] = benchmark::Counter(
        1000.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CarryOutThousandControls)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
