// One pass of the per-frame logic (the pump, the activity test and the
// repaint rule): with nothing to do (goal under 0.1 ms), and with 1,000
// metadata records queued for 1,000 loaded tracks (the whole frame budget is
// 12 ms). The engine renders to the null output beside it, as it would run.

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "app/app/app.hpp"
#include "app/ports/frame.hpp"
#include "engine/engine.hpp"
#include "library/db/track.hpp"

namespace {

using kestruneplayer::App;
using ks_library::meta::MetaResult;

class BenchToolkit final : public kestruneplayer::app::Toolkit {
  public:
    double input_time() const override { return time; }
    float predicted_frame_time() const override { return 1.0f / 60.0f; }
    bool any_pointer_button_down() const override { return false; }
    kestruneplayer::app::MonoTime now() const override { return std::chrono::steady_clock::now(); }
    void request_repaint_after(std::chrono::nanoseconds) override {}
    double time = 0.0;
};

struct PumpBench {
    std::filesystem::path dir = std::filesystem::temp_directory_path() / "ks-bench-pump";
    App app{ks_core::AppDirs(dir)};
    BenchToolkit toolkit;
    ks_core::Sender<MetaResult> meta;

    PumpBench() {
        app.engine = std::make_unique<ks_engine::EngineHandle>(
            ks_engine::engine::Engine::start_default(ks_engine::engine::OUTPUT_NULL, [] {}));
        auto [sender, receiver] = ks_core::make_channel<MetaResult>();
        meta = std::move(sender);
        app.meta_results = std::move(receiver);
        for (std::int64_t id = 1; id <= 1000; ++id) {
            ks_library::Track track;
            track.id = id;
            track.path = "/music/" + std::to_string(id) + ".flac";
            app.track_map.insert(std::move(track));
        }
    }

    void pass() {
        toolkit.time += 1.0 / 60.0;
        app.logic(toolkit);
    }
};

void BM_PumpIdle(benchmark::State& state) {
    PumpBench b;
    for (auto _ : state) b.pass();
}
BENCHMARK(BM_PumpIdle)->Unit(benchmark::kMicrosecond);

void BM_PumpMetaRecords1000(benchmark::State& state) {
    PumpBench b;
    for (auto _ : state) {
        state.PauseTiming();
        for (std::int64_t id = 1; id <= 1000; ++id) {
            ks_library::meta::TrackMeta meta;
            meta.title = "Title " + std::to_string(id);
            meta.artist = "Artist";
            meta.album = "Album";
            b.meta.send(MetaResult{id, MetaResult::Tags{std::move(meta)}});
        }
        state.ResumeTiming();
        b.pass();
    }
}
BENCHMARK(BM_PumpMetaRecords1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
