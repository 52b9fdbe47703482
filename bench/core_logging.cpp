// Cost of raising a log event on the calling thread: one filtered out by
// the level (a single atomic load), and one formatted and queued for the
// writer thread.

#include <benchmark/benchmark.h>

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/logging.hpp"

namespace {

void BM_FilteredOutEvent(benchmark::State& state) {
    const auto log = ks_core::logging::logger("bench::filtered");
    int i = 0;
    for (auto _ : state) {
        log.debug("value {} of {}", i++, "nothing");
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FilteredOutEvent);

void BM_QueuedEvent(benchmark::State& state) {
    std::string dir = (std::filesystem::temp_directory_path() / "ks-bench-log-XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr) {
        state.SkipWithError("no temp folder");
        return;
    }
    ::unsetenv("KS_LOG");
    {
        auto guard = ks_core::logging::init(dir);
        if (!guard) {
            state.SkipWithError("cannot start the log");
            return;
        }
        const auto log = ks_core::logging::logger("bench::queued");
        int i = 0;
        for (auto _ : state) log.info("value {} of {}", i++, "something");
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_QueuedEvent);

}  // namespace

BENCHMARK_MAIN();
