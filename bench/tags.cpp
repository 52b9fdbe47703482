// Reading the tag sets of 1,000 files from a warm cache: copies of three
// small files (MP3, FLAC, M4A) made with the ffmpeg tool in
// /tmp/ks-bench-tags/ on the first run.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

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
    std::size_t read = 0;
    for (auto _ : state) {
        for (const auto& p : list) {
            auto m = ks_library::meta::read_tags(p);
            if (!m) state.SkipWithError("a file could not be read");
            benchmark::DoNotOptimize(m);
        }
        read += list.size();
    }
    state.counters["files/s"] = benchmark::Counter(static_cast<double>(read), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadTags1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
