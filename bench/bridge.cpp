// What running a plugin in a plug-in host process costs: one 256-frame
// stereo block of the program's gain test plugin (VST2) per iteration goes
// to the host through the shared block and comes back. The counters give
// the round trip's median and 99th percentile in microseconds.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "common/test_paths.hpp"
#include "plugins/bridge/remote.hpp"

namespace {

using namespace ks_plugins;
using namespace ks_plugins::bridge;
constexpr std::size_t BLOCK = 256;

void BM_BridgedBlockRoundTrip(benchmark::State& state) {
    auto plugin = RemotePlugin::make(KS_PLUGHOST, PluginRef{KS_TEST_VST2, std::nullopt, PluginFormat::Vst2},
                                     48000.0, false);
    if (!plugin) return state.SkipWithError(plugin.error().c_str());
    if (auto up = (*plugin)->launch(); !up) return state.SkipWithError(up.error().c_str());
    auto processor = (*plugin)->make_processor();
    if (!processor) return state.SkipWithError("the host could not start processing");

    std::vector<float> left(BLOCK), right(BLOCK);
    Transport t;
    std::vector<double> micros;
    micros.reserve(1 << 20);
    std::size_t late = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < BLOCK; ++i)
            left[i] = right[i] = 0.5f * static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
        const auto start = std::chrono::steady_clock::now();
        processor->process(left, right, t);
        micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        benchmark::DoNotOptimize(left.data());
        if ((*plugin)->block().misses.load() > 0) ++late;
    }
    if ((*plugin)->dead()) state.SkipWithError("the plugin died");
    std::sort(micros.begin(), micros.end());
    if (!micros.empty()) {
        state.counters["median_us"] = micros[micros.size() / 2];
        state.counters["late_blocks"] = static_cast<double>(late);
        state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    }
    processor.reset();
}
BENCHMARK(BM_BridgedBlockRoundTrip)->Iterations(20000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
