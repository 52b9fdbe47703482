// The analysis side in the application started over a real library of 50
// generated tracks: after start-up the worker analyses every track and
// stores tempo, key, loudness and waveform; the playlists' BPM and key
// columns and the player read them; changing the tempo range analyses every
// track again over the new range.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "app/analysis/app_analysis.hpp"
#include "app/app/app.hpp"
#include "app/ui/dialogs/settings_window.hpp"
#include "app/app/library_load.hpp"
#include "app/app/logic_ports.hpp"
#include "app/app/start.hpp"
#include "app/player/cue.hpp"
#include "common/dbus_session.hpp"
#include "common/fixture_cache.hpp"
#include "common/test_env.hpp"
#include "common/ui_fixture.hpp"
#include "engine/engine.hpp"
#include "silent_engine.hpp"
#include "fake_toolkit.hpp"
#include "library/db/db.hpp"
#include "common/wait_until.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kestruneplayer::App;
using ks_library::TrackField;

constexpr int TRACKS = 50;
constexpr double TEMPI[] = {100.0, 110.0, 120.0, 128.0, 136.0};

// Beats in a track at `bpm`: about twelve seconds.
int beats_of(double bpm) {
    return static_cast<int>(12.0 * bpm / 60.0);
}

// A 440 Hz pulse on every beat at `bpm`, 44.1 kHz stereo.
std::string pulse_recipe(double bpm) {
    return fmt::format("sox -n -r 44100 -c 2 -b 16 {{out}} synth 0.05 sine 440 pad 0 {:.6f} repeat {} vol 0.7",
                       60.0 / bpm - 0.05, beats_of(bpm) - 1);
}

struct LibraryApp {
    ks_test::NoSessionBus no_bus;
    ks_test::TempDir dir{"ks-analysis-app"};
    ks_test::EnvVar no_dev_open{"KS_DEV_OPEN", nullptr};
    ks_test::UiFixture ui;
    ks_test::FakeToolkit toolkit;
    std::unique_ptr<App> app;
    std::vector<std::int64_t> ids;

    // The tracks in the library file and in one playlist, then start-up.
    void start() {
        const ks_core::AppDirs dirs(dir.path());
        fs::create_directories(dir.path() / "data" / "logs");
        std::vector<ks_library::db::FileStamp> stamps;
        for (int i = 0; i < TRACKS; ++i) {
            const fs::path file = dir / fmt::format("music/track-{:02}.wav", i);
            auto made = ks_test::fixture_copy(pulse_recipe(TEMPI[i % 5]), file);
            ASSERT_TRUE(made) << made.error();
            stamps.push_back({file.string(), static_cast<std::int64_t>(fs::file_size(file)), 1});
        }
        {
            auto opened = ks_library::db::Library::open(dirs.library_db());
            ASSERT_TRUE(opened);
            auto& lib = opened->library;
            ids = lib.upsert_tracks(stamps).value();
            const auto playlist = lib.create_playlist("Fifty", 0).value();
            std::vector<ks_library::EntryData> rows;
            for (auto id : ids) rows.push_back(ks_library::EntryData::track(id));
            ASSERT_TRUE(lib.rewrite_playlist(playlist, rows));
        }
        kestruneplayer::app::LaunchRecord launch{dirs};
        launch.writable = true;
        // No sound hardware: the engine's hosts have no device.
        launch.engine_options = ks_test::app::silent_engine();
        auto started = kestruneplayer::app::start_app(ui.ctx(), std::move(launch));
        ASSERT_TRUE(started) << started.error().display();
        app = std::move(*started);
        kestruneplayer::app::wait_for_library(*app);
    }
    void frame() {
        toolkit.time += 1.0 / 60.0;
        toolkit.clock += 16ms;
        app->logic(toolkit);
    }
    // Frames until `done` (each frame is quick: the pump never waits).
    bool frames_until(const std::function<bool()>& done) {
        return ks_test::wait_until([&] {
            frame();
            return done();
        }, 300s);
    }
    bool all_analysed() {
        return std::all_of(ids.begin(), ids.end(), [&](std::int64_t id) {
            const auto* t = app->track_map.get(id);
            return t && t->analysis && t->analysis->bpm;
        });
    }
};

TEST(AnalysisInTheApp, FiftyTracksAreAnalysedStoredShownAndAnalysedAgain) {
    LibraryApp rig;
    ASSERT_NO_FATAL_FAILURE(rig.start());
    App& app = *rig.app;
    ASSERT_TRUE(app.analysis.worker);
    ASSERT_TRUE(rig.frames_until([&] { return rig.all_analysed(); }));

    // Stored: the library holds values, versions and waveforms.
    auto& lib = *app.library_db;
    EXPECT_TRUE(lib.tracks_to_analyze(kestruneplayer::analysis::ANALYSIS_VERSION, 100).value().empty());
    const auto stored = lib.tracks_by_ids(rig.ids).value();
    ASSERT_EQ(stored.size(), static_cast<std::size_t>(TRACKS));
    for (std::size_t i = 0; i < stored.size(); ++i) {
        SCOPED_TRACE(stored[i].path.string());
        const auto& a = stored[i].analysis;
        ASSERT_TRUE(a);
        const std::size_t k = static_cast<std::size_t>(
            std::find(rig.ids.begin(), rig.ids.end(), stored[i].id) - rig.ids.begin());
        EXPECT_NEAR(a->bpm.value_or(0), TEMPI[k % 5], 0.5);
        EXPECT_TRUE(a->key);
        EXPECT_TRUE(a->loudness);
        EXPECT_TRUE(a->true_peak);
        const auto wave = lib.waveform(stored[i].id).value();
        ASSERT_TRUE(wave);
        const double seconds = beats_of(TEMPI[k % 5]) * 60.0 / TEMPI[k % 5];
        EXPECT_NEAR(static_cast<double>(wave->columns.size()), seconds * 150.0, 2.0);
        // The playlists' columns read the loaded track.
        const auto* loaded = app.track_map.get(stored[i].id);
        EXPECT_EQ(std::get<double>(loaded->field_value(TrackField::Bpm)), *loaded->analysis->bpm);
        EXPECT_FALSE(std::holds_alternative<std::monostate>(loaded->field_value(TrackField::Key)));
    }

    // The player reads them: the track's waveform and its cue point.
    const std::int64_t playing = rig.ids[2];  // 120 BPM
    app.player.current_track = playing;
    ASSERT_TRUE(rig.frames_until([&] {
        const auto& slot = app.analysis.waves.player_waveform;
        return slot && slot->track_id == playing && slot->waveform;
    }));
    EXPECT_GT(app.analysis.waves.player_waveform->waveform->columns.size(), 1000u);
    kestruneplayer::analysis::WavesContext waves{app.track_map, app.tempo_ranges,
                                                 app.analysis.waves, app.player};
    EXPECT_LT(kestruneplayer::playback::auto_cue_point(waves, playing), 0.5 + 1e-6);

    // Another range, chosen in the settings window and applied: every track
    // is analysed again over 90 to 140 BPM.
    for (auto id : rig.ids) app.track_map.set_analysis(id, std::nullopt);
    namespace dlg = kestruneplayer::ui::dialogs;
    dlg::SettingsWindow window;
    window.opened = window.pending = dlg::PendingValues::of(app.settings);
    window.pending.bpm_range = 2;
    dlg::apply_settings(app, window);
    EXPECT_EQ(app.settings.playback.bpm_range, 2);
    ASSERT_TRUE(rig.frames_until([&] { return rig.all_analysed(); }));
    const auto told = [&] {
        return std::count_if(app.toast_list.begin(), app.toast_list.end(), [](const auto& t) {
            return t.text == "Analyzing 50 tracks again between 90 and 140 BPM…";
        });
    };
    EXPECT_EQ(told(), 1);
    // Applied again without a change: no second analysis.
    dlg::apply_settings(app, window);
    for (int i = 0; i < 30; ++i) rig.frame();
    EXPECT_FALSE(app.analysis.listing);
    EXPECT_EQ(told(), 1);
    // Back to the automatic range: the notice names no range.
    window.pending.bpm_range = 0;
    dlg::apply_settings(app, window);
    EXPECT_EQ(app.settings.playback.bpm_range, 0);
    EXPECT_TRUE(rig.frames_until([&] {
        return std::any_of(app.toast_list.begin(), app.toast_list.end(),
                           [](const auto& t) { return t.text == "Analyzing 50 tracks again\u2026"; });
    }));
    for (auto id : rig.ids) {
        const double bpm = *app.track_map.get(id)->analysis->bpm;
        EXPECT_GE(bpm, 90.0 - 1e-9);
        EXPECT_LE(bpm, 140.0 + 1e-9);
    }
}

}  // namespace
