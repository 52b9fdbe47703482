// Start-up and what the running program costs.
//
// BM_StartToFirstFrame: start_app over a temporary application folder whose
// library holds 100,000 tracks, all of them in one playlist, to the end of
// the first frame (headless ImGui, null engine). The workers' own work
// (the library's opening and the tabs' read on "ks-library", backup,
// start-up queues) runs on their threads and is not waited for.
// Goal: under 1.5 s. BM_StartToRowsShown: the same to the first frame after
// "ks-library" has answered, which shows the 100,000 rows.
//
// The whole program (built beside this benchmark) on a private X server
// (Xvfb, Mesa's software OpenGL), started as a person starts it, with the
// null audio output (this machine has no sound hardware):
// - BM_ProgramFirstFrame/0 and /100000: from exec to the first drawn frame
//   (the window's middle pixel no longer black), with an empty library and
//   with 100,000 tracks in one tab; the counter map_to_frame_ms is the time
//   from the window becoming viewable to that frame, cpu_ms the CPU time
//   (user + system) the program used by then. Goals: within 1.2 s of
//   exec (1.5 s with 100,000 tracks), within 0.5 s of mapping.
// - BM_ProgramIdle: a track loaded and paused, the window open: the share of
//   one core the process uses over 10 s (user + system from /proc), and its
//   resident memory. Goal: under 0.5 % of a core, no frames drawn.
// - BM_ProgramPlaying: the same while the track plays (started from the
//   command line), the player view on screen. Goal: under 4.5 % of a core,
//   and a frame's median UI-thread CPU time (frame_ms, the program's own
//   count over its last whole second, KS_BENCH_FRAME_COST; frame_ms_10s
//   over the last ten, the measured time) under 0.8 ms.
//   The track is a 4-minute MP3, so that the overview's playhead moves a
//   pixel a few times a second, as with a song.
// - BM_ProgramPlayingMinimized: the same with the window minimized (its
//   WM_STATE set as a desktop sets it): its frames build and draw nothing.
//   Goal: under 2.5 % of a core.
// - BM_ProgramDjFourDecks: the program started empty, four second starts
//   "--deck N FILE" putting the 4-minute track on each deck (the DJ view
//   opens), each deck's play button clicked (xdotool, as a person clicks):
//   the process's share of one core over 10 s after 8 s of playing
//   (cpu_percent), the window's drawing thread's and the UI thread's apart
//   (draw_core_pct, ui_core_pct: each thread's schedstat; KS_BENCH_THREADS
//   set prints every thread's share), its resident memory and the frame
//   counters as above. Goal: at most 30 % of a core, the drawing thread at
//   most 15 %.
// - BM_ProgramMemory/0 and /100000: resident memory once the first frame is
//   drawn and the start-up work is done. Goals: under 160 MB empty, under
//   300 MB with 100,000 tracks.
// - BM_HandOverToRows: the program running with an empty library, a second
//   start "--enqueue DIR" of a folder of 2,000 small tagged files (1,000
//   MP3, 1,000 FLAC): from the second start's exec to the end of the first
//   frame whose current tab shows 2,000 rows, all with the titles of their
//   tags (the program's own record of the rows it drew, KS_BENCH_ROWS).
//   Counters: handed_ms (the second start ended), first_rows_ms (the first
//   rows drawn), rows_ms (all 2,000 drawn, titled or not). Goal: under 0.4 s.
// - BM_ProgramImportAnalysis: the program running with an empty library and
//   the player view on screen, a second start "--enqueue DIR" of a folder
//   of 2,000 tagged files of 3 s (1,000 MP3, 1,000 FLAC, a drum loop under a
//   tone): the background analysis that follows, from its first stored
//   result to its last, and the UI thread's CPU time meanwhile (schedstat).
//   Counters: ui_core_pct (the UI thread's share of a core over the
//   analysis), ui_ms_per_result, results_per_s, analysis_s, frames_per_s
//   (the program's own count, KS_BENCH_FRAME_COST) and cpu_percent (the
//   whole process). Goal: ui_core_pct at most 3 %.
//
// BM_RestoreChains: the saved effect chains opened again as the first output
// starts: 22 chains of 8 slots, each the project's VST2 test plugin in the
// application's process with a state file of its own, restored behind the
// crash guard and given their processors (the upkeep that follows).
// Goal: under 300 ms.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/app/library_load.hpp"
#include "app/app/start.hpp"
#include "app/fx/chain_ops.hpp"
#include "app/hosted/hosted.hpp"
#include "app/ui/theme/fonts.hpp"
#include "core/settings/settings.hpp"
#include "app/x_windows.hpp"
#include "common/fixture_cache.hpp"
#include "common/shell.hpp"
#include "common/test_paths.hpp"
#include "common/test_env.hpp"
#include "common/ui_fixture.hpp"
#include "common/xvfb.hpp"
#include "library/db/db.hpp"
#include "platform/process/spawn.hpp"

namespace fs = std::filesystem;

namespace {

constexpr int TRACKS = 100'000;
using Clock = std::chrono::steady_clock;

struct Folder {
    fs::path root;
    explicit Folder(int tracks = TRACKS, const std::string& name = "library") {
        root = fs::temp_directory_path() /
               ("ks-bench-startup-" + name + "-" + std::to_string(::getpid()));
        fs::create_directories(root / "data" / "logs");
        auto opened = ks_library::db::Library::open(root / "data" / "library.db");
        if (!opened) std::abort();
        if (tracks == 0) return;
        std::vector<ks_library::db::FileStamp> stamps;
        stamps.reserve(tracks);
        for (int i = 0; i < tracks; ++i)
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

// With KS_BENCH_STEPS set, the first run prints each start-up step with the
// time it ended, from the start and since the step before.
kestruneplayer::Trace step_times(bool first) {
    if (!first || !std::getenv("KS_BENCH_STEPS")) return {};
    return [start = Clock::now(), last = Clock::now()](std::string_view step) mutable {
        const auto now = Clock::now();
        std::fprintf(stderr, "%8.1f ms %+8.1f ms  %.*s\n",
                     std::chrono::duration<double, std::milli>(now - start).count(),
                     std::chrono::duration<double, std::milli>(now - last).count(),
                     static_cast<int>(step.size()), step.data());
        last = now;
    };
}

void BM_StartToFirstFrame(benchmark::State& state) {
    static Folder folder;
    ::unsetenv("KS_DEV_OPEN");
    ks_test::UiFixture ui({1440.0f, 880.0f});
    bool first = true;
    for (auto _ : state) {
        kestruneplayer::app::LaunchRecord launch{ks_core::AppDirs(folder.root)};
        launch.writable = true;
        launch.null_engine = true;
        launch.trace = step_times(std::exchange(first, false));
        auto app = kestruneplayer::app::start_app(ui.ctx(), std::move(launch));
        if (!app) {
            state.SkipWithError(app.error().display().c_str());
            break;
        }
        ui.frame([](ks_test::gui::Ui&) {});
        state.PauseTiming();
        // The library's own thread goes on while the window draws: outside the figure.
        kestruneplayer::app::wait_for_library(**app);
        app->reset();  // waits for the backup thread, outside the figure
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StartToFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(5);

// The same to the first frame that shows the tabs' rows: the library opened
// and checked and its 100,000 rows and tracks read on "ks-library".
void BM_StartToRowsShown(benchmark::State& state) {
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
        kestruneplayer::app::wait_for_library(**app);
        ui.frame([](ks_test::gui::Ui&) {});
        state.PauseTiming();
        if ((*app)->playlists->tabs.empty() || (*app)->playlists->tabs[0].playlist.entries.size() != TRACKS)
            state.SkipWithError("the rows were not loaded");
        app->reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StartToRowsShown)->Unit(benchmark::kMillisecond)->Iterations(5);

// The font atlas of an English interface: built (every family at every
// size rasterised), and read back from the data folder where the start
// before kept it. Goal: kept well under a tenth of built.
void BM_FontAtlasBuilt(benchmark::State& state) {
    ks_test::UiFixture ui({1440.0f, 880.0f});
    kestruneplayer::ui::theme::keep_atlases_in(std::nullopt);
    for (auto _ : state) kestruneplayer::ui::theme::install_fonts(ui.ctx(), std::nullopt, false);
}
BENCHMARK(BM_FontAtlasBuilt)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_FontAtlasKept(benchmark::State& state) {
    namespace theme = kestruneplayer::ui::theme;
    ks_test::UiFixture ui({1440.0f, 880.0f});
    const fs::path folder =
        fs::temp_directory_path() / ("ks-bench-atlas-" + std::to_string(::getpid()));
    theme::keep_atlases_in(folder, true);
    theme::install_fonts(ui.ctx(), std::nullopt, false);
    for (auto _ : state) theme::install_fonts(ui.ctx(), std::nullopt, false);
    if (theme::last_atlas_source() != theme::AtlasSource::Kept)
        state.SkipWithError("the atlas was not read back");
    theme::keep_atlases_in(std::nullopt);
    std::error_code ec;
    fs::remove_all(folder, ec);
}
BENCHMARK(BM_FontAtlasKept)->Unit(benchmark::kMillisecond)->Iterations(20);

// --- the whole program ---------------------------------------------------

constexpr auto PATIENCE = std::chrono::seconds(120);

template <typename F>
bool wait_for(F&& done, std::chrono::milliseconds poll = std::chrono::milliseconds(5)) {
    const auto until = Clock::now() + PATIENCE;
    while (Clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(poll);
    }
    return false;
}

// CPU seconds (user + system) the process has used so far.
double cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0.0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0;
    unsigned long long stime = 0;
    // After the name: state (3) ... utime is field 14, stime 15.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Resident memory in megabytes (VmRSS).
double resident_mb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
    return 0.0;
}

// The program to start: this build's, or the one KS_BENCH_PROGRAM names
// (an earlier build, for figures before and after a change).
std::string program_to_measure() {
    const char* other = std::getenv("KS_BENCH_PROGRAM");
    return other && *other ? other : KESTRUNEPLAYER_PROGRAM;
}

// The program running in `folder` on the X server: started, its window
// found, its first frame seen; closed at the end.
struct Program {
    pid_t pid = -1;
    unsigned long window = 0;
    Clock::time_point started;
    Clock::time_point mapped;
    Clock::time_point drawn;
    double cpu_at_frame = 0.0;  // CPU seconds (user + system) by the first frame
    bool ok = false;

    Program(ks_test::XDisplay& d, const fs::path& folder, std::vector<std::string> files = {}) {
        ::setenv("KS_APP_DIR", folder.c_str(), 1);
        ::setenv("KS_DEV_NULL_ENGINE", "1", 1);
        ::unsetenv("KS_DEV_OPEN");
        std::vector<std::string> argv{program_to_measure()};
        argv.insert(argv.end(), files.begin(), files.end());
        started = Clock::now();
        const auto spawned = ks_platform::process::spawn(argv);
        if (!spawned) return;
        pid = *spawned;
        if (!wait_for([&] { return (window = d.find_window("KestrunePlayer")) != 0; },
                      std::chrono::milliseconds(1)))
            return;
        mapped = Clock::now();
        ok = wait_for(
            [&] {
                const auto shot = d.picture(window);
                if (shot.rgba.empty()) return false;
                const std::uint8_t* mid = shot.pixel(shot.width / 2, shot.height / 2);
                return mid[0] != 0 || mid[1] != 0 || mid[2] != 0;
            },
            std::chrono::milliseconds(2));
        drawn = Clock::now();
        if (ok) cpu_at_frame = cpu_seconds(pid);
    }
    ~Program() {
        if (pid <= 0) return;
        if (window != 0) d_close();
        int status = 0;
        const auto until = Clock::now() + std::chrono::seconds(30);
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            if (Clock::now() > until) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    void d_close() {
        if (closer) closer->ask_to_close(window);
    }
    ks_test::XDisplay* closer = nullptr;
};

struct Screen {
    ks_test::Xvfb x{1440, 900};
    ks_test::XDisplay d{x.display()};
};

Screen& screen() {
    static Screen s;
    return s;
}

void BM_ProgramFirstFrame(benchmark::State& state) {
    auto& s = screen();
    if (!s.x.ok() || !s.d.ok()) {
        state.SkipWithError("no X server");
        return;
    }
    static Folder empty(0, "empty");
    static Folder full;
    const fs::path& folder = state.range(0) == 0 ? empty.root : full.root;
    double map_to_frame = 0.0;
    double cpu = 0.0;
    for (auto _ : state) {
        Program p(s.d, folder);
        p.closer = &s.d;
        if (!p.ok) {
            state.SkipWithError("the program showed no frame");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(p.drawn - p.started).count());
        map_to_frame += std::chrono::duration<double, std::milli>(p.drawn - p.mapped).count();
        cpu += p.cpu_at_frame * 1000.0;
    }
    state.counters["map_to_frame_ms"] =
        benchmark::Counter(map_to_frame, benchmark::Counter::kAvgIterations);
    state.counters["cpu_ms"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ProgramFirstFrame)
    ->Arg(0)
    ->Arg(TRACKS)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// Each thread's CPU time so far, in seconds, by its name (schedstat's
// nanoseconds; threads of one name added up).
std::vector<std::pair<std::string, double>> thread_times(pid_t pid) {
    std::vector<std::pair<std::string, double>> out;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream comm(task.path() / "comm");
        std::ifstream sched(task.path() / "schedstat");
        std::string name;
        unsigned long long ns = 0;
        if (!std::getline(comm, name) || !(sched >> ns)) continue;
        const auto found = std::find_if(out.begin(), out.end(), [&](const auto& e) { return e.first == name; });
        if (found != out.end())
            found->second += static_cast<double>(ns) / 1e9;
        else
            out.emplace_back(name, static_cast<double>(ns) / 1e9);
    }
    return out;
}

double time_of(const std::vector<std::pair<std::string, double>>& times, std::string_view name) {
    for (const auto& [n, t] : times)
        if (n == name) return t;
    return 0.0;
}

// The CPU share of one core over `seconds` of the running program, with the
// shares of the window's drawing thread (draw_core_pct) and the UI thread
// (ui_core_pct, the process's first thread) apart; with KS_BENCH_THREADS
// set, every thread's share is printed.
void measure_shares(benchmark::State& state, pid_t pid, double seconds) {
    const auto before = thread_times(pid);
    std::ifstream first("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/schedstat");
    unsigned long long ui0 = 0;
    first >> ui0;
    const double whole_before = cpu_seconds(pid);
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double whole = cpu_seconds(pid) - whole_before;
    std::ifstream last("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/schedstat");
    unsigned long long ui1 = 0;
    last >> ui1;
    const auto after = thread_times(pid);
    const double span = std::chrono::duration<double>(Clock::now() - t0).count();
    state.counters["cpu_percent"] = 100.0 * whole / span;
    state.counters["draw_core_pct"] =
        100.0 * (time_of(after, "ks-window-draw") - time_of(before, "ks-window-draw")) / span;
    state.counters["ui_core_pct"] = 100.0 * static_cast<double>(ui1 - ui0) / 1e9 / span;
    if (std::getenv("KS_BENCH_THREADS"))
        for (const auto& [name, t] : after)
            std::fprintf(stderr, "%-20s %6.2f %%\n", name.c_str(), 100.0 * (t - time_of(before, name)) / span);
}

// A folder whose last run left one track, paused at its start: a song's
// length (4 minutes) as an MP3 at 192 kbit/s, a tone under noise that swells
// and fades twice a second, so that the meters and the waveform move as
// they do with music.
struct TrackFolder {
    Folder folder{0, "track"};
    fs::path song;
    TrackFolder() {
        song = folder.root / "Song.mp3";
        const auto made = ks_test::fixture_copy(
            "ffmpeg -nostdin -y -loglevel error -f lavfi -i sine=frequency=220:duration=240 "
            "-f lavfi -i anoisesrc=d=240:a=0.1 -filter_complex "
            "[0][1]amix=inputs=2,volume=2,apulsator=hz=2 -ac 2 -ar 44100 -b:a 192k {out}",
            song);
        if (!made) std::abort();
        auto opened = ks_library::db::Library::open(folder.root / "data" / "library.db");
        if (!opened) std::abort();
        auto& lib = opened->library;
        const ks_library::db::FileStamp stamp{song.string(),
                                              static_cast<std::int64_t>(fs::file_size(song)), 0};
        const auto ids = lib.upsert_tracks(std::span(&stamp, 1));
        const auto playlist = lib.create_playlist("Playlist 1", 0);
        if (!ids || !playlist) std::abort();
        const std::string tab = std::to_string(*playlist);
        const std::vector<ks_library::EntryData> rows{ks_library::EntryData::track(ids->front())};
        if (!lib.rewrite_playlist(*playlist, rows) ||
            !lib.set_app_state("session.active_tab", tab) ||
            !lib.set_app_state("session.current", tab + ":0:" + std::to_string(ids->front())))
            std::abort();
    }
};

// The program's own count of its frames (KS_BENCH_FRAME_COST) as counters:
// the last whole second's frames and the median UI-thread CPU time from one
// frame's start to the next, over that second and over the last ten.
void read_frame_costs(benchmark::State& state, const fs::path& file) {
    std::ifstream costs(file);
    std::string key;
    double value = 0.0;
    while (costs >> key >> value) {
        if (key == "frames") state.counters["frames_per_s"] = value;
        if (key == "median_us") state.counters["frame_ms"] = value / 1000.0;
        if (key == "median_10s_us") state.counters["frame_ms_10s"] = value / 1000.0;
    }
}

void measure_running(benchmark::State& state, bool playing, bool minimized = false) {
    auto& s = screen();
    if (!s.x.ok() || !s.d.ok()) {
        state.SkipWithError("no X server");
        return;
    }
    static TrackFolder track;
    const fs::path frame_costs = track.folder.root / "frame_costs.txt";
    ::setenv("KS_BENCH_FRAME_COST", frame_costs.c_str(), 1);
    for (auto _ : state) {
        std::vector<std::string> files;
        if (playing) files.push_back(track.song.string());
        Program p(s.d, track.folder.root, files);
        p.closer = &s.d;
        if (!p.ok) {
            state.SkipWithError("the program showed no frame");
            break;
        }
        if (minimized) s.d.set_minimized(p.window, true);
        // Start-up work (tags, analysis of the track) settles first.
        std::this_thread::sleep_for(std::chrono::seconds(15));
        measure_shares(state, p.pid, 10.0);
        state.counters["rss_mb"] = resident_mb(p.pid);
        read_frame_costs(state, frame_costs);
    }
    ::unsetenv("KS_BENCH_FRAME_COST");
}

void BM_ProgramIdle(benchmark::State& state) { measure_running(state, false); }
BENCHMARK(BM_ProgramIdle)->Unit(benchmark::kSecond)->Iterations(1);

void BM_ProgramPlaying(benchmark::State& state) { measure_running(state, true); }
BENCHMARK(BM_ProgramPlaying)->Unit(benchmark::kSecond)->Iterations(1);

void BM_ProgramPlayingMinimized(benchmark::State& state) { measure_running(state, true, true); }
BENCHMARK(BM_ProgramPlayingMinimized)->Unit(benchmark::kSecond)->Iterations(1);

// Where each deck's play button is in the DJ view of a 1440 x 900 window.
constexpr std::array<std::pair<int, int>, 4> DECK_PLAY{{{66, 187}, {942, 187}, {66, 420}, {942, 420}}};

// A deck's play button shows that it plays: its pause face, orange.
bool deck_plays(const ks_platform::window::Image& shot, std::pair<int, int> at) {
    if (shot.rgba.empty() || at.first >= shot.width || at.second >= shot.height) return false;
    const std::uint8_t* px = shot.pixel(at.first, at.second);
    return px[0] > 200 && px[1] > 120 && px[1] < 210 && px[2] < 90;
}

void BM_ProgramDjFourDecks(benchmark::State& state) {
    auto& s = screen();
    if (!s.x.ok() || !s.d.ok()) {
        state.SkipWithError("no X server");
        return;
    }
    static TrackFolder track;
    const fs::path frame_costs = track.folder.root / "frame_costs.txt";
    ::setenv("KS_BENCH_FRAME_COST", frame_costs.c_str(), 1);
    const std::string program = program_to_measure();
    for (auto _ : state) {
        Program p(s.d, track.folder.root);
        p.closer = &s.d;
        if (!p.ok) {
            state.SkipWithError("the program showed no frame");
            break;
        }
        // Each second start hands its deck over and ends.
        for (int deck = 1; deck <= 4; ++deck) {
            const auto handed = ks_test::run_command("'" + program + "' --deck " + std::to_string(deck) +
                                                     " '" + track.song.string() + "'");
            if (handed.status != 0) {
                state.SkipWithError("a second start failed");
                return;
            }
        }
        const std::string xdotool = "DISPLAY=" + s.x.display() + " xdotool ";
        for (const auto& at : DECK_PLAY) {
            // Clicked again only when a click did not start it within 5 s
            // (a second click right after the first would pause it).
            bool started = false;
            for (int attempt = 0; attempt < 3 && !started; ++attempt) {
                ks_test::run_command(xdotool + "mousemove --window " + std::to_string(p.window) + " " +
                                     std::to_string(at.first) + " " + std::to_string(at.second) +
                                     " click 1");
                const auto until = Clock::now() + std::chrono::seconds(5);
                while (!(started = deck_plays(s.d.picture(p.window), at)) && Clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            if (!started) {
                state.SkipWithError("a deck did not start");
                return;
            }
        }
        // The pointer away from the buttons, as a person's hand leaves them.
        ks_test::run_command(xdotool + "mousemove --window " + std::to_string(p.window) + " 700 860");
        std::this_thread::sleep_for(std::chrono::seconds(8));
        measure_shares(state, p.pid, 10.0);
        state.counters["rss_mb"] = resident_mb(p.pid);
        read_frame_costs(state, frame_costs);
    }
    ::unsetenv("KS_BENCH_FRAME_COST");
}
BENCHMARK(BM_ProgramDjFourDecks)->Unit(benchmark::kSecond)->Iterations(1);

void BM_ProgramMemory(benchmark::State& state) {
    auto& s = screen();
    if (!s.x.ok() || !s.d.ok()) {
        state.SkipWithError("no X server");
        return;
    }
    static Folder empty(0, "memory-empty");
    static Folder full(TRACKS, "memory-full");
    for (auto _ : state) {
        Program p(s.d, state.range(0) == 0 ? empty.root : full.root);
        p.closer = &s.d;
        if (!p.ok) {
            state.SkipWithError("the program showed no frame");
            break;
        }
        std::this_thread::sleep_for(std::chrono::seconds(10));
        state.counters["rss_mb"] = resident_mb(p.pid);
    }
}
BENCHMARK(BM_ProgramMemory)->Arg(0)->Arg(TRACKS)->Unit(benchmark::kSecond)->Iterations(1);

constexpr int HANDED_FILES = 2'000;

// A folder of 2,000 tagged files, copies of one MP3 and one FLAC that ffmpeg
// makes from `source` (its input and tags), the MP3 at `mp3_rate`.
struct TaggedFolder {
    fs::path root;
    TaggedFolder(const std::string& name, const std::string& source, const std::string& mp3_rate) {
        root = fs::temp_directory_path() / ("ks-bench-startup-" + name + "-" + std::to_string(::getpid()));
        fs::create_directories(root);
        const std::string make = "ffmpeg -nostdin -y -loglevel error " + source + " ";
        const auto mp3 =
            ks_test::fixture_copy(make + "-c:a libmp3lame -b:a " + mp3_rate + " {out}", root / "src.mp3");
        const auto flac = ks_test::fixture_copy(make + "-c:a flac {out}", root / "src.flac");
        if (!mp3 || !flac) std::abort();
        for (int i = 0; i < HANDED_FILES; ++i) {
            const fs::path& from = i % 2 == 0 ? *mp3 : *flac;
            fs::copy_file(from, root / ("Track " + std::to_string(i) + from.extension().string()));
        }
        fs::remove(*mp3);
        fs::remove(*flac);
    }
    ~TaggedFolder() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

// Small files of a 1 s tone.
TaggedFolder& handed_music() {
    static TaggedFolder music("music",
                              "-f lavfi -i sine=frequency=330:duration=1 -ac 2 "
                              "-metadata title=Tone -metadata artist=Bench -metadata album=Handed",
                              "128k");
    return music;
}

// One line of the program's record of its rows: "rows N titled M at_us T".
struct RowsSeen {
    long rows = 0;
    long titled = 0;
    std::int64_t at_us = 0;
};

std::vector<RowsSeen> read_rows_log(const fs::path& file) {
    std::vector<RowsSeen> seen;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        // A line still being written has no end yet.
        if (in.eof()) break;
        RowsSeen r;
        if (std::sscanf(line.c_str(), "rows %ld titled %ld at_us %lld", &r.rows, &r.titled,
                        reinterpret_cast<long long*>(&r.at_us)) == 3)
            seen.push_back(r);
    }
    return seen;
}

std::int64_t monotonic_us(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
}

void BM_HandOverToRows(benchmark::State& state) {
    auto& s = screen();
    if (!s.x.ok() || !s.d.ok()) {
        state.SkipWithError("no X server");
        return;
    }
    auto& music = handed_music();
    const std::string program = program_to_measure();
    double handed = 0.0;
    double first_rows = 0.0;
    double all_rows = 0.0;
    int run = 0;
    for (auto _ : state) {
        // Each run starts from an empty library, so that every file is new.
        Folder folder(0, "handover-" + std::to_string(run++));
        const fs::path rows_log = folder.root / "rows.txt";
        ::setenv("KS_BENCH_ROWS", rows_log.c_str(), 1);
        Program p(s.d, folder.root);
        p.closer = &s.d;
        ::unsetenv("KS_BENCH_ROWS");
        if (!p.ok) {
            state.SkipWithError("the program showed no frame");
            break;
        }
        // Start-up work settles first.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const auto exec = Clock::now();
        const std::vector<std::string> argv{program, "--enqueue", music.root.string()};
        const auto second = ks_platform::process::spawn(argv);
        if (!second) {
            state.SkipWithError("the second start could not be made");
            break;
        }
        int status = 0;
        ::waitpid(*second, &status, 0);
        const auto second_ended = Clock::now();
        std::vector<RowsSeen> seen;
        const bool shown = wait_for(
            [&] {
                seen = read_rows_log(rows_log);
                return !seen.empty() && seen.back().titled >= HANDED_FILES;
            },
            std::chrono::milliseconds(10));
        if (!shown || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("the rows did not show with their titles");
            break;
        }
        const std::int64_t from = monotonic_us(exec);
        const auto ms_to = [from](std::int64_t at) { return static_cast<double>(at - from) / 1000.0; };
        double first = 0.0;
        double rows = 0.0;
        for (auto it = seen.rbegin(); it != seen.rend(); ++it) {
            if (it->rows > 0) first = ms_to(it->at_us);
            if (it->rows >= HANDED_FILES) rows = ms_to(it->at_us);
        }
        state.SetIterationTime(ms_to(seen.back().at_us) / 1000.0);
        handed += std::chrono::duration<double, std::milli>(second_ended - exec).count();
        first_rows += first;
        all_rows += rows;
    }
    state.counters["handed_ms"] = benchmark::Counter(handed, benchmark::Counter::kAvgIterations);
    state.counters["first_rows_ms"] = benchmark::Counter(first_rows, benchmark::Counter::kAvgIterations);
    state.counters["rows_ms"] = benchmark::Counter(all_rows, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_HandOverToRows)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// --- an import's analysis -------------------------------------------------

// Files of 3 s: a drum loop at 124 BPM (a kick on each beat, a hat between)
// under a tone.
TaggedFolder& analysed_music() {
    static TaggedFolder music(
        "analysed",
        "-f lavfi -i \""
        "aevalsrc='0.6*sin(2*PI*55*t)*exp(-18*mod(t,60/124))+0.15*(random(0)-0.5)*exp(-40*mod(t+30/"
        "124,60/124))+0.1*sin(2*PI*330*t)':s=44100:d=3\" -ac 2 "
        "-metadata title=Loop -metadata artist=Bench -metadata album=Analysed",
        "192k");
    return music;
}

// The tracks of the library file whose analysis is stored (a failed one
// too), read as another process reads it; none when it cannot be read yet.
std::optional<long> analysed_tracks(const fs::path& library) {
    sqlite3* db = nullptr;
    const std::string uri = "file:" + library.string() + "?mode=ro";
    std::optional<long> count;
    if (sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 1000);
        sqlite3_stmt* stmt = nullptr;
        const std::string query = "SELECT count(*) FROM tracks WHERE analysis_version >= " +
                                  std::to_string(ks_library::db::CURRENT_ANALYSIS_VERSION);
        if (sqlite3_prepare_v2(db, query.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW)
            count = sqlite3_column_int64(stmt, 0);
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return count;
}

// The CPU time a thread of the process has run, in seconds (schedstat).
double thread_cpu_seconds(pid_t pid, pid_t tid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/schedstat");
    unsigned long long ns = 0;
    in >> ns;
    return static_cast<double>(ns) / 1e9;
}

void BM_ProgramImportAnalysis(benchmark::State& state) {
    auto& s = screen();
    if (!s.x.ok() || !s.d.ok()) {
        state.SkipWithError("no X server");
        return;
    }
    auto& music = analysed_music();
    const std::string program = program_to_measure();
    for (auto _ : state) {
        Folder folder(0, "analysis");
        const fs::path library = folder.root / "data" / "library.db";
        const fs::path frame_costs = folder.root / "frame_costs.txt";
        ::setenv("KS_BENCH_FRAME_COST", frame_costs.c_str(), 1);
        Program p(s.d, folder.root);
        p.closer = &s.d;
        ::unsetenv("KS_BENCH_FRAME_COST");
        if (!p.ok) {
            state.SkipWithError("the program showed no frame");
            break;
        }
        // Start-up work settles first.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const std::vector<std::string> argv{program, "--enqueue", music.root.string()};
        const auto second = ks_platform::process::spawn(argv);
        int status = 0;
        if (!second || ::waitpid(*second, &status, 0) != *second || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
            state.SkipWithError("the second start failed");
            break;
        }
        // From the first stored result: the UI thread's time and the
        // process's until the last.
        if (!wait_for([&] { return analysed_tracks(library).value_or(0) > 0; },
                      std::chrono::milliseconds(2))) {
            state.SkipWithError("no analysis was stored");
            break;
        }
        const long first = analysed_tracks(library).value_or(0);
        const auto t0 = Clock::now();
        const double ui0 = thread_cpu_seconds(p.pid, p.pid);
        const double all0 = cpu_seconds(p.pid);
        std::vector<double> frames_per_s;
        const bool done = wait_for(
            [&] {
                std::ifstream costs(frame_costs);
                std::string key;
                double value = 0.0;
                while (costs >> key >> value)
                    if (key == "frames") frames_per_s.push_back(value);
                return analysed_tracks(library).value_or(0) >= HANDED_FILES;
            },
            std::chrono::milliseconds(1000));
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        const double ui = thread_cpu_seconds(p.pid, p.pid) - ui0;
        const double all = cpu_seconds(p.pid) - all0;
        if (!done) {
            state.SkipWithError("the analysis did not end");
            break;
        }
        const double results = static_cast<double>(HANDED_FILES - first);
        state.SetIterationTime(seconds);
        state.counters["ui_core_pct"] = 100.0 * ui / seconds;
        state.counters["ui_ms_per_result"] = 1000.0 * ui / results;
        state.counters["results_per_s"] = results / seconds;
        state.counters["analysis_s"] = seconds;
        state.counters["cpu_percent"] = 100.0 * all / seconds;
        if (!frames_per_s.empty()) {
            std::sort(frames_per_s.begin(), frames_per_s.end());
            state.counters["frames_per_s"] = frames_per_s[frames_per_s.size() / 2];
        }
    }
}
BENCHMARK(BM_ProgramImportAnalysis)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

// --- the saved effect chains ---------------------------------------------

// Hands the processors to no engine: they are dropped at once.
class NoEngine final : public kestruneplayer::fx::FxServices {
  public:
    std::expected<kestruneplayer::hosted::Hosted, std::string> open(
        const kestruneplayer::hosted::OpenRequest& request) override {
        return kestruneplayer::hosted::open_plugin(request, {}, {});
    }
    unsigned long owner_window() override { return 0; }
};

void BM_RestoreChains(benchmark::State& state) {
    namespace fx = kestruneplayer::fx;
    const ks_test::TempDir dir("ks-bench-chains");
    const fs::path fx_dir = dir.path() / "fx";
    fs::create_directories(fx_dir);
    // One saved state for every slot.
    std::vector<std::uint8_t> blob;
    {
        auto one = kestruneplayer::hosted::open_plugin({{KS_TEST_VST2, std::nullopt, ks_plugins::PluginFormat::Vst2}},
                                                       {}, {});
        if (!one) {
            state.SkipWithError(one.error().c_str());
            return;
        }
        one->set_param(0, 0.25f);
        blob = *one->save_state();
    }
    ks_core::settings::Settings saved;
    for (std::size_t n = 0; n < fx::CHAINS; ++n) {
        auto& list = fx::chain_settings(saved, fx::chain_at(n));
        for (std::size_t i = 0; i < fx::SLOTS; ++i) {
            ks_core::settings::FxSlotSettings e;
            e.path = KS_TEST_VST2;
            e.format = "vst2";
            e.name = "KsTest Gain";
            e.state_file = "fx-" + std::to_string(n + 1) + "-" + std::to_string(i) + ".state";
            e.own_process = false;
            std::ofstream(fx_dir / e.state_file, std::ios::binary)
                .write(reinterpret_cast<const char*>(blob.data()), static_cast<std::streamsize>(blob.size()));
            list.push_back(std::move(e));
        }
    }
    std::size_t opened = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto chains = std::make_unique<fx::Chains>();
        fx::DevicesState devices;
        ks_core::settings::Settings settings = saved;
        NoEngine services;
        fx::FxContext c{*chains, devices, settings, services, fx_dir, true};
        state.ResumeTiming();
        fx::on_output_rate(c, 48000);
        state.PauseTiming();
        opened = 0;
        for (const fx::Chain& chain : *chains) opened += chain.occupied_slots().size();
        chains.reset();
        state.ResumeTiming();
    }
    state.counters["plugins"] = static_cast<double>(opened);
}
BENCHMARK(BM_RestoreChains)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
