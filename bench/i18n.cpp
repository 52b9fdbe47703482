// The built-in languages at start-up.
//
// BM_LoadBuiltInHeads: the language list as the program builds it at start:
// every built-in file's head read, no text table yet.
// BM_FirstLookup/<i>: the first text looked up in the i-th built-in language
// (its whole text table read and built then), the list already loaded.
// Goal: under 20 ms for a language's table.
//
// Every run loads a list of its own: the languages are kept for the life of
// the program, so the runs are few.

#include <benchmark/benchmark.h>

#include "app/i18n/i18n.hpp"

namespace {

using namespace kestruneplayer::i18n;

void BM_LoadBuiltInHeads(benchmark::State& state) {
    for (auto _ : state) {
        LanguageList list = load_languages(built_in_files(), std::nullopt);
        benchmark::DoNotOptimize(list.data());
    }
    state.counters["languages"] = static_cast<double>(built_in_files().size());
}
BENCHMARK(BM_LoadBuiltInHeads)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_FirstLookup(benchmark::State& state) {
    const auto files = built_in_files();
    const auto index = static_cast<std::size_t>(state.range(0));
    if (index >= files.size()) {
        state.SkipWithError("no such built-in language");
        return;
    }
    std::size_t entries = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string_view one[] = {files[index]};
        LanguageList list = load_languages(one, std::nullopt);
        state.ResumeTiming();
        benchmark::DoNotOptimize(translate_in(*list.back(), "Play").data());
        entries = list.back()->table().size();
    }
    state.SetLabel(load_languages(std::span(files.data() + index, 1), std::nullopt).back()->code);
    state.counters["entries"] = static_cast<double>(entries);
    state.counters["file_kb"] = static_cast<double>(files[index].size()) / 1024.0;
}
BENCHMARK(BM_FirstLookup)->DenseRange(0, 7)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
