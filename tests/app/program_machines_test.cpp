// The real program with its machines rack, heard through a private
// PulseAudio server's null sink: with KS_DEV_OPEN=demo it cuts ten loops
// from the current tab's first track (a 120 BPM click track with a grid)
// into its Loops folder and fills the looper's slots with them; the rack
// runs on its own clock at 126 BPM, and the track, played with sync on,
// follows it until its beats lie within 5 ms of the drum machine's kicks in
// the recording. A second start asked for "preset=bass:acid line" loads
// that sound; the slots, patterns and presets are still there.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/machines/demo.hpp"
#include "app/machines/note_patterns.hpp"
#include "app/machines/rack_setup.hpp"
#include "app/player/loop_export.hpp"
#include "common/fixture_cache.hpp"
#include "common/xvfb.hpp"
#include "core/settings/settings.hpp"
#include "core/settings/storage/storage.hpp"
#include "engine/machines/factory.hpp"
#include "engine/sound_server.hpp"
#include "library/db/db.hpp"
#include "program_fixture.hpp"
#include "recording_levels.hpp"

namespace {

namespace fs = std::filesystem;
namespace km = kestruneplayer::machines;
using ks_test::program::Folder;
using ks_test::program::PATIENCE;
using ks_test::program::xdotool;
using ks_test::recording::onsets;

using ks_test::recording::RATE;
constexpr double CLICK_HZ = 4000.0;

// The click band's level: the recording demodulated at 4 kHz over 1 ms.
std::vector<float> click_level(const std::vector<float>& x) {
    std::vector<float> out(x.size(), 0.0f);
    const std::size_t w = 48;
    std::complex<double> acc{};
    std::vector<std::complex<double>> terms(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double phase = 2.0 * M_PI * CLICK_HZ * static_cast<double>(i) / RATE;
        terms[i] = std::polar(static_cast<double>(x[i]), -phase);
        acc += terms[i];
        if (i >= w) acc -= terms[i - w];
        out[i] = static_cast<float>(std::abs(acc) / static_cast<double>(w) * 2.0);
    }
    return out;
}

ks_core::settings::Settings rack_settings() {
    ks_core::settings::Settings s;
    auto& rack = s.rack;
    rack.internal = true;
    rack.bpm = 126.0f;
    rack.looper.cols = 8;
    // Only the drum machine's kick is heard with the track: the loops, the
    // note machines and the other drum channels play silently.
    rack.looper.level = 0.0f;
    rack.bass.level = rack.synth.level = rack.seq.level = 0.0f;
    rack.drum.channels.resize(10);
    for (auto& ch : rack.drum.channels) ch.level = 0.0f;
    rack.drum.channels[0].level = 1.0f;
    s.playback.sync = true;
    return s;
}

// The settings file as the program reads it at its next start: the rack
// brought into shape (the file leaves out what the rack fills in itself).
std::optional<ks_core::settings::Settings> saved_settings(const Folder& f) {
    auto loaded = ks_core::settings::load(f.data() / "settings.toml");
    if (loaded.message) return std::nullopt;
    auto& rack = loaded.settings.rack;
    km::normalize_rack(rack, loaded.settings.midi.mappings);
    namespace nm = kestruneplayer::note_machines;
    for (const auto m :
         {nm::NoteMachineKey::Bass, nm::NoteMachineKey::Synth, nm::NoteMachineKey::Seq})
        nm::normalize_machine(nm::machine_settings(rack, m), m);
    return loaded.settings;
}

TEST(ProgramMachines, TheDemoFillsTheLooperAndTheSyncedTrackFollowsTheRacksKicks) {
    ks_test::quiet_alsa();
    if (auto missing = ks_test::PulseServer::missing_programs()) GTEST_SKIP() << *missing;
    ks_test::Xvfb x(1440, 900);
    ASSERT_TRUE(x.ok()) << x.error();
    Folder f;
    ks_test::EnvVar devices("KS_DEV_NULL_ENGINE", nullptr);
    ks_test::PulseServer server;
    auto started = server.start(f.dir.path() / "pulse", {});
    ASSERT_TRUE(started) << started.error();
    ks_test::EnvVar pulse("PULSE_SERVER", server.address().c_str());

    // 170 s of 4 kHz clicks on the beats of 120 BPM, analysed as such.
    const fs::path song = f.dir.path() / "music" / "Clicks.wav";
    const auto made = ks_test::fixture_copy(
        "sox -n -r 48000 -c 2 -b 16 {out} synth 0.004 sine 4000 fade q 0.0005 0.004 0.001 "
        "vol 0.5 pad 0 0.496 repeat 339",
        song);
    ASSERT_TRUE(made) << made.error();
    const auto seeded = ks_test::program::last_run_with(f, {song}, "0.000");
    ASSERT_TRUE(seeded) << seeded.error();
    {
        auto opened = ks_library::db::Library::open(f.data() / "library.db");
        ASSERT_TRUE(opened);
        ks_library::TrackAnalysis a;
        a.bpm = 120.0;
        a.grid = std::pair(0.0, 0.5);
        ASSERT_TRUE(opened->library.store_analysis_keeping_waveform(
            seeded->at(0), a, std::nullopt, ks_library::db::CURRENT_ANALYSIS_VERSION));
    }
    ASSERT_TRUE(ks_core::settings::save(rack_settings(), f.data() / "settings.toml"));

    ks_test::MonitorRecorder recorder;
    auto recording = recorder.start(server, f.dir.path() / "monitor.raw");
    ASSERT_TRUE(recording) << recording.error();
    std::size_t played_at = 0;
    {
        ks_test::EnvVar demo("KS_DEV_OPEN", "demo");
        ks_test::program::Running run(x.display());
        ASSERT_TRUE(run.ok());
        // The ten loops are cut into the Loops folder.
        const fs::path loops = f.app() / "Loops";
        std::vector<fs::path> files;
        for (const auto& plan : km::demo_loops())
            files.push_back(loops / (kestruneplayer::safe_file_name(km::demo_loop_name(plan, "Clicks")) + ".wav"));
        ASSERT_TRUE(ks_test::wait_until(
            [&] { return std::all_of(files.begin(), files.end(), [](const fs::path& p) { return fs::exists(p); }); },
            PATIENCE))
            << f.log_text();
        EXPECT_EQ(files[0].filename().string(), "Bar 9 \u00b7 8 beats \u00b7 Clicks.wav");

        // Space plays the track; it follows the rack from then on.
        const std::string window = std::to_string(run.w);
        ASSERT_EQ(xdotool({"windowfocus", "--sync", window}), 0);
        ASSERT_EQ(xdotool({"key", "space"}), 0);
        played_at = recorder.frames();
        ASSERT_TRUE(ks_test::wait_until(
            [&] { return recorder.frames() > played_at + static_cast<std::size_t>(36 * RATE); },
            PATIENCE));
        ASSERT_TRUE(run.close());
    }
    recorder.stop();

    // The last six seconds, from 30 s after the track started.
    const auto left = recorder.channel(0);
    const auto from = played_at + static_cast<std::size_t>(30 * RATE);
    ASSERT_GT(left.size(), from + static_cast<std::size_t>(6 * RATE));
    const std::vector<float> part(left.begin() + static_cast<std::ptrdiff_t>(from),
                                  left.begin() + static_cast<std::ptrdiff_t>(from + 6 * RATE));
    const auto clicks_level = click_level(part);
    const auto kicks_level = ks_test::recording::low_level(part);
    const float click_peak = *std::max_element(clicks_level.begin(), clicks_level.end());
    const float kick_peak = *std::max_element(kicks_level.begin(), kicks_level.end());
    ASSERT_GT(click_peak, 0.05f) << "no clicks heard";
    ASSERT_GT(kick_peak, 0.05f) << "no kicks heard";
    const auto clicks = onsets(clicks_level, 0.5f * click_peak, 0.2);
    const auto kicks = onsets(kicks_level, 0.5f * kick_peak, 0.2);
    // The rack plays 126 BPM: a kick every 60 / 126 s.
    ASSERT_GE(kicks.size(), 10u);
    // The median step between kicks: on a busy machine the sound server can
    // play a moment of silence when the program's output is late, which
    // lengthens one step of the recording, not the rack's tempo.
    std::vector<double> steps;
    for (std::size_t i = 1; i < kicks.size(); ++i) steps.push_back(kicks[i] - kicks[i - 1]);
    std::nth_element(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(steps.size() / 2), steps.end());
    const double spacing = steps[steps.size() / 2];
    EXPECT_NEAR(spacing, 60.0 / 126.0, 0.002);
    ASSERT_GE(clicks.size(), 10u);
    double worst = 0.0;
    std::string offsets;
    for (const double c : clicks) {
        // A beat at an end of the stretch may have its kick just outside it.
        if (c < kicks.front() - 0.05 || c > kicks.back() + 0.05) continue;
        double nearest = 1.0;
        double signed_nearest = 1.0;
        for (const double k : kicks)
            if (std::abs(c - k) < nearest) {
                nearest = std::abs(c - k);
                signed_nearest = c - k;
            }
        worst = std::max(worst, nearest);
        offsets += std::to_string(static_cast<int>(std::lround(signed_nearest * 1e4))) + " ";
    }
    RecordProperty("click_minus_kick_0.1ms", offsets);
    EXPECT_LT(worst, 0.005) << "a beat of the track lies " << worst * 1000 << " ms from the nearest kick";

    // The slots hold the loops with their lengths; the settings were saved.
    auto saved = saved_settings(f);
    ASSERT_TRUE(saved);
    const auto& slots = saved->rack.looper.slots;
    ASSERT_EQ(slots.size(), 32u);
    for (const auto& plan : km::demo_loops()) {
        ASSERT_TRUE(slots[plan.slot].path) << plan.slot;
        EXPECT_EQ(slots[plan.slot].beats, plan.beats);
    }
    EXPECT_FALSE(slots[6].path);
    EXPECT_EQ(saved->rack.drum.patterns.size(), 40u);
    EXPECT_TRUE(saved->rack.bass.on && saved->rack.drum.on);
    EXPECT_EQ(saved->rack.bass.meta.name, "ACID LINE");
    EXPECT_EQ(saved->rack.bass.presets.size(), 40u);

    // A second start asks for a sound by name in lower case; the bass had
    // another one meanwhile.
    saved->rack.bass.meta = {};
    saved->rack.bass.knobs.clear();
    saved->rack.bass.on = false;
    ASSERT_TRUE(ks_core::settings::save(*saved, f.data() / "settings.toml"));
    {
        ks_test::EnvVar preset("KS_DEV_OPEN", "preset=bass:acid line");
        ks_test::program::Running run(x.display());
        ASSERT_TRUE(run.ok());
        // A few frames for the rack to be ready and take the request.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        ASSERT_TRUE(run.close());
    }
    saved = saved_settings(f);
    ASSERT_TRUE(saved);
    EXPECT_TRUE(saved->rack.bass.on);
    EXPECT_EQ(saved->rack.bass.meta.name, "ACID LINE");
    const auto& factory = ks_engine::machines::factory::bass_sounds();
    const auto acid = std::find_if(factory.begin(), factory.end(),
                                   [](const auto& sound) { return sound.name == "ACID LINE"; });
    ASSERT_NE(acid, factory.end());
    EXPECT_EQ(saved->rack.bass.knobs, acid->values);
    for (const auto& plan : km::demo_loops()) EXPECT_TRUE(saved->rack.looper.slots[plan.slot].path);
    EXPECT_EQ(saved->rack.drum.patterns[0].rows[0].substr(0, 16), "3000300030003000");
}

}  // namespace
