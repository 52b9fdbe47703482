// The background analysis as the application runs it: the worker
// "ks-analysis" (below normal priority, one job at a time, storing each
// result in a library file) working through a queue of five-minute tracks.
//
// BM_QueueThroughput: tracks analysed and stored per minute of wall time
// (counter "tracks_per_min").
// BM_RenderWhileAnalysing/0 and /1: the player's render cost (as
// bench_engine_render's BM_Player measures it, counter "core_48k") with the
// worker idle (0) and with it analysing all the time (1), in the same run.
//
// The track (a drum loop at 126 BPM under a chord, 44.1 kHz stereo WAV) is
// made on the first run in /tmp/ks-bench-analysis-queue/; the library there
// holds TRACKS entries that name it through links of their own.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "analysis/synth.hpp"
#include "app/analysis/worker.hpp"
#include "library/db/db.hpp"
#include "render_rig.hpp"

namespace {

namespace fs = std::filesystem;
namespace synth = ks_test::synth;
using kestruneplayer::analysis::AnalysisResult;
using kestruneplayer::analysis::AnalysisWorker;

constexpr double SECONDS = 300.0;
constexpr int TRACKS = 6;
const fs::path DIR = "/tmp/ks-bench-analysis-queue";

// The track, its links and a library listing them; the tracks to queue.
std::vector<ks_library::db::TrackPath> make_library() {
    const fs::path track = DIR / "track.wav";
    if (!fs::exists(track)) {
        fs::create_directories(DIR);
        const std::vector<double> beats = synth::steady_beats(126.0, 0.05, SECONDS - 0.5);
        synth::Track t = synth::drum_loop(beats, SECONDS);
        for (const int note : {57, 60, 64})
            synth::add_sine(t, 440.0 * std::pow(2.0, (note - 69) / 12.0), 0.04f);
        synth::write_stereo(track, t);
    }
    std::error_code ec;
    fs::remove(DIR / "library.db", ec);
    auto connection = ks_library::db::open_connection(DIR / "library.db");
    auto library = ks_library::db::Library::from_connection(*connection);
    if (!library) std::abort();
    std::vector<ks_library::db::TrackPath> tracks;
    for (int id = 1; id <= TRACKS; ++id) {
        const fs::path link = DIR / fmt::format("track-{}.wav", id);
        if (!fs::exists(link)) fs::create_symlink(track, link);
        if (!library->execute(fmt::format("INSERT INTO tracks (id, path) VALUES ({}, '{}')", id,
                                          link.string())))
            std::abort();
        tracks.push_back({id, link});
    }
    return tracks;
}

struct Queue {
    explicit Queue(std::function<void()> on_result = {}) {
        auto [sender, receiver] = ks_core::make_channel<AnalysisResult>();
        results = std::move(receiver);
        auto started = AnalysisWorker::start(DIR / "library.db", std::move(sender), std::move(on_result));
        if (!started) std::abort();
        worker.emplace(std::move(*started));
    }
    void wait_results(int n) {
        for (int got = 0; got < n;) {
            std::optional<AnalysisResult> result;
            if (results.recv(result) != ks_core::RecvStatus::Message) std::abort();
            ++got;
        }
    }
    ks_core::Receiver<AnalysisResult> results;
    std::optional<AnalysisWorker> worker;
};

void BM_QueueThroughput(benchmark::State& state) {
    const auto tracks = make_library();
    Queue queue;
    double seconds = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        queue.worker->jobs().enqueue(tracks);
        queue.wait_results(TRACKS);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["tracks_per_min"] =
        benchmark::Counter(TRACKS * static_cast<double>(state.iterations()) * 60.0 / seconds);
}
BENCHMARK(BM_QueueThroughput)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

void BM_RenderWhileAnalysing(benchmark::State& state) {
    const auto tracks = make_library();
    std::optional<Queue> queue;
    std::atomic<int> analysed{0};
    if (state.range(0) == 1) {
        // Every result queues its track again: the worker never rests.
        queue.emplace([&] { ++analysed; });
        queue->worker->jobs().enqueue(tracks);
    }
    ks_bench::RenderRig rig(false, 1.0, 48000);
    std::size_t blocks = 0;
    for (auto _ : state) {
        ks_bench::render_once(rig);
        if (queue && ++blocks % 4096 == 0) {
            std::optional<AnalysisResult> result;
            while (queue->results.try_recv(result) == ks_core::RecvStatus::Message)
                queue->worker->jobs().enqueue(
                    std::vector<ks_library::db::TrackPath>{tracks[result->track_id() - 1]});
        }
    }
    const double frames = static_cast<double>(state.iterations() * ks_bench::BLOCK);
    state.counters["core_48k"] = benchmark::Counter(
        frames / ks_bench::RATE, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["analysed"] = analysed.load();
}
BENCHMARK(BM_RenderWhileAnalysing)->Arg(0)->Arg(1)->MinTime(20.0);

}  // namespace

BENCHMARK_MAIN();
