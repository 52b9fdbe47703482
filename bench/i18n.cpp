// The built-in languages at start-up.
//
// BM_LoadBuiltInHeads: the language list as the program builds it at start:
// every built-in file's head read, no text table yet.
// BM_FirstLookup/<i>: the first text looked up in the i-th built-in language
// (its whole text table read and built then), the list already loaded.
// Goal: under 20 ms for a language's table.
//
// BM_Translate/<code>: one frame's worth of the usual UI texts looked up in
// the active language ("en" has no table; "de" has one).
//
// Every run of the first two loads a list of its own: the languages are kept for the life of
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

// Texts a playing frame looks up, as the playlist's toolbar and the
// status bar ask for them.
constexpr std::string_view FRAME_TEXTS[] = {
    "STOP AFTER", "REPEAT", "RANDOM", "Add files…", "Add folder…", "Import", "Export", "Add",
    "Pause at the end of each track of this playlist",
    "After the last track of this playlist, the first again",
    "Play this playlist in a random order (each time it's switched on, another one)",
    "Close tab (Ctrl+W)", "New tab (Ctrl+T); drop rows here for a new tab with them",
    "Show the playing track", "M3U, M3U8, PLS or Traktor NML"};

void BM_Translate(benchmark::State& state, const char* code) {
    init(std::nullopt, code);
    for (auto _ : state)
        for (const std::string_view english : FRAME_TEXTS)
            benchmark::DoNotOptimize(translate(english).data());
    state.SetLabel(active_language().code);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(std::size(FRAME_TEXTS)));
}
BENCHMARK_CAPTURE(BM_Translate, en, "en");
BENCHMARK_CAPTURE(BM_Translate, de, "de");

}  // namespace

BENCHMARK_MAIN();
