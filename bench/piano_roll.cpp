// The piano roll: CPU time of one frame of its note grid headless (ImGui's
// NewFrame, the grid with 10,000 notes of a 6-minute track, the playhead
// followed, Render into draw lists; goal under 1 ms), and writing those
// notes as the track's parts file (goal under 20 ms, on the parts' thread).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/app/app.hpp"
#include "app/app/parts_app.hpp"
#include "app/app/parts_side.hpp"
#include "app/parts/part_files.hpp"
#include "app/parts/parts_store.hpp"
#include "app/ui/piano_roll/piano_roll.hpp"
#include "common/ui_fixture.hpp"
#include "library/db/track.hpp"

namespace fs = std::filesystem;

namespace {

namespace gui = ks_platform::gui;
using ks_core::midi::PartNote;

std::vector<PartNote> many_notes() {
    std::vector<PartNote> notes;
    for (int i = 0; i < 10000; ++i) {
        const double start = i * 0.036;
        notes.push_back({start, start + 0.03, 0, static_cast<std::uint8_t>(36 + (i * 7) % 60),
                         static_cast<std::uint8_t>(40 + i % 80)});
    }
    return notes;
}

struct World {
    fs::path root;
    std::unique_ptr<kestruneplayer::App> app;

    World() {
        root = fs::temp_directory_path() / ("ks-bench-piano-roll-" + std::to_string(::getpid()));
        fs::create_directories(root / "data");
        app = std::make_unique<kestruneplayer::App>(ks_core::AppDirs(root));
        ks_library::Track t;
        t.id = 1;
        t.path = "/music/track.flac";
        t.meta.duration_secs = 360.0;
        t.analysis.emplace();
        t.analysis->grid = std::pair{0.12, 60.0 / 124.0};
        app->track_map.insert(t);
        auto& s = app->player;
        s.current_track = 1;
        s.engine_track = 1;
        s.duration = 360.0;
        s.position = 150.0;
        s.playing = true;
        auto& roll = app->parts->roll;
        roll.notes = many_notes();
        roll.selection.assign(roll.notes.size(), 0);
        roll.is_open = true;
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

void draw(gui::Ui& u) { kestruneplayer::ui::piano_roll::note_grid(*world().app, u, {{0.0f, 30.0f}, {940.0f, 480.0f}}); }

void BM_PianoRollFrame(benchmark::State& state) {
    auto& w = world();
    ks_test::UiFixture ui({960.0f, 500.0f});
    ui.move_to({500.0f, 200.0f});
    ui.frames(3, draw);
    for (auto _ : state) {
        // The track plays on; the view follows it.
        w.app->player.position = 150.0 + std::fmod(w.app->player.position - 150.0 + 0.016, 60.0);
        ui.frame(draw);
    }
}
BENCHMARK(BM_PianoRollFrame)->Unit(benchmark::kMicrosecond);

void BM_SaveTenThousandNotes(benchmark::State& state) {
    const fs::path folder = world().root / "Stems" / "Track";
    fs::create_directories(folder);
    const auto notes = many_notes();
    kestruneplayer::parts::MidiPart part{0, "Part 1", "Part 1", kestruneplayer::parts::part_data_from_notes(notes)};
    for (auto _ : state) {
        // What a save hands over and what "ks-parts" then writes.
        const std::vector<ks_core::midi::FilePart> parts{kestruneplayer::parts::file_part(part)};
        auto written = kestruneplayer::parts::save_midi_file(folder, parts, 124.0);
        if (!written) state.SkipWithError("the parts file could not be written");
    }
}
BENCHMARK(BM_SaveTenThousandNotes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
