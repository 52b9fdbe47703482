// Start-up over a temporary application folder whose library holds 100,000
// tracks, all of them in one playlist: the time from start_app to the end of
// the first frame (headless ImGui, null engine). The workers' own work
// (backup, start-up queues) runs on their threads and is not waited for.
// Goal: under 1.5 s.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/app/start.hpp"
#include "common/ui_fixture.hpp"
#include "library/db/db.hpp"

namespace fs = std::filesystem;

namespace {

constexpr int TRACKS = 100'000;

struct Folder {
    fs::path root;
    Folder() {
        root = fs::temp_directory_path() / ("ks-bench-startup-" + std::to_string(::getpid()));
        fs::create_directories(root / "data" / "logs");
        auto opened = ks_library::db::Library::open(root / "data" / "library.db");
        if (!opened) std::abort();
        std::vector<ks_library::db::FileStamp> stamps;
        stamps.reserve(TRACKS);
        for (int i = 0; i < TRACKS; ++i)
            stamps.push_back({"/music/Artist " + std::to_string(i % 500) + "/Track " +
                                  std::to_string(i) + ".flac",
                              4'000'000 + i, 1'700'000'000});
        auto ids = opened->library.upsert_tracks(stamps);
        if (!ids) std::abort();
        // One playlist holds every track: start-up loads them all.
        std::vector<ks_library::EntryData> rows;
        rows.reserve(ids->size());
        for (const auto id : *ids) rows.push_back(ks_library::EntryData::track(id));
        auto playlist = opened->library.create_playlist("Everything", 0);
        if (!playlist || !opened->library.rewrite_playlist(*playlist, rows)) std::abort();
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

void BM_StartToFirstFrame(benchmark::State& state) {
    static Folder folder;
    ::unsetenv("KS_DEV_OPEN");
    ks_test::UiFixture ui({1440.0f, 880.0f});
    for (auto _ : state) {
        kestruneplayer::app::LaunchRecord launch{ks_core::AppDirs(folder.root)};
        launch.writable = true;
        launch.null_engine = true;
        auto app = kestruneplayer::app::start_app(ui.ctx(), std::move(launch));
        if (!app) {
            state.SkipWithError(app.error().display().c_str());
            break;
        }
        ui.frame([](ks_test::gui::Ui&) {});
        state.PauseTiming();
        app->reset();  // waits for the backup thread, outside the figure
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StartToFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
