// Playlist-file import: a 10,000-line M3U and a 10,000-track Traktor NML,
// each read whole by read_playlists (file read, decoding, parsing, paths).
// Goal: each under 0.5 s. The NML export of the same 10,000 tracks is timed too.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "library/files/playlist_io.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ks_library::playlist_io;

// Sets both the size of the generated playlists and the count that each import is checked against.
constexpr int TRACKS = 10'000;

// Made once, on the first call. The process id in the name keeps two runs at the same time from
// writing over each other's files; main() removes the folder.
fs::path bench_folder() {
    static const fs::path folder = [] {
        fs::path p = fs::temp_directory_path() / ("ks_bench_import_" + std::to_string(::getpid()));
        fs::create_directories(p);
        return p;
    }();
    return folder;
}

std::vector<NmlPlaylist> ten_thousand_tracks() {
    NmlPlaylist list{"Big set", {}};
    for (int i = 0; i < TRACKS; ++i) {
        ks_library::PlaylistFileEntry e;
        // The number in the file name makes each path unique, while artists and albums repeat: i =
        // 301 gives "Artist 1/Album 5/301 - Track & title.mp3". The ampersand has to be escaped in
        // NML, which is XML, so export and import both handle entities.
        e.path = "/home/dj/Music/Artist " + std::to_string(i % 300) + "/Album " + std::to_string(i % 37) + "/" +
                 std::to_string(i) + " - Track & title.mp3";
        e.title = "Track & title " + std::to_string(i);
        e.artist = "Artist " + std::to_string(i % 300);
        e.album = "Album";
        e.genre = "House";
        e.duration_secs = 200.0 + i % 100;
        e.bpm = 120.0 + i % 10;
        e.grid_anchor = 0.05;
        e.file_size = 8'000'000;
        // Cycles through keys 0 to 23, and the rating below through 0 to 5.
        e.musical_key = static_cast<std::uint8_t>(i % 24);
        e.rating = static_cast<std::uint8_t>(i % 6);
        list.entries.push_back(std::move(e));
    }
    return {list};
}

void BM_ImportM3u(benchmark::State& state) {
    const fs::path file = bench_folder() / "big.m3u";
    {
        // The enclosing block closes the stream, so the whole file is written out before the timed
        // reads begin.
        std::ofstream out(file, std::ios::binary);
        out << "#EXTM3U\r\n";
        for (int i = 0; i < TRACKS; ++i) {
            out << "#EXTINF:215,Artist " << i % 300 << " - Title " << i << "\r\n";
            // Even tracks get an absolute path and odd ones a relative path, so that both forms
            // are parsed.
            out << (i % 2 ? "Music/Artist " : "/home/dj/Music/Artist ") << i % 300 << "/" << i << " - Title.mp3\r\n";
        }
    }
    for (auto _ : state) {
        auto lists = read_playlists(file);
        benchmark::DoNotOptimize(lists);
        if (!lists || (*lists)[0].paths.size() != TRACKS) state.SkipWithError("import failed");
    }
    state.SetItemsProcessed(state.iterations() * TRACKS);
}
BENCHMARK(BM_ImportM3u)->Unit(benchmark::kMillisecond);

void BM_ImportNml(benchmark::State& state) {
    const fs::path file = bench_folder() / "big.nml";
    // The input comes from the exporter itself, outside the timed loop. It holds one playlist,
    // hence the size check below.
    if (!export_nml(file, ten_thousand_tracks())) state.SkipWithError("export failed");
    for (auto _ : state) {
        auto lists = read_playlists(file);
        benchmark::DoNotOptimize(lists);
        if (!lists || lists->size() != 1 || (*lists)[0].paths.size() != TRACKS) state.SkipWithError("import failed");
    }
    state.SetItemsProcessed(state.iterations() * TRACKS);
}
BENCHMARK(BM_ImportNml)->Unit(benchmark::kMillisecond);

void BM_ExportNml(benchmark::State& state) {
    // Built before the loop so that only the export is timed; each iteration writes to the same
    // path.
    const auto lists = ten_thousand_tracks();
    const fs::path file = bench_folder() / "out.nml";
    for (auto _ : state) {
        if (!export_nml(file, lists)) state.SkipWithError("export failed");
    }
    state.SetItemsProcessed(state.iterations() * TRACKS);
}
BENCHMARK(BM_ExportNml)->Unit(benchmark::kMillisecond);

}  // namespace

// Takes the place of BENCHMARK_MAIN so that the temporary folder can be removed after the last
// benchmark.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    // With the error code, a failed removal doesn't throw and the program still returns 0. If no
    // benchmark has used the folder, this call creates it and removes it again.
    fs::remove_all(bench_folder(), ec);
    return 0;
}
