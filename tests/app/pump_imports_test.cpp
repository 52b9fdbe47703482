// The pump's import steps: scan results become queued batches, the batches
// go to the background jobs thread at once (without it they fail with their
// notice: the UI thread adds nothing), the added tracks are placed within
// the frame's 12 ms, and each drop ends with its "Added {n} tracks" notice.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "app/app/logic_ports.hpp"
#include "app/drops/imports.hpp"
#include "app/jobs/jobs.hpp"
#include "app/pump/imports.hpp"
#include "app_fixture.hpp"
#include "common/wait_until.hpp"

namespace {

using namespace std::chrono_literals;
using kestruneplayer::jobs::AddFilesJob;
using kestruneplayer::jobs::ImportTarget;
using ks_library::EntryData;
namespace pump = kestruneplayer::app;
namespace drops = kestruneplayer::drops;

struct Imports : ::testing::Test, ks_test::app::AppWorld {
    std::size_t mix = model().new_tab("Mix").value();
    std::int64_t mix_id = model().tabs[mix].playlist.id;

    void scan(std::vector<ks_library::scan::ScanGroup> groups, std::size_t skipped, bool play,
              std::int64_t playlist, std::vector<std::string> skipped_names = {}) {
        drops::ScanDone done;
        done.result.groups = std::move(groups);
        done.result.skipped = skipped;
        done.result.skipped_names = std::move(skipped_names);
        done.playlist_id = playlist;
        done.play = play;
        ASSERT_TRUE(app->import_workers.scan_sender.send(std::move(done)));
    }
    // `n` one-file batches for a place in the Mix tab.
    void queue_batches(std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            ImportTarget target;
            target.playlist_id = mix_id;
            target.position = 1000;
            app->import_workers.import_queue.push_back(
                AddFilesJob{target, files("batch", {fmt::format("{:02}.mp3", i)})});
        }
    }
};

TEST(AddedText, CountsTracksAndSkippedFilesWithTheirPlurals) {
    const std::tuple<std::size_t, std::size_t, const char*> cases[] = {
        {0, 0, "Added 0 tracks"},
        {1, 0, "Added 1 track"},
        {2, 1, "Added 2 tracks · skipped 1 file"},
        {0, 2, "Added 0 tracks · skipped 2 files"},
    };
    for (const auto& [added, skipped, text] : cases)
        EXPECT_EQ(drops::added_text(added, skipped), text);
}

TEST_F(Imports, AScanThatFoundNothingSaysSoAsAnError) {
    scan({}, 2, false, mix_id);
    pump::take_scan_results(*app);
    EXPECT_EQ(toasts(), (std::vector<std::string>{"error: Added 0 tracks · skipped 2 files"}));
    EXPECT_TRUE(app->import_workers.import_queue.empty());
}

TEST_F(Imports, FolderGroupsGoAtTheEndOfTheirTabEachAfterItsLabel) {
    model().tabs[mix].playlist.insert_entries(0, {EntryData::label("before")});
    scan({{"Album A", files("A", {"a1.mp3", "a2.mp3"})}, {"Album B", files("B", {"b1.mp3"})}}, 1,
         true, mix_id, {"cover.jpg"});
    pump::take_scan_results(*app);
    auto& queue = app->import_workers.import_queue;
    ASSERT_EQ(queue.size(), 2u);
    const auto target = [&](std::size_t i) {
        const ImportTarget& t = queue[i].target;
        return std::tuple{t.playlist_id, t.skipped, t.play_first, t.last_batch, t.group_label};
    };
    EXPECT_EQ(target(0), (std::tuple{mix_id, std::size_t{1}, true, false,
                                     std::optional<std::string>("Album A")}));
    EXPECT_EQ(target(1), (std::tuple{mix_id, std::size_t{1}, false, true,
                                     std::optional<std::string>("Album B")}));
    EXPECT_TRUE(toasts().empty());

    // Handed to the background jobs; placed as their answers come.
    EXPECT_FALSE(pump::hand_on_imports(*app, frame()));
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(rows(mix), std::vector<std::string>{"[before]"}) << "nothing is added on the UI thread";
    settle_imports(2);
    EXPECT_EQ(rows(mix), (std::vector<std::string>{"[before]", "[Album A]", "a1.mp3", "a2.mp3",
                                                   "[Album B]", "b1.mp3"}));
    EXPECT_EQ(toasts(), (std::vector<std::string>{"Added 3 tracks · skipped 1 file: cover.jpg"}))
        << "one notice, when the last group is in, naming the skipped file";
    EXPECT_TRUE(app->import_workers.import_counts.empty());
    EXPECT_TRUE(model().tabs[mix].unsaved);
    EXPECT_TRUE(model().undo_stack.empty()) << "a scan is no undo step";
    ASSERT_TRUE(model().current);
    EXPECT_EQ(model().current->row_id, model().tabs[mix].playlist.entries[2].row_id)
        << "the first track plays";
}

TEST_F(Imports, FilesForAPlaceGoThereAsOneUndoStepAndTheFirstPlays) {
    model().tabs[mix].playlist.insert_entries(0, {EntryData::label("x"), EntryData::label("y")});
    ImportTarget target;
    target.playlist_id = mix_id;
    target.position = 1;
    target.skipped = 2;
    target.play_first = true;
    model().active_tab = 0;
    drops::queue_import(*app, target, files("f", {"one.mp3", "two.mp3"}));
    settle_imports();
    EXPECT_EQ(rows(mix), (std::vector<std::string>{"[x]", "one.mp3", "two.mp3", "[y]"}));
    EXPECT_EQ(model().undo_stack.size(), 1u);
    const auto first = model().tabs[mix].playlist.entries[1].row_id;
    EXPECT_EQ(model().active_tab, mix);
    EXPECT_EQ(model().tabs[mix].selected, (std::unordered_set<std::uint64_t>{first}));
    EXPECT_EQ(model().tabs[mix].scroll_to, first);
    ASSERT_TRUE(model().current);
    EXPECT_EQ(model().current->row_id, first);
    EXPECT_EQ(toasts(), (std::vector<std::string>{"Added 2 tracks · skipped 2 files"}));
}

TEST_F(Imports, WithoutTheJobsThreadEachBatchSaysWhyAndNothingIsAddedHere) {
    app->import_workers.add_files = {};
    ImportTarget gone;
    gone.playlist_id = mix_id + 100;
    app->import_workers.import_queue.push_back(AddFilesJob{gone, files("gone", {"g.mp3"})});
    queue_batches(2);
    EXPECT_FALSE(pump::hand_on_imports(*app, frame()));
    EXPECT_TRUE(app->import_workers.import_queue.empty());
    EXPECT_TRUE(rows(mix).empty());
    // The closed tab's batch went unread; each of the others says why.
    const std::string why = "error: Could not add the files: the background worker that adds them has stopped";
    EXPECT_EQ(toasts(), (std::vector<std::string>{why, "error: Added 0 tracks", why, "error: Added 0 tracks"}));
    EXPECT_EQ(app->library_db->tracks_by_meta_state(0, 100)->size(), 0u);
}

TEST_F(Imports, WithTheJobsThreadEveryBatchGoesAtOnceAndItsResultsArePlacedWithinTheBudget) {
    // The worker asks for a frame after sending each result.
    auto sent = std::make_shared<std::atomic<int>>(0);
    app->import_workers.add_files =
        kestruneplayer::jobs::start_jobs(library_path(), [sent] { sent->fetch_add(1); });
    ASSERT_TRUE(app->import_workers.add_files.thread.running());
    queue_batches(7);
    clock->step = 5ms;
    EXPECT_FALSE(pump::hand_on_imports(*app, frame()));
    EXPECT_TRUE(app->import_workers.import_queue.empty()) << "all in one frame";
    ASSERT_TRUE(ks_test::wait_until([&] { return sent->load() == 7; }));

    // Three results a frame (the third ends past 12 ms), at least one always.
    std::vector<std::size_t> placed;
    while (true) {
        const bool more = pump::place_added_tracks(*app, frame());
        placed.push_back(rows(mix).size());
        if (!more) break;
        ASSERT_LT(placed.size(), 10u);
    }
    EXPECT_EQ(placed, (std::vector<std::size_t>{3, 6, 7}));
    EXPECT_EQ(rows(mix), (std::vector<std::string>{"00.mp3", "01.mp3", "02.mp3", "03.mp3", "04.mp3",
                                                   "05.mp3", "06.mp3"}));
    EXPECT_EQ(toasts(), (std::vector<std::string>(7, "Added 1 track")));
}

}  // namespace
