// Library database speed on a temporary folder: adding 100,000 files, loading
// 100,000 tracks into the track map, and the start-up work-queue queries.
// Goals: adding 100k under 3 s, loading 100k under 1 s.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "library/db/add_paths.hpp"
#include "library/db/db.hpp"

namespace fs = std::filesystem;
using ks_library::db::Library;

namespace {

// Besides sizing the folder, this is the highest id the load asks for and the count that results
// are checked against.
constexpr int N = 100'000;

// The process id in the folder's name keeps two simultaneous runs apart. The destructor removes
// the whole tree, databases included.
struct Scratch {
    fs::path dir;
    std::vector<fs::path> files;

    Scratch() {
        dir = fs::temp_directory_path() / ("ks-bench-library-" + std::to_string(::getpid()));
        fs::create_directories(dir / "music");
        files.reserve(N);
        for (int i = 0; i < N; ++i) {
            fs::path p = dir / "music" / ("Track " + std::to_string(i) + ".mp3");
            // The files stay empty and are closed at once, so 100,000 paths exist on disk without
            // using up descriptors.
            const int fd = ::open(p.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
            if (fd < 0) std::abort();
            ::close(fd);
            files.push_back(std::move(p));
        }
    }
    ~Scratch() {
        // With an error_code, a failed deletion is ignored instead of throwing out of the
        // destructor, which would end the process.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // Removes SQLite's write-ahead log and shared-memory files along with the database, since a
    // leftover log would not belong to the new one. Files that do not exist are no error. A
    // library open on the same name must be closed first.
    fs::path fresh_db(const char* name) {
        const fs::path db = dir / name;
        for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(fs::path(db.string() + suffix));
        return db;
    }
};

Scratch& scratch() {
    static Scratch s;
    return s;
}

// A library holding the 100k files, built once.
Library& filled_library() {
    // Calling scratch() in here completes the folder before this static, so at exit the library is
    // destroyed first and the folder is deleted after it.
    static Library lib = [] {
        auto opened = Library::open(scratch().fresh_db("filled.db"));
        if (!opened) std::abort();
        auto added = ks_library::add_paths_to_library(opened->library, scratch().files);
        if (added.ids.size() != N) std::abort();
        // A mix of states so the queues have work to list.
        opened->library.execute("UPDATE tracks SET meta_state = 1, analysis_version = 4 WHERE id % 3 = 0;"
                                "UPDATE tracks SET marks_dirty = 1, rating = 4 WHERE id % 7 = 0")
            .value();
        // A member of a local is not moved implicitly on return, so the move has to be written
        // out.
        return std::move(opened->library);
    }();
    return lib;
}

void BM_AddPaths100k(benchmark::State& state) {
    auto& s = scratch();
    for (auto _ : state) {
        // Deleting the old database and opening a new one stay untimed. Destroying `opened` and
        // `added` at the end of the body is timed.
        state.PauseTiming();
        auto opened = Library::open(s.fresh_db("add.db"));
        if (!opened) std::abort();
        state.ResumeTiming();
        auto added = ks_library::add_paths_to_library(opened->library, s.files);
        benchmark::DoNotOptimize(added);
        if (added.ids.size() != N) state.SkipWithError("not every file was added");
    }
    state.SetItemsProcessed(state.iterations() * N);
}
BENCHMARK(BM_AddPaths100k)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LoadTrackMap100k(benchmark::State& state) {
    Library& lib = filled_library();
    std::vector<std::int64_t> ids(N);
    // Relies on the filled library numbering its tracks 1 to 100,000; a gap would return fewer
    // than N tracks and report an error.
    for (int i = 0; i < N; ++i) ids[i] = i + 1;
    for (auto _ : state) {
        ks_library::TrackMap map;
        map.reserve(N);
        auto tracks = lib.tracks_by_ids(ids);
        if (!tracks || tracks->size() != N) state.SkipWithError("load failed");
        for (auto& t : *tracks) map.insert(std::move(t));
        benchmark::DoNotOptimize(map);
    }
    state.SetItemsProcessed(state.iterations() * N);
}
BENCHMARK(BM_LoadTrackMap100k)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_WorkQueues100k(benchmark::State& state) {
    Library& lib = filled_library();
    // Ten times the number of tracks, so the limit cuts no queue short.
    constexpr std::int64_t LIMIT = 1'000'000;
    for (auto _ : state) {
        auto unread = lib.tracks_by_meta_state(0, LIMIT);
        auto missing = lib.tracks_by_meta_state(3, LIMIT);
        auto analyze = lib.tracks_to_analyze(ks_library::db::CURRENT_ANALYSIS_VERSION, LIMIT);
        auto tag = lib.tracks_to_tag(LIMIT);
        auto marks = lib.marks_to_write(LIMIT);
        if (!unread || !missing || !analyze || !tag || !marks) state.SkipWithError("query failed");
        benchmark::DoNotOptimize(unread);
        benchmark::DoNotOptimize(analyze);
        benchmark::DoNotOptimize(tag);
        benchmark::DoNotOptimize(marks);
    }
}
BENCHMARK(BM_WorkQueues100k)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
