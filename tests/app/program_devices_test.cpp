// The own gate in the real program under a private X server, driven with
// xdotool as a person would, and heard through a private PulseAudio
// server's null sink: the master chain holds the gate (its Custom pattern
// at 1/16 with the shortest attack and release); a 120 BPM track of a
// steady tone plays, the FX chip opens the devices panel, and the gate's
// sixteen steps are painted, every other one open. In the recording the
// tone comes in on every second sixteenth, 250 ms apart within 2 ms, and
// the closed steps between are silent. The pictures are kept beside the
// test binary for a look.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/ui/player/transport.hpp"
#include "common/fixture_cache.hpp"
#include "common/test_paths.hpp"
#include "common/xvfb.hpp"
#include "core/settings/settings.hpp"
#include "core/settings/storage/storage.hpp"
#include "devices/device.hpp"
#include "devices/state_blob.hpp"
#include "engine/sound_server.hpp"
#include "library/db/db.hpp"
#include "platform/window/window.hpp"
#include "program_fixture.hpp"
#include "program_look.hpp"
#include "recording_levels.hpp"

namespace {

namespace fs = std::filesystem;
namespace gui = ks_platform::gui;
using ks_platform::window::Image;
using ks_test::program::Folder;
using ks_test::program::PATIENCE;
using ks_test::program::xdotool;
using ks_test::recording::onsets;
using ks_test::recording::RATE;

std::string str(float v) { return std::to_string(static_cast<int>(std::lround(v))); }

// The gate's full step bars (steps 1, 5, 9 and 13 at their top value are
// drawn in the exact accent colour): the x ranges of columns holding a run
// of at least 50 pixels of it, and the bars' lowest row.
struct Bars {
    std::vector<std::pair<int, int>> columns;
    int bottom = 0;
};
Bars step_bars(const Image& shot) {
    Bars b;
    int start = -1;
    for (int x = 0; x < shot.width; ++x) {
        int run = 0;
        int best = 0;
        int low = 0;
        for (int y = 0; y < shot.height; ++y) {
            const std::uint8_t* p = shot.pixel(x, y);
            run = (p[0] == 0 && p[1] == 204 && p[2] == 255) ? run + 1 : 0;
            if (run > best) {
                best = run;
                low = y;
            }
        }
        const bool bar = best >= 50;
        if (bar && start < 0) start = x;
        if (!bar && start >= 0) {
            b.columns.emplace_back(start, x - 1);
            start = -1;
        }
        if (bar) b.bottom = std::max(b.bottom, low);
    }
    return b;
}

// The gate's blob: pattern Custom, rate 1/16, the shortest attack and
// release, every step open.
std::vector<std::uint8_t> gate_state() {
    const auto specs = ks_devices::param_specs(ks_devices::DeviceKind::Gate);
    std::vector<float> values;
    for (const auto& s : specs) values.push_back(s.normalize(s.default_value));
    values[2] = 0.0f;                                // Pattern: Custom
    values[1] = specs[1].normalize(4.0f);            // Rate: 1/16
    values[5] = 0.0f;                                // Attack: 0.1 ms
    values[6] = 0.0f;                                // Release: 1 ms
    for (std::size_t i = 15; i < 31; ++i) values[i] = 1.0f;
    return ks_devices::write_device_state(values);
}

}  // namespace

TEST(ProgramDevices, TheGatesPaintedStepsOpenTheTrackOnTheirSixteenths) {
    ks_test::quiet_alsa();
    if (auto missing = ks_test::PulseServer::missing_programs()) GTEST_SKIP() << *missing;
    ks_test::Xvfb x(1600, 1000);
    ASSERT_TRUE(x.ok()) << x.error();
    Folder f;
    ks_test::EnvVar size{"KS_DEV_SIZE", "1440x880"};
    ks_test::EnvVar devices("KS_DEV_NULL_ENGINE", nullptr);
    ks_test::PulseServer server;
    auto started = server.start(f.dir.path() / "pulse", {});
    ASSERT_TRUE(started) << started.error();
    ks_test::EnvVar pulse("PULSE_SERVER", server.address().c_str());

    // 60 s of a steady 1 kHz tone, analysed as 120 BPM from 0.
    const fs::path song = f.dir.path() / "music" / "Tone.wav";
    ASSERT_TRUE(ks_test::fixture_copy("sox -n -r 48000 -c 2 -b 16 {out} synth 60 sine 1000 vol 0.5", song));
    const auto seeded = ks_test::program::last_run_with(f, {song}, "0.000");
    ASSERT_TRUE(seeded) << seeded.error();
    {
        auto opened = ks_library::db::Library::open(f.data() / "library.db");
        ASSERT_TRUE(opened);
        ks_library::TrackAnalysis a;
        a.bpm = 120.0;
        a.grid = std::pair(0.0, 0.5);
        ASSERT_TRUE(opened->library.store_analysis_keeping_waveform(seeded->at(0), a, std::nullopt,
                                                                    ks_library::db::CURRENT_ANALYSIS_VERSION));
    }
    ks_core::settings::Settings s;
    ks_core::settings::FxSlotSettings gate;
    gate.path = "kestrune:gate";
    gate.format = "native";
    gate.name = "KestruneGate";
    gate.state_file = "fx-1-1.state";
    s.fx.chain.push_back(gate);
    ASSERT_TRUE(ks_core::settings::save(s, f.data() / "settings.toml"));
    fs::create_directories(f.data() / "fx");
    {
        const auto blob = gate_state();
        std::ofstream(f.data() / "fx" / "fx-1-1.state", std::ios::binary)
            .write(reinterpret_cast<const char*>(blob.data()), static_cast<std::streamsize>(blob.size()));
    }

    ks_test::MonitorRecorder recorder;
    auto recording = recorder.start(server, f.dir.path() / "monitor.raw");
    ASSERT_TRUE(recording) << recording.error();
    std::size_t painted_at = 0;
    {
        ks_test::program::Running run(x.display());
        ASSERT_TRUE(run.ok()) << f.log_text();
        const std::string window = std::to_string(run.w);
        const auto click = [&](float px, float py) {
            ASSERT_EQ(xdotool({"mousemove", "--window", window, str(px), str(py), "sleep", "0.15"}), 0);
            ASSERT_EQ(xdotool({"mousedown", "1", "sleep", "0.1", "mouseup", "1", "sleep", "0.15"}), 0);
        };
        ASSERT_EQ(xdotool({"windowfocus", "--sync", window}), 0);
        ASSERT_EQ(xdotool({"key", "space"}), 0);

        // The FX chip opens the devices panel on the master chain.
        const auto facts = run.d.facts(run.w);
        ASSERT_TRUE(facts);
        const auto view = ks_test::program::player_view_in(facts->width, facts->height);
        const auto places = kestruneplayer::ui::transport_layout(ks_core::settings::Blocks{}, view.transport);
        ASSERT_TRUE(places.effects);
        click(places.effects->x + 26.0f, places.effects->y + 50.0f);
        Image shot;
        Bars bars;
        ASSERT_TRUE(ks_test::wait_until(
            [&] {
                shot = run.d.picture(run.w);
                bars = shot.rgba.empty() ? Bars{} : step_bars(shot);
                return bars.columns.size() == 4;
            },
            PATIENCE))
            << "no gate steps on screen (" << bars.columns.size() << " bars)";
        (void)ks_platform::window::write_png(shot, ks_test::binary_dir() / "program_gate.png");

        // The cells: a bar spans its cell less 2 points a side, and ends 2
        // points over the cell's bottom; step 5's bar starts four steps on.
        const float pitch = static_cast<float>(bars.columns[1].first - bars.columns[0].first) / 4.0f;
        const float first_cell = static_cast<float>(bars.columns[0].first) - 2.0f;
        const float cell_bottom = static_cast<float>(bars.bottom) + 3.0f;
        ASSERT_NEAR(pitch, (564.0f - 24.0f) / 16.0f, 1.0f);
        for (int i = 0; i < 16; ++i) {
            const float cx = first_cell + (static_cast<float>(i) + 0.5f) * pitch - 2.0f;
            // Open: near the top of the cell; closed: under 8 % of it.
            click(cx, i % 2 == 0 ? cell_bottom - 57.0f : cell_bottom - 2.0f);
        }
        painted_at = recorder.channel(0).size();
        ASSERT_TRUE(ks_test::wait_until(
            [&] { return recorder.channel(0).size() > painted_at + static_cast<std::size_t>(7 * RATE); }, PATIENCE));
        shot = run.d.picture(run.w);
        (void)ks_platform::window::write_png(shot, ks_test::binary_dir() / "program_gate_painted.png");
        ASSERT_TRUE(run.close());
    }
    recorder.stop();

    const auto all = recorder.channel(0);
    const std::size_t from = painted_at + static_cast<std::size_t>(1 * RATE);
    ASSERT_GT(all.size(), from + static_cast<std::size_t>(6 * RATE));
    const std::vector<float> part(all.begin() + static_cast<std::ptrdiff_t>(from),
                                  all.begin() + static_cast<std::ptrdiff_t>(from + 6 * RATE));
    // Over 1 ms, one whole cycle of the tone: its level.
    std::vector<float> level(part.size(), 0.0f);
    double acc = 0.0;
    for (std::size_t i = 0; i < part.size(); ++i) {
        acc += std::abs(part[i]);
        if (i >= 48) acc -= std::abs(part[i - 48]);
        level[i] = static_cast<float>(acc / 48.0);
    }
    const float peak = *std::max_element(level.begin(), level.end());
    ASSERT_GT(peak, 0.05f) << "the track is not heard";
    const auto opens = onsets(level, 0.5 * peak, 0.15);
    ASSERT_GE(opens.size(), 16u) << "the gate does not open every other sixteenth";
    std::size_t on_time = 0;
    std::size_t closed_quiet = 0;
    std::string seen;
    for (std::size_t i = 1; i < opens.size(); ++i) {
        const double step = opens[i] - opens[i - 1];
        on_time += std::abs(step - 0.25) <= 0.002;
        seen += std::to_string(std::lround((step - 0.25) * 1e5)) + " ";
    }
    for (const double t : opens) {
        const auto at = static_cast<std::size_t>((t + 0.125 + 0.04) * RATE);
        if (at < level.size()) closed_quiet += level[at] < 0.1f * peak;
    }
    RecordProperty("open_step_errors_0.01ms", seen);
    EXPECT_GE(on_time + 2, opens.size() - 1) << "open steps off their places by more than 2 ms (0.01 ms): " << seen;
    EXPECT_GE(closed_quiet + 2, opens.size()) << "the closed steps are not silent";
}
