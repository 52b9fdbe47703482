// Reading the tag sets of 1,000 files from a warm cache: copies of three
// small files (MP3, FLAC, M4A) made with the ffmpeg tool in
// /tmp/ks-bench-tags/ on the first run. Each read is noted in the read
// journal first, as the program's readers do (its journal in
// /tmp/ks-bench-tags/journal/).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/read_journal.hpp"
#include "library/tags/meta.hpp"

namespace {

namespace fs = std::filesystem;

const std::vector<fs::path>& files() {
    static const std::vector<fs::path> list = [] {
        const fs::path dir = "/tmp/ks-bench-tags";
        fs::create_directories(dir);
        const char* kinds[][2] = {{"mp3", "-c:a libmp3lame -b:a 128k"}, {"flac", "-c:a flac"}, {"m4a", "-c:a aac"}};
        std::vector<fs::path> out;
        for (const auto& k : kinds) {
            const fs::path src = dir / (std::string("src.") + k[0]);
            if (!fs::exists(src)) {
                const std::string cmd = std::string("ffmpeg -nostdin -y -loglevel error -f lavfi -i sine=frequency=440:duration=3 -ac 2 ") +
                                        k[1] + " -metadata title=Tone -metadata artist=Bench -metadata album=Files -metadata date=2020 '" +
                                        src.string() + "'";
                if (std::system(cmd.c_str()) != 0) std::abort();
            }
        }
        for (int i = 0; i < 1000; ++i) {
            const char* ext = kinds[i % 3][0];
            const fs::path p = dir / ("f" + std::to_string(i) + "." + ext);
            if (!fs::exists(p)) fs::copy_file(dir / (std::string("src.") + ext), p);
            out.push_back(p);
        }
        return out;
    }();
    return list;
}

void BM_ReadTags1000(benchmark::State& state) {
    const auto& list = files();
    for (const auto& p : list) benchmark::DoNotOptimize(ks_library::meta::read_tags(p));  // warm the cache
    const fs::path journal = "/tmp/ks-bench-tags/journal";
    fs::create_directories(journal);
    if (auto opened = ks_core::read_journal::open(journal); !opened) {
        state.SkipWithError(opened.error().c_str());
        return;
    }
    std::size_t read = 0;
    for (auto _ : state) {
        for (const auto& p : list) {
            const ks_core::read_journal::Note note(p);
            auto m = ks_library::meta::read_tags(p);
            if (!m) state.SkipWithError("a file could not be read");
            benchmark::DoNotOptimize(m);
        }
        read += list.size();
    }
    state.counters["files/s"] = benchmark::Counter(static_cast<double>(read), benchmark::Counter::kIsRate);
    ks_core::read_journal::close();
}
BENCHMARK(BM_ReadTags1000)->Unit(benchmark::kMillisecond);

// What a note of the read journal costs a read alone: noted and cleared.
void BM_ReadJournalNote(benchmark::State& state) {
    const fs::path journal = "/tmp/ks-bench-tags/journal";
    fs::create_directories(journal);
    if (auto opened = ks_core::read_journal::open(journal); !opened) {
        state.SkipWithError(opened.error().c_str());
        return;
    }
    const fs::path file = "/tmp/ks-bench-tags/music/Some Artist/Some Album/07 A Title Of Some Length.flac";
    for (auto _ : state) {
        const ks_core::read_journal::Note note(file);
        benchmark::DoNotOptimize(note.refused());
    }
    ks_core::read_journal::close();
}
BENCHMARK(BM_ReadJournalNote);

}  // namespace

BENCHMARK_MAIN();
