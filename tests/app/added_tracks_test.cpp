// Tracks that come into the running application (here from a playlist file
// imported into the empty first tab) have their tags read by "ks-meta" and
// are analysed by "ks-analysis", as those of the last run are at start-up:
// the loaded tracks get their duration, tempo and key, and the library keeps
// them.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <span>
#include <vector>

#include "app/app/app.hpp"
#include "app/app/library_load.hpp"
#include "app/app/start.hpp"
#include "app/playlist_files/playlist_files.hpp"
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

TEST(AddedTracks, AnImportedPlaylistsTracksAreReadAndAnalysed) {
    ks_test::NoSessionBus no_bus;
    ks_test::TempDir dir{"ks-added-tracks"};
    ks_test::EnvVar no_dev_open{"KS_DEV_OPEN", nullptr};
    ks_test::UiFixture ui;
    ks_test::FakeToolkit toolkit;

    const ks_core::AppDirs dirs(dir.path());
    fs::create_directories(dir.path() / "data" / "logs");
    kestruneplayer::app::LaunchRecord launch{dirs};
    launch.writable = true;
    // No sound hardware: the engine's hosts have no device.
    launch.engine_options = ks_test::app::silent_engine();
    auto started = kestruneplayer::app::start_app(ui.ctx(), std::move(launch));
    ASSERT_TRUE(started) << started.error().display();
    App& app = **started;
    kestruneplayer::app::wait_for_library(app);
    ASSERT_TRUE(app.playlists);
    ASSERT_EQ(app.playlists->tabs.size(), 1u);

    ks_test::tone(dir, "music/one.wav", 6.0);
    ks_test::tone(dir, "music/two.wav", 4.0, 44100, 660.0);
    const fs::path list = dir / "mix.m3u";
    std::ofstream(list) << "music/one.wav\nmusic/two.wav\n";
    auto read = kestruneplayer::playlist_files::read_import({list});
    ASSERT_TRUE(read);
    kestruneplayer::playlist_files::apply_import(*app.playlists, true, std::move(*read));
    const auto frame = [&] {
        toolkit.time += 1.0 / 60.0;
        toolkit.clock += 16ms;
        app.logic(toolkit);
    };
    // The background jobs add the files; the frames place them.
    const auto& entries = app.playlists->tabs[0].playlist.entries;
    ASSERT_TRUE(ks_test::wait_until([&] {
        frame();
        return !entries.empty();
    }));
    ASSERT_EQ(entries.size(), 2u);
    std::vector<std::int64_t> ids;
    for (const auto& e : entries)
        ids.push_back(std::get<ks_library::EntryData::LibraryTrack>(e.data.value).track_id);

    const auto done = [&] {
        return std::ranges::all_of(ids, [&](std::int64_t id) {
            const ks_library::Track* t = app.track_map.get(id);
            return t && t->meta_state == 1 && t->analysis && t->analysis->key;
        });
    };
    const bool finished = ks_test::wait_until(
        [&] {
            frame();
            return done();
        },
        300s);
    for (const std::int64_t id : ids) {
        const ks_library::Track* t = app.track_map.get(id);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->meta_state, 1) << t->path.native();
        EXPECT_TRUE(t->analysis) << t->path.native();
    }
    ASSERT_TRUE(finished);
    EXPECT_NEAR(app.track_map.get(ids[0])->meta.duration_secs.value_or(0.0), 6.0, 0.01);
    EXPECT_NEAR(app.track_map.get(ids[1])->meta.duration_secs.value_or(0.0), 4.0, 0.01);

    // The library keeps what was read and found.
    const auto stored = app.library_db->tracks_by_ids(std::span(ids)).value();
    ASSERT_EQ(stored.size(), 2u);
    for (const auto& t : stored) {
        EXPECT_EQ(t.meta_state, 1) << t.path.native();
        EXPECT_TRUE(t.analysis && t.analysis->key) << t.path.native();
    }
}

}  // namespace
