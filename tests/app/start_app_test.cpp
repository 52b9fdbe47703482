// Start-up over a temporary application folder: the order of its steps, the
// failure table (a data folder that is not writable, damaged settings, no
// audio device, a writable folder failing its second check), the null
// engine switch, the order in which the parts of App end, and the exit step.

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>

#include <fstream>
#include <set>
#include <stdexcept>

#include "app/app/library_load.hpp"
#include "app/app/logic_ports.hpp"
#include "app/app/start.hpp"
#include "app/drops/imports.hpp"
#include "app/pump/pump.hpp"
#include "app/stems/jobs.hpp"
#include "app/ui/theme/theme_file.hpp"
#include "active_language.hpp"
#include "common/dbus_session.hpp"
#include "common/fixture_cache.hpp"
#include "common/shell.hpp"
#include "common/test_env.hpp"
#include "common/ui_fixture.hpp"
#include "engine/engine.hpp"
#include "library/db/import_notes.hpp"
#include "app/midi/midi_side.hpp"
#include "common/fake_midi_ports.hpp"
#include "silent_engine.hpp"
#include "common/wait_until.hpp"
#include "common/killed_child.hpp"
#include "common/shell.hpp"
#include "core/file_io.hpp"
#include "core/leftovers.hpp"

namespace {

namespace fs = std::filesystem;
using kestruneplayer::App;
using namespace kestruneplayer::app;
using ks_engine::engine::EngineEvent;
using Steps = std::vector<std::string>;

// The names of this process's threads.
std::multiset<std::string> thread_names() {
    // Linux only: each folder under /proc/self/task is one thread, and its "comm" file holds that
    // thread's name. The kernel keeps at most 15 characters of it, so "ks-startup-queues" is found
    // here as "ks-startup-queu". A multiset keeps two threads of one name apart, so callers can
    // ask for exactly one or for none.
    std::multiset<std::string> names;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        // A thread can end between the listing and this read. Its name then stays empty and an
        // empty string goes into the set, which matches none of the names the tests look for.
        std::getline(comm, name);
        names.insert(name);
    }
    return names;
}

// What a start-up test needs around the App: a bus, a folder, an environment, a UI context and the
// list of steps. Tests declare it before their App, so the App ends first, while the folder and
// the context it was started with still exist.
struct Start {
    // The media controls go on a bus of the test's own.
    ks_test::DbusSession bus;
    ks_test::TempDir dir{"ks-app"};
    // Keeps a value set in the shell that runs the tests from opening windows. A test that wants
    // the switch makes its own EnvVar for the same name after this object, which then holds for
    // the start.
    ks_test::EnvVar no_dev_open{"KS_DEV_OPEN", nullptr};
    ks_test::UiFixture ui;
    // Shared with the trace function of the launch record, which is called from start-up until the
    // last part of App has ended. A test can clear it between the two to look at the ending alone.
    std::shared_ptr<std::vector<std::string>> steps = std::make_shared<Steps>();

    // Fills in a record but starts nothing, so a test can still change fields or put files into
    // the folder before it passes the record on. The writable flag is only told to start-up: the
    // folder on disk has the same permissions either way.
    LaunchRecord launch(bool writable = true, bool null_engine = false) {
        LaunchRecord record{ks_core::AppDirs(dir.path())};
        record.writable = writable;
        record.null_engine = null_engine;
        // The capture copies the shared pointer, not the vector, so steps written through the
        // record are seen in this object's list, and the list lives as long as the record's
        // function does.
        record.trace = [steps = steps](std::string_view step) { steps->emplace_back(step); };
        // No sound hardware: the engine's hosts have no device.
        record.engine_options = ks_test::app::silent_engine();
        // Nor MIDI ports.
        record.midi_layer = std::make_shared<ks_test::FakeMidiPorts>();
        // Every library is opened on "ks-library", however small.
        record.open_at_once_below = 0;
        // Some tests rely on this call for the data folder itself. With writable false nothing is
        // created, so a test that puts files there must make the folder first.
        if (writable) fs::create_directories(dir.path() / "data" / "logs");
        return record;
    }

    // The way most tests start: it runs start_app, then waits until the library is open and the
    // steps that depend on it have run, so the list of steps and the playlists can be checked on
    // return. A test that expects start-up to fail calls start_app itself, since a failure here
    // counts as a failed test.
    std::unique_ptr<App> start(LaunchRecord record) {
        auto app = start_app(ui.ctx(), std::move(record));
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and does not
        // compile in a function that returns one. The null pointer below tells the caller, who
        // stops with ASSERT_TRUE(app).
        EXPECT_TRUE(app.has_value()) << (app ? "" : app.error().display());
        if (!app) return nullptr;
        // The library opens on its own thread; the rest of start-up follows.
        kestruneplayer::app::wait_for_library(**app);
        return std::move(*app);
    }
};

// Engine events until one of kind T arrives (or the limit passes).
template <typename T>
std::vector<EngineEvent> events_until(App& app) {
    // What was collected is returned after a timeout too, so the caller must check that the
    // awaited kind is really in the list.
    std::vector<EngineEvent> events;
    ks_test::wait_until([&] {
        // Events from earlier rounds are kept beside the new ones. A Notice that came before the
        // awaited OutputOpened can therefore still be found with first_of afterwards.
        for (auto& e : app.engine->drain_events()) events.push_back(std::move(e));
        for (const auto& e : events)
            if (std::holds_alternative<T>(e.value)) return true;
        return false;
    });
    return events;
}

// The pointer leads into the caller's vector and is valid only while that vector lives unchanged;
// it is null when no event is of the kind T. Passing a temporary list would leave it dangling.
template <typename T>
const T* first_of(const std::vector<EngineEvent>& events) {
    for (const auto& e : events)
        if (const T* found = std::get_if<T>(&e.value)) return found;
    return nullptr;
}

const std::string& notice_text(const App& app) {
    // Gives the function something to refer to when the dialog is not a notice. An empty result
    // thus means "no notice", and a non-empty one refers into app.dialog, so it must not be used
    // after the dialog changes or the App ends.
    static const std::string none;
    const auto* notice = std::get_if<kestruneplayer::ui::Dialog::Notice>(&app.dialog.value);
    return notice ? notice->text : none;
}

// A run killed while it copied a file for an export left the copy under its
// temporary name and its note: the next start removes the copy on
// "ks-leftovers" and leaves the file that was there before.
TEST(StartApp, TheNextStartRemovesWhatAKilledRunsExportLeft) {
    // The run to be killed is a child process, so its unfinished copy is left behind just as a
    // real kill leaves it: no destructor gets to remove the temporary file or the note.
    Start s;
    const fs::path notes = s.dir.path() / "data" / "unfinished";
    const fs::path out = s.dir.path() / "exports" / "Set";
    fs::create_directories(out);
    ks_test::write_file(out / "mine.txt", "mine");
    fs::path temp;
    {
        // The child learns the temporary name only while it runs, and what it stores in its own
        // memory does not reach this process. The pipe carries the name across and keeps it after
        // the child is gone.
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const auto killed = ks_test::kill_at_signal([&](const ks_test::KillPoint& here) {
            // The folder has to be set before the note is opened, and the note has to be in the
            // options before the file is created; this way the note covers the temporary file from
            // the beginning.
            ks_core::leftovers::set_folder(notes);
            auto note = ks_core::leftovers::Note::open();
            ks_core::file_io::ReplaceOptions options;
            options.note = &note;
            auto copy = ks_core::file_io::PendingFile::create(out / "song.wav", std::move(options));
            // _exit leaves at once, without the clean-up of the process the child was copied from.
            // The codes 3 and 4 differ so that the printed status tells whether the copy or the
            // report of its name failed.
            if (!copy || !copy->write(std::string(1 << 16, 'x'))) ::_exit(3);
            const std::string name = copy->temp_path().native();
            if (::write(fds[1], name.data(), name.size()) != static_cast<ssize_t>(name.size())) ::_exit(4);
            here.reached();
        });
        ::close(fds[1]);
        ASSERT_TRUE(killed.killed_there) << killed.status;
        char buf[4096];
        // This process has closed its own write end and the child has ended, so the read can't
        // wait for more: it gives the name, or 0 if none was written. The check for more than 0
        // covers that and a failed read, which gives -1, before n is used as a length.
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        ::close(fds[0]);
        ASSERT_GT(n, 0);
        temp = std::string(buf, static_cast<std::size_t>(n));
    }
    // Proves that the kill left something to remove. Without it the check after the start would
    // pass even if the temporary file had never been there.
    ASSERT_TRUE(fs::exists(temp));
    auto app = s.start(s.launch());
    ASSERT_TRUE(app);
    ASSERT_TRUE(app->background.leftovers) << "the clean-up runs when the notes folder exists";
    // The clean-up has its own thread and may still be at work when start-up has returned, so the
    // files are looked at only once it has ended.
    ASSERT_TRUE(ks_test::wait_until([&] { return app->background.leftovers->ended(); }));
    EXPECT_FALSE(fs::exists(temp));
    EXPECT_EQ(ks_test::read_file(out / "mine.txt"), "mine");
    // The note goes together with the copy it names; one left behind would still point at a file
    // that no longer exists.
    EXPECT_TRUE(fs::is_empty(notes));
}

// Follows one App through its whole life with a writable folder and the full engine: the steps of
// start-up, the threads that run, the first answers over the channels, and then the ending, where
// no thread may be left.
TEST(StartApp, StepsRunInTheirOrderAndThePartsEndInDeclarationOrder) {
    Start s;
    ks_test::EnvVar dev_open("KS_DEV_OPEN", "eq, help");
    auto app = s.start(s.launch());
    ASSERT_TRUE(app);
    // The list is compared whole, so a step that is added, dropped or moved in start-up fails here
    // until the list is changed with it. Names that begin with "ks-" are those of threads; the
    // others are steps without a thread of that name.
    EXPECT_EQ(
        *s.steps,
        (Steps{"fonts",        "visuals",      "data folder",   "leftovers",   "settings",    "theme",
               "translations", "ks-library",   "repaint",       "engine",      "plugin cache",
               "update files", "ks-update",    "engine commands", "dj",        "machines",
               "ks-midi",      "ks-tags",      "ks-stems-scan", "ks-settings", "ks-mpris",
               // Once "ks-library" has opened the library:
               "library",      "ks-persist",   "ks-backup",     "ks-meta",     "ks-analysis",
               "ks-waveforms", "ks-register",  "playlists",     "ks-startup-queues", "session",
               "dev open"}));
    // "help" opened the shortcuts list.
    EXPECT_TRUE(app->dialog.is<kestruneplayer::ui::Dialog::Shortcuts>());
    EXPECT_TRUE(fs::exists(s.dir / "data" / "library.db"));
    // Each thread names itself as it starts.
    const auto all_running = [] {
        // Read anew on every try, because a thread that has just been started may not have set its
        // name yet. A count other than 1 also catches a worker that was started twice.
        const auto running = thread_names();
        for (const char* name :
             {"ks-settings", "ks-persist", "ks-meta", "ks-engine", "ks-register", "ks-waveforms",
              "ks-analysis", "ks-tags", "ks-mpris", "ks-midi"})
            if (running.count(name) != 1) return false;
        return true;
    };
    EXPECT_TRUE(ks_test::wait_until(all_running));

    // The start-up queues arrive once, through the pump's channel.
    std::optional<StartupQueuesResult> queues;
    // The receive does not block, so it is repeated until the message is there. The outer optional
    // says that a message came, the inner value, checked next, that the lists in it could be read.
    ASSERT_TRUE(ks_test::wait_until([&] {
        return app->import_workers.startup_queues->try_recv(queues) == ks_core::RecvStatus::Message;
    }));
    ASSERT_TRUE(queues->has_value());
    ASSERT_TRUE(ks_test::wait_until([&] { return app->background.startup_queues->ended(); }));

    // The waveform loader answers through the UI's channel.
    ASSERT_TRUE(app->waveform_loader.loader);
    // The library is new and holds no track 5. The loader still has to answer: the message carries
    // the id that was asked for and no waveform, so whoever asked is not left waiting.
    EXPECT_TRUE(app->waveform_loader.loader->request(5));
    std::optional<kestruneplayer::analysis::WaveformLoaded> loaded;
    ASSERT_TRUE(ks_test::wait_until([&] {
        return app->waveform_loader.results.try_recv(loaded) == ks_core::RecvStatus::Message;
    }));
    EXPECT_EQ(loaded->track_id, 5);
    EXPECT_FALSE(loaded->waveform);

    // From here on the list holds only what the parts of App report while they end.
    s.steps->clear();
    app.reset();
    // The parts end in the order of their declaration, as the test's name says. C++ by itself ends
    // members in the reverse order, so App has to bring this order about, and a new part needs its
    // place in this list.
    EXPECT_EQ(*s.steps,
              (Steps{"remote", "settings_writer", "library_db", "persist_writer", "chat", "radio", "engine", "dj", "fx", "midi", "rack", "parts", "meta_loader",
                     "meta_results", "import_workers", "waveform_loader", "ipc_messages",
                     "analysis", "stems", "tag_writer", "background", "live_inputs", "export_job", "tasks",
                     "media_controls", "tray", "read_journal"}));
    const auto left = thread_names();
    // Each of these must have been joined by the time reset() returned. The names are the ones the
    // kernel reports, cut to 15 characters, hence "ks-startup-queu" for the step
    // "ks-startup-queues".
    for (const char* name :
         {"ks-settings", "ks-persist", "ks-meta", "ks-engine", "ks-reader", "ks-register",
          "ks-waveforms", "ks-analysis", "ks-tags", "ks-backup", "ks-startup-queu", "ks-null-output",
          "ks-midi", "ks-library"})
        EXPECT_EQ(left.count(name), 0u) << name;
    // The backup ran to its end.
    EXPECT_TRUE(fs::exists(s.dir / "data" / "library.db.bak1"));
}

// Two separate starts: a fresh folder, where start-up makes the first tab itself, and a library
// prepared by hand, whose playlists, rows and stored session must come back.
TEST(StartApp, AnEmptyLibraryGetsAFirstTabAndStoredPlaylistsBecomeTabsWithTheirTracks) {
    {
        Start s;
        auto app = s.start(s.launch(true, true));
        ASSERT_TRUE(app);
        ASSERT_TRUE(app->playlists);
        const auto& tabs = app->playlists->tabs;
        ASSERT_EQ(tabs.size(), 1u);
        EXPECT_EQ(tabs[0].playlist.name, "Playlist 1");
        EXPECT_EQ(app->playlists->active_tab, 0u);
        EXPECT_FALSE(app->playlists->current);
        // The first tab is stored by the writer thread.
        ASSERT_TRUE(app->persist_writer.flush());
        // The row is looked for only after the flush, which waits for the writer thread; before it
        // the new tab could exist in the window but not yet in the file. Equal ids show that the
        // tab and the stored playlist are the same one.
        auto stored = app->library_db->load_playlists();
        ASSERT_TRUE(stored && stored->size() == 1);
        EXPECT_EQ((*stored)[0].id, tabs[0].playlist.id);
    }
    Start s;
    fs::create_directories(s.dir / "data");
    std::vector<std::int64_t> ids;
    std::optional<std::int64_t> first_id;
    {
        // The library is opened in a block of its own, so that it is closed again before start-up
        // opens the same file.
        auto opened = ks_library::db::Library::open(s.dir / "data" / "library.db");
        ASSERT_TRUE(opened);
        auto& lib = opened->library;
        const std::vector<ks_library::db::FileStamp> stamps{{"/m/a.mp3", 1, 1}, {"/m/b.mp3", 1, 1}};
        ids = *lib.upsert_tracks(stamps);
        auto first = lib.create_playlist("First", 1);
        first_id = *first;
        // The second argument is the place among the tabs. "Second" is created later but gets
        // place 0 and "First" has place 1, so the tabs must come back as Second, First, in the
        // order of places and not of creation.
        auto second = lib.create_playlist("Second", 0);
        using ks_library::EntryData;
        ASSERT_TRUE(lib.rewrite_playlist(
            *first, std::vector{EntryData::track(ids[0]), EntryData::label("/x.wav"),
                                EntryData::track(ids[1])}));
        ASSERT_TRUE(lib.rewrite_playlist(*second, std::vector{EntryData::track(ids[1])}));
        ASSERT_TRUE(lib.set_app_state("session.active_tab", std::to_string(*first)));
        // The session names a row as playlist, index from 0 and track. Index 2 is the third entry
        // of "First". Rows get ids from 1 as the list is loaded, so entries 0, 1 and 2 become rows
        // 1, 2 and 3, the next free id is 4, and the current row below is row 3.
        ASSERT_TRUE(lib.set_app_state("session.current", fmt::format("{}:2:{}", *first, ids[1])));
    }
    auto app = s.start(s.launch(true, true));
    ASSERT_TRUE(app);
    ASSERT_TRUE(app->playlists);
    const auto& tabs = app->playlists->tabs;
    ASSERT_EQ(tabs.size(), 2u);
    EXPECT_EQ(tabs[0].playlist.name, "Second");
    const auto& first = tabs[1];
    EXPECT_EQ(first.playlist.name, "First");
    ASSERT_EQ(first.playlist.entries.size(), 3u);
    EXPECT_EQ(first.playlist.entries[2].row_id, 3u);
    EXPECT_EQ(first.playlist.next_row_id, 4u);
    // Three entries in one list and one in the other give two tracks: the label is not a track of
    // the library, and ids[1] stands in both playlists but is held once.
    EXPECT_EQ(app->track_map.size(), 2u);
    ASSERT_TRUE(app->track_map.get(ids[1]));
    EXPECT_EQ(app->track_map.get(ids[1])->path, fs::path("/m/b.mp3"));
    // The session of the last run: its row is the player's, in view.
    EXPECT_EQ(app->playlists->active_tab, 1u);
    EXPECT_EQ(app->playlists->current, (kestruneplayer::playback::RowRef{*first_id, 3, ids[1]}));
    // The value is a row id and not an index, and only the tab with the current row gets one.
    EXPECT_EQ(first.scroll_to, 3u);
    EXPECT_FALSE(tabs[0].scroll_to);
}

// A library file that is not a database: start-up keeps it aside, takes the
// newest backup that opens (its tabs and tracks become the window's) and
// says so in the window; without a usable backup it starts empty and says
// that instead. Either way the damaged bytes stay in the kept file.
TEST(StartApp, ADamagedLibraryIsRestoredFromItsBackupOrStartsEmptyAndTheWindowSaysWhich) {
    // Both outcomes go through the same checks for the kept file and differ in the notice and in
    // what the window shows afterwards.
    for (const bool with_backup : {true, false}) {
        SCOPED_TRACE(with_backup ? "a sound backup" : "no backup");
        Start s;
        const fs::path file = s.dir / "data" / "library.db";
        fs::create_directories(file.parent_path());
        if (with_backup) {
            auto opened = ks_library::db::Library::open(file);
            ASSERT_TRUE(opened);
            auto& lib = opened->library;
            const ks_library::db::FileStamp stamp{"/m/kept.mp3", 1, 1};
            const auto track = lib.upsert_tracks(std::span(&stamp, 1)).value().at(0);
            const auto list = lib.create_playlist("Kept", 0).value();
            ASSERT_TRUE(lib.rewrite_playlist(list, std::vector{ks_library::EntryData::track(track)}));
            // The backup is taken while the library is still whole, under number 1, the number
            // that the notice names later.
            ASSERT_TRUE(lib.backup(ks_library::db::backup_path(file, 1)));
        }
        // SQLite keeps recent changes in the -wal and -shm files beside the database. Left there,
        // they would belong to the old file and not to the bytes written next. Removing a file
        // that does not exist is no error, so the round without a backup passes here too.
        for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(file.string() + suffix);
        // The file must not be empty, because SQLite takes an empty file for a new database. These
        // bytes have no valid database header, so opening fails for certain.
        const std::string garbage(8192, '\x5a');
        ks_test::write_file(file, garbage);

        auto app = s.start(s.launch(true, true));
        ASSERT_TRUE(app);
        // The end of the kept file's name is not known beforehand, so the folder is searched for
        // its beginning. Exactly one match means the damaged file was put aside once, and the
        // comparison shows that its bytes were not touched.
        std::vector<fs::path> kept;
        for (const auto& e : fs::directory_iterator(file.parent_path()))
            if (e.path().filename().string().starts_with("library.db.broken-")) kept.push_back(e.path());
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(ks_test::read_file(kept[0]), garbage);

        ASSERT_TRUE(app->playlists);
        const auto& tabs = app->playlists->tabs;
        ASSERT_EQ(tabs.size(), 1u);
        if (with_backup) {
            EXPECT_EQ(notice_text(*app), "The library database was damaged. It was restored from backup 1; the "
                                         "damaged file was kept as " + kept[0].string() + ".");
            EXPECT_EQ(tabs[0].playlist.name, "Kept");
            ASSERT_EQ(tabs[0].playlist.entries.size(), 1u);
            EXPECT_EQ(app->track_map.size(), 1u);
        } else {
            EXPECT_EQ(notice_text(*app), "The library database was damaged and no usable backup was found, so the "
                                         "library starts empty. The damaged file was kept as " +
                                             kept[0].string() + ".");
            EXPECT_EQ(tabs[0].playlist.name, "Playlist 1");
            EXPECT_EQ(app->track_map.size(), 0u);
        }
        on_exit(*app);
    }
}

// Tracks whose files were missing in the last run are looked for again at
// start-up: one whose file is back gets its tags and counts as found, in the
// window and in the library; one still missing stays missing.
TEST(StartApp, AMissingTrackWhoseFileIsBackIsFoundAgainAtStartUp) {
    Start s;
    const fs::path back = s.dir / "music" / "back.wav";
    fs::create_directories(back.parent_path());
    // A real sound file of 0.2 seconds with a title, so that reading its tags gives something the
    // library did not know before. This needs ffmpeg; the next check stops the test with its error
    // if the file could not be made.
    const auto made = ks_test::fixture_copy(
        "ffmpeg -nostdin -y -loglevel error -f lavfi -i sine=frequency=440:duration=0.2 "
        "-metadata title=Returned {out}",
        back);
    ASSERT_TRUE(made.has_value()) << made.error();
    const fs::path file = s.dir / "data" / "library.db";
    fs::create_directories(file.parent_path());
    std::vector<std::int64_t> ids;
    {
        auto opened = ks_library::db::Library::open(file);
        ASSERT_TRUE(opened);
        auto& lib = opened->library;
        // Size and time are given as 1 and do not match the real file. The second path is never
        // created.
        const std::vector<ks_library::db::FileStamp> stamps{{back.string(), 1, 1},
                                                            {(s.dir / "music" / "gone.wav").string(), 1, 1}};
        ids = lib.upsert_tracks(stamps).value();
        // State 3 is the one kept for a track whose file is missing, and state 1 the one expected
        // once its tags have been read. Both tracks begin at 3, so only looking again can change
        // one of them.
        for (const auto id : ids) ASSERT_TRUE(lib.set_meta_state(id, 3));
        const auto list = lib.create_playlist("Mix", 0).value();
        ASSERT_TRUE(lib.rewrite_playlist(
            list, std::vector{ks_library::EntryData::track(ids[0]), ks_library::EntryData::track(ids[1])}));
    }
    auto app = s.start(s.launch(true, true));
    ASSERT_TRUE(app);
    // The pump hands the start-up lists to the metadata thread and takes
    // its answers.
    ASSERT_TRUE(ks_test::wait_until([&] {
        // Both are steps of the pump, which does not run in this test. They are repeated because
        // the lists and the answers come from other threads at times of their own, and the track
        // is fetched again on each round instead of keeping a pointer into the map.
        take_startup_queues(*app);
        apply_meta_records(*app);
        const ks_library::Track* t = app->track_map.get(ids[0]);
        return t && t->meta_state == 1;
    }));
    EXPECT_EQ(app->track_map.get(ids[0])->meta.title, "Returned");
    EXPECT_EQ(app->track_map.get(ids[1])->meta_state, 3);
    const auto stored = app->library_db->tracks_by_ids(ids).value();
    ASSERT_EQ(stored.size(), 2u);
    // The two tracks are told apart by id, so the check does not depend on the order in which the
    // query returns them.
    for (const auto& t : stored) {
        if (t.id == ids[0]) {
            EXPECT_EQ(t.meta_state, 1);
            EXPECT_EQ(t.meta.title, "Returned");
        } else {
            EXPECT_EQ(t.meta_state, 3);
        }
    }
    on_exit(*app);
}

// The folder on disk could in fact be written to; only the record says otherwise. The files
// missing at the end therefore show that start-up and exit keep to the flag, and not that the
// system stopped a write.
TEST(StartApp, ADataFolderThatIsNotWritableGivesTheNoticeAndALibraryForThisRunOnly) {
    Start s;
    // settings.toml is not read, even though defaults.toml exists.
    fs::create_directories(s.dir / "data");
    // The two files name different themes, neither of them the built-in default, so the theme
    // found later tells which source was used. The default means neither.
    std::ofstream(s.dir / "data" / "settings.toml") << "[ui]\ntheme = \"Nord\"\n";
    std::ofstream(s.dir / "defaults.toml") << "[ui]\ntheme = \"Dracula\"\n";
    // The run's library goes into the runtime folder (one of the test's).
    const ks_test::TempDir runtime("ks-runtime");
    // Set before the start, because the run's library is placed then. Both this and the folder are
    // declared before the App and so outlive it.
    const ks_test::EnvVar xdg("XDG_RUNTIME_DIR", runtime.path().c_str());
    auto app = s.start(s.launch(false, true));
    ASSERT_TRUE(app);
    // Compared with a writable start, the steps "leftovers", "ks-backup" and "ks-waveforms" are
    // absent, since they work on the data folder. "notices" comes in, before the library is
    // opened, and "startup queues" stands where "ks-startup-queues" is otherwise.
    EXPECT_EQ(*s.steps,
              (Steps{"fonts", "visuals", "data folder", "settings", "theme", "translations",
                     "ks-library", "repaint", "engine", "plugin cache", "engine commands", "dj",
                     "machines", "ks-tags", "ks-stems-scan", "ks-settings", "ks-mpris", "notices",
                     "library", "ks-persist", "ks-meta", "ks-analysis", "ks-register", "playlists",
                     "startup queues", "session"}));
    EXPECT_EQ(notice_text(*app), folder_notice(s.dir.path()));
    EXPECT_EQ(app->settings.ui.theme, ks_core::settings::Settings{}.ui.theme);
    EXPECT_FALSE(fs::exists(s.dir / "data" / "library.db"));
    ASSERT_TRUE(app->library_db);
    // The writer and the background jobs reach it as they reach the data
    // folder's: the UI thread neither writes nor adds files itself.
    ASSERT_TRUE(app->run_library_folder);
    const fs::path folder = *app->run_library_folder;
    EXPECT_EQ(folder.parent_path(), runtime.path());
    // Read, write and search for the owner and nothing for anyone else, since the runtime folder
    // holds the user's library during this run.
    EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
    EXPECT_TRUE(fs::exists(folder / "library.db"));
    EXPECT_TRUE(app->import_workers.add_files.thread.running());
    EXPECT_FALSE(app->waveform_loader.loader);
    std::optional<kestruneplayer::analysis::WaveformLoaded> none;
    // Closed and not merely empty: a reader can tell that no waveform will ever come and need not
    // wait for one.
    EXPECT_EQ(app->waveform_loader.results.try_recv(none), ks_core::RecvStatus::Closed);

    // Nothing is saved either, and the run's library goes at the end.
    app->settings_changed = true;
    // The settings are marked as changed before this call, so the exit has a reason to save.
    // Without the mark the missing file would prove nothing.
    on_exit(*app);
    EXPECT_FALSE(fs::exists(s.dir / "data" / "settings.toml.tmp"));
    app.reset();
    // Looked at only after the App has ended, because until then the library in that folder is
    // still open.
    EXPECT_FALSE(fs::exists(folder));
}

// Each case is a start of its own in a new folder, with the files present as the case says. The
// theme that results shows which file was read, as the two files name different ones.
TEST(StartApp, TheSettingsSourceFollowsTheRule) {
    struct Case {
        bool writable;
        bool settings_file;
        bool defaults_file;
        const char* theme;
    };
    // "Midnight" is the built-in default and means that no file was used. The fourth case is the
    // one easy to get wrong: with a folder that is not writable, a settings.toml that exists is
    // not read, yet its presence also keeps defaults.toml from being used.
    const Case cases[] = {
        {true, false, true, "Dracula"},   // defaults.toml alone
        {true, true, true, "Nord"},       // settings.toml, never merged
        {false, false, true, "Dracula"},  // not writable, no settings.toml
        {false, true, true, "Midnight"},  // not writable, settings.toml present
        {true, false, false, "Midnight"},
    };
    for (const auto& c : cases) {
        Start s;
        // Made here because launch() creates the data folder only in the writable cases, while
        // settings.toml may be wanted in the others too.
        fs::create_directories(s.dir / "data");
        if (c.settings_file)
            std::ofstream(s.dir / "data" / "settings.toml") << "[ui]\ntheme = \"Nord\"\n";
        if (c.defaults_file)
            std::ofstream(s.dir / "defaults.toml") << "[ui]\ntheme = \"Dracula\"\n";
        auto app = s.start(s.launch(c.writable, true));
        ASSERT_TRUE(app);
        EXPECT_EQ(app->settings.ui.theme, c.theme)
            << c.writable << c.settings_file << c.defaults_file;
    }
}

// The chosen theme's file lies in a themes folder that also holds a pipe
// nobody writes and a link to /dev/zero. Start-up hands the folder to
// "ks-themes" and goes on; the theme's palette comes into force from there
// (at the end of start-up, or through the pump). Without that thread the
// folder is read on the spot, the pipe and the link refused at once.
TEST(StartApp, ThemeFilesAreReadOffTheWindowsThreadWhateverTheFolderHolds) {
    namespace theme = kestruneplayer::ui::theme;
    // A built-in palette with another accent equals none of the built-in ones, so finding it in
    // force can only mean that the theme's file was read.
    theme::Palette dusk = theme::BUILT_IN_THEMES[3].palette;
    dusk.accent = ks_platform::gui::Colour::hex(0x123456);
    for (const bool own_thread : {true, false}) {
        SCOPED_TRACE(own_thread ? "ks-themes" : "read at start");
        Start s;
        const fs::path themes = s.dir / "data" / "themes";
        fs::create_directories(themes);
        std::ofstream(s.dir / "data" / "settings.toml") << "[ui]\ntheme = \"Dusk\"\n";
        std::ofstream(themes / "dusk.toml") << theme::theme_file_text({"Dusk", dusk, false, {}});
        // Opening a pipe for reading normally waits until someone opens it for writing, and
        // reading /dev/zero never comes to an end. A reader that took either for an ordinary file
        // would hang, so start-up returning at all is part of the test.
        ASSERT_EQ(::mkfifo((themes / "pipe.toml").c_str(), 0600), 0);
        fs::create_symlink("/dev/zero", themes / "zero.toml");
        LaunchRecord record = s.launch(true, true);
        // The function is asked for each thread by name, and true makes the start of that thread
        // fail. This takes the path of a refused thread without using up the system's threads.
        if (!own_thread)
            record.refuse_thread = [](std::string_view name) { return name == "ks-themes"; };
        auto app = s.start(std::move(record));
        ASSERT_TRUE(app);
        // Exactly one of the two steps is recorded: "ks-themes" when the folder goes to the
        // thread, "theme" when it is read during start-up.
        EXPECT_EQ(std::count(s.steps->begin(), s.steps->end(), "ks-themes"), own_thread ? 1 : 0);
        EXPECT_EQ(std::count(s.steps->begin(), s.steps->end(), "theme"), own_thread ? 0 : 1);
        // Taking the files is the pump's part and is repeated until the thread has delivered. When
        // the folder was read on the spot, the first try already finds the palette.
        EXPECT_TRUE(ks_test::wait_until([&] {
            take_theme_files(*app, &s.ui.ctx());
            return theme::ACTIVE_PALETTE.read() == dusk;
        }));
        EXPECT_TRUE(ks_test::wait_until([] { return thread_names().count("ks-themes") == 0; }));
        // The active palette belongs to the whole process. If it stayed, the second round would
        // find the wanted palette before anything was read, and later tests would start with it.
        theme::install_palette(s.ui.ctx(), theme::midnight());
    }
}

// Files imported into the tab, and the program ended before the tab's rows
// were saved (nothing of the exit step runs, as under kill -9): with the
// result still in the channel, or with the rows placed but not yet saved.
// The next start puts the tracks into the tab where the import put them,
// once; after an orderly exit nothing is left to finish.
TEST(StartApp, AnImportEndedBeforeItsRowsWereSavedIsFinishedAtTheNextStart) {
    struct Case {
        const char* name;
        bool placed;   // the result reached the tab
        bool on_exit;  // the exit step ran
    };
    // The three cases end the first run at different points: before the rows are placed, after
    // placing but before saving, and after a full exit. All three must lead to the same tab at the
    // next start.
    for (const Case c : {Case{"in the channel", false, false}, Case{"placed", true, false},
                         Case{"saved", true, true}}) {
        SCOPED_TRACE(c.name);
        Start s;
        std::vector<fs::path> files;
        // The files hold only their own names and no sound. Importing takes them all the same, and
        // the path is what the tracks are compared by at the end.
        for (const char* name : {"a.mp3", "b.mp3"}) {
            files.push_back(s.dir / name);
            std::ofstream(files.back()) << name;
        }
        std::int64_t playlist = 0;
        {
            // The first App lives only in this block. It ends before the second one opens the same
            // folder, and where on_exit is not called, nothing saves the rows.
            auto app = s.start(s.launch(true, true));
            ASSERT_TRUE(app);
            playlist = app->playlists->tabs.at(0).playlist.id;
            kestruneplayer::jobs::ImportTarget target;
            target.playlist_id = playlist;
            kestruneplayer::drops::queue_import(*app, target, files);
            std::optional<kestruneplayer::jobs::AddFilesResult> result;
            // The test receives the result in place of the pump. In the first case it is then
            // dropped, which leaves the import done in the library but its rows in no tab.
            ASSERT_TRUE(ks_test::wait_until([&] {
                return app->import_workers.add_files.thread.results().try_recv(result) ==
                       ks_core::RecvStatus::Message;
            }));
            if (c.placed) {
                kestruneplayer::drops::apply_import_result(*app, result->target,
                                                           std::move(result->added));
                EXPECT_EQ(app->playlists->tabs.at(0).playlist.entries.size(), 2u);
            }
            if (c.on_exit) on_exit(*app);
        }
        auto app = s.start(s.launch(true, true));
        ASSERT_TRUE(app);
        const auto& entries = app->playlists->tabs.at(0).playlist.entries;
        // Exactly two: none would mean that the import was lost, and four that it was finished a
        // second time although its rows had already been saved.
        ASSERT_EQ(entries.size(), 2u);
        for (std::size_t i = 0; i < 2; ++i) {
            const auto* track =
                std::get_if<ks_library::EntryData::LibraryTrack>(&entries[i].data.value);
            ASSERT_TRUE(track);
            EXPECT_EQ(app->track_map.get(track->track_id)->path, files[i]);
        }
        // The library keeps a note for an import until its rows are stored. None may be left now,
        // or the import would count as unfinished again at a later start.
        EXPECT_TRUE(
            app->library_db->app_state_with_prefix(ks_library::IMPORT_NOTE_PREFIX)->empty());
    }
}

// The notice alone would not be enough: the user's file must still exist under another name, so
// that its contents can be recovered by hand.
TEST(StartApp, DamagedSettingsAreKeptAsideWithANotice) {
    Start s;
    fs::create_directories(s.dir / "data");
    std::ofstream(s.dir / "data" / "settings.toml") << "[ui\ntheme = \"Nord\n";
    auto app = s.start(s.launch(true, true));
    ASSERT_TRUE(app);
    EXPECT_FALSE(notice_text(*app).empty());
    EXPECT_EQ(std::count(s.steps->begin(), s.steps->end(), "notices"), 1);
    int kept = 0;
    // The dot at the end of the prefix leaves settings.toml itself out, and the test for .tmp
    // leaves out a temporary file from saving. What remains are the files kept aside, and there
    // must be exactly one.
    for (const auto& entry : fs::directory_iterator(s.dir / "data"))
        if (entry.path().filename().string().starts_with("settings.toml.") &&
            entry.path().extension() != ".tmp")
            ++kept;
    EXPECT_EQ(kept, 1);
}

// Damaged settings and a damaged library give two notices: one window says
// both, in the order they were found, an empty line between them.
TEST(StartApp, TwoStartUpNoticesAreOneTextWithAnEmptyLineBetween) {
    Start s;
    const fs::path data = s.dir / "data";
    fs::create_directories(data);
    std::ofstream(data / "settings.toml") << "[ui\ntheme = \"Nord\n";
    ks_test::write_file(data / "library.db", std::string(8192, '\x5a'));
    auto app = s.start(s.launch(true, true));
    ASSERT_TRUE(app);
    const std::string& text = notice_text(*app);
    // The texts are joined by one empty line, so "\n\n" may occur once only. The second search
    // starts at gap + 2, behind the first match, and must find nothing. Cutting at the gap then
    // gives the two notices without the line between them.
    const auto gap = text.find("\n\n");
    ASSERT_NE(gap, std::string::npos) << text;
    EXPECT_EQ(text.find("\n\n", gap + 2), std::string::npos) << text;
    const std::string first = text.substr(0, gap);
    const std::string second = text.substr(gap + 2);
    EXPECT_NE(first.find("settings"), std::string::npos) << first;
    EXPECT_TRUE(second.starts_with("The library database was damaged and no usable backup was found")) << second;
    // Together with the check above this fixes the order: settings first, library second, as
    // start-up comes to them.
    EXPECT_EQ(first.find("library database"), std::string::npos) << first;
    on_exit(*app);
}

// A start-up notice stays in front of the windows the developer switch
// opens; without one the switch's window shows.
TEST(StartApp, AStartUpNoticeWinsOverTheWindowsOfTheDeveloperSwitch) {
    for (const char* words : {"about", "help", "about,help"}) {
        for (const bool damaged : {true, false}) {
            Start s;
            // Declared after the fixture's own EnvVar for this name, so this value is the one
            // start-up reads.
            const ks_test::EnvVar dev_open{"KS_DEV_OPEN", words};
            fs::create_directories(s.dir / "data");
            std::ofstream(s.dir / "data" / "settings.toml")
                << (damaged ? "[ui\ntheme = \"Nord\n" : "[ui]\ntheme = \"Nord\"\n");
            auto app = s.start(s.launch(true, true));
            ASSERT_TRUE(app);
            // The dialog holds one window at a time, so the notice and a window of the switch
            // can't both be there. For "about,help" either window is accepted when there is no
            // notice, as this test is not about which of the two wins.
            EXPECT_EQ(app->dialog.is<kestruneplayer::ui::Dialog::Notice>(), damaged) << words;
            if (damaged)
                EXPECT_FALSE(notice_text(*app).empty()) << words;
            else
                EXPECT_TRUE(app->dialog.is<kestruneplayer::ui::Dialog::About>() ||
                            app->dialog.is<kestruneplayer::ui::Dialog::Shortcuts>())
                    << words;
        }
    }
}

// The notice about a damaged file is worded in the language the file names
// (read as far as it can be), not in the one before the file was read.
TEST(StartApp, TheNoticeAboutDamagedSettingsIsInTheLanguageTheFileNames) {
    // The language is a setting of the whole process and each start changes it. This object holds
    // English at the beginning; each round below goes back to it, or the next case could find its
    // language already in force.
    ks_test::ActiveLanguage english("en");
    // A file that names no language follows the desktop's.
    ks_test::EnvVar desktop{"LANGUAGE", "en"};
    // The positions count from 1. In "x = = 1" the second equals sign is column 5, in "theme = 7"
    // the number is column 9, and "[playback" has 9 characters, so the missing bracket is noticed
    // at column 10. The first two are faults in single values and the language named before them
    // holds. The last two make the whole file invalid, the language in it does not count, and the
    // notice is in English.
    const struct {
        const char* file;
        const char* starts;
        const char* reason;  // its reason, in the same language
    } cases[] = {
        {"[ui]\nlanguage = \"de\"\n[playback]\nx = = 1\n", "Einige Einstellungen ließen sich nicht lesen",
         "(ein Wert, der weder eine Zahl noch ein Text in Anführungszeichen, true oder false, eine Liste oder eine "
         "Tabelle ist in Zeile 4 Spalte 5;"},
        {"[ui]\nlanguage = \"es\"\ntheme = 7\n", "Algunos ajustes no se pudieron leer",
         "(`ui.theme` en la línea 3 columna 9 debería ser un texto)"},
        {"[ui]\nlanguage = \"de\"\n[playback\n", "The settings file was invalid",
         "(a table header that can't be read at line 3 column 10)"},
        {"\xff[ui\n", "The settings file was invalid", "(a line that is not a setting, a table header or a comment at line 1 column 1)"},
    };
    for (const auto& c : cases) {
        Start s;
        fs::create_directories(s.dir / "data");
        std::ofstream(s.dir / "data" / "settings.toml") << c.file;
        auto app = s.start(s.launch(true, true));
        ASSERT_TRUE(app);
        EXPECT_TRUE(notice_text(*app).starts_with(c.starts)) << notice_text(*app);
        EXPECT_NE(notice_text(*app).find(c.reason), std::string::npos) << notice_text(*app);
        english.set("en");
    }
}

// Uses the full engine with hosts that have no device. Start-up must not fail over this: the
// engine goes on with an output that plays to nowhere, and the user is told.
TEST(StartApp, WithoutAnAudioDeviceTheEngineUsesTheNullOutputAndSaysSo) {
    Start s;
    auto app = s.start(s.launch(true, false));
    ASSERT_TRUE(app);
    auto events = events_until<EngineEvent::OutputOpened>(*app);
    // The collecting stops in the round that brings OutputOpened, so the notice has to arrive
    // before it or together with it.
    const auto* notice = first_of<EngineEvent::Notice>(events);
    ASSERT_TRUE(notice);
    EXPECT_TRUE(notice->text.starts_with("No audio output is available")) << notice->text;
    const auto* opened = first_of<EngineEvent::OutputOpened>(events);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->description, "No audio device");
}

// The variable counts as set even when it is empty, so both values must switch the engine. The
// engine without sound is then a choice and not a fault, which is why no notice is expected here,
// unlike in the test above.
TEST(StartApp, TheNullEngineSwitchWhateverItsValue) {
    for (const char* value : {"1", ""}) {
        Start s;
        ks_test::EnvVar null_engine("KS_DEV_NULL_ENGINE", value);
        // The record itself asks for the normal engine, so the flag checked below can only come
        // from the environment.
        LaunchRecord record = s.launch(true, false);
        record.engine_options.reset();
        // The variable is looked at on this way in. Nothing waits for the library here, which is
        // enough, as the two steps counted below belong to the part of start-up before it.
        auto app = create_app(s.ui.ctx(), std::move(record));
        ASSERT_TRUE(app) << app.error().display();
        EXPECT_TRUE((*app)->null_engine);
        EXPECT_EQ(std::count(s.steps->begin(), s.steps->end(), "update files"), 0);
        // Nor MIDI with the null engine.
        EXPECT_EQ(std::count(s.steps->begin(), s.steps->end(), "ks-midi"), 0);
        EXPECT_FALSE((*app)->midi->input);
        auto events = events_until<EngineEvent::OutputOpened>(**app);
        const auto* opened = first_of<EngineEvent::OutputOpened>(events);
        ASSERT_TRUE(opened);
        EXPECT_TRUE(opened->description.starts_with("No audio device"));
        EXPECT_FALSE(first_of<EngineEvent::Notice>(events));
    }
}

// The player's filter starts open at its kind's own position with the saved
// slope, whatever the knob was at when the program last ran.
TEST(StartApp, ThePlayersFilterStartsOpenForItsKind) {
    using ks_core::settings::FilterType;
    struct Case {
        const char* kind;
        FilterType type;
        const char* slope;
        float position;
        bool steep;
    };
    // Open means that the filter lets everything through: a low pass at the top of the knob's way,
    // a high pass at the bottom, and the kinds that work around a centre in the middle. A slope of
    // "24" is the steep one, "12" is not.
    const Case cases[] = {
        {"low_pass", FilterType::LowPass, "24", 1.0f, true},
        {"high_pass", FilterType::HighPass, "12", 0.0f, false},
        {"band_pass", FilterType::BandPass, "24", 0.5f, true},
        {"notch", FilterType::Notch, "12", 0.5f, false},
        {"dj", FilterType::Dj, "24", 0.5f, true},
    };
    for (const Case& c : cases) {
        Start s;
        fs::create_directories(s.dir / "data");
        std::ofstream(s.dir / "data" / "settings.toml")
            << fmt::format("[playback]\nfilter_type = \"{}\"\nfilter_slope = \"{}\"\n", c.kind, c.slope);
        auto app = s.start(s.launch(true, true));
        ASSERT_TRUE(app) << c.kind;
        const auto& filter = app->master.filter;
        EXPECT_EQ(filter.kind, c.type) << c.kind;
        EXPECT_TRUE(filter.on) << c.kind;
        EXPECT_EQ(filter.steep, c.steep) << c.kind;
        // An exact comparison is right here, because 0, 0.5 and 1 have exact values as floats and
        // are set, not computed.
        EXPECT_EQ(filter.value, c.position) << c.kind;
    }
}

// The analysis looks for tempos in the range the settings name; a value
// that names none leaves the whole range.
TEST(StartApp, TheAnalysisStartsWithTheSavedTempoRange) {
    using kestruneplayer::analysis::BpmRange;
    // The setting is a number that picks one of four ranges. 1, 2 and 3 are parts of the whole
    // range, 0 is the whole of it, and 7 names none, so it must give 70 to 180 like 0 instead of
    // failing the start.
    for (const auto& [setting, range] : std::vector<std::pair<int, BpmRange>>{
             {0, {70.0, 180.0}}, {1, {60.0, 90.0}}, {2, {90.0, 140.0}}, {3, {140.0, 180.0}}, {7, {70.0, 180.0}}}) {
        Start s;
        fs::create_directories(s.dir / "data");
        std::ofstream(s.dir / "data" / "settings.toml") << fmt::format("[playback]\nbpm_range = {}\n", setting);
        auto app = s.start(s.launch(true, true));
        ASSERT_TRUE(app) << setting;
        ASSERT_TRUE(app->analysis.worker);
        EXPECT_EQ(app->analysis.worker->range().get(), range) << setting;
    }
}

// Start-up looks for stem sets in the stems folder the settings name, else
// in "Stems" in the application folder, and reports what it found once.
TEST(StartApp, TheStemSetsOfTheStemsFolderAreFoundAtStart) {
    // Both rounds fill both folders and only change which one is to be searched, so a scan that
    // always took the same folder would fail in one of them.
    for (const bool own_folder : {false, true}) {
        SCOPED_TRACE(own_folder ? "the folder of the settings" : "Stems in the application folder");
        Start s;
        fs::create_directories(s.dir / "data");
        const fs::path root = own_folder ? s.dir / "Elsewhere" : s.dir / "Stems";
        if (own_folder)
            std::ofstream(s.dir / "data" / "settings.toml")
                << fmt::format("[stems]\nfolder = \"{}\"\n", root.string());
        // The scan goes by the names of the files: these contain one letter and no sound. Two
        // parts with the same name before the brackets make up one set.
        for (const char* name : {"Song (Vocals).wav", "Song (Drums).wav"}) {
            fs::create_directories(root / "Song");
            std::ofstream(root / "Song" / name) << "x";
        }
        // The other folder holds a set too: it is not looked at.
        const fs::path other = own_folder ? s.dir / "Stems" : s.dir / "Elsewhere";
        for (const char* name : {"Other (Vocals).wav", "Other (Drums).wav"}) {
            fs::create_directories(other / "Other");
            std::ofstream(other / "Other" / name) << "x";
        }
        auto app = s.start(s.launch(true, true));
        ASSERT_TRUE(app);
        std::optional<kestruneplayer::stems::StemIndex> found;
        ASSERT_TRUE(ks_test::wait_until([&] {
            std::optional<kestruneplayer::stems::StemMessage> message;
            // Every message that is waiting is taken in one round, since others may come before
            // the index. The message is emptied after each one, so that the next receive starts
            // with nothing in it.
            while (app->stems->receiver.try_recv(message) == ks_core::RecvStatus::Message) {
                if (auto* index = std::get_if<kestruneplayer::stems::StemIndex>(&*message)) found = std::move(*index);
                message.reset();
            }
            return found.has_value();
        }));
        // Sets are found under "name:" and the name of the song, here "Song" from "Song
        // (Vocals).wav".
        EXPECT_TRUE(found->contains("name:Song"));
        EXPECT_FALSE(found->contains("name:Other"));
    }
}

// Writable is true in the record, as if an earlier check had passed, and the folder then proves
// unusable. Start-up must end with an error and not go on with the library of a single run, as it
// does when it is told so beforehand.
TEST(StartApp, AWritableFolderThatFailsItsSecondCheckEndsStartUp) {
    Start s;
    std::ofstream(s.dir / "file") << "x";
    LaunchRecord record = s.launch(true, true);
    // The path leads through an ordinary file, so no folder can be made there. This holds even for
    // a user whom permission bits do not stop, such as root in a container.
    record.dirs = ks_core::AppDirs(s.dir / "file" / "app");
    auto app = start_app(s.ui.ctx(), std::move(record));
    ASSERT_FALSE(app);
    EXPECT_NE(app.error().display().find("is not writable"), std::string::npos);
    // No step after the check ran; what was built has ended.
    ASSERT_GE(s.steps->size(), 4u);
    // The first two are steps of start-up; "remote" and "settings_writer" already belong to the
    // ending of App. The failure thus came straight after "visuals", before the step "data folder"
    // was recorded.
    EXPECT_EQ(Steps(s.steps->begin(), s.steps->begin() + 4),
              (Steps{"fonts", "visuals", "remote", "settings_writer"}));
    EXPECT_EQ(std::count(s.steps->begin(), s.steps->end(), "data folder"), 0);
}

// First the wording for each kind of error, then a start that really meets a full disk. The advice
// differs between the two texts, so naming the wrong cause would send the user the wrong way.
TEST(StartApp, AFullDiskIsNamedAsSuchNotAsAFolderThatIsNotWritable) {
    const fs::path folder = "/portable/KestrunePlayer";
    const std::string not_writable = folder_notice(folder, std::make_error_code(std::errc::permission_denied));
    EXPECT_NE(not_writable.find("is not writable"), std::string::npos) << not_writable;
    EXPECT_EQ(folder_notice(folder), not_writable);
    // No space on the device, a quota that is used up and a file that is too large: three errors
    // of the system for which the advice is the same, so all of them must give the same text.
    for (const int full : {ENOSPC, EDQUOT, EFBIG}) {
        const std::string text = folder_notice(folder, std::error_code(full, std::system_category()));
        EXPECT_EQ(text,
                  "The disk that holds the app folder /portable/KestrunePlayer is full, so playlists, "
                  "settings and the track cache won't be saved. Free some space on it and start "
                  "KestrunePlayer again.")
            << full;
    }

    // The second check of a folder that passed the first one meets a full
    // disk: its probe file leads to /dev/full.
    Start s;
    // This comes first because launch() creates the data folder in which the link is placed.
    LaunchRecord record = s.launch(true, true);
    // Opening /dev/full works, but each write to it fails with ENOSPC. The check therefore gets
    // past the opening and fails while writing, just as on a disk without space.
    fs::create_symlink("/dev/full", s.dir / "data" / ".write-test");
    auto app = start_app(s.ui.ctx(), std::move(record));
    ASSERT_FALSE(app);
    EXPECT_EQ(app.error().display(), "The disk that holds the app folder " + s.dir.path().string() +
                                         " is full: No space left on device");
}

// The thread that is refused comes late, when the library, the engine and several workers are
// already running. All of them must be ended and joined before start_app returns its error.
TEST(StartApp, AFailureLateInStartUpEndsEveryThreadStartedBeforeItReturns) {
    Start s;
    LaunchRecord record = s.launch(true, true);
    record.refuse_thread = [](std::string_view name) { return name == "ks-tags"; };
    auto app = start_app(s.ui.ctx(), std::move(record));
    ASSERT_FALSE(app);
    EXPECT_NE(app.error().display().find("tag-writer"), std::string::npos)
        << app.error().display();
    // "machines" is the last step recorded before the refused thread is asked for, so what follows
    // it in the list is the ending alone. It must be found before the iterator is moved on, as
    // going past the end is undefined.
    const auto machines = std::find(s.steps->begin(), s.steps->end(), "machines");
    ASSERT_NE(machines, s.steps->end());
    // The same list as after a complete start: a part that never got to run, such as the tag
    // writer here, still takes its turn in the ending.
    EXPECT_EQ(Steps(machines + 1, s.steps->end()),
              (Steps{"remote", "settings_writer", "library_db", "persist_writer", "chat", "radio", "engine", "dj", "fx", "midi", "rack", "parts", "meta_loader",
                     "meta_results", "import_workers", "waveform_loader", "ipc_messages",
                     "analysis", "stems", "tag_writer", "background", "live_inputs", "export_job", "tasks",
                     "media_controls", "tray", "read_journal"}));
    const auto left = thread_names();
    for (const char* name : {"ks-settings", "ks-persist", "ks-meta", "ks-engine", "ks-reader",
                             "ks-register", "ks-waveforms", "ks-analysis", "ks-tags", "ks-backup",
                             "ks-null-output", "ks-library"})
        EXPECT_EQ(left.count(name), 0u) << name;
}

// This thread is not needed for the program to run, unlike the tag writer above, whose refusal
// ends start-up. Without it the exit must write the settings itself.
TEST(StartApp, ASettingsWriterThatCannotStartStillSaves) {
    Start s;
    LaunchRecord record = s.launch(true, true);
    record.refuse_thread = [](std::string_view name) { return name == "ks-settings"; };
    auto app = s.start(std::move(record));
    ASSERT_TRUE(app);
    EXPECT_EQ(std::count(s.steps->begin(), s.steps->end(), "ks-settings"), 0);
    EXPECT_FALSE(app->settings_writer.running());
    app->settings.ui.theme = "Nord";
    app->settings_changed = true;
    on_exit(*app);
    EXPECT_EQ(ks_core::settings::load(app->dirs.settings_file()).settings.ui.theme, "Nord");
}

// The first write throws on the writer's thread. Let out of a thread, an exception would end the
// whole process; here it must be caught, kept as text and leave the exit able to save.
TEST(StartApp, AWorkerThatThrowsIsReportedAndTheExitStillSavesEverything) {
    Start s;
    LaunchRecord record = s.launch(true, true);
    // Shared because the record keeps its own copy of the function, and atomic because that
    // function is called from the writer's thread and, at the exit, from this one.
    auto calls = std::make_shared<std::atomic<int>>(0);
    record.save_settings =
        [calls](const ks_core::settings::Settings& settings,
                const fs::path& path) -> std::expected<void, ks_core::settings::SettingsError> {
        // Only the call that finds 0 throws. The next one, made by the exit, finds 1 and saves as
        // usual, so the theme in the file at the end comes from that second call.
        if (calls->fetch_add(1) == 0) throw std::runtime_error("the writer broke");
        return ks_core::settings::save(settings, path);
    };
    auto app = s.start(std::move(record));
    ASSERT_TRUE(app);
    app->settings.ui.theme = "Dracula";
    kestruneplayer::save_settings(*app);
    // The writer ends after the exception, and only then is its message read.
    ASSERT_TRUE(ks_test::wait_until([&] { return app->settings_writer.ended(); }));
    EXPECT_EQ(app->settings_writer.failure(), "the writer broke");

    // The exit saves the newest settings on the UI thread and completes.
    app->settings.ui.theme = "Nord";
    app->settings_changed = true;
    on_exit(*app);
    app.reset();
    // Read through the fixture's folder, since the App and its folder names are gone by now.
    EXPECT_EQ(ks_core::settings::load(s.dir / "data" / "settings.toml").settings.ui.theme, "Nord");
}

// The exit may write once and no more, although both the writer and the exit step itself are able
// to save. Every call is counted.
TEST(StartApp, TheExitWritesTheSettingsOnceThroughTheWriterBeforeTheProgramEnds) {
    Start s;
    LaunchRecord record = s.launch(true, true);
    auto writes = std::make_shared<std::atomic<int>>(0);
    record.save_settings = [writes](const ks_core::settings::Settings& settings,
                                    const fs::path& path) {
        writes->fetch_add(1);
        return ks_core::settings::save(settings, path);
    };
    auto app = s.start(std::move(record));
    ASSERT_TRUE(app);
    app->settings.ui.theme = "Gruvbox Dark";
    // Only the time of the change is set, not the flag settings_changed. A change noted in this
    // way and still waiting to be saved must be written by the exit at once.
    app->settings_last_change = std::chrono::steady_clock::now();
    on_exit(*app);
    // The writer has finished by the time on_exit returns, so the count can't rise any more behind
    // this check.
    EXPECT_EQ(writes->load(), 1);
    EXPECT_TRUE(app->settings_writer.ended());
    EXPECT_FALSE(app->settings_changed);
    EXPECT_EQ(ks_core::settings::load(s.dir / "data" / "settings.toml").settings.ui.theme,
              "Gruvbox Dark");
    on_exit(*app);  // nothing changed: nothing written
    EXPECT_EQ(writes->load(), 1);
}

}  // namespace

namespace {

// Two things are still unsaved when the window closes, the rows of a tab and a setting. They go to
// different places, the library and settings.toml, and both are read back from disk after the App
// has ended.
TEST(StartApp, ClosingWithAnUnsavedTabAndAPendingSettingsChangeSavesBoth) {
    Start s;
    auto app = s.start(s.launch(true, true));
    ASSERT_TRUE(app);
    auto& model = *app->playlists;
    const auto second = model.new_tab("Second");
    ASSERT_EQ(second, 1u);
    auto& tab = model.tabs[1];
    tab.playlist.insert_entries(0, {ks_library::EntryData::label("/music/x.flac")});
    // The entries were put straight into the playlist, behind the model's back. This call tells
    // the model that tab 1 has changed; without it nothing would be there for the exit to save.
    model.rows_changed(1);
    app->settings.ui.theme = "Nord";
    app->settings_changed = true;

    on_exit(*app);
    EXPECT_FALSE(model.tabs[1].unsaved);
    EXPECT_TRUE(app->settings_writer.ended());
    // Ends the App, and its hold on the library, before the file is opened a second time.
    app.reset();

    auto reopened = ks_library::db::Library::open(s.dir / "data" / "library.db");
    ASSERT_TRUE(reopened);
    auto stored = reopened->library.load_playlists();
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->size(), 2u);
    EXPECT_EQ((*stored)[1].entries, std::vector{ks_library::EntryData::label("/music/x.flac")});
    // The session went first: the new tab is the active one, nothing plays.
    auto active = reopened->library.app_state_value("session.active_tab");
    ASSERT_TRUE(active);
    // The session stores the id of the playlist in the library and not the index of the tab.
    EXPECT_EQ(*active, std::to_string((*stored)[1].id));
    EXPECT_EQ(reopened->library.app_state_value("session.current").value(), "");
    EXPECT_EQ(ks_core::settings::load(s.dir / "data" / "settings.toml").settings.ui.theme, "Nord");
}

}  // namespace

namespace {

// The server runs before there is an App, as it can already be taking messages during start-up.
// The channel carries the messages over, and the slot, shared by both sides, gives the server a
// way to wake a window that is made later.
TEST(StartApp, ASecondStartsMessageReachesTheApplicationAndWakesTheWindow) {
    Start s;
    ks_test::TempDir sockets{"ks-ipc"};
    const fs::path socket = sockets / "app.sock";
    auto [sender, receiver] = ks_core::make_channel<kestruneplayer::IpcMessage>();
    auto wake = std::make_shared<kestruneplayer::ipc::WakeSlot>();
    auto server = kestruneplayer::ipc::IpcServer::start(socket, std::move(sender), wake);
    ASSERT_TRUE(server);
    LaunchRecord record = s.launch(true, true);
    record.ipc = kestruneplayer::ipc::IpcSide{std::move(receiver), wake};
    auto app = s.start(std::move(record));
    ASSERT_TRUE(app);
    EXPECT_EQ(std::count(s.steps->begin(), s.steps->end(), "ipc wake-up"), 1);
    ASSERT_TRUE(app->ipc_messages);
    // The start-up queues' thread asks for a frame as it ends; after that
    // nothing else does while the program is idle.
    ASSERT_TRUE(ks_test::wait_until([&] { return app->background.startup_queues->ended(); }));
    // Takes away any request for a frame that start-up has left, so the one found at the end can
    // only come from the message.
    s.ui.ctx().take_repaint_request();

    const kestruneplayer::IpcMessage play{kestruneplayer::IpcMessage::Play{{"/music/a.flac"}}};
    // This is the part of the second start: it connects to the socket and passes on what it was
    // asked to do.
    ASSERT_TRUE(kestruneplayer::ipc::hand_over(socket, play));
    std::optional<kestruneplayer::IpcMessage> got;
    // Returns as soon as the message is there; the 20 seconds are only the limit for a slow
    // machine.
    ASSERT_EQ(app->ipc_messages->messages.recv_for(got, std::chrono::seconds(20)),
              ks_core::RecvStatus::Message);
    EXPECT_EQ(*got, play);
    // The server wakes the window after it has queued the message.
    EXPECT_TRUE(ks_test::wait_until([&] { return s.ui.ctx().take_repaint_request(); }));
}

// Goes through the same stages as the running program, one at a time: a task looks at the paths,
// the import thread adds the files, and the pump's step places the rows. The test takes the place
// of the pump between them.
TEST(StartApp, TheCommandLinesFilesAreOpenedLast) {
    Start s;
    fs::create_directories(s.dir / "music");
    for (const char* name : {"b10.mp3", "b2.mp3", "notes.txt"})
        ks_test::write_file(s.dir / "music" / name, name);
    LaunchRecord record = s.launch(true, true);
    record.command_line.enqueue = true;
    record.command_line.files = {s.dir / "music" / "b10.mp3", s.dir / "music" / "b2.mp3",
                                 s.dir / "music" / "notes.txt"};
    auto app = s.start(std::move(record));
    ASSERT_TRUE(app);
    EXPECT_EQ(s.steps->back(), "command line files");
    // Which paths are folders is looked at on a task; the pump's step places
    // them.
    ASSERT_TRUE(app->tasks.threads.wait_within(std::chrono::seconds(60)));
    // Runs what the finished task left to be done on this thread, which queues the files for the
    // import. Without this call no result would ever arrive below.
    kestruneplayer::app::run_finished_tasks(*app);
    const auto& entries = app->playlists->tabs[0].playlist.entries;
    EXPECT_TRUE(entries.empty()) << "the background jobs add them, not the UI thread";
    // Their answer is placed as the pump places it.
    auto& results = app->import_workers.add_files.thread.results();
    std::optional<kestruneplayer::jobs::AddFilesResult> added;
    ASSERT_TRUE(ks_test::wait_until([&] { return results.try_recv(added) == ks_core::RecvStatus::Message; }));
    kestruneplayer::drops::apply_import_result(*app, added->target, std::move(added->added), added->not_found);
    ASSERT_EQ(entries.size(), 2u);
    // Every entry is expected to be a track of the library; std::get throws on a label, which
    // fails the test.
    const auto name = [&](std::size_t i) {
        return app->track_map
            .get(std::get<ks_library::EntryData::LibraryTrack>(entries[i].data.value).track_id)
            ->path.filename();
    };
    // The files were given as b10, b2 and come out as b2, b10: digits in a name are compared as
    // numbers, 2 before 10, where a plain comparison of characters would put "b10" first.
    EXPECT_EQ(name(0), "b2.mp3");
    EXPECT_EQ(name(1), "b10.mp3");
    EXPECT_FALSE(app->playlists->current) << "enqueued, not played";
    // One message sums up the whole import, both the tracks added and the file left out.
    ASSERT_EQ(app->toast_list.size(), 1u);
    EXPECT_EQ(app->toast_list[0].text, "Added 2 tracks · left out 1 file of a kind it doesn't play (.txt): notes.txt");
}

// Follows a restored session through to the end of its list, with real sound files and the
// engine's own events handed to the playlists as the pump does it.
TEST(StartApp, TheRestoredRowPlaysOnIntoTheNextWithoutAGapThroughTheApplication) {
    Start s;
    fs::create_directories(s.dir / "data");
    // Long enough for the next track to be handed over while the first still plays, and the second
    // short so that the test soon reaches its end.
    const fs::path a = ks_test::tone(s.dir, "a.wav", 1.5);
    const fs::path b = ks_test::tone(s.dir, "b.wav", 0.3);
    std::vector<std::int64_t> ids;
    std::int64_t mix = 0;
    {
        auto opened = ks_library::db::Library::open(s.dir / "data" / "library.db");
        ASSERT_TRUE(opened);
        auto& lib = opened->library;
        const std::vector<ks_library::db::FileStamp> stamps{
            {a.string(), static_cast<std::int64_t>(fs::file_size(a)), 1},
            {b.string(), static_cast<std::int64_t>(fs::file_size(b)), 1}};
        ids = *lib.upsert_tracks(stamps);
        mix = *lib.create_playlist("Mix", 0);
        using ks_library::EntryData;
        // The label between the tracks is there to be skipped. The rows get the ids 1, 2 and 3, so
        // playback has to go from row 1 to row 3.
        ASSERT_TRUE(lib.rewrite_playlist(
            mix, std::vector{EntryData::track(ids[0]), EntryData::label("Side B"),
                             EntryData::track(ids[1])}));
        // Index 0 is row 1, the first track, and the position stored next lies a quarter of a
        // second into it.
        ASSERT_TRUE(lib.set_app_state("session.current", fmt::format("{}:0:{}", mix, ids[0])));
        ASSERT_TRUE(lib.set_app_state("session.position", "0.250"));
    }
    // The real engine on the null output.
    auto app = s.start(s.launch(true, true));
    ASSERT_TRUE(app);
    auto& model = *app->playlists;
    using kestruneplayer::playback::RowRef;
    ASSERT_EQ(model.current, (RowRef{mix, 1, ids[0]})) << "restored, loaded paused";

    // The engine's events go to the playlist side, as the pump hands them on.
    std::vector<std::string> seen;
    std::optional<RowRef> queued_at_start;
    // Each event is written down and handed to the model in the order it came. The wanted entry is
    // looked for after the whole batch, in everything seen so far, so an event that has come
    // already is found as well.
    const auto pump_until = [&](const std::string& last) {
        return ks_test::wait_until([&] {
            for (const auto& e : app->engine->drain_events()) {
                if (const auto* v = std::get_if<EngineEvent::Started>(&e.value))
                    seen.push_back(fmt::format("Started {}", v->id));
                else if (const auto* v = std::get_if<EngineEvent::Advanced>(&e.value))
                    seen.push_back(fmt::format("Advanced {}", v->id));
                else if (const auto* v = std::get_if<EngineEvent::Ended>(&e.value))
                    seen.push_back(fmt::format("Ended {}", v->id));
                else if (const auto* v = std::get_if<EngineEvent::CannotPlay>(&e.value))
                    seen.push_back("CannotPlay " + v->reason);
                // Has to come before the look at model.queued: the model picks the next track
                // while it handles Started, so reading it earlier would find nothing queued.
                model.handle_engine_event(e);
                if (std::holds_alternative<EngineEvent::Started>(e.value))
                    queued_at_start = model.queued;
            }
            return std::find(seen.begin(), seen.end(), last) != seen.end();
        });
    };
    ASSERT_TRUE(pump_until(fmt::format("Started {}", ids[0])))
        << fmt::format("{}", fmt::join(seen, ", "));
    EXPECT_EQ(queued_at_start, (RowRef{mix, 3, ids[1]})) << "the next track is handed over at once";

    // The restored track was loaded but paused, so this one command sets it playing.
    app->engine->send(ks_engine::engine::EngineCommand::TogglePlay{});
    ASSERT_TRUE(pump_until(fmt::format("Ended {}", ids[1])))
        << fmt::format("{}", fmt::join(seen, ", "));
    // Compared whole. An Ended for the first track or a Started for the second would mean that the
    // engine had stopped and begun again; Advanced alone stands for going straight on. The second
    // track has nothing after it, so it closes with Ended.
    EXPECT_EQ(seen, (std::vector<std::string>{fmt::format("Started {}", ids[0]),
                                              fmt::format("Advanced {}", ids[1]),
                                              fmt::format("Ended {}", ids[1])}))
        << "the engine went on into the queued track";
    EXPECT_EQ(model.current, (RowRef{mix, 3, ids[1]}));
    EXPECT_FALSE(model.queued);
    EXPECT_TRUE(app->toast_list.empty());
}

}  // namespace
