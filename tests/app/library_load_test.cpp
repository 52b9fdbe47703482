// Start-up with the library opened on its own thread ("ks-library"), held
// back by a latch: the window draws at once and says the library loads;
// while it does, nothing is saved over the stored tabs and session, and a
// second start's files wait; once it answers, the tabs, the session and the
// waiting files come as they would have without the wait. A library that
// cannot be read leaves the tabs waiting, says why, and is not written. A
// small library is opened at once, without the thread. A file dialog's
// folder chosen during the wait stays over the one the library kept.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/app/app.hpp"
#include "app/app/library_load.hpp"
#include "app/app/logic_ports.hpp"
#include "app/file_dialogs/file_dialog.hpp"
#include "app/app/start.hpp"
#include "app/ui/frame/frame.hpp"
#include "app/ui/playlist/panel.hpp"
#include "app/ui/status/status_items.hpp"
#include "app/ui/status_bar.hpp"
#include "common/dbus_session.hpp"
#include "common/fake_midi_ports.hpp"
#include "common/fixture_cache.hpp"
#include "common/test_env.hpp"
#include "common/ui_fixture.hpp"
#include "fake_toolkit.hpp"
#include "library/db/db.hpp"
#include "silent_engine.hpp"
#include "common/wait_until.hpp"

namespace {

namespace fs = std::filesystem;
namespace gui = ks_platform::gui;
using namespace std::chrono_literals;
using kestruneplayer::App;
using kestruneplayer::app::LaunchRecord;
using kestruneplayer::app::LibraryState;
using ks_library::EntryData;

// A library of two tracks in the tab "Mix", the second one playing when the
// last run ended, and the tab "Other" with one.
struct StoredLibrary {
    std::vector<std::int64_t> ids;
    std::int64_t mix = 0;
    std::string session;
};

StoredLibrary store_library(const ks_test::TempDir& dir) {
    StoredLibrary stored;
    const fs::path file = dir / "data" / "library.db";
    fs::create_directories(file.parent_path());
    auto opened = ks_library::db::Library::open(file);
    EXPECT_TRUE(opened);
    auto& lib = opened->library;
    // Files that play: the session's row is loaded into the player.
    const std::vector<ks_library::db::FileStamp> stamps{
        {ks_test::tone(dir, "a.wav", 0.5).string(), 1, 1},
        {ks_test::tone(dir, "b.wav", 0.5).string(), 1, 1}};
    stored.ids = *lib.upsert_tracks(stamps);
    stored.mix = *lib.create_playlist("Mix", 0);
    const auto other = *lib.create_playlist("Other", 1);
    EXPECT_TRUE(lib.rewrite_playlist(stored.mix, std::vector{EntryData::track(stored.ids[0]),
                                                             EntryData::track(stored.ids[1])}));
    EXPECT_TRUE(lib.rewrite_playlist(other, std::vector{EntryData::track(stored.ids[0])}));
    stored.session = fmt::format("{}:1:{}", stored.mix, stored.ids[1]);
    EXPECT_TRUE(lib.set_app_state("session.active_tab", std::to_string(stored.mix)));
    EXPECT_TRUE(lib.set_app_state("session.current", stored.session));
    return stored;
}

// What the library file holds: each playlist's name and row count, and the
// playing row of the session.
struct OnDisk {
    std::vector<std::pair<std::string, std::size_t>> playlists;
    std::string session;
};

OnDisk on_disk(const fs::path& file) {
    OnDisk out;
    auto opened = ks_library::db::Library::open(file);
    EXPECT_TRUE(opened);
    if (!opened) return out;
    const auto stored = opened->library.load_playlists().value();
    for (const auto& p : stored) out.playlists.emplace_back(p.name, p.entries.size());
    out.session = opened->library.app_state_value("session.current").value().value_or("");
    return out;
}

struct HeldStart {
    ks_test::DbusSession bus;
    ks_test::TempDir dir{"ks-library-load"};
    ks_test::EnvVar no_dev_open{"KS_DEV_OPEN", nullptr};
    ks_test::UiFixture ui{{1200.0f, 800.0f}};
    ks_test::FakeToolkit toolkit;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    bool let_go = false;
    std::unique_ptr<App> app;

    fs::path library_file() const { return dir / "data" / "library.db"; }

    LaunchRecord launch() {
        fs::create_directories(dir / "data" / "logs");
        LaunchRecord record{ks_core::AppDirs(dir.path())};
        record.writable = true;
        record.null_engine = true;
        record.engine_options = ks_test::app::silent_engine();
        record.midi_layer = std::make_shared<ks_test::FakeMidiPorts>();
        record.hold_library_load = [held = released] { held.wait(); };
        // The small libraries here are opened on "ks-library" too.
        record.open_at_once_below = 0;
        return record;
    }
    void start(LaunchRecord record) {
        auto started = kestruneplayer::app::start_app(ui.ctx(), std::move(record));
        ASSERT_TRUE(started) << started.error().display();
        app = std::move(*started);
    }
    void open_the_latch() {
        if (!std::exchange(let_go, true)) release.set_value();
    }
    ~HeldStart() {
        // The program never ends with the load still held.
        open_the_latch();
    }

    // A whole frame as the window runs it: the pump, then the drawing with
    // the playlist panel in its place.
    void frame() {
        toolkit.time += 1.0 / 60.0;
        toolkit.clock += 16ms;
        app->logic(toolkit);
        kestruneplayer::ui::frame::FrameContents contents;
        contents.dock.playlist = kestruneplayer::ui::playlist::show_tab_bar;
        ui.own_windows_frame([&](gui::Context& ctx) {
            kestruneplayer::ui::frame::draw_frame(*app, ctx, {.viewport = {.inner = {1200.0f, 800.0f}}},
                                                  contents);
        });
    }
    bool shows(const std::string& text) {
        const auto& described = ui.ctx().described();
        return std::any_of(described.begin(), described.end(),
                           [&](const gui::WidgetInfo& w) { return w.label == text; });
    }
    std::vector<std::string> status_texts() const {
        std::vector<std::string> texts;
        for (const auto& item :
             kestruneplayer::ui::status::status_items(kestruneplayer::ui::status_inputs(*app)))
            texts.push_back(item.text);
        return texts;
    }
};

TEST(LibraryLoad, TheWindowDrawsWhileTheLibraryLoadsAndNothingIsSavedOverTheStoredTabs) {
    HeldStart s;
    const StoredLibrary stored = store_library(s.dir);
    std::vector<std::string> steps;
    LaunchRecord record = s.launch();
    record.trace = [&steps](std::string_view step) { steps.emplace_back(step); };
    // A second start hands a file over while the library loads.
    auto [sender, receiver] = ks_core::make_channel<kestruneplayer::IpcMessage>();
    record.ipc = kestruneplayer::ipc::IpcSide{std::move(receiver),
                                              std::make_shared<kestruneplayer::ipc::WakeSlot>()};
    const fs::path added = ks_test::tone(s.dir, "c.wav", 0.5);
    s.start(std::move(record));
    ASSERT_TRUE(s.app);
    ASSERT_EQ(kestruneplayer::app::library_state(*s.app), LibraryState::Loading);
    EXPECT_NE(std::find(steps.begin(), steps.end(), "ks-library"), steps.end());
    EXPECT_EQ(std::find(steps.begin(), steps.end(), "playlists"), steps.end());
    ASSERT_TRUE(
        sender.send(kestruneplayer::IpcMessage{kestruneplayer::IpcMessage::Enqueue{{added}}}));

    // Frames come and say so, in the playlist and in the status bar.
    for (int i = 0; i < 40; ++i) s.frame();
    EXPECT_TRUE(s.shows("Loading the library…"));
    const auto status = s.status_texts();
    EXPECT_NE(std::find(status.begin(), status.end(), "Loading the library…"), status.end());
    auto& model = *s.app->playlists;
    EXPECT_TRUE(model.loading);
    EXPECT_TRUE(model.tabs.empty());
    // Neither a new tab, nor the session, nor unsaved rows reach the library
    // while it loads; the second start's file waits in its queue.
    EXPECT_FALSE(model.new_tab("Playlist 2"));
    model.save_session();
    model.flush_unsaved();
    EXPECT_TRUE(s.app->ipc_batch.enqueue.empty());

    // The load goes on: the stored tabs with their rows and tracks, the
    // session's row, then the handed-over file at the end of the active tab.
    s.open_the_latch();
    ASSERT_TRUE(ks_test::wait_until([&] {
        s.frame();
        return kestruneplayer::app::library_ready(*s.app);
    }));
    EXPECT_FALSE(model.loading);
    ASSERT_EQ(model.tabs.size(), 2u);
    EXPECT_EQ(model.tabs[0].playlist.name, "Mix");
    EXPECT_EQ(model.tabs[1].playlist.name, "Other");
    EXPECT_EQ(s.app->track_map.size(), 2u);
    EXPECT_EQ(model.active_tab, 0u);
    ASSERT_TRUE(model.current);
    EXPECT_EQ(model.current->track_id, stored.ids[1]);
    s.frame();
    EXPECT_FALSE(s.shows("Loading the library…"));
    const auto& mix = model.tabs[0].playlist.entries;
    ASSERT_TRUE(ks_test::wait_until([&] {
        s.frame();
        return mix.size() == 3u;
    }));
    const auto* last = std::get_if<EntryData::LibraryTrack>(&mix.back().data.value);
    ASSERT_TRUE(last);
    EXPECT_EQ(s.app->track_map.get(last->track_id)->path, added);

    // What the exit saves now is the whole of it.
    kestruneplayer::on_exit(*s.app);
    s.app.reset();
    const OnDisk disk = on_disk(s.library_file());
    EXPECT_EQ(disk.playlists,
              (std::vector<std::pair<std::string, std::size_t>>{{"Mix", 3}, {"Other", 1}}));
    EXPECT_EQ(disk.session, fmt::format("{}:1:{}", stored.mix, stored.ids[1]));
}

TEST(LibraryLoad, ClosingTheWindowWhileTheLibraryLoadsKeepsTheStoredTabsAndSession) {
    HeldStart s;
    const StoredLibrary stored = store_library(s.dir);
    s.start(s.launch());
    ASSERT_TRUE(s.app);
    for (int i = 0; i < 5; ++i) s.frame();
    ASSERT_EQ(kestruneplayer::app::library_state(*s.app), LibraryState::Loading);
    s.app->settings_changed = true;
    kestruneplayer::on_exit(*s.app);
    s.open_the_latch();
    s.app.reset();
    const OnDisk disk = on_disk(s.library_file());
    EXPECT_EQ(disk.playlists,
              (std::vector<std::pair<std::string, std::size_t>>{{"Mix", 2}, {"Other", 1}}));
    EXPECT_EQ(disk.session, stored.session);
    // The settings are not the library's: they were saved.
    EXPECT_TRUE(fs::exists(s.dir / "data" / "settings.toml"));
}

// A desktop dialog that answers at once with one path.
class AnsweringDialogs final : public kestruneplayer::file_dialogs::DialogBackend {
  public:
    explicit AnsweringDialogs(fs::path chosen) : chosen_(std::move(chosen)) {}
    std::optional<kestruneplayer::file_dialogs::DialogPaths> show(
        const kestruneplayer::file_dialogs::DialogRequest&, kestruneplayer::file_dialogs::DialogKind) const override {
        return kestruneplayer::file_dialogs::DialogPaths{chosen_};
    }

  private:
    fs::path chosen_;
};

// The file dialogs' folders come with the library; a choice made while it
// loads is newer than the one it keeps, stays, and is kept for the next run.
TEST(LibraryLoad, ADialogsFolderChosenWhileTheLibraryLoadsStaysOverTheStoredOne) {
    namespace fd = kestruneplayer::file_dialogs;
    HeldStart s;
    store_library(s.dir);
    const fs::path chosen = s.dir / "chosen";
    {
        auto opened = ks_library::db::Library::open(s.library_file());
        ASSERT_TRUE(opened);
        ASSERT_TRUE(opened->library.set_app_state("dialog.folder.playlists", (s.dir / "stored").native()));
        ASSERT_TRUE(opened->library.set_app_state("dialog.folder.lyrics", (s.dir / "lyrics").native()));
    }
    s.start(s.launch());
    ASSERT_TRUE(s.app);
    ASSERT_EQ(kestruneplayer::app::library_state(*s.app), LibraryState::Loading);
    s.app->dialog_backend = std::make_shared<AnsweringDialogs>(chosen / "a.m3u");
    fd::DialogRequest request;
    request.place = "playlists";
    bool answered = false;
    fd::open_file_dialog(*s.app, request, fd::DialogKind::OpenFile,
                         [&](App&, fd::DialogPaths) { answered = true; });
    ASSERT_TRUE(ks_test::wait_until([&] {
        fd::take_dialog_answer(*s.app);
        return answered;
    }));

    s.open_the_latch();
    ASSERT_TRUE(ks_test::wait_until([&] {
        s.frame();
        return kestruneplayer::app::library_ready(*s.app);
    }));
    EXPECT_EQ(s.app->dialog_folders.last,
              (decltype(s.app->dialog_folders.last){{"lyrics", s.dir / "lyrics"}, {"playlists", chosen}}));

    kestruneplayer::on_exit(*s.app);
    s.app.reset();
    auto opened = ks_library::db::Library::open(s.library_file());
    ASSERT_TRUE(opened);
    const auto kept = opened->library.app_state_value("dialog.folder.playlists");
    ASSERT_TRUE(kept && *kept);
    EXPECT_EQ(**kept, chosen.native());
}

TEST(LibraryLoad, ALibraryThatCannotBeReadLeavesTheTabsWaitingAndSaysWhy) {
    HeldStart s;
    fs::create_directories(s.dir / "data");
    {
        // A tab holds a track whose row the library cannot read.
        auto opened = ks_library::db::Library::open(s.library_file());
        ASSERT_TRUE(opened);
        auto& lib = opened->library;
        const ks_library::db::FileStamp stamp{(s.dir / "a.mp3").string(), 1, 1};
        const auto track = lib.upsert_tracks(std::span(&stamp, 1)).value().at(0);
        const auto list = lib.create_playlist("Mix", 0).value();
        ASSERT_TRUE(lib.rewrite_playlist(list, std::vector{EntryData::track(track)}));
        ASSERT_TRUE(lib.execute("UPDATE tracks SET marks_dirty = 'unreadable'"));
    }
    std::vector<std::string> steps;
    LaunchRecord record = s.launch();
    record.trace = [&steps](std::string_view step) { steps.emplace_back(step); };
    s.open_the_latch();
    s.start(std::move(record));
    ASSERT_TRUE(s.app);
    ASSERT_TRUE(ks_test::wait_until([&] {
        s.frame();
        return kestruneplayer::app::library_state(*s.app) == LibraryState::Failed;
    }));
    s.frame();
    const std::string why = s.app->library_load->failure;
    EXPECT_NE(why.find("marks_dirty"), std::string::npos) << why;
    const std::string text = kestruneplayer::app::library_failure_text(why);
    EXPECT_TRUE(s.shows(text));
    const auto* notice = std::get_if<kestruneplayer::ui::Dialog::Notice>(&s.app->dialog.value);
    ASSERT_TRUE(notice);
    EXPECT_NE(notice->text.find(text), std::string::npos);
    EXPECT_EQ(steps.back(), "library failed");
    // Nothing of the library's threads started; the tabs wait and save nothing.
    EXPECT_FALSE(s.app->meta_loader);
    EXPECT_TRUE(s.app->playlists->loading);
    EXPECT_TRUE(s.app->playlists->tabs.empty());
    kestruneplayer::on_exit(*s.app);
    s.app.reset();
    auto opened = ks_library::db::Library::open(s.library_file());
    ASSERT_TRUE(opened);
    const auto lists = opened->library.load_playlists().value();
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0].entries.size(), 1u);
}

TEST(LibraryLoad, ASmallLibraryIsOpenedAtOnceAndALargerOneOnItsThread) {
    for (const bool small : {true, false}) {
        SCOPED_TRACE(small ? "small" : "larger");
        HeldStart s;
        store_library(s.dir);
        const auto size = fs::file_size(s.library_file());
        LaunchRecord record = s.launch();
        record.open_at_once_below = small ? size + 1 : size;
        s.start(std::move(record));
        ASSERT_TRUE(s.app);
        // Start-up has not waited for the held thread: only a small library
        // is open when the window's first frame comes.
        EXPECT_EQ(kestruneplayer::app::library_state(*s.app),
                  small ? LibraryState::Ready : LibraryState::Loading);
        EXPECT_EQ(s.app->playlists->tabs.size(), small ? 2u : 0u);
        s.open_the_latch();
        kestruneplayer::app::wait_for_library(*s.app);
        EXPECT_EQ(s.app->playlists->tabs.size(), 2u);
    }
}

TEST(LibraryLoad, TheStatusBarSaysTheLibraryLoadsOnlyWhileItDoes) {
    kestruneplayer::ui::status::StatusInputs in;
    const auto has_loading = [](const kestruneplayer::ui::status::StatusInputs& inputs) {
        const auto items = kestruneplayer::ui::status::status_items(inputs);
        return std::any_of(items.begin(), items.end(),
                           [](const auto& item) { return item.text == "Loading the library…"; });
    };
    EXPECT_FALSE(has_loading(in));
    in.library_loading = true;
    EXPECT_TRUE(has_loading(in));
}

}  // namespace
