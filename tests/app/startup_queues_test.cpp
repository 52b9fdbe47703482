// The work left from last time: the lists read from a library, the thread's
// one result (or its error text), and how the tempo ranges are applied.

#include <gtest/gtest.h>

#include "app/app/app.hpp"
#include "app/playback/playlists.hpp"
#include "app_fixture.hpp"
#include "app/app/startup_queues.hpp"
#include "common/test_env.hpp"
#include "library/db/db.hpp"

namespace {

namespace fs = std::filesystem;
namespace db = ks_library::db;
using namespace kestruneplayer::app;

TEST(StartupQueues, NewTracksAreUnreadAndToAnalyseAndNothingElseWaits) {
    ks_test::TempDir dir;
    auto opened = db::Library::open(dir / "library.db");
    ASSERT_TRUE(opened);
    const std::vector<db::FileStamp> stamps{{"/m/a.mp3", 1, 1}, {"/m/b.mp3", 1, 1}};
    // The ids are used in the order of the stamps: (*ids)[0] is a.mp3 and (*ids)[1] is b.mp3, as
    // the path check on meta_retry confirms.
    auto ids = opened->library.upsert_tracks(stamps);
    ASSERT_TRUE(ids);
    // Only b.mp3 changes state, which parts the two tracks: a.mp3 stays in unread and to_analyze,
    // while b.mp3 appears in meta_retry alone.
    ASSERT_TRUE(opened->library.set_meta_state((*ids)[1], 3));

    auto lists = load_library_lists(opened->library, *ids);
    ASSERT_TRUE(lists) << lists.error().display();
    ASSERT_EQ(lists->unread.size(), 1u);
    EXPECT_EQ(lists->unread[0].id, (*ids)[0]);
    ASSERT_EQ(lists->meta_retry.size(), 1u);
    EXPECT_EQ(lists->meta_retry[0].path, fs::path("/m/b.mp3"));
    // A missing file is not analysed.
    ASSERT_EQ(lists->to_analyze.size(), 1u);
    EXPECT_EQ(lists->to_analyze[0].id, (*ids)[0]);
    EXPECT_TRUE(lists->tags_unwritten.empty());
    EXPECT_TRUE(lists->marks_unwritten.empty());
    EXPECT_TRUE(lists->tempo_ranges.empty());
}

TEST(StartupQueues, TheThreadSendsOneResultOrTheErrorText) {
    ks_test::TempDir dir;
    // Creates the library file for the good run; the returned handle is a temporary, gone before
    // the loop opens the same path.
    ASSERT_TRUE(db::Library::open(dir / "library.db"));
    for (const bool good : {true, false}) {
        auto [sender, receiver] = ks_core::make_channel<StartupQueuesResult>();
        int repaints = 0;
        // Called directly on the test's thread, so the result is already in the channel on return
        // and no waiting is needed. The bad path lies in a folder that was not created, so opening
        // fails.
        run_startup_queues(good ? dir / "library.db" : dir / "none" / "library.db", {}, sender,
                           [&] { ++repaints; });
        // The test's own sender would keep the channel open, and the second try_recv could then
        // not report Closed.
        sender.reset();
        std::optional<StartupQueuesResult> result;
        ASSERT_EQ(receiver.try_recv(result), ks_core::RecvStatus::Message);
        EXPECT_EQ(result->has_value(), good);
        if (!good) {
            EXPECT_FALSE(result->error().empty());
        }
        // Closed instead of another Message shows that exactly one result was sent.
        EXPECT_EQ(receiver.try_recv(result), ks_core::RecvStatus::Closed);
        EXPECT_EQ(repaints, 1);
    }
}

TEST(StartupQueues, ATempoRangeKnownSinceStartUpIsKept) {
    ks_test::TempDir dir;
    kestruneplayer::App app{ks_core::AppDirs(dir.path())};
    app.tempo_ranges[1] = {120.0f, 121.0f};
    StartupQueues queues;
    // Id 1 clashes with the range the app already holds, so 120 to 121 must survive 90 to 91; id 2
    // is new and is added.
    queues.tempo_ranges = {{1, 90.0f, 91.0f}, {2, 100.0f, 140.0f}};
    apply_startup_queues(app, std::move(queues));
    EXPECT_EQ(app.tempo_ranges.at(1), std::make_pair(120.0f, 121.0f));
    EXPECT_EQ(app.tempo_ranges.at(2), std::make_pair(100.0f, 140.0f));
}

// Even with no work left, the tempo ranges that come in make every tab build
// its rows again, so that the tempo column shows them.
TEST(StartupQueues, NothingLeftStillDropsEveryTabsBuiltRows) {
    ks_test::app::AppWorld world;
    auto& tabs = world.app->playlists->tabs;
    // Without a tab, both loops would pass without checking anything.
    ASSERT_FALSE(tabs.empty());
    // Each tab gets a non-null view first, so a null one afterwards can only come from the apply
    // step.
    for (auto& tab : tabs) tab.view = std::make_shared<kestruneplayer::tabs::TabView>();
    StartupQueues queues;
    queues.tempo_ranges = {{3, 118.0f, 122.0f}};
    apply_startup_queues(*world.app, std::move(queues));
    for (const auto& tab : tabs) EXPECT_FALSE(tab.view);
    EXPECT_EQ(world.app->tempo_ranges.at(3), std::make_pair(118.0f, 122.0f));
}

}  // namespace
