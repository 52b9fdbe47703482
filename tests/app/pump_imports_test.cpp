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

// Each test gets a fresh world with an added Mix tab. mix must stay declared before mix_id:
// members are initialised in the order they are declared, and mix_id looks its tab up by that
// index.
struct Imports : ::testing::Test, ks_test::app::AppWorld {
    std::size_t mix = model().new_tab("Mix").value();
    std::int64_t mix_id = model().tabs[mix].playlist.id;

    // Stands in for a finished scan: the result goes into the channel that take_scan_results
    // reads, so nothing changes in the model until a test calls that step. The ASSERT inside
    // leaves this helper alone, not the test that called it.
    void scan(std::vector<ks_library::scan::ScanGroup> groups, ks_library::scan::LeftOut left_out, bool play,
              std::int64_t playlist) {
        drops::ScanDone done;
        done.result.groups = std::move(groups);
        done.result.left_out = std::move(left_out);
        done.playlist_id = playlist;
        done.play = play;
        ASSERT_TRUE(app->import_workers.scan_sender.send(std::move(done)));
    }
    // `n` one-file batches for a place in the Mix tab.
    void queue_batches(std::size_t n) {
        // The rows of the budget test show what position 1000 does: it lies far past the end of
        // the tab, and each batch lands after the rows already there, so 00.mp3, 01.mp3 and so on
        // keep their queue order.
        for (std::size_t i = 0; i < n; ++i) {
            ImportTarget target;
            target.playlist_id = mix_id;
            target.position = 1000;
            app->import_workers.import_queue.push_back(
                AddFilesJob{target, files("batch", {fmt::format("{:02}.mp3", i)})});
        }
    }
};

using ks_library::scan::LeftOut;
using Why = ks_library::scan::LeftOutWhy;

// What was left out, noted path by path.
LeftOut left_out(std::initializer_list<std::pair<const char*, Why>> paths) {
    // The order of the notes matters to the expected texts, since file names and extensions are
    // listed in the order they were noted.
    LeftOut out;
    for (const auto& [path, why] : paths) out.note(path, why);
    return out;
}

TEST(AddedText, SaysHowManyWereAddedAndHowManyWereLeftOutAndWhy) {
    const struct {
        std::size_t added;
        LeftOut left_out;
        const char* text;
    } cases[] = {
        {0, {}, "Added 0 tracks"},
        {1, {}, "Added 1 track"},
        {27, left_out({{"/m/a.opus", Why::Kind}, {"/m/b.OPUS", Why::Kind}, {"/m/c.opus", Why::Kind}}),
         "Added 27 tracks · left out 3 files of a kind it doesn't play (.opus): a.opus, b.OPUS, c.opus"},
        {2, left_out({{"/m/cover.jpg", Why::Kind}}),
         "Added 2 tracks · left out 1 file of a kind it doesn't play (.jpg): cover.jpg"},
        // Each reason once, in one list; the first three by name.
        {1,
         left_out({{"/m/a.opus", Why::Kind},
                   {"/m/link.mp3", Why::Link},
                   {"/m/b.txt", Why::Kind},
                   {"/m/.c.mp3", Why::Hidden},
                   {"/m/gone.mp3", Why::Unreadable},
                   {"/m/README", Why::Kind}}),
         "Added 1 track · left out 3 files of a kind it doesn't play (.opus, .txt, no extension), 1 link it "
         "doesn't follow, 1 hidden file, 1 file it can't read: a.opus, link.mp3, b.txt …"},
        {0, left_out({{"/m/1.a", Why::Kind}, {"/m/2.b", Why::Kind}, {"/m/3.c", Why::Kind}, {"/m/4.d", Why::Kind},
                      {"/m/5.e", Why::Kind}, {"/m/6.a", Why::Kind}}),
         "Added 0 tracks · left out 6 files of a kind it doesn't play (.a, .b, .c, .d …): 1.a, 2.b, 3.c …"},
        {0, left_out({{"/m/x.mp3", Why::Link}, {"/m/y.mp3", Why::Link}}),
         "Added 0 tracks · left out 2 links it doesn't follow: x.mp3, y.mp3"},
    };
    for (const auto& c : cases) EXPECT_EQ(drops::added_text(c.added, c.left_out), c.text);

    // Two parts of a drop left out together: counts summed, kinds and names
    // each once and the first few.
    LeftOut both = left_out({{"/m/a.opus", Why::Kind}, {"/m/b.opus", Why::Kind}});
    // After this the sum holds three files of an unplayable kind and one unreadable file. gone.mp3
    // is the fourth name, so it is counted but hidden behind the ellipsis.
    both.add(left_out({{"/m/c.opus", Why::Kind}, {"/m/gone.mp3", Why::Unreadable}}));
    EXPECT_EQ(drops::added_text(5, both), "Added 5 tracks · left out 3 files of a kind it doesn't play (.opus), "
                                          "1 file it can't read: a.opus, b.opus, c.opus …");
}

TEST_F(Imports, AScanThatFoundNothingSaysSoAsAnError) {
    // With no groups there is no batch whose end could bring the notice, so take_scan_results has
    // to give it itself.
    scan({}, left_out({{"/m/a.txt", Why::Kind}, {"/m/b.txt", Why::Kind}}), false, mix_id);
    pump::take_scan_results(*app);
    EXPECT_EQ(toasts(), (std::vector<std::string>{
                            "error: Added 0 tracks · left out 2 files of a kind it doesn't play (.txt): a.txt, b.txt"}));
    EXPECT_TRUE(app->import_workers.import_queue.empty());
}

TEST_F(Imports, FolderGroupsGoAtTheEndOfTheirTabEachAfterItsLabel) {
    // A row that is there beforehand shows that the groups are appended and do not replace or
    // precede what the tab holds.
    model().tabs[mix].playlist.insert_entries(0, {EntryData::label("before")});
    // Album B's second file is gone by the time the library adds it.
    std::vector<std::filesystem::path> album_b = files("B", {"b1.mp3"});
    // Only the path is made here, no file, so the batch still names two files and the failure
    // shows up when the batch is worked on, not in the scan result.
    album_b.push_back(album_b.front().parent_path() / "b2.mp3");
    const LeftOut cover = left_out({{"/A/cover.jpg", Why::Kind}});
    scan({{"Album A", files("A", {"a1.mp3", "a2.mp3"})}, {"Album B", album_b}}, cover, true, mix_id);
    pump::take_scan_results(*app);
    auto& queue = app->import_workers.import_queue;
    ASSERT_EQ(queue.size(), 2u);
    const auto target = [&](std::size_t i) {
        const ImportTarget& t = queue[i].target;
        return std::tuple{t.playlist_id, t.left_out, t.play_first, t.last_batch, t.group_label};
    };
    // The play request sits on the first batch alone and the end mark on the last alone, which
    // gives one start of playback and one notice however many groups a drop has. Both batches
    // carry the scan's left-out list, yet the notice below counts cover.jpg once.
    EXPECT_EQ(target(0), (std::tuple{mix_id, cover, true, false, std::optional<std::string>("Album A")}));
    EXPECT_EQ(target(1), (std::tuple{mix_id, cover, false, true, std::optional<std::string>("Album B")}));
    EXPECT_TRUE(toasts().empty());

    // Handed to the background jobs; placed as their answers come.
    EXPECT_FALSE(pump::hand_on_imports(*app, frame()));
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(rows(mix), std::vector<std::string>{"[before]"}) << "nothing is added on the UI thread";
    settle_imports(2);
    EXPECT_EQ(rows(mix), (std::vector<std::string>{"[before]", "[Album A]", "a1.mp3", "a2.mp3",
                                                   "[Album B]", "b1.mp3"}));
    // The total of 3 is a1, a2 and b1, gathered over both batches. The left-out part joins two
    // sources: cover.jpg from the scan, then b2.mp3 from the adding.
    EXPECT_EQ(toasts(), (std::vector<std::string>{"Added 3 tracks · left out 1 file of a kind it doesn't play "
                                                  "(.jpg), 1 file it can't read: cover.jpg, b2.mp3"}))
        << "one notice, when the last group is in, with the file the library could not take";
    // The running count of a drop must go once its notice is out, or it would stay behind after
    // the drop has ended.
    EXPECT_TRUE(app->import_workers.import_counts.empty());
    EXPECT_TRUE(model().tabs[mix].unsaved);
    EXPECT_TRUE(model().undo_stack.empty()) << "a scan is no undo step";
    ASSERT_TRUE(model().current);
    // Labels take up entries too: index 0 is "before", 1 is "Album A", so the first playable row
    // is 2.
    EXPECT_EQ(model().current->row_id, model().tabs[mix].playlist.entries[2].row_id)
        << "the first track plays";
}

TEST_F(Imports, FilesForAPlaceGoThereAsOneUndoStepAndTheFirstPlays) {
    model().tabs[mix].playlist.insert_entries(0, {EntryData::label("x"), EntryData::label("y")});
    ImportTarget target;
    target.playlist_id = mix_id;
    target.position = 1;
    target.left_out = left_out({{"/f/a.txt", Why::Kind}, {"/f/b.txt", Why::Kind}});
    target.play_first = true;
    // Another tab is made active first, so the later check on active_tab proves that the import
    // itself switched to Mix.
    model().active_tab = 0;
    drops::queue_import(*app, target, files("f", {"one.mp3", "two.mp3"}));
    settle_imports();
    EXPECT_EQ(rows(mix), (std::vector<std::string>{"[x]", "one.mp3", "two.mp3", "[y]"}));
    // Both tracks share one undo step, unlike the folder scan above, which leaves the undo stack
    // empty.
    EXPECT_EQ(model().undo_stack.size(), 1u);
    const auto first = model().tabs[mix].playlist.entries[1].row_id;
    EXPECT_EQ(model().active_tab, mix);
    // The selection holds the first new row alone, not both, and the same row is scrolled to and
    // played.
    EXPECT_EQ(model().tabs[mix].selected, (std::unordered_set<std::uint64_t>{first}));
    EXPECT_EQ(model().tabs[mix].scroll_to, first);
    ASSERT_TRUE(model().current);
    EXPECT_EQ(model().current->row_id, first);
    EXPECT_EQ(toasts(), (std::vector<std::string>{
                            "Added 2 tracks · left out 2 files of a kind it doesn't play (.txt): a.txt, b.txt"}));
}

TEST_F(Imports, WithoutTheJobsThreadEachBatchSaysWhyAndNothingIsAddedHere) {
    // A default-made value has no worker behind it, which is the state hand_on_imports must cope
    // with here.
    app->import_workers.add_files = {};
    ImportTarget gone;
    // No tab has this id, as if the tab had been closed while its batch was waiting.
    gone.playlist_id = mix_id + 100;
    app->import_workers.import_queue.push_back(AddFilesJob{gone, files("gone", {"g.mp3"})});
    queue_batches(2);
    EXPECT_FALSE(pump::hand_on_imports(*app, frame()));
    EXPECT_TRUE(app->import_workers.import_queue.empty());
    EXPECT_TRUE(rows(mix).empty());
    // The closed tab's batch went unread; each of the others says why.
    const std::string why = "error: Could not add the files: the background worker that adds them has stopped";
    // Three batches went in and four notices come out: a reason and a count for each of the two
    // Mix batches, and none for the batch without a tab.
    EXPECT_EQ(toasts(), (std::vector<std::string>{why, "error: Added 0 tracks", why, "error: Added 0 tracks"}));
    // The database is checked as well as the rows, since a track could be stored without being
    // shown.
    EXPECT_EQ(app->library_db->tracks_by_meta_state(0, 100)->size(), 0u);
}

TEST_F(Imports, WithTheJobsThreadEveryBatchGoesAtOnceAndItsResultsArePlacedWithinTheBudget) {
    // The worker asks for a frame after sending each result.
    auto sent = std::make_shared<std::atomic<int>>(0);
    // The callback runs on the worker's thread, hence the atomic. It holds its own share of the
    // counter, so the counter outlives this test body if the worker does.
    app->import_workers.add_files =
        kestruneplayer::jobs::start_jobs(library_path(), [sent] { sent->fetch_add(1); });
    ASSERT_TRUE(app->import_workers.add_files.thread.running());
    queue_batches(7);
    // The fake clock now moves 5 ms at a step, so results end at 5, 10 and 15 ms: 10 is still
    // under 12 and lets a third one start, 15 ends the frame.
    clock->step = 5ms;
    EXPECT_FALSE(pump::hand_on_imports(*app, frame()));
    EXPECT_TRUE(app->import_workers.import_queue.empty()) << "all in one frame";
    // Placing starts once all seven results are in; otherwise the number placed in a frame would
    // depend on how fast the worker is.
    ASSERT_TRUE(ks_test::wait_until([&] { return sent->load() == 7; }));

    // Three results a frame (the third ends past 12 ms), at least one always.
    std::vector<std::size_t> placed;
    // place_added_tracks returns true while results are left for a later frame. The limit of 10
    // rounds turns a result that stays true into a failure instead of an endless loop.
    while (true) {
        const bool more = pump::place_added_tracks(*app, frame());
        placed.push_back(rows(mix).size());
        if (!more) break;
        ASSERT_LT(placed.size(), 10u);
    }
    // These are running totals, not counts per frame: 3, then 3 more, then the last one.
    EXPECT_EQ(placed, (std::vector<std::size_t>{3, 6, 7}));
    EXPECT_EQ(rows(mix), (std::vector<std::string>{"00.mp3", "01.mp3", "02.mp3", "03.mp3", "04.mp3",
                                                   "05.mp3", "06.mp3"}));
    // Each queued batch counts as a drop of its own here, so there are seven notices and not one
    // for 7 tracks.
    EXPECT_EQ(toasts(), (std::vector<std::string>(7, "Added 1 track")));
}

}  // namespace
