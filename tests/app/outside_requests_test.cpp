// Files from outside the window's own views: where a drop of files goes
// (after the playing row, at a row, at the end), a drop holding a folder
// filled by its scan group by group, the files of a deck or a cue request,
// and the second starts' messages gathered into one batch that is applied
// once 250 ms have passed without a further one, the paths of its first
// message made ready (added, their tags read) while it waits, and a file
// opened again from outside bringing its row forward.

#include <future>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "app/app/logic_ports.hpp"
#include "app/app/tasks.hpp"
#include "app/drops/outside.hpp"
#include "app/pump/imports.hpp"
#include "app/pump/ipc_batch.hpp"
#include "app/pump/pump.hpp"
#include "app_fixture.hpp"
#include "common/fixture_cache.hpp"
#include "common/wait_until.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kestruneplayer::IpcMessage;
using kestruneplayer::drops::DropPlacement;
using ks_library::EntryData;
namespace drops = kestruneplayer::drops;
namespace pump = kestruneplayer::app;
using Paths = std::vector<fs::path>;
using Texts = std::vector<std::string>;

struct Outside : ::testing::Test, ks_test::app::AppWorld {
    std::size_t a = 0;  // the first tab, "Playlist 1"
    std::size_t b = model().new_tab("B").value();
    Outside() { model().active_tab = a; }

    // Files already placed in a tab (and the library).
    void fill(std::size_t tab, const std::string& folder, const Texts& names) {
        model().active_tab = tab;
        drops::handle_dropped_paths(*app, DropPlacement::Append, 0, files(folder, names));
        finish_tasks();
        settle_imports();
        app->toast_list.clear();
        model().undo_stack.clear();
    }
    std::uint64_t row_id(std::size_t tab, std::size_t index) {
        return model().tabs[tab].playlist.entries.at(index).row_id;
    }
    std::size_t library_tracks() {
        auto unread = app->library_db->tracks_by_meta_state(0, 1000);
        return unread ? unread->size() : 0;
    }
    // The pump's import steps until the scans in flight have been placed,
    // their `batches` folder groups added by the background jobs.
    void import_scans(std::size_t batches) {
        ASSERT_TRUE(ks_test::wait_until([&] {
            pump::take_scan_results(*app);
            return app->import_workers.scan_in_flight->load() == 0;
        }));
        pump::take_scan_results(*app);
        while (pump::hand_on_imports(*app, frame())) {
        }
        settle_imports(batches);
    }
    // A small MP3 whose tags name it `title`, in the test's folder.
    fs::path tagged(const std::string& folder, const std::string& name, const std::string& title) const {
        const fs::path file = dir.path() / folder / name;
        const auto made = ks_test::fixture_copy(
            "ffmpeg -nostdin -y -loglevel error -f lavfi -i sine=frequency=440:duration=0.3 -ac 1 "
            "-c:a libmp3lame -b:a 64k -metadata title=" + title + " {out}",
            file);
        if (!made) ADD_FAILURE() << made.error();
        return file;
    }
    // The titles the tab's track rows show from their tags ("-" for none).
    Texts titles(std::size_t tab) const {
        Texts out;
        for (const auto& e : app->playlists->tabs.at(tab).playlist.entries)
            if (const auto* row = std::get_if<EntryData::LibraryTrack>(&e.data.value)) {
                const auto* track = app->track_map.get(row->track_id);
                out.push_back(track && track->meta.title ? *track->meta.title : "-");
            }
        return out;
    }
    void connect_ipc(ks_core::Sender<IpcMessage>& sender) {
        auto [s, receiver] = ks_core::make_channel<IpcMessage>();
        sender = std::move(s);
        app->ipc_messages =
            kestruneplayer::ipc::IpcSide{std::move(receiver), std::make_shared<kestruneplayer::ipc::WakeSlot>()};
    }
    // Step 7 with a frame on the test's clock.
    void step7() {
        pump::Frame f = frame();
        pump::take_ipc_messages(*app, f);
        finish_tasks();
    }
};

// --- where files go --------------------------------------------------------------

TEST_F(Outside, FilesGoAtTheirPlaceAndPlayNowFollowsThePlayingRow) {
    fill(a, "a", {"a1.mp3", "a2.mp3", "a3.mp3"});
    fill(b, "b", {"b1.mp3", "b2.mp3", "b3.mp3", "b4.mp3", "b5.mp3"});
    const auto id = [&](std::size_t tab) { return model().tabs[tab].playlist.id; };
    enum class Playing { Nothing, FourthRowOfB, RowGoneFromB, ClosedTab };
    struct Case {
        DropPlacement placement;
        std::size_t row;
        Playing playing;
        std::size_t tab;
        std::size_t position;
        bool play;
    };
    // The current tab is A.
    const Case cases[] = {
        {DropPlacement::Append, 7, Playing::Nothing, a, 3, false},
        {DropPlacement::AtRow, 1, Playing::Nothing, a, 1, false},
        {DropPlacement::AtRow, 1, Playing::FourthRowOfB, a, 1, false},
        {DropPlacement::PlayNow, 0, Playing::Nothing, a, 3, true},
        {DropPlacement::PlayNow, 0, Playing::FourthRowOfB, b, 4, true},
        {DropPlacement::PlayNow, 0, Playing::RowGoneFromB, b, 5, true},
        {DropPlacement::PlayNow, 0, Playing::ClosedTab, a, 3, true},
    };
    for (const Case& c : cases) {
        model().active_tab = a;
        model().current.reset();
        if (c.playing == Playing::FourthRowOfB) model().current = {id(b), row_id(b, 3), 0};
        if (c.playing == Playing::RowGoneFromB) model().current = {id(b), 9999, 0};
        if (c.playing == Playing::ClosedTab) model().current = {id(b) + 100, row_id(b, 3), 0};
        const auto target = drops::files_target(model(), c.placement, c.row);
        ASSERT_TRUE(target);
        EXPECT_EQ(std::tuple(target->playlist_id, target->position, target->play_first),
                  std::tuple(id(c.tab), c.position, c.play))
            << static_cast<int>(c.placement) << " " << static_cast<int>(c.playing);
    }
}

TEST_F(Outside, FilesDroppedWhileARowPlaysGoAfterItAndTheFirstPlays) {
    fill(b, "b", {"b1.mp3", "b2.mp3", "b3.mp3", "b4.mp3", "b5.mp3", "b6.mp3"});
    model().play_row(b, row_id(b, 4), true, 0.0);
    model().active_tab = a;
    drops::handle_dropped_paths(*app, DropPlacement::PlayNow, 0,
                                files("new", {"x10.mp3", "x2.mp3", "x1.mp3"}));
    finish_tasks();
    settle_imports();
    EXPECT_EQ(rows(b), (Texts{"b1.mp3", "b2.mp3", "b3.mp3", "b4.mp3", "b5.mp3", "x1.mp3",
                              "x2.mp3", "x10.mp3", "b6.mp3"}));
    ASSERT_TRUE(model().current);
    EXPECT_EQ(model().current->row_id, row_id(b, 5));
    EXPECT_EQ(model().active_tab, b);
    EXPECT_EQ(toasts(), (Texts{"Added 3 tracks"}));
    EXPECT_EQ(model().undo_stack.size(), 1u);
}

// Which dropped paths are folders is a look at the disk that a dead network
// mount holds: it is made on a task, and nothing is placed until the pump's
// step takes its answer (the target is taken then).
TEST_F(Outside, ADropIsLookedAtOnATaskAndPlacedByThePumpsStep) {
    const Paths songs = files("drop", {"2.mp3", "1.mp3"});
    files("Folder", {"3.mp3"});
    const std::size_t tabs_before = model().tabs.size();
    // Each look ends before the next drop, so that their answers come in
    // the order of the drops.
    drops::handle_dropped_paths(*app, DropPlacement::Append, 0, songs);
    ASSERT_TRUE(app->tasks.threads.wait_within(std::chrono::seconds(60)));
    drops::handle_dropped_paths(*app, DropPlacement::Append, 0, {dir.path() / "Folder"});
    ASSERT_TRUE(app->tasks.threads.wait_within(std::chrono::seconds(60)));
    EXPECT_TRUE(rows(a).empty());
    EXPECT_EQ(model().tabs.size(), tabs_before) << "no tab before the look has answered";
    EXPECT_TRUE(toasts().empty());
    EXPECT_TRUE(rows(a).empty()) << "answered, but not yet taken by the pump";
    model().active_tab = b;  // the target is the current tab when the answer is taken
    pump::run_finished_tasks(*app);
    settle_imports();
    EXPECT_TRUE(rows(a).empty());
    EXPECT_EQ(rows(b), (Texts{"1.mp3", "2.mp3"}));
    EXPECT_EQ(toasts(), (Texts{"Added 2 tracks"}));
    ASSERT_EQ(model().tabs.size(), tabs_before + 1) << "the folder's tab";
    EXPECT_EQ(model().tabs.back().playlist.name, "Folder");
    import_scans(1);
}

// The notice says why files were left out and names the first three ("…" after them).
TEST_F(Outside, OnlyAudioFilesAreAddedAndTheOthersAreCountedAsSkipped) {
    fill(a, "a", {"a1.mp3", "a2.mp3"});
    drops::handle_dropped_paths(*app, DropPlacement::AtRow, 1,
                                files("mixed", {"notes.txt", "B10.mp3", "b2.MP3"}));
    finish_tasks();
    settle_imports();
    EXPECT_EQ(rows(a), (Texts{"a1.mp3", "b2.MP3", "B10.mp3", "a2.mp3"}));
    EXPECT_EQ(toasts(), (Texts{"Added 2 tracks · left out 1 file of a kind it doesn't play (.txt): notes.txt"}));

    drops::handle_dropped_paths(*app, DropPlacement::Append, 0, files("text", {"a.txt", "b.txt"}));
    finish_tasks();
    EXPECT_EQ(rows(a).size(), 4u);
    EXPECT_EQ(toasts().back(), "error: Added 0 tracks · left out 2 files of a kind it doesn't play (.txt): a.txt, b.txt");
    EXPECT_EQ(library_tracks(), 4u);

    // Nothing dropped: nothing happens.
    drops::handle_dropped_paths(*app, DropPlacement::PlayNow, 0, {});
    finish_tasks();
    EXPECT_EQ(toasts().size(), 2u);

    drops::handle_dropped_paths(*app, DropPlacement::Append, 0,
                                files("more", {"1.txt", "2.jpg", "3.pdf", "4.doc", "5.mp3"}));
    finish_tasks();
    settle_imports();
    EXPECT_EQ(toasts().back(), "Added 1 track · left out 4 files of a kind it doesn't play (.txt, .jpg, .pdf, .doc): "
              "1.txt, 2.jpg, 3.pdf …");
}

TEST_F(Outside, AFolderOpensATabNamedAfterItThatItsScanFillsWithTheFileBesideIt) {
    files("Album/CD1", {"1.mp3", "2.mp3"});
    files("Album/CD2", {"3.mp3"});
    const Paths loose = files("loose", {"single.mp3"});
    const std::size_t tabs_before = model().tabs.size();
    drops::handle_dropped_paths(*app, DropPlacement::PlayNow, 0, {dir.path() / "Album", loose[0]});
    finish_tasks();
    ASSERT_EQ(model().tabs.size(), tabs_before + 1);
    const std::size_t fresh = tabs_before;
    EXPECT_EQ(model().tabs[fresh].playlist.name, "Album");
    EXPECT_TRUE(rows(fresh).empty()) << "the tracks come with the scan";

    import_scans(3);
    const Texts got = rows(fresh);
    EXPECT_EQ(std::count(got.begin(), got.end(), "single.mp3"), 1);
    EXPECT_EQ(std::count_if(got.begin(), got.end(), [](const auto& r) { return r[0] == '['; }), 3)
        << "three groups, each after its label";
    EXPECT_EQ(got.size(), 7u);
    EXPECT_EQ(toasts(), (Texts{"Added 4 tracks"}));
    ASSERT_TRUE(model().current) << "dropped to play: the first group's first track plays";
    EXPECT_EQ(model().current->row_id, row_id(fresh, 1));
}

TEST_F(Outside, ClosingTheTabOfAScanDropsItsGroupsWithoutAWord) {
    files("Box/A", {"a.mp3"});
    files("Box/B", {"b.mp3"});
    files("Box/C", {"c.mp3"});
    drops::handle_dropped_paths(*app, DropPlacement::Append, 0, {dir.path() / "Box"});
    finish_tasks();
    const std::size_t box = model().tabs.size() - 1;
    ASSERT_TRUE(ks_test::wait_until([&] {
        pump::take_scan_results(*app);
        return app->import_workers.import_queue.size() == 3;
    }));
    // The first group is handed on (and placed); then the tab closes: the
    // groups still waiting are dropped unread.
    auto first = std::move(app->import_workers.import_queue.front());
    app->import_workers.import_queue.pop_front();
    drops::queue_import(*app, std::move(first.target), std::move(first.paths));
    settle_imports();
    EXPECT_EQ(rows(box), (Texts{"[Box/A]", "a.mp3"}));
    model().close_tab(box);
    const Texts closing = toasts();
    while (pump::hand_on_imports(*app, frame())) {
    }
    EXPECT_TRUE(app->import_workers.import_queue.empty());
    EXPECT_EQ(toasts(), closing) << "dropped without a word";
    EXPECT_EQ(library_tracks(), 1u) << "the track already added stays in the library";
}

// While a folder scan runs the window keeps drawing frames: the pump's
// activity says so until the scan has answered and its groups are handed
// on; then the window waits for input again.
TEST_F(Outside, AScanInFlightKeepsTheWindowDrawingUntilItsGroupsAreHandedOn) {
    files("Slow/A", {"a.mp3"});
    const std::size_t tab = model().new_tab("Slow").value();
    EXPECT_FALSE(pump::activity_of(*app).scan_or_import);
    auto release = std::make_shared<std::promise<void>>();
    const drops::ScanFn slow = [gate = release->get_future().share()](const Paths& paths) {
        gate.wait();
        return ks_library::scan::scan_paths(paths);
    };
    auto& workers = app->import_workers;
    ASSERT_TRUE(drops::spawn_scan(app->tasks.threads, {dir.path() / "Slow"}, model().tabs[tab].playlist.id, false,
                                  workers.scan_in_flight, app->repaint, workers.scan_sender, {}, slow));
    EXPECT_TRUE(pump::activity_of(*app).scan_or_import) << "scanning";
    pump::take_scan_results(*app);
    EXPECT_TRUE(pump::activity_of(*app).scan_or_import) << "nothing came yet";
    release->set_value();
    ASSERT_TRUE(ks_test::wait_until([&] {
        pump::take_scan_results(*app);
        return workers.scan_in_flight->load() == 0 && !workers.import_queue.empty();
    }));
    EXPECT_TRUE(pump::activity_of(*app).scan_or_import) << "its group waits to be handed on";
    while (pump::hand_on_imports(*app, frame())) {
    }
    EXPECT_FALSE(pump::activity_of(*app).scan_or_import);
    settle_imports();
    EXPECT_EQ(rows(tab), (Texts{"[Slow/A]", "a.mp3"}));
}

// --- a deck, a cue -------------------------------------------------------------------

TEST_F(Outside, AFileForADeckIsAddedAndLoadsNothingWithoutTheDjMixer) {
    const auto before = app->settings.dj;
    const Paths song = files("deck", {"deck.mp3", "other.mp3", "readme.txt"});
    struct Case {
        std::size_t deck;
        fs::path path;
        std::size_t library;
        Texts toasts;
    };
    const Case cases[] = {
        {1, song[0], 1, {}},
        // Only another program's message can name deck 7: the file is added all the same.
        {7, song[1], 2, {}},
        {0, song[2], 2, {"error: Added 0 tracks · left out 1 file of a kind it doesn't play (.txt): readme.txt"}},
    };
    for (const Case& c : cases) {
        app->toast_list.clear();
        kestruneplayer::open_in_deck(*app, c.deck, c.path);
        if (c.toasts.empty()) settle_imports();
        EXPECT_EQ(library_tracks(), c.library) << c.deck;
        EXPECT_EQ(toasts(), c.toasts) << c.deck;
    }
    EXPECT_TRUE(rows(a).empty());
    EXPECT_EQ(app->settings.dj, before) << "the DJ mixer and its decks untouched";
    EXPECT_FALSE(app->settings_changed);
}

TEST_F(Outside, ACueRequestAddsTheFileAndPreListensIt) {
    const Paths song = files("cue", {"cue.mp3", "cue.txt"});
    // No monitor output: the player says what it needs.
    kestruneplayer::open_and_cue(*app, song[0]);
    settle_imports();
    EXPECT_EQ(library_tracks(), 1u);
    ASSERT_EQ(app->toast_list.size(), 1u);
    EXPECT_TRUE(app->toast_list[0].text.starts_with("To cue tracks on headphones"));
    EXPECT_FALSE(app->player.previewed);

    app->toast_list.clear();
    app->settings.audio.monitor_pair = 1;
    kestruneplayer::open_and_cue(*app, song[0]);
    settle_imports();
    EXPECT_TRUE(toasts().empty());
    ASSERT_TRUE(app->player.previewed);
    EXPECT_EQ(app->track_map.get(*app->player.previewed)->path, song[0]);

    app->player.previewed.reset();
    kestruneplayer::open_and_cue(*app, song[1]);
    EXPECT_EQ(toasts(), (Texts{"error: Added 0 tracks · left out 1 file of a kind it doesn't play (.txt): cue.txt"}));
    EXPECT_FALSE(app->player.previewed) << "no preview starts";
}

// --- second starts -------------------------------------------------------------------

TEST(IpcBatch, MessagesGatherUntilTheyHaveBeenQuietFor250Ms) {
    const pump::MonoTime t0{std::chrono::hours(1)};
    pump::IpcBatch batch;
    pump::add_to_batch(batch, {IpcMessage::Deck{"/d/one.mp3", 1}}, t0);
    pump::add_to_batch(batch, {IpcMessage::Play{{"/m/10.mp3", "/m/B.mp3"}}}, t0);
    pump::add_to_batch(batch, {IpcMessage::Cue{"/c/first.mp3"}}, t0);
    pump::add_to_batch(batch, {IpcMessage::Deck{"/d/zero.mp3", 0}}, t0 + 10ms);
    pump::add_to_batch(batch, {IpcMessage::Enqueue{{"/e/x.mp3"}}}, t0 + 10ms);
    pump::add_to_batch(batch, {IpcMessage::Play{{"/m/2.mp3", "/m/a.mp3"}}}, t0 + 20ms);
    pump::add_to_batch(batch, {IpcMessage::Deck{"/d/again.mp3", 1}}, t0 + 30ms);
    pump::add_to_batch(batch, {IpcMessage::Cue{"/c/second.mp3"}}, t0 + 40ms);

    const pump::MonoTime last = t0 + 40ms;
    EXPECT_FALSE(pump::take_due_batch(batch, last + 249ms));
    EXPECT_FALSE(pump::take_due_batch(batch, t0)) << "a clock that went back: no time passed";
    const auto due = pump::take_due_batch(batch, last + 250ms);
    ASSERT_TRUE(due);
    EXPECT_EQ(batch, pump::IpcBatch{}) << "taken whole";
    EXPECT_EQ(due->play, (Paths{"/m/2.mp3", "/m/10.mp3", "/m/a.mp3", "/m/B.mp3"}))
        << "several messages: natural order, case aside";
    EXPECT_EQ(due->enqueue, (Paths{"/e/x.mp3"}));
    using Deck = std::pair<std::size_t, fs::path>;
    EXPECT_EQ(due->decks, (std::vector<Deck>{{0, "/d/zero.mp3"}, {1, "/d/again.mp3"}}))
        << "the second path for deck 1 only";
    EXPECT_EQ(due->cue, fs::path("/c/second.mp3"));
    EXPECT_EQ(due->count, 8u);
    EXPECT_FALSE(due->activate);
    EXPECT_TRUE(pump::brings_to_front(*due));

    // One message keeps its own order.
    pump::add_to_batch(batch, {IpcMessage::Enqueue{{"/e/10.mp3", "/e/2.mp3"}}}, t0);
    const auto one = pump::take_due_batch(batch, t0 + 1s);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->enqueue, (Paths{"/e/10.mp3", "/e/2.mp3"}));
    EXPECT_FALSE(pump::brings_to_front(*one)) << "paths to enqueue alone stay in the background";
}

TEST_F(Outside, TenStartsAFileEachAreHandledTogetherInNaturalOrder250MsAfterTheLast) {
    auto [sender, receiver] = ks_core::make_channel<IpcMessage>();
    app->ipc_messages =
        kestruneplayer::ipc::IpcSide{std::move(receiver), std::make_shared<kestruneplayer::ipc::WakeSlot>()};
    Paths songs;
    for (int i = 10; i >= 1; --i)
        songs.push_back(files("explorer", {std::to_string(i) + ".mp3"}).front());
    for (const auto& song : songs) {
        ASSERT_TRUE(sender.send({IpcMessage::Play{{song}}}));
        step7();
        EXPECT_TRUE(pump::activity_of(*app).ipc_waiting);
        clock->at += 50ms;
    }
    // 50 ms after the tenth: still waiting.
    clock->at += 199ms;  // 249 ms after it
    step7();
    EXPECT_TRUE(rows(a).empty());
    EXPECT_EQ(toolkit.brought_to_front, 0);

    clock->at += 1ms;
    step7();
    settle_imports();
    EXPECT_EQ(rows(a), (Texts{"1.mp3", "2.mp3", "3.mp3", "4.mp3", "5.mp3", "6.mp3", "7.mp3",
                              "8.mp3", "9.mp3", "10.mp3"}));
    EXPECT_EQ(toasts(), (Texts{"Added 10 tracks"})) << "one call for the ten";
    EXPECT_EQ(model().undo_stack.size(), 1u);
    ASSERT_TRUE(model().current);
    EXPECT_EQ(model().current->row_id, row_id(a, 0));
    EXPECT_EQ(toolkit.brought_to_front, 1);
    EXPECT_FALSE(pump::activity_of(*app).ipc_waiting);
}

TEST_F(Outside, EnqueueAloneStaysBehindAndActivateAloneComesForwardAddingNothing) {
    auto [sender, receiver] = ks_core::make_channel<IpcMessage>();
    app->ipc_messages =
        kestruneplayer::ipc::IpcSide{std::move(receiver), std::make_shared<kestruneplayer::ipc::WakeSlot>()};
    ASSERT_TRUE(sender.send({IpcMessage::Enqueue{files("q", {"c.mp3", "a.mp3", "b.mp3"})}}));
    step7();
    clock->at += 250ms;
    step7();
    settle_imports();
    EXPECT_EQ(rows(a), (Texts{"a.mp3", "b.mp3", "c.mp3"}));
    EXPECT_EQ(toolkit.brought_to_front, 0);
    EXPECT_EQ(model().current, std::nullopt) << "added without playing";

    app->toast_list.clear();
    ASSERT_TRUE(sender.send({IpcMessage::Activate{}}));
    // The pipe server has gone: what was received is still applied.
    { auto gone = std::move(sender); }
    step7();
    clock->at += 250ms;
    step7();
    EXPECT_EQ(toolkit.brought_to_front, 1);
    EXPECT_EQ(rows(a).size(), 3u);
    EXPECT_TRUE(toasts().empty());
}

// A file opened again from outside (a second start, the command line) does
// not add another row for its track: its row in the tab is brought forward,
// played when the open plays, selected and shown when it enqueues; files
// new to the tab beside it are added as before. A drop onto the window
// still adds a row each time.
TEST_F(Outside, AFileOpenedAgainFromOutsideBringsItsRowForwardInsteadOfAnother) {
    fill(a, "a", {"a1.mp3", "a2.mp3", "a3.mp3"});
    const Paths a2 = {dir.path() / "a" / "a2.mp3"};
    const auto open = [&](IpcMessage request) {
        app->toast_list.clear();
        kestruneplayer::open_request(*app, request);
        finish_tasks();
        settle_imports();
    };

    // Played again: the row it has plays, nothing is added or said.
    open({IpcMessage::Play{a2}});
    EXPECT_EQ(rows(a), (Texts{"a1.mp3", "a2.mp3", "a3.mp3"}));
    ASSERT_TRUE(model().current);
    EXPECT_EQ(model().current->row_id, row_id(a, 1));
    EXPECT_EQ(model().tabs[a].scroll_to, row_id(a, 1));
    EXPECT_TRUE(toasts().empty());

    // Enqueued: the current tab is where it goes, so in B it is new and
    // added; in A its row is selected and shown, and nothing plays.
    model().current.reset();
    model().active_tab = b;
    open({IpcMessage::Enqueue{{dir.path() / "a" / "a3.mp3"}}});
    EXPECT_EQ(rows(b), Texts{"a3.mp3"});
    model().active_tab = a;
    open({IpcMessage::Enqueue{{dir.path() / "a" / "a3.mp3"}}});
    EXPECT_EQ(rows(a), (Texts{"a1.mp3", "a2.mp3", "a3.mp3"}));
    EXPECT_EQ(model().tabs[a].selected, (std::unordered_set<std::uint64_t>{row_id(a, 2)}));
    EXPECT_EQ(model().tabs[a].scroll_to, row_id(a, 2));
    EXPECT_EQ(model().current, std::nullopt);

    // One known and one new file: only the new one is added and counted; the
    // first file's row (the known one) plays.
    const Paths both = {dir.path() / "a" / "a1.mp3", files("n", {"n1.mp3"}).front()};
    open({IpcMessage::Play{both}});
    EXPECT_EQ(rows(a), (Texts{"a1.mp3", "a2.mp3", "a3.mp3", "n1.mp3"}));
    ASSERT_TRUE(model().current);
    EXPECT_EQ(model().current->row_id, row_id(a, 0));
    EXPECT_EQ(toasts(), (Texts{"Added 1 track"}));

    // Dropped on the window, the same file is another row.
    drops::handle_dropped_paths(*app, DropPlacement::Append, 0, a2);
    finish_tasks();
    settle_imports();
    EXPECT_EQ(rows(a), (Texts{"a1.mp3", "a2.mp3", "a3.mp3", "n1.mp3", "a2.mp3"}));
}

// --- paths made ready while the batch waits --------------------------------------------

TEST_F(Outside, PreparedPathsAreAddedWithTheirTagsReadAndStoredUnlessTheReadingIsStopped) {
    tagged("Mix/A", "1.mp3", "One");
    tagged("Mix/A", "2.mp3", "Two");
    tagged("Mix", "loose.mp3", "Loose");
    files("Mix/A", {"broken.mp3", "notes.txt"});
    const std::atomic<bool> go_on{false};
    // As in the program, off the UI thread (the fixture's application marks
    // this one as that, and strict checks refuse library writes on it).
    const auto prepare = [&](std::filesystem::path library, Paths paths, const std::atomic<bool>& stop) {
        return std::async(std::launch::async, [&] {
            return drops::prepare_dropped(library, std::move(paths), stop, 2);
        }).get();
    };
    auto prepared = prepare(library_path(), {dir.path() / "Mix"}, go_on);
    ASSERT_TRUE(prepared);
    EXPECT_TRUE(prepared->folder);
    EXPECT_EQ(prepared->left_out.count, 1u) << "the text file";
    ASSERT_EQ(prepared->groups.size(), 2u);
    EXPECT_EQ(prepared->groups[0].label, "Mix");
    EXPECT_EQ(prepared->groups[1].label, "Mix/A");
    Texts got;
    for (const auto& group : prepared->groups)
        for (const auto& track : group.added.tracks)
            got.push_back(track.path.filename().string() + "=" + track.meta.title.value_or("-") + "/" +
                          std::to_string(track.meta_state));
    std::sort(got.begin(), got.end());
    // A file whose tags cannot be read stays unread, for the metadata loader.
    EXPECT_EQ(got, (Texts{"1.mp3=One/1", "2.mp3=Two/1", "broken.mp3=-/0", "loose.mp3=Loose/1"}));
    // The tags are in the library file.
    auto library = other_connection();
    const auto stored = library.tracks_by_ids(prepared->groups[1].added.ids);
    ASSERT_TRUE(stored);
    Texts titles_stored;
    for (const auto& t : *stored) titles_stored.push_back(t.meta.title.value_or("-"));
    std::sort(titles_stored.begin(), titles_stored.end());
    EXPECT_EQ(titles_stored, (Texts{"-", "One", "Two"}));

    // Stopped before reading: the files are added, their tags left unread.
    tagged("Other", "3.mp3", "Three");
    const std::atomic<bool> stop{true};
    auto stopped = prepare(library_path(), {dir.path() / "Other" / "3.mp3"}, stop);
    ASSERT_TRUE(stopped);
    EXPECT_FALSE(stopped->folder);
    ASSERT_EQ(stopped->groups.size(), 1u);
    ASSERT_EQ(stopped->groups[0].added.tracks.size(), 1u);
    EXPECT_EQ(stopped->groups[0].added.tracks[0].meta_state, 0);

    // A library file that cannot be opened: nothing made ready.
    EXPECT_FALSE(prepare(dir.path() / "no" / "such" / "library.db", {dir.path() / "Other"}, go_on));
}

TEST_F(Outside, AFolderFromOneSecondStartFillsItsTabWithTitledRowsTheMomentTheBatchIsDue) {
    tagged("Album", "2.mp3", "Second");
    tagged("Album", "10.mp3", "Tenth");
    tagged("Album", "1.mp3", "First");
    ks_core::Sender<IpcMessage> sender;
    connect_ipc(sender);
    const std::size_t tabs_before = model().tabs.size();
    ASSERT_TRUE(sender.send({IpcMessage::Enqueue{{dir.path() / "Album"}}}));
    step7();  // the work on the folder runs, and is waited for here
    EXPECT_EQ(model().tabs.size(), tabs_before) << "nothing shows before the batch is due";
    clock->at += 249ms;
    step7();
    EXPECT_EQ(model().tabs.size(), tabs_before);

    clock->at += 1ms;
    step7();
    ASSERT_EQ(model().tabs.size(), tabs_before + 1);
    const std::size_t fresh = tabs_before;
    EXPECT_EQ(model().tabs[fresh].playlist.name, "Album");
    EXPECT_EQ(model().active_tab, fresh);
    EXPECT_EQ(rows(fresh), (Texts{"[Album]", "1.mp3", "2.mp3", "10.mp3"})) << "no scan waited for";
    EXPECT_EQ(titles(fresh), (Texts{"First", "Second", "Tenth"}));
    EXPECT_EQ(toasts(), (Texts{"Added 3 tracks"}));
    EXPECT_FALSE(model().tabs[fresh].unsaved)
        << "added without an import note, its rows are sent to the library at once";
    EXPECT_EQ(toolkit.brought_to_front, 0) << "enqueued alone";
    EXPECT_EQ(model().current, std::nullopt);
    EXPECT_EQ(app->import_workers.add_files.pending->load(), 0u) << "no job for the background jobs";
    EXPECT_FALSE(pump::activity_of(*app).ipc_waiting);
}

TEST_F(Outside, AFolderToPlayWhoseBatchIsDueWhileItsWorkRunsIsPlacedOnceTheWorkAnswers) {
    tagged("Live", "a.mp3", "A");
    tagged("Live", "b.mp3", "B");
    ks_core::Sender<IpcMessage> sender;
    connect_ipc(sender);
    ASSERT_TRUE(sender.send({IpcMessage::Play{{dir.path() / "Live"}}}));
    pump::Frame first = frame();
    pump::take_ipc_messages(*app, first);  // the work starts and is not waited for
    clock->at += 250ms;
    pump::Frame due = frame();
    pump::take_ipc_messages(*app, due);  // held while the work runs, or placed
    finish_tasks();
    step7();
    const std::size_t fresh = model().tabs.size() - 1;
    EXPECT_EQ(model().tabs[fresh].playlist.name, "Live");
    EXPECT_EQ(rows(fresh), (Texts{"[Live]", "a.mp3", "b.mp3"}));
    // Its tags were read, or, when the due batch stopped the reading
    // first, are left to the metadata loader.
    ASSERT_TRUE(model().current) << "dropped to play: the first track plays";
    EXPECT_EQ(model().current->row_id, row_id(fresh, 1));
    EXPECT_EQ(toolkit.brought_to_front, 1);
    EXPECT_FALSE(app->ipc_prepare.held);
}

TEST_F(Outside, AFolderAndAFurtherStartWithinTheWaitGoTheUsualWayTogether) {
    tagged("Two/X", "x.mp3", "Ex");
    const Paths loose = {tagged("Two", "y.mp3", "Why")};
    ks_core::Sender<IpcMessage> sender;
    connect_ipc(sender);
    const std::size_t tabs_before = model().tabs.size();
    ASSERT_TRUE(sender.send({IpcMessage::Enqueue{{dir.path() / "Two" / "X"}}}));
    step7();
    clock->at += 100ms;
    ASSERT_TRUE(sender.send({IpcMessage::Enqueue{loose}}));
    step7();
    clock->at += 250ms;
    step7();
    // One tab for both, filled by the scan of both.
    ASSERT_EQ(model().tabs.size(), tabs_before + 1);
    const std::size_t fresh = tabs_before;
    EXPECT_TRUE(rows(fresh).empty()) << "the tracks come with the scan";
    import_scans(2);
    EXPECT_EQ(rows(fresh), (Texts{"[Two]", "y.mp3", "[X]", "x.mp3"}));
    // The first start's tags were stored while the batch waited; the
    // second's are left to the metadata loader.
    EXPECT_EQ(titles(fresh), (Texts{"-", "Ex"}));
    EXPECT_EQ(toasts(), (Texts{"Added 2 tracks"}));
}

}  // namespace
