// One pass of the per-frame logic (the pump, the activity test and the
// repaint rule): with nothing to do (goal under 0.1 ms), and with 1,000
// metadata records queued for 1,000 loaded tracks (the whole frame budget is
// 12 ms). The engine renders to the null output beside it, as it would run.
// And the pump's DJ steps (jog wheels, the DJ mixer's per-frame values, the
// activity test's DJ part) with four decks playing, three of them synced to
// the first (goal under 0.05 ms). And a stream of analysis results as an
// import's analysis sends them: about 50 a second over a tab of 2,000 tracks,
// each frame (at 60 a second) taking the results that came since the last
// and the table building the tab's display order again; one iteration is
// one second of frames, `ui_core_pct` the UI thread's share of a core
// (goal at most 3 %); the tracks in 200 folders, or in one (as a folder of
// files added at once is placed). The frames here come at 60 a second,
// whatever the results: the whole program during an import's analysis is
// measured by bench_startup's BM_ProgramImportAnalysis.
// And the pump as the running program has it while one track plays with the
// player view on screen: the application made by start-up as the program
// makes it (null engine, a library of its own, the track given on the
// command line, so every subsystem the program starts is there), each
// iteration one frame's logic once the start-up work has settled: frames
// one after another (goal under 0.005 ms) and at the program's pace, where
// the pump finds its memory out of the caches (goal under 0.05 ms).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numbers>
#include <thread>
#include <vector>

#include "app/app/dj_ports.hpp"
#include "app/app/playlist_ports.hpp"
#include "app/playback/playlists.hpp"
#include "app/tabs/tab.hpp"
#include "library/db/db.hpp"
#include "app/dj/actions.hpp"
#include "app/pump/dj_steps.hpp"

#include "app/app/app.hpp"
#include "app/app/library_load.hpp"
#include "app/app/start.hpp"
#include "app/ports/frame.hpp"
#include "common/ui_fixture.hpp"
#include "engine/engine.hpp"
#include "library/db/track.hpp"

namespace {

using kestruneplayer::App;
using ks_library::meta::MetaResult;

class BenchToolkit final : public kestruneplayer::app::Toolkit {
  public:
    double input_time() const override { return time; }
    float predicted_frame_time() const override { return 1.0f / 60.0f; }
    bool any_pointer_button_down() const override { return false; }
    kestruneplayer::app::MonoTime now() const override { return std::chrono::steady_clock::now(); }
    void request_repaint_after(std::chrono::nanoseconds) override {}
    double time = 0.0;
};

struct PumpBench {
    std::filesystem::path dir = std::filesystem::temp_directory_path() / "ks-bench-pump";
    App app{ks_core::AppDirs(dir)};
    BenchToolkit toolkit;
    ks_core::Sender<MetaResult> meta;

    PumpBench() {
        app.engine = std::make_unique<ks_engine::EngineHandle>(
            ks_engine::engine::Engine::start_default(ks_engine::engine::OUTPUT_NULL, [] {}));
        auto [sender, receiver] = ks_core::make_channel<MetaResult>();
        meta = std::move(sender);
        app.meta_results = std::move(receiver);
        for (std::int64_t id = 1; id <= 1000; ++id) {
            ks_library::Track track;
            track.id = id;
            track.path = "/music/" + std::to_string(id) + ".flac";
            app.track_map.insert(std::move(track));
        }
    }

    void pass() {
        toolkit.time += 1.0 / 60.0;
        app.logic(toolkit);
    }
};

void BM_PumpIdle(benchmark::State& state) {
    PumpBench b;
    for (auto _ : state) b.pass();
}
BENCHMARK(BM_PumpIdle)->Unit(benchmark::kMicrosecond);

void BM_PumpMetaRecords1000(benchmark::State& state) {
    PumpBench b;
    for (auto _ : state) {
        state.PauseTiming();
        for (std::int64_t id = 1; id <= 1000; ++id) {
            ks_library::meta::TrackMeta meta;
            meta.title = "Title " + std::to_string(id);
            meta.artist = "Artist";
            meta.album = "Album";
            b.meta.send(MetaResult{id, MetaResult::Tags{std::move(meta)}});
        }
        state.ResumeTiming();
        b.pass();
    }
}
BENCHMARK(BM_PumpMetaRecords1000)->Unit(benchmark::kMillisecond);

// A 16-bit stereo sine of `seconds` at 48 kHz.
void write_tone(const std::filesystem::path& file, double seconds, double freq) {
    const std::uint32_t rate = 48000;
    const auto frames = static_cast<std::uint32_t>(seconds * rate);
    std::vector<std::int16_t> samples(2 * static_cast<std::size_t>(frames));
    for (std::uint32_t f = 0; f < frames; ++f)
        samples[2 * f] = samples[2 * f + 1] = static_cast<std::int16_t>(
            12000.0 * std::sin(2.0 * std::numbers::pi * freq * f / rate));
    const std::uint32_t bytes = static_cast<std::uint32_t>(samples.size() * 2);
    std::ofstream out(file, std::ios::binary);
    const auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    u32(36 + bytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(2);
    u32(rate);
    u32(rate * 4);
    u16(4);
    u16(16);
    out.write("data", 4);
    u32(bytes);
    out.write(reinterpret_cast<const char*>(samples.data()), bytes);
}

struct DjBench : PumpBench {
    DjBench() {
        std::filesystem::create_directories(dir);
        kestruneplayer::app::start_dj(app);
        app.settings.dj.on = true;
        for (std::int64_t d = 0; d < 4; ++d) {
            ks_library::Track track;
            track.id = 5000 + d;
            track.path = dir / ("deck" + std::to_string(d) + ".wav");
            write_tone(track.path, 120.0, 220.0 + 110.0 * static_cast<double>(d));
            ks_library::TrackAnalysis analysis;
            analysis.bpm = 120.0 + 2.0 * static_cast<double>(d);
            analysis.grid = std::pair(0.0, 60.0 / *analysis.bpm);
            track.analysis = analysis;
            app.track_map.insert(std::move(track));
        }
        kestruneplayer::app::with_dj(app, [](kestruneplayer::dj::DjContext& c) {
            for (std::size_t d = 0; d < 4; ++d) kestruneplayer::dj::load_track(c, d, 5000 + static_cast<std::int64_t>(d));
        });
        wait([&] {
            for (std::size_t d = 0; d < 4; ++d)
                if (!app.dj.engine->deck_status(d).current) return false;
            return true;
        });
        kestruneplayer::app::with_dj(app, [](kestruneplayer::dj::DjContext& c) {
            for (std::size_t d = 0; d < 4; ++d) kestruneplayer::dj::play_pause(c, d);
            for (std::size_t d = 1; d < 4; ++d) kestruneplayer::dj::sync(c, d);
        });
        wait([&] {
            for (std::size_t d = 0; d < 4; ++d)
                if (!app.dj.engine->deck_status(d).playing) return false;
            return true;
        });
    }
    template <typename F>
    void wait(F done) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done() && std::chrono::steady_clock::now() < limit) {
            pass();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
};

void BM_PumpDjStepsFourDecks(benchmark::State& state) {
    DjBench b;
    for (auto _ : state) {
        kestruneplayer::app::Frame frame(b.toolkit);
        kestruneplayer::app::keep_jog_wheels(b.app, frame);
        kestruneplayer::app::keep_dj(b.app, frame);
        benchmark::DoNotOptimize(kestruneplayer::app::dj_active(b.app));
    }
    state.counters["playing"] = static_cast<double>(b.app.dj.engine->deck_status(3).playing);
}
BENCHMARK(BM_PumpDjStepsFourDecks)->Unit(benchmark::kMicrosecond);

void BM_PumpFourDecks(benchmark::State& state) {
    DjBench b;
    for (auto _ : state) b.pass();
}
BENCHMARK(BM_PumpFourDecks)->Unit(benchmark::kMicrosecond);

// An application object over a library in a temporary folder, its one tab
// holding 2,000 loaded tracks in 200 album folders, each under a label row
// as a scan of folders places them, none analysed yet; or in one folder
// under one label row, as a folder of 2,000 files added at once is placed.
struct AnalysisStreamBench : PumpBench {
    static constexpr std::int64_t TRACKS = 2000;
    ks_core::Sender<kestruneplayer::analysis::AnalysisResult> results;
    std::int64_t next = 0;
    std::uint64_t round = 0;

    AnalysisStreamBench(kestruneplayer::tabs::SortKey key, kestruneplayer::tabs::SortDirection direction,
                        bool one_folder = false) {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir / "data");
        auto opened = ks_library::db::Library::open(dir / "data" / "library.db");
        if (!opened) std::abort();
        app.library_db.emplace(std::move(opened->library));
        kestruneplayer::app::make_playlists(app);
        if (app.playlists->load_tabs()) std::abort();
        auto [sender, receiver] = ks_core::make_channel<kestruneplayer::analysis::AnalysisResult>();
        results = std::move(sender);
        app.analysis.results = std::move(receiver);
        std::vector<ks_library::EntryData> rows;
        for (std::int64_t id = 1; id <= TRACKS; ++id) {
            ks_library::Track track;
            track.id = 10'000 + id;
            const std::string album = one_folder ? "Added" : "Album " + std::to_string((id - 1) / 10);
            track.meta.title = "Title " + std::to_string(id);
            track.meta.artist = "Artist " + std::to_string(id / 30);
            track.meta.album = album;
            track.path = one_folder ? "/home/listener/Music/Added/" + *track.meta.title + ".flac"
                                    : "/home/listener/Music/" + *track.meta.artist + "/" + album + "/" +
                                          std::to_string((id - 1) % 10 + 1) + " " + *track.meta.title +
                                          ".flac";
            track.meta_state = 1;
            app.track_map.insert(std::move(track));
            if (one_folder ? id == 1 : id % 10 == 1) rows.push_back(ks_library::EntryData::label(album));
            rows.push_back(ks_library::EntryData::track(10'000 + id));
        }
        auto& tab = app.playlists->tabs[app.playlists->active_tab];
        tab.playlist.insert_entries(0, std::move(rows));
        tab.sort_key = key;
        tab.sort_direction = direction;
        tab.view.reset();
        kestruneplayer::tabs::view_order(tab, app.track_map);
    }

    // The next track's analysis, as the worker sends it (each round of all
    // tracks gives other tempos, so a sort by them keeps moving rows).
    void send_one() {
        kestruneplayer::analysis::AnalysisResult::Analyzed done;
        done.track_id = 10'001 + next;
        done.values.bpm = 80.0 + static_cast<double>((next * 37 + round * 11) % 90);
        done.values.key = static_cast<std::uint8_t>((next + round) % 24);
        done.values.grid = std::pair(0.05, 60.0 / *done.values.bpm);
        done.values.loudness = -9.0f;
        done.values.true_peak = -0.5f;
        results.send(kestruneplayer::analysis::AnalysisResult{std::move(done)});
        if (++next == TRACKS) {
            next = 0;
            ++round;
        }
    }

    // One frame as the program runs it: the pump, then the table's display
    // order of the tab shown.
    void frame() {
        pass();
        auto& tab = app.playlists->tabs[app.playlists->active_tab];
        benchmark::DoNotOptimize(kestruneplayer::tabs::view_order(tab, app.track_map).size());
    }
};

void BM_PumpAnalysisStream(benchmark::State& state) {
    using kestruneplayer::tabs::SortDirection;
    using kestruneplayer::tabs::SortKey;
    const bool by_bpm = state.range(0) != 0;
    const bool one_folder = state.range(1) != 0;
    AnalysisStreamBench b(SortKey::Bpm, by_bpm ? SortDirection::Ascending : SortDirection::Unsorted,
                          one_folder);
    constexpr int FRAMES = 60;      // a second of frames at the program's frame rate
    constexpr int PER_SECOND = 50;  // results a second
    std::chrono::duration<double> total{0};
    for (auto _ : state) {
        std::chrono::duration<double> second{0};
        for (int f = 0; f < FRAMES; ++f) {
            const int due = PER_SECOND * (f + 1) / FRAMES - PER_SECOND * f / FRAMES;
            for (int r = 0; r < due; ++r) b.send_one();
            const auto start = std::chrono::steady_clock::now();
            b.frame();
            second += std::chrono::steady_clock::now() - start;
        }
        state.SetIterationTime(second.count());
        total += second;
    }
    state.counters["ui_core_pct"] = 100.0 * total.count() / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PumpAnalysisStream)
    ->ArgNames({"sorted_by_bpm", "one_folder"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The application as start-up makes it, playing `seconds` of a tone given
// on its command line.
struct ProgramBench {
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("ks-bench-pump-program-" + std::to_string(::getpid()));
    ks_test::UiFixture ui{{1440.0f, 880.0f}};
    std::unique_ptr<App> app;
    BenchToolkit toolkit;

    ProgramBench() {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir / "data" / "logs");
        const auto song = dir / "Song.wav";
        write_tone(song, 240.0, 220.0);
        ::unsetenv("KS_DEV_OPEN");
        kestruneplayer::app::LaunchRecord launch{ks_core::AppDirs(dir)};
        launch.writable = true;
        launch.null_engine = true;
        launch.command_line.files = {song};
        auto made = kestruneplayer::app::start_app(ui.ctx(), std::move(launch));
        if (!made) std::abort();
        app = std::move(*made);
        kestruneplayer::app::wait_for_library(*app);
        // Frames at the program's pace until the track plays and the
        // start-up work (its tags, its analysis, the first saves) is done.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!app->player.playing && std::chrono::steady_clock::now() < limit) frame_at_pace();
        for (int f = 0; f < 150; ++f) frame_at_pace();
    }
    ~ProgramBench() {
        app.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    void pass() {
        toolkit.time += 1.0 / 30.0;
        app->logic(toolkit);
    }
    void frame_at_pace() {
        pass();
        std::this_thread::sleep_for(std::chrono::milliseconds(33));
    }
};

// Frames one after another (the caches hold what the pump touches), and
// at the program's pace of about 30 a second, the thread sleeping between
// them as the window's does (the pump then finds little of its memory and
// code in the caches, as in the program).
void BM_PumpPlayingProgram(benchmark::State& state) {
    ProgramBench b;
    const bool paced = state.range(0) != 0;
    for (auto _ : state) {
        if (paced) {
            state.PauseTiming();
            std::this_thread::sleep_for(std::chrono::milliseconds(33));
            state.ResumeTiming();
        }
        b.pass();
    }
    state.counters["playing"] = static_cast<double>(b.app->player.playing);
}
BENCHMARK(BM_PumpPlayingProgram)->ArgName("paced")->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PumpPlayingProgram)->ArgName("paced")->Arg(1)->Iterations(300)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
