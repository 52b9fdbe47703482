// The stem tools' speed: the waveforms of a 5-minute set of four stems
// measured one after the other on one core (goal under 2 s); one frame of
// six stem lanes headless with their waveforms in the cache (goal under
// 0.5 ms); and a cancel, set while the runner works, to the job's end as
// Cancelled (goal under 200 ms at the 99th percentile).

#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/app/app.hpp"
#include "app/stems/jobs.hpp"
#include "app/ui/stem_deck/lanes.hpp"
#include "common/ui_fixture.hpp"
#include "core/wav_file.hpp"
#include "engine/engine.hpp"
#include "platform/process/children.hpp"

namespace fs = std::filesystem;
namespace st = kestruneplayer::stems;

namespace {

// The process id keeps two runs at the same time out of each other's folder. Within one run the
// same name gives the same folder again, since create_directories accepts one that is already
// there. The caller removes it.
fs::path scratch(const char* what) {
    const fs::path p = fs::temp_directory_path() / (std::string("ks-bench-stems-") + what + "-" + std::to_string(::getpid()));
    fs::create_directories(p);
    return p;
}

void BM_StemWaveformsOfAFiveMinuteSet(benchmark::State& state) {
    const fs::path dir = scratch("waves");
    std::vector<fs::path> files;
    const char* tones[] = {"sine 220", "sine 440", "pinknoise", "square 110"};
    for (int i = 0; i < 4; ++i) {
        files.push_back(dir / ("Song (" + std::to_string(i) + ").wav"));
        // Each file is 300 s × 44100 = 13,230,000 stereo frames of 16 bits, about 53 MB, so the
        // four take some 212 MB of the temporary folder. The single quotes keep the space and the
        // brackets in "Song (0).wav" from the shell. This runs before the timed loop, so sox's
        // work is not measured.
        const std::string cmd = "sox -n -r 44100 -c 2 -b 16 '" + files.back().string() + "' synth 300 " + tones[i] +
                                " vol 0.5 2>/dev/null";
        if (std::system(cmd.c_str()) != 0) {
            state.SkipWithError("sox could not make the stems");
            return;
        }
    }
    for (auto _ : state) {
        // The workers run on this thread one after another, and their results wait in the channel
        // until the loop below drains it. That loop stops at the first status that is not a
        // message, so it has to come after the last worker.
        auto [sender, receiver] = ks_core::make_channel<st::WaveResult>();
        for (const fs::path& f : files) st::stem_wave_worker(f, sender, {});
        std::optional<st::WaveResult> r;
        std::size_t columns = 0;
        while (receiver.try_recv(r) == ks_core::RecvStatus::Message) columns += r->second.columns.size();
        benchmark::DoNotOptimize(columns);
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
}
// Process CPU time takes in the work of threads other than this one, should a worker start some.
BENCHMARK(BM_StemWaveformsOfAFiveMinuteSet)->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime();

// An app on a scratch folder, playing a track whose six stems are already in the waveform cache.
// No audio is written here: the paths serve only as names and as cache keys.
struct LanesWorld {
    fs::path root = scratch("lanes");
    // Built from root, so it must stay declared after it: members are initialised in the order of
    // their declaration.
    std::unique_ptr<kestruneplayer::App> app = std::make_unique<kestruneplayer::App>(ks_core::AppDirs(root));
    bool rack_running = false;

    LanesWorld() {
        ks_library::Track t;
        t.id = 1;
        t.path = root / "Song.flac";
        t.meta.duration_secs = 300.0;
        t.analysis.emplace();
        t.analysis->bpm = 124.0;
        // The second number is the length of a beat in seconds, 60 / 124 ≈ 0.484, and has to
        // follow the bpm set above.
        t.analysis->grid = std::pair{0.12, 60.0 / 124.0};
        app->track_map.insert(t);
        // The id 1 stands in four places, the track itself, these two and the stem player's track
        // below, and has to be changed in all of them together.
        app->player.current_track = 1;
        app->player.engine_track = 1;
        app->player.position = 150.0;
        app->player.playing = true;
        st::StemSet set{t.path, {}};
        auto wave = std::make_shared<ks_core::analysis::Waveform>();
        wave->resolution = 150.0;
        // 300 s at 150 columns a second make 45,000 columns. The odd factors take each value
        // through all 256 bytes before it repeats, so neighbouring columns differ: i = 40 gives
        // 24, 8 and 136.
        for (int i = 0; i < 300 * 150; ++i)
            wave->columns.push_back({static_cast<std::uint8_t>((i * 7) % 256), static_cast<std::uint8_t>((i * 13) % 256),
                                     static_cast<std::uint8_t>((i * 29) % 256)});
        for (const char* name : {"vocals", "drums", "bass", "other", "guitar", "piano"}) {
            const fs::path file = root / (std::string("Song (") + name + ").wav");
            // The path listed in the set is also the key in the cache, so the two must be spelled
            // alike. All six keys share one waveform, which is held in memory once.
            set.stems.push_back({name, file});
            app->stems->waves.waves[file] = std::shared_ptr<const ks_core::analysis::Waveform>(wave);
        }
        app->stems->player.set = set;
        app->stems->player.track = 1;
    }
    ~LanesWorld() {
        // Members are destroyed after this body has run, so without the reset the app would
        // outlive its folder.
        app.reset();
        std::error_code ec;
        // The form with an error code does not throw when the removal fails; an exception leaving
        // a destructor would end the program.
        fs::remove_all(root, ec);
    }
};

void BM_SixStemLanesFrame(benchmark::State& state) {
    LanesWorld w;
    ks_test::UiFixture ui({1440.0f, 300.0f});
    // The pointer rests inside the lanes' rectangle, so the frames are drawn with it over them.
    ui.move_to({700.0f, 20.0f});
    auto draw = [&](ks_platform::gui::Ui& u) {
        // The context is made anew in each frame and its cost is part of the measured time. The
        // two callbacks drop the engine commands and notices, so nothing outside the app acts on
        // them.
        kestruneplayer::playback::PlayerContext ctx{w.app->player, w.app->track_map, w.app->settings,
                                                    w.app->settings_changed, w.rack_running,
                                                    [](ks_engine::engine::EngineCommand) {},
                                                    [](kestruneplayer::playback::PlayerNotice) {}};
        kestruneplayer::ui::stem_deck::show_lanes(*w.app, ctx, u, {{0.0f, 0.0f}, {1440.0f, 280.0f}}, 12.0);
    };
    for (auto _ : state) {
        // One step of a 60 Hz display, about 16.7 ms, so each frame is drawn at a new position,
        // starting from the middle of the track.
        w.app->player.position += 1.0 / 60.0;
        ui.frame(draw);
    }
}
BENCHMARK(BM_SixStemLanesFrame)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

// Cancels set at a random moment while the runner sleeps, each timed from
// the flag to the job's end; the counters give the median and the 99th
// percentile in milliseconds.
void BM_CancelToCancelled(benchmark::State& state) {
    const fs::path dir = scratch("cancel");
    std::vector<float> samples(2 * 4410, 0.1f);
    // Both streams are temporaries, closed at the end of their statement, so the files are
    // complete before a job reads them.
    std::ofstream(dir / "Song.wav", std::ios::binary) << ks_core::wav::float_stereo_bytes(samples, 44100);
    // The echo gives the event that the cancelling thread waits for. The sleep runs as a child of
    // the shell, so the runner is two processes when the cancel comes, and for 60 s it does not
    // end by itself.
    std::ofstream(dir / "runner.sh") << "echo '{\"event\": \"stage\", \"text\": \"x\"}'\nsleep 60 &\nwait\n";
    ks_platform::process::Children children(false);
    // The fixed seed gives the same row of delays in each run. Only the setter thread draws from
    // it, and each is joined before the next starts, so it needs no lock.
    std::mt19937 random(7);
    std::vector<double> times;
    for (auto _ : state) {
        st::JobSpec job;
        job.track = dir / "Song.wav";
        job.folder = dir / "out";
        job.out_name = "Song";
        job.work_wav = dir / "job.wav";
        job.command = {"/bin/sh", dir, st::own_environment(), dir / "runner.sh"};
        std::atomic<bool> cancel{false};
        std::atomic<bool> started{false};
        std::chrono::steady_clock::time_point set_at;
        // Waits for the job's first event, then 0 to 299 ms more, so that the cancel falls at
        // varying points of the runner's sleep. The time is noted before the flag is set, so the
        // whole reaction lies after it.
        std::thread setter([&] {
            while (!started.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::this_thread::sleep_for(std::chrono::milliseconds(random() % 300));
            set_at = std::chrono::steady_clock::now();
            cancel = true;
        });
        auto result = st::run_job(job, cancel, [&](st::StemJobEvent) { started = true; }, children);
        // Taken before the join, so that the setter's own ending is not counted. The join must
        // still come before set_at is read, as the other thread writes it.
        const auto ended = std::chrono::steady_clock::now();
        setter.join();
        // A job that ends well, or with some other error, has not shown a cancel and fails the
        // benchmark.
        if (result || result.error() != "cancelled") state.SkipWithError("the job did not end cancelled");
        times.push_back(std::chrono::duration<double, std::milli>(ended - set_at).count());
    }
    std::sort(times.begin(), times.end());
    // With no times, size() - 1 would wrap round. With 100 of them the median is the entry at
    // index 50 and the 99th percentile the one at index 99, which is the slowest.
    if (!times.empty()) {
        state.counters["median_ms"] = times[times.size() / 2];
        state.counters["p99_ms"] = times[std::min(times.size() - 1, times.size() * 99 / 100)];
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
}
// The benchmark's own time includes the random delay before each cancel; the reaction alone is in
// the counters.
BENCHMARK(BM_CancelToCancelled)->Unit(benchmark::kMillisecond)->Iterations(100)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
