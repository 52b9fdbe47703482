// CPU time of one frame of the synth's sound editor headless (ImGui's
// NewFrame, the editor, Render into draw lists; no GPU) at 1440 × 880 with
// all 16 routings on the matrix page and their live levels moving (goal
// under 1.5 ms), and the sounds browser's listing of a folder of 1,000
// sound files, which runs on the rack's loader (goal under 200 ms).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>

#include "app/app/app.hpp"
#include "app/machines/note_patterns.hpp"
#include "app/machines/rack_state.hpp"
#include "app/sounds/browser.hpp"
#include "app/ui/sound_editor/sound_editor.hpp"
#include "common/ui_fixture.hpp"
#include "engine/machines/shared.hpp"
#include "engine/machines/sound/layout.hpp"
#include "formats/sounds/sound_file.hpp"

namespace fs = std::filesystem;

namespace {

namespace gui = ks_platform::gui;
namespace cell = ks_engine::machines::cell;
using ks_core::settings::NoteMachineKey;

struct World {
    fs::path root;
    std::unique_ptr<kestruneplayer::App> app;

    World() {
        root = fs::temp_directory_path() / ("ks-bench-sound-editor-" + std::to_string(::getpid()));
        fs::create_directories(root / "data");
        app = std::make_unique<kestruneplayer::App>(ks_core::AppDirs(root));
        app->rack = std::unique_ptr<kestruneplayer::machines::RackState, kestruneplayer::machines::RackStateEnd>(
            kestruneplayer::machines::make_program_rack([] {}).release());
        auto& knobs = app->settings.rack.synth.knobs;
        knobs = ks_engine::machines::sound::layout::default_params(false);
        // Sixteen routings, each to another knob.
        for (std::size_t s = 0; s < 16; ++s) {
            knobs[188 + 5 * s] = static_cast<float>(1 + s % 18);
            knobs[189 + 5 * s] = static_cast<float>(52 + s);
            knobs[190 + 5 * s] = 0.1f * static_cast<float>(s % 10) - 0.4f;
            knobs[191 + 5 * s] = 0.05f * static_cast<float>(s);
        }
        app->rack->sound_editor = 1;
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

void draw(gui::Ui& u) { kestruneplayer::ui::sound_editor::show_sound_editor(*world().app, u, NoteMachineKey::Synth); }

void BM_SoundEditorFrame(benchmark::State& state) {
    auto& w = world();
    ks_test::UiFixture ui({1440.0f, 880.0f});
    ui.move_to({700.0f, 400.0f});
    ui.frames(3, draw);
    auto& shared = *w.app->rack->shared;
    float t = 0.0f;
    for (auto _ : state) {
        t += 0.016f;
        for (std::size_t s = 0; s < 16; ++s)
            shared.set_f32(cell::note_block(1) + cell::ROUTE_LEVELS + s, std::sin(t + static_cast<float>(s)));
        ui.frame(draw);
    }
}
BENCHMARK(BM_SoundEditorFrame)->Unit(benchmark::kMicrosecond);

void BM_ListThousandSoundFiles(benchmark::State& state) {
    const fs::path folder = world().root / "sounds";
    fs::create_directories(folder);
    ks_formats::sounds::SoundFile file;
    file.machine = "synth";
    file.numbers = ks_engine::machines::sound::layout::default_params(false);
    for (int i = 0; i < 1000; ++i) {
        file.meta.name = "Sound " + std::to_string(i);
        file.meta.category = i % 3 == 0 ? "Pad" : "lead";
        (void)ks_formats::sounds::write_sound_file(folder / (file.meta.name + ".kssound"), file);
    }
    for (auto _ : state) benchmark::DoNotOptimize(kestruneplayer::sounds::list_sound_entries(folder));
}
BENCHMARK(BM_ListThousandSoundFiles)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
