// CPU time of one frame of the settings window headless (ImGui's NewFrame,
// the window over its backdrop, Render into draw lists; no GPU) on its
// largest sections: Appearance with its 23 swatches of 140 waveform columns
// each and the thirteen colours, the Keys & tags section with its fourteen
// intensity steps, the MIDI controllers, and the Plugins section with the
// plugin files this machine has (goal under 1 ms).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "app/app/app.hpp"
#include "app/ui/dialog_windows.hpp"
#include "app/ui/dialogs/plugins_section.hpp"
#include "app/ui/dialogs/settings_window.hpp"
#include "app/ui/views.hpp"
#include "common/ui_fixture.hpp"
#include "platform/fake_audio_host.hpp"

namespace fs = std::filesystem;

namespace {

namespace gui = ks_platform::gui;
namespace dlg = kestruneplayer::ui::dialogs;

struct World {
    fs::path root;
    std::unique_ptr<kestruneplayer::App> app;

    World() {
        root = fs::temp_directory_path() / ("ks-bench-settings-frame-" + std::to_string(::getpid()));
        fs::create_directories(root / "data");
        app = std::make_unique<kestruneplayer::App>(ks_core::AppDirs(root));
        auto& hosts = kestruneplayer::ui::views(*app).device_hosts;
        hosts.shared = std::make_shared<ks_platform::audio::FakeHost>("fake");
        hosts.multi = std::make_shared<ks_platform::audio::FakeHost>("multi");
        app->fx.catalog.emplace(root / "data");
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

void run(benchmark::State& state, dlg::SettingsSection section) {
    auto& w = world();
    ks_test::UiFixture ui({1440.0f, 880.0f});
    dlg::open_settings_at(*w.app, section);
    const auto draw = [&](gui::Ui&) { kestruneplayer::ui::show_dialog(*w.app, ui.ctx()); };
    ui.move_to({720.0f, 440.0f});
    ui.frames(3, draw);
    // The plugin files the catalog lists in the background (for the
    // Plugins section) are in.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (section == dlg::SettingsSection::Plugins && !w.app->fx.catalog->files() &&
           std::chrono::steady_clock::now() < until) {
        w.app->fx.catalog->poll(std::chrono::steady_clock::now());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ui.frames(3, draw);
    for (auto _ : state) ui.frame(draw);
}

void BM_SettingsAppearance(benchmark::State& state) {
    run(state, dlg::SettingsSection::Appearance);
}
BENCHMARK(BM_SettingsAppearance)->Unit(benchmark::kMicrosecond);

void BM_SettingsKeysAndTags(benchmark::State& state) {
    run(state, dlg::SettingsSection::KeysTags);
}
BENCHMARK(BM_SettingsKeysAndTags)->Unit(benchmark::kMicrosecond);

void BM_SettingsMidi(benchmark::State& state) {
    run(state, dlg::SettingsSection::Midi);
}
BENCHMARK(BM_SettingsMidi)->Unit(benchmark::kMicrosecond);

void BM_SettingsPlugins(benchmark::State& state) {
    run(state, dlg::SettingsSection::Plugins);
}
BENCHMARK(BM_SettingsPlugins)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
