// The machines rack's frame step on the UI thread (update_rack) with
// everything running: the rack itself rendering 512-frame blocks on a
// thread of its own at the pace of a 48 kHz output, every machine on with
// its full sound, 32 loops in the looper, ten drum channels, the panel
// open. "BM_MachinesStep" gives the time of one frame's step (goal: under
// 0.2 ms). "BM_LoadLoops" gives the time from the first frame until 32
// slots of 8-second loops are all loaded, the frames running at 60 a
// second meanwhile (goal: within 2 s of start-up). "BM_MakeRack" gives
// what making the rack costs start-up, the first time in the process (its
// one-time tables) and again.

#include <benchmark/benchmark.h>
#include <xmmintrin.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "app/machines/rack_state.hpp"
#include "app/machines/rack_update.hpp"
#include "core/file_io.hpp"
#include "core/settings/settings.hpp"
#include "core/wav_file.hpp"
#include "engine/engine_source.hpp"
#include "engine/machines/rack.hpp"

namespace {

namespace km = kestruneplayer::machines;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::uint32_t RATE = 48000;
constexpr std::size_t BLOCK = 512;

// The engine's part: takes the rack and renders it at the output's pace.
class Renderer final : public km::RackServices {
  public:
    ~Renderer() override {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    void set_machines_source(std::unique_ptr<ks_engine::EngineSource> source) override {
        source_ = std::move(source);
        source_->prepare(RATE);
        auto* rack = static_cast<ks_engine::machines::MachinesRack*>(source_.get());
        thread_ = std::thread([this, rack] {
            _mm_setcsr(_mm_getcsr() | 0x8040u);
            std::vector<float> out(2 * BLOCK);
            auto next = std::chrono::steady_clock::now();
            const auto period = std::chrono::microseconds(1'000'000 * BLOCK / RATE);
            while (!stop_) {
                std::fill(out.begin(), out.end(), 0.0f);
                rack->render(out.data(), BLOCK, {});
                next += period;
                std::this_thread::sleep_until(next);
            }
        });
    }

  private:
    std::unique_ptr<ks_engine::EngineSource> source_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
};

// 32 loop files of 8 s (48 kHz float stereo), made once.
fs::path loop_folder() {
    const fs::path dir = fs::temp_directory_path() / "ks-bench-machines-step";
    fs::create_directories(dir);
    std::vector<float> audio(2 * 8 * RATE);
    for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = 0.2f * static_cast<float>((i / 2) % 109) / 109.0f;
    for (int s = 0; s < 32; ++s) {
        const fs::path file = dir / ("Loop " + std::to_string(s) + " 16 beats.wav");
        if (!fs::exists(file)) (void)ks_core::file_io::replace_file(file, ks_core::wav::float_stereo_bytes(audio, RATE));
    }
    return dir;
}

void everything_on(ks_core::settings::Settings& s, const fs::path& loops) {
    auto& rack = s.rack;
    rack.open = true;
    rack.internal = true;
    rack.bpm = 124.0f;
    rack.drum.on = rack.bass.on = rack.synth.on = rack.seq.on = true;
    rack.looper.cols = 8;
    rack.looper.slots.resize(32);
    for (int i = 0; i < 32; ++i)
        rack.looper.slots[i].path = (loops / ("Loop " + std::to_string(i) + " 16 beats.wav")).string();
}

void BM_MachinesStep(benchmark::State& state) {
    const fs::path loops = loop_folder();
    ks_core::settings::Settings settings;
    everything_on(settings, loops);
    Renderer services;
    auto rack = km::make_program_rack({});
    rack->running = true;
    km::RackContext ctx{*rack, settings, services};
    km::update_rack(ctx, 0.0f);
    // Every loop loaded before the frames are timed.
    while (rack->loading.any() || rack->loader.pending() > 0) {
        km::update_rack(ctx, 0.016f);
        std::this_thread::sleep_for(1ms);
    }
    km::update_rack(ctx, 0.016f);
    for (auto _ : state) km::update_rack(ctx, 0.016f);
}
BENCHMARK(BM_MachinesStep)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_LoadLoops(benchmark::State& state) {
    const fs::path loops = loop_folder();
    for (auto _ : state) {
        ks_core::settings::Settings settings;
        everything_on(settings, loops);
        Renderer services;
        auto rack = km::make_program_rack({});
        km::RackContext ctx{*rack, settings, services};
        const auto start = std::chrono::steady_clock::now();
        km::update_rack(ctx, 0.0f);
        std::size_t frames = 0;
        for (;;) {
            bool all = true;
            for (std::size_t s = 0; s < 32; ++s) all = all && rack->loop_seconds[s] > 0.0;
            if (all) break;
            std::this_thread::sleep_for(16ms);
            km::update_rack(ctx, 0.016f);
            ++frames;
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        state.counters["frames"] = static_cast<double>(frames);
    }
}
BENCHMARK(BM_LoadLoops)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void BM_MakeRack(benchmark::State& state) {
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto rack = km::make_program_rack({});
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        state.PauseTiming();
        rack.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_MakeRack)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(3);

}  // namespace

BENCHMARK_MAIN();
