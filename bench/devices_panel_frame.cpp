// CPU time of one frame of an own device's editor headless (ImGui's
// NewFrame, the editor, Render into draw lists; no GPU): the voice device
// with its looper page playing, its position and input meter moving (goal
// under 0.5 ms), and the gate with its playing step moving.

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "app/ui/devices/device_editor.hpp"
#include "common/ui_fixture.hpp"

namespace {

namespace gui = ks_platform::gui;
namespace dev = kestruneplayer::ui::devices;
using ks_devices::DeviceKind;

void run(benchmark::State& state, DeviceKind kind, float width) {
    ks_test::UiFixture ui({1440.0f, 880.0f});
    const auto shared = ks_devices::default_values(kind);
    std::vector<dev::ParamChange> changes;
    std::vector<dev::LearnableControl> learnable;
    const auto draw = [&](gui::Ui& u) {
        changes.clear();
        learnable.clear();
        dev::EditorContext context{learnable, width, {ks_core::settings::LanePartKind::Master, 0}, 0};
        dev::show_device_editor(u, kind, *shared, changes, context);
    };
    ui.move_to({300.0f, 200.0f});
    ui.frames(3, draw);
    float t = 0.0f;
    for (auto _ : state) {
        t += 0.016f;
        if (kind == DeviceKind::Voice) {
            shared->set_status(0, 3.0f);
            shared->set_status(1, std::fmod(t, 1.0f));
            shared->set_status(2, 16.0f);
            shared->set_status(3, 0.5f + 0.5f * std::sin(7.0f * t));
            shared->set_status(4, 4.0f);
        } else {
            shared->set_status(0, std::fmod(8.0f * t, 16.0f));
        }
        ui.frame(draw);
    }
}

void BM_DevicesPanelVoice(benchmark::State& state) { run(state, DeviceKind::Voice, 620.0f); }
BENCHMARK(BM_DevicesPanelVoice)->Unit(benchmark::kMicrosecond);

void BM_DevicesPanelVoiceNarrow(benchmark::State& state) { run(state, DeviceKind::Voice, 564.0f); }
BENCHMARK(BM_DevicesPanelVoiceNarrow)->Unit(benchmark::kMicrosecond);

void BM_DevicesPanelGate(benchmark::State& state) { run(state, DeviceKind::Gate, 620.0f); }
BENCHMARK(BM_DevicesPanelGate)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
