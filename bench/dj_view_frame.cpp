// CPU time of one frame of the DJ view headless (ImGui's NewFrame, the
// view, Render into draw lists; no GPU) at 1440 × 600 with four decks
// playing an analysed minute of kicks each (the lanes' waveforms with their
// beat grids, one deck looping, the overviews from their caches), the mixer
// with its four strips and crossfader, and the four effect units (goal
// under 2 ms). The audio engine renders the decks on the null output
// meanwhile, as in the program.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/app/app.hpp"
#include "app/app/dj_ports.hpp"
#include "app/dj/actions.hpp"
#include "app/ui/dj/dj_view.hpp"
#include "common/ui_fixture.hpp"
#include "engine/engine.hpp"

namespace fs = std::filesystem;

namespace {

namespace gui = ks_platform::gui;
namespace dj = kestruneplayer::dj;

struct World {
    fs::path root;
    std::unique_ptr<kestruneplayer::App> app;

    World() {
        root = fs::temp_directory_path() / ("ks-bench-dj-view-" + std::to_string(::getpid()));
        fs::create_directories(root / "data");
        const fs::path song = root / "kicks.wav";
        const std::string make = "sox -n -r 44100 -c 2 '" + song.string() +
                                 "' synth 0.5 sine 90:45 fade q 0.002 0.5 0.45 vol 0.8 repeat 119";
        if (std::system(make.c_str()) != 0) std::abort();
        app = std::make_unique<kestruneplayer::App>(ks_core::AppDirs(root));
        app->engine = std::make_unique<ks_engine::EngineHandle>(
            ks_engine::engine::Engine::start_default(ks_engine::engine::OUTPUT_NULL, [] {}));
        kestruneplayer::app::start_dj(*app);
        app->settings.dj.on = true;
        app->settings.dj.decks = 4;
        auto wave = std::make_shared<ks_core::analysis::Waveform>();
        wave->resolution = 150.0;
        for (int i = 0; i < 60 * 150; ++i)
            wave->columns.push_back({static_cast<std::uint8_t>((i * 7) % 256), static_cast<std::uint8_t>((i * 13) % 256),
                                     static_cast<std::uint8_t>((i * 29) % 256)});
        for (std::int64_t id = 1; id <= 4; ++id) {
            ks_library::Track t;
            t.id = id;
            t.path = song;
            t.meta.title = "Kicks " + std::to_string(id);
            t.meta.artist = "Bench";
            t.meta.duration_secs = 60.0;
            t.analysis.emplace();
            t.analysis->bpm = 120.0;
            t.analysis->grid = std::pair{0.0, 0.5};
            t.analysis->key = static_cast<std::uint8_t>(id);
            app->track_map.insert(t);
        }
        kestruneplayer::app::with_dj(*app, [&](dj::DjContext& c) {
            for (std::size_t d = 0; d < 4; ++d) {
                dj::load_track(c, d, static_cast<std::int64_t>(d + 1));
                c.decks[d].waveform = wave;
            }
        });
        kestruneplayer::app::hand_dj_source_when_used(*app);
        // Loaded and playing, deck 1 in a 4-beat loop.
        for (int tries = 0; tries < 2000; ++tries) {
            bool current = true;
            for (std::size_t d = 0; d < 4; ++d) current = current && app->dj.engine->deck_status(d).current;
            if (current) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        kestruneplayer::app::with_dj(*app, [&](dj::DjContext& c) {
            for (std::size_t d = 0; d < 4; ++d) dj::play_pause(c, d);
        });
        for (int tries = 0; tries < 6000 && !playing(); ++tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        kestruneplayer::app::with_dj(*app, [&](dj::DjContext& c) { dj::beat_loop(c, 0, 4.0); });
    }
    bool playing() const {
        for (std::size_t d = 0; d < 4; ++d)
            if (!app->dj.engine->deck_status(d).playing) return false;
        return true;
    }
    ~World() {
        app.reset();
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

World& world() {
    static World w;
    return w;
}

void draw(gui::Ui& u) { kestruneplayer::ui::dj::show_dj_view(*world().app, u); }

void BM_DjViewFrame(benchmark::State& state) {
    world();
    ks_test::UiFixture ui({1440.0f, 600.0f});
    ui.move_to({700.0f, 580.0f});
    ui.frames(3, draw);
    if (!world().playing()) state.SkipWithError("the decks are not playing");
    for (auto _ : state) ui.frame(draw);
}
BENCHMARK(BM_DjViewFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
