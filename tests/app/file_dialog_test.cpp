/*
 * Covers choosing files and folders from the request to the continuation that receives the paths.
 * open_file_dialog() asks a backend on a thread of its own, the answer wakes the window, and
 * take_dialog_answer() on the test's thread hands it on. A backend answers with paths, with an
 * empty list for a cancel, or with nullopt when it cannot show a dialog, which leads to the next
 * way of asking and at last to the program's own dialog. Scripted backends, a shell script named
 * zenity and a portal on a private bus stand in for the desktop. The order is the same throughout:
 * answer, wait for the wake-up, then take the answer.
 */
#include "app/file_dialogs/command_dialogs.hpp"
#include "app/file_dialogs/file_dialog.hpp"
#include "app/file_dialogs/in_app_dialog.hpp"
#include "app/ui/files/in_app_dialog.hpp"
#include "app/file_dialogs/portal_dialog.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <sdbus-c++/sdbus-c++.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>

#include "app/app/app.hpp"
#include "app/app/logic_ports.hpp"
#include "common/captured_log.hpp"
#include "common/dbus_session.hpp"
#include "common/test_env.hpp"
#include "common/ui_fixture.hpp"
#include "core/text.hpp"
#include "platform/gui/key_events.hpp"
#include "untranslated_check.hpp"

namespace {

using namespace kestruneplayer::file_dialogs;
namespace fs = std::filesystem;

// Counts the window's wake-ups, so a test can wait for the dialog's answer.
class WakeUps {
  public:
    // The callback keeps a pointer to this object, so the counter has to stay in place for as long
    // as a dialog's thread may still wake the window.
    std::function<void()> callback() {
        return [this] {
            {
                // The count changes under the lock that wait_for() holds while it tests it, so a
                // wake-up between the test and the sleep cannot be lost.
                std::lock_guard lock(mutex_);
                ++count_;
            }
            changed_.notify_all();
        };
    }
    int count() {
        std::lock_guard lock(mutex_);
        return count_;
    }
    // `n` is the total since the object was made, not the number of further wake-ups: a test with
    // two answers waits for 1 and then for 2. If the total has been reached already it returns at
    // once. There is no time limit.
    void wait_for(int n) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return count_ >= n; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};

// A scripted dialog: each show() records its request and waits until the
// test answers it.
class FakeDialogs final : public DialogBackend {
  public:
    std::optional<DialogPaths> show(const DialogRequest& request, DialogKind kind) const override {
        std::unique_lock lock(mutex_);
        shown_.push_back({request.title, kind});
        started_in_.push_back(request.directory);
        // The same condition variable serves both directions: this wakes a test that waits in
        // shown() or started_in(), while answer() wakes the dialog's thread. Hence notify_all and
        // a predicate at each wait.
        changed_.notify_all();
        // An answer given before the dialog is shown stays in the queue and is picked up here
        // without waiting, so a test may answer first.
        changed_.wait(lock, [&] { return !answers_.empty(); });
        // Answers are used in the order given, one for each dialog. Nullopt plays a desktop that
        // has no dialog to show; an empty list plays a user who cancels.
        auto answer = std::move(answers_.front());
        answers_.erase(answers_.begin());
        return answer;
    }
    void answer(std::optional<DialogPaths> paths) {
        {
            std::lock_guard lock(mutex_);
            answers_.push_back(std::move(paths));
        }
        changed_.notify_all();
    }
    // The titles and kinds of the dialogs shown so far, once there are `n`.
    std::vector<std::pair<std::string, DialogKind>> shown(std::size_t n) const {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return shown_.size() >= n; });
        return shown_;
    }

    // Where the n-th dialog (from 0) started, once it is shown.
    std::optional<fs::path> started_in(std::size_t n) const {
        std::unique_lock lock(mutex_);
        // Needs more than n entries because n counts from 0: the first dialog is there once the
        // size is 1.
        changed_.wait(lock, [&] { return started_in_.size() > n; });
        // Nullopt here means that the dialog was shown with no folder set, not that it was never
        // shown.
        return started_in_[n];
    }

  private:
    // show() is const in the backend's interface, yet the script has to record and consume, so all
    // of its state is mutable and guarded by this mutex.
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable std::vector<std::pair<std::string, DialogKind>> shown_;
    mutable std::vector<std::optional<fs::path>> started_in_;
    mutable std::vector<std::optional<DialogPaths>> answers_;
};

// An application on a temporary directory whose dialogs are scripted and whose repaint is counted.
// `done` gets one entry for each continuation that ran, with the label it was recorded under, so a
// test sees both who was answered and with what.
struct DialogWorld {
    ks_test::TempDir dir{"ks-file-dialog"};
    kestruneplayer::App app{ks_core::AppDirs(dir.path())};
    std::shared_ptr<FakeDialogs> dialogs = std::make_shared<FakeDialogs>();
    WakeUps wake_ups;
    std::vector<std::pair<std::string, DialogPaths>> done;

    DialogWorld() {
        app.dialog_backend = dialogs;
        app.repaint = wake_ups.callback();
    }
    // The continuation refers to this object, so a DialogWorld has to stay where it is while a
    // dialog is pending.
    AppContinuation record(std::string who) {
        return [this, who](kestruneplayer::App&, DialogPaths paths) { done.emplace_back(who, std::move(paths)); };
    }
    void open(std::string title, DialogKind kind) {
        DialogRequest request;
        request.title = title;
        open_file_dialog(app, std::move(request), kind, record(title));
    }
};

TEST(FileDialog, ASecondRequestWhileOneIsOpenIsDroppedAndTheAnswerReachesTheFirst) {
    DialogWorld w;
    w.open("Add files", DialogKind::OpenFiles);
    w.open("Save playlist", DialogKind::SaveFile);
    // shown(1) waits for the first dialog's thread to get as far as show(); after that, a size of
    // 1 says that the second request started none.
    EXPECT_EQ(w.dialogs->shown(1).size(), 1u);
    take_dialog_answer(w.app);  // nothing yet
    EXPECT_TRUE(w.done.empty());
    ASSERT_TRUE(w.app.pending_dialog.has_value());

    w.dialogs->answer(DialogPaths{"/m/b.flac", "/m/a.mp3"});
    // The answer crosses from the dialog's thread, so the wake-up is waited for before it is
    // taken. Without it the take could find nothing, as the one above did.
    w.wake_ups.wait_for(1);
    take_dialog_answer(w.app);
    ASSERT_EQ(w.done.size(), 1u);
    EXPECT_EQ(w.done[0].first, "Add files");
    EXPECT_EQ(w.done[0].second, (DialogPaths{"/m/b.flac", "/m/a.mp3"}));  // in the dialog's order
    EXPECT_FALSE(w.app.pending_dialog.has_value());
    const auto shown = w.dialogs->shown(1);
    ASSERT_EQ(shown.size(), 1u);  // the save dialog was never shown
    EXPECT_EQ(shown[0].second, DialogKind::OpenFiles);
}

TEST(FileDialog, ACancelGivesTheContinuationAnEmptyListAndTheNextDialogCanOpen) {
    DialogWorld w;
    w.open("Choose a folder", DialogKind::PickFolder);
    w.dialogs->answer(DialogPaths{});
    w.wake_ups.wait_for(1);
    take_dialog_answer(w.app);
    ASSERT_EQ(w.done.size(), 1u);
    // A cancel still runs the continuation, with an empty list; a caller has to be ready for that.
    EXPECT_TRUE(w.done[0].second.empty());

    w.open("Open a playlist", DialogKind::OpenFile);
    // A dialog of one file hands over one path at most.
    w.dialogs->answer(DialogPaths{"/m/list.m3u8", "/m/other.m3u8"});
    // The second wake-up in total: one for the cancel above and one for this answer.
    w.wake_ups.wait_for(2);
    take_dialog_answer(w.app);
    ASSERT_EQ(w.done.size(), 2u);
    EXPECT_EQ(w.done[1].second, DialogPaths{"/m/list.m3u8"});
}

TEST(FileDialogFolders, AChoiceIsMadeInTheFolderThatHoldsItsFirstPath) {
    // The folder comes from the first path alone and from its text, so none of these have to
    // exist. "/music/./album/../x.m3u8" becomes "/music/x.m3u8", whose folder is "/music"; a
    // trailing slash is dropped first, so "/music/album/" is in "/music" and not in itself. A
    // relative path has no folder to offer.
    const struct {
        DialogPaths chosen;
        std::optional<fs::path> folder;
    } cases[] = {
        {{"/music/album/01.mp3", "/other/02.mp3"}, "/music/album"},
        {{"/music/album"}, "/music"},
        {{"/music/album/"}, "/music"},
        {{"/music/./album/../x.m3u8"}, "/music"},
        {{"/x.mp3"}, "/"},
        {{"relative/x.mp3"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(folder_of_choice(c.chosen), c.folder) << (c.chosen.empty() ? "none" : c.chosen[0].string());

    ks_test::TempDir dir{"ks-dialog-folders"};
    fs::create_directories(dir.path() / "music" / "album");
    EXPECT_EQ(nearest_folder(dir.path() / "music" / "album"), dir.path() / "music" / "album");
    // It climbs until it meets a folder that exists: "gone/deeper" and "gone" are missing, "music"
    // is there.
    EXPECT_EQ(nearest_folder(dir.path() / "music" / "gone" / "deeper"), dir.path() / "music") << "what is left of it";
    std::ofstream(dir.path() / "music" / "a.mp3") << "x";
    EXPECT_EQ(nearest_folder(dir.path() / "music" / "a.mp3"), dir.path() / "music") << "a file is no folder";
    // A relative path gives nothing rather than something that depends on the working directory.
    EXPECT_EQ(nearest_folder("music"), std::nullopt);
}

// Each kind of choice starts where the last one of its kind was made, a
// request with its own folder keeps it, a cancel changes nothing, and a
// folder that is gone gives what is left of it.
TEST(FileDialogFolders, EachKindStartsWhereItsLastChoiceWasMade) {
    DialogWorld w;
    std::vector<std::pair<std::string, fs::path>> kept;
    // The hook through which a folder is handed out to be stored for later runs. Recording its
    // calls shows when something new is kept, apart from what the dialogs remember in memory.
    w.app.dialog_folders.keep = [&](const std::string& place, const fs::path& folder) {
        kept.emplace_back(place, folder);
    };
    const fs::path music = w.dir.path() / "music";
    fs::create_directories(music / "album");
    fs::create_directories(w.dir.path() / "lists");
    // Serves as two counts: before a dialog is answered it is that dialog's index from 0, and once
    // raised it is the total of wake-ups to wait for.
    int answered = 0;
    // Opens a dialog of `place`, answers it with `chosen`: where it started.
    const auto choose = [&](std::string place, std::optional<fs::path> own, DialogPaths chosen) {
        DialogRequest request;
        request.title = place;
        request.place = place;
        request.directory = own;
        open_file_dialog(w.app, std::move(request), DialogKind::OpenFiles, w.record(place));
        // Waits until the dialog has been shown, so the folder read is the one this request
        // started in.
        const std::optional<fs::path> started = w.dialogs->started_in(static_cast<std::size_t>(answered));
        w.dialogs->answer(std::move(chosen));
        w.wake_ups.wait_for(++answered);
        take_dialog_answer(w.app);
        return started;
    };
    EXPECT_EQ(choose("music-files", std::nullopt, {music / "album" / "01.mp3", music / "02.mp3"}), std::nullopt)
        << "the first time, where the desktop's dialog starts";
    // The two files chosen before lie in different folders; the first one's, "album", was kept.
    // This dialog is then cancelled.
    EXPECT_EQ(choose("music-files", std::nullopt, {}), music / "album");
    EXPECT_EQ(choose("music-files", std::nullopt, {music / "album" / "03.mp3"}), music / "album")
        << "a cancel changed nothing";
    EXPECT_EQ(choose("playlists", std::nullopt, {w.dir.path() / "lists" / "a.m3u8"}), std::nullopt)
        << "another kind has its own";
    EXPECT_EQ(choose("music-files", w.dir.path() / "lists", {w.dir.path() / "lists" / "x.mp3"}),
              w.dir.path() / "lists")
        << "a request's own folder holds";
    EXPECT_EQ(choose("music-files", std::nullopt, {}), w.dir.path() / "lists");
    // "playlists" still remembers this folder. It has gone by the next request, so the dialog is
    // given its nearest surviving parent, the temporary directory.
    fs::remove_all(w.dir.path() / "lists");
    EXPECT_EQ(choose("playlists", std::nullopt, {}), w.dir.path()) << "gone: what is left of it";
    EXPECT_EQ(choose("", std::nullopt, {music / "x.mp3"}), std::nullopt) << "no place: nothing kept";
    // "album" is listed once though two choices were made there, and neither the cancels nor the
    // choice without a place added anything.
    EXPECT_EQ(kept, (std::vector<std::pair<std::string, fs::path>>{{"music-files", music / "album"},
                                                                  {"playlists", w.dir.path() / "lists"},
                                                                  {"music-files", w.dir.path() / "lists"}}))
        << "each new folder once, for the next runs";
    // All eight dialogs reached their continuation, the three cancelled ones included.
    ASSERT_EQ(w.done.size(), 8u);
    EXPECT_EQ(w.done[0].second, (DialogPaths{music / "album" / "01.mp3", music / "02.mp3"})) << "the choice goes on";
}

// Without a desktop dialog, the program's own one starts where the last
// choice of its kind was made, though its own memory of the last folder is
// gone (as in a new run), and in the home folder once that folder is gone.
TEST(FileDialogFolders, TheProgramsOwnDialogStartsWhereTheLastChoiceOfItsKindWasMade) {
    DialogWorld w;
    const fs::path home = w.dir.path() / "home";
    const fs::path lists = home / "mixes" / "lists";
    fs::create_directories(lists);
    std::ofstream(lists / "a.m3u") << "#EXTM3U\n";
    // The starting folder is worked out from HOME and the desktop's configuration, so both point
    // into the temporary directory; otherwise the result would depend on the machine the test runs
    // on.
    ks_test::EnvVar home_env("HOME", home.c_str());
    ks_test::EnvVar config_env("XDG_CONFIG_HOME", (home / ".config").c_str());
    // The last folder used is remembered for the whole process, across dialogs and tests. It is
    // cleared at the start so that earlier tests do not decide where this dialog opens, and again
    // at the end for those that follow.
    forget_folder();
    int wakes = 0;
    // Opens a dialog of `place` that the desktop cannot show: the
    // program's own, once its folder is listed.
    const auto open_own = [&](const std::string& place) -> InAppDialog& {
        DialogRequest request;
        request.title = place;
        request.place = place;
        request.filter("M3U", {"m3u"});
        open_file_dialog(w.app, std::move(request), DialogKind::OpenFile, w.record(place));
        // Nullopt says that the backend could not show a dialog. Taking that answer keeps the
        // request pending and puts the program's own dialog in its place.
        w.dialogs->answer(std::nullopt);
        w.wake_ups.wait_for(++wakes);
        take_dialog_answer(w.app);
        // The new window's second frame, and the listing.
        w.wake_ups.wait_for(wakes += 2);
        take_dialog_answer(w.app);
        EXPECT_TRUE(w.app.pending_dialog && w.app.pending_dialog->in_app);
        // The reference is good for as long as this dialog is pending; finish_dialog() ends that,
        // so it must not be used afterwards.
        return *w.app.pending_dialog->in_app;
    };

    InAppDialog& first = open_own("playlists");
    EXPECT_EQ(first.folder(), home);
    first.open_folder(lists);
    // The folder is listed on another thread here too, so its entries are there after one more
    // wake-up and one more take.
    w.wake_ups.wait_for(++wakes);
    take_dialog_answer(w.app);
    ASSERT_EQ(first.entries().size(), 1u);
    first.select(0, false);
    const auto chosen = first.confirm();
    ASSERT_TRUE(chosen);
    // Does what the window does once a choice is made: runs the continuation with the paths and
    // leaves no dialog pending, so the next one can open.
    kestruneplayer::file_dialogs::finish_dialog(w.app, *chosen);
    ASSERT_EQ(w.done.size(), 1u);
    EXPECT_EQ(w.done[0].second, DialogPaths{lists / "a.m3u"});

    // With the process-wide memory gone, the folder can come from the application's own record for
    // "playlists" alone.
    forget_folder();
    InAppDialog& again = open_own("playlists");
    EXPECT_EQ(again.folder(), lists);
    EXPECT_EQ(again.entries().size(), 1u);
    kestruneplayer::file_dialogs::finish_dialog(w.app, {});

    InAppDialog& other = open_own("lyrics");
    EXPECT_EQ(other.folder(), home) << "another kind starts where the dialog starts by itself";
    kestruneplayer::file_dialogs::finish_dialog(w.app, {});

    fs::remove_all(lists);
    InAppDialog& gone = open_own("playlists");
    EXPECT_EQ(gone.folder(), home / "mixes") << "what is left of the folder";
    EXPECT_TRUE(gone.problem().empty()) << gone.problem();
    kestruneplayer::file_dialogs::finish_dialog(w.app, {});
    // One choice and three dialogs closed with an empty list: each of them ran its continuation.
    EXPECT_EQ(w.done.size(), 4u);
    forget_folder();
}

TEST(FileDialog, AThreadThatNeverRunsOrNeverStartsLeavesNoDialogPending) {
    ks_test::CapturedLog log;
    DialogWorld w;
    // The thread's body is dropped unrun: the answer channel closes empty.
    open_file_dialog(w.app, DialogRequest{}, DialogKind::OpenFile, w.record("dropped"),
                     [](std::string, std::function<void()>) -> std::expected<void, std::system_error> {
                         // Says that the thread was started but drops its body. The sending end
                         // goes with it, so the channel is closed with nothing in it, and the next
                         // take treats that like a cancel.
                         return {};
                     });
    ASSERT_TRUE(w.app.pending_dialog.has_value());
    take_dialog_answer(w.app);
    ASSERT_EQ(w.done.size(), 1u);
    EXPECT_TRUE(w.done[0].second.empty());
    EXPECT_FALSE(w.app.pending_dialog.has_value());

    open_file_dialog(w.app, DialogRequest{}, DialogKind::OpenFile, w.record("refused"),
                     [](std::string name, std::function<void()>) -> std::expected<void, std::system_error> {
                         EXPECT_EQ(name, "ks-file-dialog");
                         // Here the start itself fails. The request is given up on the spot and
                         // the reason is logged, so no dialog is left pending that would block
                         // later ones.
                         return std::unexpected(std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)));
                     });
    EXPECT_FALSE(w.app.pending_dialog.has_value());
    take_dialog_answer(w.app);
    EXPECT_EQ(w.done.size(), 1u);  // the refused continuation never runs
    EXPECT_NE(log.text().find("could not open a file dialog: "), std::string::npos);
}

// --- helper programs -------------------------------------------------------------

DialogRequest playlist_request() {
    DialogRequest request;
    request.title = "Open a playlist";
    request.directory = "/home/me/Music";
    // The bar in the second name is there on purpose: zenity and kdialog both use it to part a
    // filter's name from its patterns, so it must not get through to them.
    request.filter("Playlists", {"m3u8", "m3u", "pls"}).filter("Traktor | NML", {"nml"});
    return request;
}

TEST(CommandDialogs, ArgumentListsForEachKind) {
    DialogRequest save;
    save.title = "Save loop";
    save.directory = "";  // counts as none
    // The leading dash would make this name look like an option. Zenity gets it behind
    // "--filename=", but kdialog takes it as an argument of its own, so there it has to become
    // "./-loop.wav".
    save.file_name = "-loop.wav";
    save.filter("WAV", {"wav"});
    DialogRequest folder;
    folder.directory = "/home/me";
    folder.filter("ignored", {"x"});
    // A folder is passed with a slash at its end, so that it is opened and not taken for a file
    // name. A pattern matches letters in either case while digits stay as they are: "m3u" becomes
    // "[mM]3[uU]". The bar in a filter's name turns into a space, which leaves three in a row. A
    // choice of a folder drops the filters, and kdialog gets an empty start argument when there is
    // neither folder nor name.
    const struct {
        DialogRequest request;
        DialogKind kind;
        std::vector<std::string> zenity;
        std::vector<std::string> kdialog;
    } cases[] = {
        {playlist_request(), DialogKind::OpenFiles,
         {"zenity", "--file-selection", "--title=Open a playlist", "--multiple", "--separator=\n",
          "--filename=/home/me/Music/", "--file-filter=Playlists | *.[mM]3[uU]8 *.[mM]3[uU] *.[pP][lL][sS]",
          "--file-filter=Traktor   NML | *.[nN][mM][lL]"},
         {"kdialog", "--title", "Open a playlist", "--getopenfilename", "/home/me/Music/",
          "*.[mM]3[uU]8 *.[mM]3[uU] *.[pP][lL][sS]|Playlists\n*.[nN][mM][lL]|Traktor   NML", "--multiple",
          "--separate-output"}},
        {save, DialogKind::SaveFile,
         {"zenity", "--file-selection", "--title=Save loop", "--save", "--confirm-overwrite",
          "--filename=-loop.wav", "--file-filter=WAV | *.[wW][aA][vV]"},
         {"kdialog", "--title", "Save loop", "--getsavefilename", "./-loop.wav", "*.[wW][aA][vV]|WAV"}},
        {folder, DialogKind::PickFolder,
         {"zenity", "--file-selection", "--directory", "--filename=/home/me/"},
         {"kdialog", "--getexistingdirectory", "/home/me/"}},
        {DialogRequest{}, DialogKind::OpenFile, {"zenity", "--file-selection"}, {"kdialog", "--getopenfilename", ""}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zenity_argv(c.request, c.kind), c.zenity);
        EXPECT_EQ(kdialog_argv(c.request, c.kind), c.kdialog);
    }
}

// A zenity of the test's own on PATH: it writes its arguments (each ended
// by a zero byte) into `args`, prints `answer` and ends with `status`.
struct FakeZenity {
    ks_test::TempDir dir{"ks-fake-zenity"};
    fs::path args = dir / "args";
    std::optional<ks_test::EnvVar> path;

    // The answer is set between single quotes in the script, so it must not contain one itself;
    // dollar signs, semicolons and spaces come out unchanged. No newline is added: the caller
    // writes those it wants.
    FakeZenity(std::string_view answer, int status) {
        const fs::path script = dir / "zenity";
        // A zero byte ends each argument because an argument may itself hold a newline, as
        // "--separator=\n" does; parted by lines, it would be read back as two.
        std::ofstream(script) << "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" << args.string() << "'\nprintf '%s' '"
                              << answer << "'\nexit " << status << "\n";
        ::chmod(script.c_str(), 0755);
        const char* old = std::getenv("PATH");
        // The script's directory goes in front, so its zenity is found before an installed one,
        // and the old entries stay so that other programs can still be found.
        path.emplace("PATH", (dir.path().string() + ":" + (old ? old : "/usr/bin:/bin")).c_str());
    }
    std::vector<std::string> recorded() const {
        std::ifstream in(args, std::ios::binary);
        std::vector<std::string> out;
        std::string arg;
        while (std::getline(in, arg, '\0')) out.push_back(arg);
        return out;
    }
};

TEST(CommandDialogs, ZenityIsCalledWithTheArgumentListAndItsAnswerRead) {
    // The second name is full of characters that mean something to a shell. It has to come back as
    // a plain path, and the argument list recorded below has to arrive with its spaces and newline
    // unsplit.
    FakeZenity zenity("/m/one.mp3\n/m/two words; $(rm -rf x).mp3\n", 0);
    auto paths = CommandDialog(DialogProgram::Zenity).show(playlist_request(), DialogKind::OpenFiles);
    ASSERT_TRUE(paths.has_value());
    EXPECT_EQ(*paths, (DialogPaths{"/m/one.mp3", "/m/two words; $(rm -rf x).mp3"}));
    const std::vector<std::string> expected = {
        "--file-selection", "--title=Open a playlist", "--multiple", "--separator=\n", "--filename=/home/me/Music/",
        "--file-filter=Playlists | *.[mM]3[uU]8 *.[mM]3[uU] *.[pP][lL][sS]", "--file-filter=Traktor   NML | *.[nN][mM][lL]"};
    // The script records "$@", which leaves out the program's own name, so this list begins one
    // place later than the one zenity_argv() gives.
    EXPECT_EQ(zenity.recorded(), expected);
}

TEST(CommandDialogs, ACancelledZenityChoseNothingAndAMissingProgramIsNotAvailable) {
    {
        // Ending with status 1 and no output is how zenity reports a cancel. The result is a list
        // that is there but empty.
        FakeZenity zenity("", 1);
        auto paths = CommandDialog(DialogProgram::Zenity).show(DialogRequest{}, DialogKind::OpenFile);
        ASSERT_TRUE(paths.has_value());
        EXPECT_TRUE(paths->empty());
    }
    ks_test::TempDir empty;
    // PATH is replaced here, not extended, so even an installed kdialog cannot be found. The
    // result is nullopt and not an empty list: that difference lets another kind of dialog be
    // tried.
    ks_test::EnvVar path("PATH", empty.path().c_str());
    EXPECT_FALSE(CommandDialog(DialogProgram::Kdialog).show(DialogRequest{}, DialogKind::OpenFile).has_value());
}

// --- the desktop portal ------------------------------------------------------------

// A desktop portal on the test's bus: its file chooser records each call's
// title and options and answers at once with `code` and `uris`.
class FakePortal {
  public:
    using Options = std::map<std::string, sdbus::Variant>;

    // Whoever owns this well-known name is the portal for programs on the bus, so the test's
    // private session bus has to be running first. The methods are registered before
    // finishRegistration() and before the event loop starts, so no call can meet a half-built
    // object.
    FakePortal(std::uint32_t code, std::vector<std::string> uris) : code_(code), uris_(std::move(uris)) {
        connection_ = sdbus::createSessionBusConnection("org.freedesktop.portal.Desktop");
        object_ = sdbus::createObject(*connection_, "/org/freedesktop/portal/desktop");
        for (const char* method : {"OpenFile", "SaveFile"}) {
            object_->registerMethod(method)
                .onInterface("org.freedesktop.portal.FileChooser")
                .implementedAs([this, method](const std::string&, const std::string& title, const Options& options) {
                    return answer(method, title, options);
                });
        }
        object_->finishRegistration();
        connection_->enterEventLoopAsync();
    }
    ~FakePortal() {
        // The loop is stopped first, so that no handler runs while its objects are torn down. The
        // request objects and the chooser go next because they are registered on the connection,
        // which is released last.
        connection_->leaveEventLoop();
        requests_.clear();
        object_.reset();
    }

    struct Call {
        std::string method;
        std::string title;
        Options options;
    };
    std::vector<Call> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

  private:
    sdbus::ObjectPath answer(const std::string& method, const std::string& title, const Options& options) {
        // The request's path is built from the caller's bus name the way the portal interface lays
        // down: the colon is dropped and dots become underscores, so ":1.42" gives "1_42". The
        // caller works out the same path beforehand and listens there; if the two differ, the
        // answer is missed.
        std::string sender = object_->getCurrentlyProcessedMessage()->getSender().substr(1);
        for (char& c : sender)
            if (c == '.') c = '_';
        const std::string path = "/org/freedesktop/portal/desktop/request/" + sender + "/" +
                                 options.at("handle_token").get<std::string>();
        auto request = sdbus::createObject(*connection_, path);
        request->registerSignal("Response")
            .onInterface("org.freedesktop.portal.Request")
            .withParameters<std::uint32_t, Options>();
        request->finishRegistration();
        // The answer goes out before the call's reply: the caller must be
        // listening already.
        request->emitSignal("Response")
            .onInterface("org.freedesktop.portal.Request")
            .withArguments(code_, Options{{"uris", sdbus::Variant(uris_)}});
        // This runs on the event loop's thread, while calls() is used from the test's.
        std::lock_guard lock(mutex_);
        calls_.push_back({method, title, options});
        // Keeps the request object on the bus after the call has returned; it would be
        // unregistered at the end of this function otherwise.
        requests_.push_back(std::move(request));
        return sdbus::ObjectPath(path);
    }

    std::uint32_t code_;
    std::vector<std::string> uris_;
    std::unique_ptr<sdbus::IConnection> connection_;
    std::unique_ptr<sdbus::IObject> object_;
    std::vector<std::unique_ptr<sdbus::IObject>> requests_;
    std::mutex mutex_;
    std::vector<Call> calls_;
};

TEST(PortalDialog, ThePortalsChoiceBecomesLocalPaths) {
    ks_test::DbusSession bus;
    if (!bus.running()) GTEST_SKIP() << "dbus-daemon did not start";
    // Code 0 is a choice made. Of the three addresses, the first has an escaped space to decode
    // and the last is not a local file, so it is left out of the result.
    FakePortal portal(0, {"file:///m/a%20b.mp3", "file:///m/c.flac", "https://example.org/x.mp3"});
    auto paths = PortalDialog().show(playlist_request(), DialogKind::OpenFiles);
    ASSERT_TRUE(paths.has_value());
    EXPECT_EQ(*paths, (DialogPaths{"/m/a b.mp3", "/m/c.flac"}));
    const auto calls = portal.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].method, "OpenFile");
    EXPECT_EQ(calls[0].title, "Open a playlist");
    EXPECT_TRUE(calls[0].options.at("multiple").get<bool>());
    const auto folder = calls[0].options.at("current_folder").get<std::vector<std::uint8_t>>();
    // The portal takes the folder as bytes with a zero at the end: 14 characters and the zero make
    // 15, which is why the length is given here.
    EXPECT_EQ(std::string(folder.begin(), folder.end()), std::string("/home/me/Music\0", 15));
    using Rule = sdbus::Struct<std::uint32_t, std::string>;
    // On the bus a filter is a name with a list of rules, and a rule is a number with a pattern.
    // The three playlist extensions therefore arrive as three rules of one filter.
    const auto filters =
        calls[0].options.at("filters").get<std::vector<sdbus::Struct<std::string, std::vector<Rule>>>>();
    ASSERT_EQ(filters.size(), 2u);
    EXPECT_EQ(std::get<0>(filters[0]), "Playlists");
    EXPECT_EQ(std::get<1>(filters[0]).size(), 3u);
    EXPECT_EQ(std::get<1>(std::get<1>(filters[1])[0]), "*.[nN][mM][lL]");
}

TEST(PortalDialog, ACancelChoseNothingAndSavingAsksForTheName) {
    ks_test::DbusSession bus;
    if (!bus.running()) GTEST_SKIP() << "dbus-daemon did not start";
    // Code 1 is a cancel. An address is sent along all the same, to show that the code decides and
    // not whether addresses came.
    FakePortal portal(1, {"file:///m/ignored.wav"});
    DialogRequest save;
    save.file_name = "loop.wav";
    auto paths = PortalDialog().show(save, DialogKind::SaveFile);
    ASSERT_TRUE(paths.has_value());
    EXPECT_TRUE(paths->empty());
    const auto calls = portal.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].method, "SaveFile");
    EXPECT_EQ(calls[0].options.at("current_name").get<std::string>(), "loop.wav");
}

TEST(PortalDialog, WithoutAPortalTheDesktopsDialogsFallBackToZenity) {
    ks_test::DbusSession bus;
    if (!bus.running()) GTEST_SKIP() << "dbus-daemon did not start";
    // The bus runs but nobody owns the portal's name, so the dialog answers nullopt. That is what
    // lets desktop_dialogs() go on to zenity below.
    EXPECT_FALSE(PortalDialog().show(DialogRequest{}, DialogKind::OpenFile).has_value());
    FakeZenity zenity("/m/picked.mp3\n", 0);
    auto paths = desktop_dialogs()->show(DialogRequest{}, DialogKind::OpenFile);
    ASSERT_TRUE(paths.has_value());
    EXPECT_EQ(*paths, DialogPaths{"/m/picked.mp3"});
    EXPECT_EQ(zenity.recorded(), std::vector<std::string>{"--file-selection"});
}

TEST(PortalDialog, FileUris) {
    // Escapes are decoded, an escaped slash too, and a percent sign with no digits after it stays
    // as it is. A zero byte cannot be part of a path, so that address is refused. The host may be
    // missing or "localhost"; a file on another host, or another scheme, is no local path.
    const struct {
        const char* uri;
        std::optional<fs::path> path;
    } cases[] = {
        {"file:///m/a%20b%2Fc.mp3", fs::path("/m/a b/c.mp3")},
        {"file://localhost/m/x.mp3", fs::path("/m/x.mp3")},
        {"file:///m/100%.mp3", fs::path("/m/100%.mp3")},
        {"file:///m/%00x", std::nullopt},
        {"file://server/share/x.mp3", std::nullopt},
        {"smb://server/x.mp3", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(path_of_file_uri(c.uri), c.path) << c.uri;
}

// --- the program's own dialog ------------------------------------------------------

struct MusicFolder {
    ks_test::TempDir dir{"ks-in-app-dialog"};
    MusicFolder() {
        // The names are picked for the rules of the listing: 2 before 10, upper and lower case
        // mixed, a dot in front for hidden, and a file called "mp3" that has no extension. Without
        // a filter the entries are a, B, mp3, notes.txt, track 2.MP3 and Track 10.mp3; the indices
        // 0 to 5 used in the tests below count in that order.
        for (const char* name : {"Track 10.mp3", "track 2.MP3", "notes.txt", ".hidden.mp3", "mp3"})
            std::ofstream(dir / name) << "x";
        for (const char* name : {"B", "a", ".cache"}) fs::create_directory(dir / name);
        std::ofstream(dir / "a" / "inner.mp3") << "x";
    }
};

TEST(InAppDialog, ListsFoldersThenTheFilesTheFilterTakesInNaturalOrder) {
    MusicFolder m;
    const DialogFilter mp3{"MP3", {"mp3"}};
    using E = FolderEntry;
    const struct {
        const DialogFilter* filter;
        DialogKind kind;
        std::vector<FolderEntry> entries;
    } cases[] = {
        {&mp3, DialogKind::OpenFile, {E{"a", true}, E{"B", true}, E{"track 2.MP3"}, E{"Track 10.mp3"}}},
        {nullptr, DialogKind::SaveFile,
         {E{"a", true}, E{"B", true}, E{"mp3"}, E{"notes.txt"}, E{"track 2.MP3"}, E{"Track 10.mp3"}}},
        // Choosing a folder shows the music in it too (see can_choose).
        {&mp3, DialogKind::PickFolder, {E{"a", true}, E{"B", true}, E{"track 2.MP3"}, E{"Track 10.mp3"}}},
    };
    for (const auto& c : cases) {
        std::size_t hidden = 0;
        // The count of hidden entries covers files and folders and does not depend on the filter
        // or the kind, so it is 2 in all three cases.
        auto listed = list_entries(m.dir.path(), c.filter, c.kind, &hidden);
        ASSERT_TRUE(listed.has_value());
        EXPECT_EQ(*listed, c.entries);
        EXPECT_EQ(hidden, 2u);  // ".hidden.mp3" and ".cache"
    }
    // A folder that cannot be read gives an error and not an empty listing, so the dialog can say
    // what went wrong.
    EXPECT_FALSE(list_entries(m.dir / "missing", nullptr, DialogKind::OpenFile).has_value());
}

TEST(InAppDialog, ChoosingFilesAndFolders) {
    MusicFolder m;
    DialogRequest request;
    request.directory = m.dir.path();
    request.filter("MP3", {"mp3"}).filter("Text", {"txt"});

    // With no runner for its work, the dialog lists within its constructor and each later call, so
    // the entries can be used at once. With the MP3 filter they are a, B, track 2.MP3 and Track
    // 10.mp3.
    InAppDialog several(request, DialogKind::OpenFiles);
    EXPECT_FALSE(several.confirm().has_value());  // nothing chosen yet
    // The second argument says whether the entry is added to the selection or replaces it. Entry 3
    // is selected before entry 2, yet confirm() gives the paths in the order of the list.
    several.select(3, false);
    several.select(2, true);
    several.select(0, true);  // a folder is not a file
    EXPECT_EQ(several.confirm(), (DialogPaths{m.dir / "track 2.MP3", m.dir / "Track 10.mp3"}));
    // The other filter leaves a, B and notes.txt. The selection is dropped with the old list,
    // since its indices would now point at other entries.
    several.choose_filter(1);
    ASSERT_EQ(several.entries().size(), 3u);
    EXPECT_EQ(several.entries()[2].name, "notes.txt");
    EXPECT_TRUE(several.selected().empty());

    InAppDialog one(request, DialogKind::OpenFile);
    EXPECT_FALSE(one.activate(0).has_value());  // opens the folder "a"
    EXPECT_EQ(one.folder(), m.dir / "a");
    // Activating a file chooses it at once, without confirm(). Index 0 now counts in the folder
    // "a", which holds one file.
    EXPECT_EQ(one.activate(0), DialogPaths{m.dir / "a" / "inner.mp3"});
    one.up();
    EXPECT_EQ(one.folder(), m.dir.path());

    InAppDialog folder(request, DialogKind::PickFolder);
    // With nothing selected, the folder being shown is the choice; a selected one takes its place
    // below.
    EXPECT_EQ(folder.confirm(), DialogPaths{m.dir.path()});
    folder.select(1, false);
    EXPECT_EQ(folder.confirm(), DialogPaths{m.dir / "B"});

    // A starting folder that cannot be read still gives a usable dialog: an empty list and the
    // reason in problem().
    request.directory = m.dir / "missing";
    InAppDialog missing(request, DialogKind::OpenFile);
    EXPECT_TRUE(missing.entries().empty());
    EXPECT_TRUE(missing.problem().starts_with("Cannot read " + (m.dir / "missing").string() + ": "))
        << missing.problem();
}

// Names that are not UTF-8 (Linux allows any bytes): shown with U+FFFD in
// their place, taken with their bytes.
TEST(InAppDialog, ANameThatIsNotUtf8IsShownAsTextAndTakenByItsBytes) {
    ks_test::TempDir dir{"ks-in-app-bytes"};
    const std::string latin = "caf\xe9 latin1.mp3";  // \xe9 would lead three bytes
    // Neither byte can occur in UTF-8, so each becomes a U+FFFD of its own in the label.
    const std::string folder = "\xff\xfe old";
    std::ofstream(dir / latin) << "x";
    fs::create_directories(dir / folder);
    // Only the label is changed for display; a folder's label also gets a slash at its end. The
    // entry keeps its bytes, as the choices below need.
    const struct {
        FolderEntry entry;
        std::string label;
    } labels[] = {
        {{latin, false}, "caf\uFFFD latin1.mp3"},
        {{folder, true}, "\uFFFD\uFFFD old/"},
        {{"Plain.mp3", false}, "Plain.mp3"},
        {{"Caf\u00e9", true}, "Caf\u00e9/"},
    };
    for (const auto& c : labels) EXPECT_EQ(entry_label(c.entry), c.label) << c.label;

    DialogRequest request;
    request.directory = dir.path();
    InAppDialog files(request, DialogKind::OpenFiles);
    ASSERT_EQ(files.entries(), (std::vector<FolderEntry>{{folder, true}, {latin, false}}));
    files.select(1, false);
    // The path still has the original byte. Built from the label it would name a file that does
    // not exist.
    EXPECT_EQ(files.confirm(), DialogPaths{dir / latin});
    InAppDialog folders(request, DialogKind::PickFolder);
    folders.select(0, false);
    EXPECT_EQ(folders.confirm(), DialogPaths{dir / folder});
}

// Choosing a folder, the files are there to be seen: they cannot be
// selected nor taken, and the folder around them is what is chosen.
TEST(InAppDialog, ChoosingAFolderShowsItsFilesButTakesOnlyFolders) {
    MusicFolder m;
    DialogRequest request;
    request.directory = m.dir.path();
    InAppDialog folder(request, DialogKind::PickFolder);
    ASSERT_EQ(folder.entries().size(), 6u);
    EXPECT_EQ(folder.entries()[2].name, "mp3");
    EXPECT_FALSE(can_choose(DialogKind::PickFolder, folder.entries()[2]));
    EXPECT_TRUE(can_choose(DialogKind::PickFolder, folder.entries()[0]));
    EXPECT_TRUE(can_choose(DialogKind::OpenFile, folder.entries()[2]));
    // Entry 3 is notes.txt: the click is ignored and the selection stays empty, so confirm() below
    // gives the folder around it.
    folder.select(3, false);
    EXPECT_TRUE(folder.selected().empty());
    // Activating a file does not choose it here, nor does it lead away from the folder shown.
    EXPECT_FALSE(folder.activate(3).has_value());
    EXPECT_EQ(folder.folder(), m.dir.path());
    EXPECT_EQ(folder.confirm(), DialogPaths{m.dir.path()});
    folder.select(1, false);
    folder.select(4, false);  // a file leaves the folder chosen
    EXPECT_EQ(folder.confirm(), DialogPaths{m.dir / "B"});
    // Clears the folder that these choices left in the process-wide memory, so that later tests
    // start from nothing.
    forget_folder();
}

// A folder that shows nothing says whether hidden entries are all it holds.
TEST(InAppDialog, AnEmptyFolderSaysWhetherItHoldsHiddenEntries) {
    ks_test::TempDir dir{"ks-in-app-empty"};
    fs::create_directories(dir / "empty");
    fs::create_directories(dir / "dots" / ".config");
    std::ofstream(dir / "dots" / ".profile") << "x";
    DialogRequest request;
    request.directory = dir / "dots";
    InAppDialog dots(request, DialogKind::OpenFile);
    EXPECT_TRUE(dots.entries().empty());
    // One hidden folder and one hidden file; both count.
    EXPECT_EQ(dots.hidden(), 2u);
    EXPECT_EQ(empty_folder_line(dots.hidden()), "This folder is empty apart from hidden entries");
    dots.open_folder(dir / "empty");
    // The count belongs to the folder listed last, so opening another one starts it from zero.
    EXPECT_EQ(dots.hidden(), 0u);
    EXPECT_EQ(empty_folder_line(dots.hidden()), "This folder is empty");
}

// A folder whose files are all of other types than the chosen filter's
// shows none of them, and does not call itself empty; the filter that takes
// them lists them.
TEST(InAppDialog, AFolderOfOtherFileTypesSaysSoRatherThanEmpty) {
    ks_test::TempDir dir{"ks-in-app-others"};
    fs::create_directories(dir / "music");
    std::ofstream(dir / "music" / "Set.zip") << "x";
    std::ofstream(dir / "music" / "notes.txt") << "x";
    std::ofstream(dir / "music" / ".hidden.nml") << "x";
    DialogRequest request;
    request.directory = dir / "music";
    request.filter("Traktor playlist (NML)", {"nml"}).filter("Archives", {"zip"});
    InAppDialog dialog(request, DialogKind::SaveFile);
    EXPECT_TRUE(dialog.entries().empty());
    // Set.zip and notes.txt are the files the filter leaves out. ".hidden.nml" has the right type
    // but counts as hidden alone, so nothing is counted twice.
    EXPECT_EQ(dialog.other_files(), 2u);
    EXPECT_EQ(dialog.hidden(), 1u);
    // With both counts above zero, the files of other types decide what is said: they are what
    // another filter would bring up.
    EXPECT_EQ(empty_folder_line(dialog.hidden(), dialog.other_files()), "No files of this type here");
    dialog.choose_filter(1);
    ASSERT_EQ(dialog.entries().size(), 1u);
    EXPECT_EQ(dialog.entries()[0].name, "Set.zip");
    // Set.zip is listed now, which leaves notes.txt as the one file of another type.
    EXPECT_EQ(dialog.other_files(), 1u);
    // Without a filter every file shows; an empty folder is still empty.
    DialogRequest any;
    any.directory = dir / "music";
    InAppDialog all(any, DialogKind::OpenFiles);
    EXPECT_EQ(all.entries().size(), 2u);
    EXPECT_EQ(all.other_files(), 0u);
    fs::create_directories(dir / "empty");
    all.open_folder(dir / "empty");
    EXPECT_EQ(empty_folder_line(all.hidden(), all.other_files()), "This folder is empty");
}

TEST(InAppDialog, TypedFoldersAreMadePlain) {
    const fs::path shown = "/music/house";
    const fs::path home = "/home/dj";
    // Blanks around the text are cut, and a text of blanks alone gives an empty path. The rest is
    // joined to the folder shown, unless it begins with a slash, and made plain: "../techno/./old"
    // from "/music/house" gives "/music/techno/old". The tilde stands for home when alone or
    // before a slash.
    const struct {
        std::string typed;
        fs::path folder;
    } cases[] = {
        {"", {}},
        {"   ", {}},
        {"/srv/sets/", "/srv/sets"},
        {"  /srv/sets  ", "/srv/sets"},
        {"2024", "/music/house/2024"},
        {"../techno/./old", "/music/techno/old"},
        {"..", "/music"},
        {"~", "/home/dj"},
        {"~/Music/", "/home/dj/Music"},
        {"~dj", "/music/house/~dj"},  // another user's home is not looked up
        {"/", "/"},
    };
    for (const auto& c : cases) EXPECT_EQ(typed_folder(shown, c.typed, home), c.folder) << c.typed;
}

// The path field: a typed folder is shown from its top; one that cannot be
// listed leaves the folder shown as it was and says why in the program's
// words, with listings at once and off the UI thread.
TEST(InAppDialog, ATypedPathGoesThereAndABadOneSaysWhy) {
    MusicFolder m;
    // Home is the folder "B" here, so that "~" leads somewhere other than the folder the dialog
    // starts in.
    ks_test::EnvVar home_env("HOME", (m.dir / "B").c_str());
    DialogRequest request;
    request.directory = m.dir.path();
    InAppDialog at_once(request, DialogKind::OpenFile);
    // The reset is a flag that reading clears: the window takes it once and scrolls to the top for
    // that listing alone.
    EXPECT_TRUE(at_once.take_scroll_reset());
    EXPECT_FALSE(at_once.take_scroll_reset()) << "once a listing";
    EXPECT_EQ(at_once.path, m.dir.path().string());
    // The rows build on each other, since a relative path starts from the folder shown. The second
    // row is typed while "a" is shown, so "../missing" is beside "a". After a failure the folder
    // and the path field are still those of "a", and ".." in the last row leads from "B" back to
    // the top.
    const struct {
        std::string typed;
        fs::path folder;
        std::string problem;
    } cases[] = {
        {"a/", m.dir / "a", ""},
        {"../missing", m.dir / "a", "The folder " + (m.dir / "missing").string() + " does not exist"},
        {(m.dir / "notes.txt").string(), m.dir / "a", (m.dir / "notes.txt").string() + " is not a folder"},
        {"~", m.dir / "B", ""},
        {"..", m.dir.path(), ""},
    };
    for (const auto& c : cases) {
        at_once.go_to(c.typed);
        EXPECT_EQ(at_once.folder(), c.folder) << c.typed;
        EXPECT_EQ(at_once.path, c.folder.string()) << c.typed;
        EXPECT_EQ(at_once.problem(), c.problem) << c.typed;
        EXPECT_TRUE(at_once.take_scroll_reset()) << c.typed;
    }
    EXPECT_EQ(at_once.entries().size(), 6u);

    // Takes the place of the worker threads: work piles up here until the test runs it, so each
    // state in between can be looked at.
    std::vector<std::move_only_function<void()>> works;
    const auto run_works = [&] {
        while (!works.empty()) {
            // The batch is moved out before it runs, so that work queued meanwhile goes into a
            // fresh vector and not into the one being walked; the outer loop then runs that too.
            auto now = std::move(works);
            works.clear();
            for (auto& work : now) work();
        }
    };
    InAppDialog later(request, DialogKind::OpenFile, [&](std::move_only_function<void()> work) {
        works.push_back(std::move(work));
        return true;
    });
    // The constructor has queued the first listing. Running it is half the way: its result enters
    // the dialog in take_answers().
    run_works();
    later.take_answers();
    ASSERT_EQ(later.entries().size(), 6u);
    later.go_to("gone");
    EXPECT_TRUE(later.listing());
    run_works();
    // Taking the failure puts the earlier folder back and queues a listing of it, which is why the
    // work has to be run once more below.
    EXPECT_TRUE(later.take_answers());
    EXPECT_EQ(later.folder(), m.dir.path());
    EXPECT_EQ(later.problem(), "The folder " + (m.dir / "gone").string() + " does not exist");
    run_works();  // the folder shown before, listed again
    later.take_answers();
    EXPECT_EQ(later.entries().size(), 6u);
    // The relisting succeeded, but it does not clear the message about the typed path, or the user
    // would never see it. The next folder that opens clears it.
    EXPECT_EQ(later.problem(), "The folder " + (m.dir / "gone").string() + " does not exist");
    later.go_to("a");
    run_works();
    later.take_answers();
    EXPECT_EQ(later.folder(), m.dir / "a");
    EXPECT_TRUE(later.problem().empty());
    ASSERT_EQ(later.entries().size(), 1u);
}

TEST(InAppDialog, SavingOverAFileAsksFirst) {
    MusicFolder m;
    DialogRequest request;
    request.directory = m.dir.path();
    request.file_name = "notes.txt";
    InAppDialog save(request, DialogKind::SaveFile);
    EXPECT_EQ(save.name, "notes.txt");
    // The first press asks and chooses nothing; the second one, with the same name, is the answer
    // to the question.
    EXPECT_FALSE(save.confirm().has_value());
    EXPECT_EQ(save.problem(), "notes.txt already exists. Replace it?");
    EXPECT_EQ(save.confirm(), DialogPaths{m.dir / "notes.txt"});
    save.name = "new list.m3u8";
    EXPECT_EQ(save.confirm(), DialogPaths{m.dir / "new list.m3u8"});
    save.name = "B";  // a folder opens
    // A name that belongs to a folder is never a file to save: the dialog goes into it instead.
    EXPECT_FALSE(save.confirm().has_value());
    EXPECT_EQ(save.folder(), m.dir / "B");
}

// With listings off the UI thread, a save looks at its name there too: the
// press starts the look, and its answer (taken by the pump) asks, opens the
// folder or gives the choice; an answer for a name typed over meanwhile is
// not taken.
TEST(InAppDialog, ASaveLooksAtItsNameOffTheUiThread) {
    MusicFolder m;
    DialogRequest request;
    request.directory = m.dir.path();
    std::vector<std::move_only_function<void()>> works;
    // Runs what is queued at this moment, one batch; work that it queues in turn waits for the
    // next call.
    const auto run_works = [&] {
        auto now = std::move(works);
        works.clear();
        for (auto& work : now) work();
    };
    InAppDialog save(request, DialogKind::SaveFile, [&](std::move_only_function<void()> work) {
        works.push_back(std::move(work));
        return true;
    });
    run_works();  // the listing
    EXPECT_TRUE(save.take_answers());
    ASSERT_EQ(save.entries().size(), 6u);

    save.name = "notes.txt";
    EXPECT_FALSE(save.confirm().has_value());
    EXPECT_TRUE(save.checking());
    // The press alone must not say anything about the name: that would take a look at the disk on
    // the UI thread.
    EXPECT_TRUE(save.problem().empty()) << "nothing decided before the look";
    EXPECT_FALSE(save.take_answers()) << "not answered yet";
    run_works();
    EXPECT_TRUE(save.take_answers());
    EXPECT_FALSE(save.checking());
    EXPECT_EQ(save.problem(), "notes.txt already exists. Replace it?");
    EXPECT_FALSE(save.take_chosen().has_value());
    // The question has been asked for this name, so the press is a yes and gives the paths
    // directly.
    EXPECT_EQ(save.confirm(), DialogPaths{m.dir / "notes.txt"}) << "the second press takes it";
    EXPECT_TRUE(works.empty()) << "without another look";

    save.name = "new.m3u8";
    // Off the UI thread even a free name is not returned by confirm(). The choice comes through
    // take_chosen() once the look has been answered.
    EXPECT_FALSE(save.confirm().has_value());
    run_works();
    save.take_answers();
    EXPECT_EQ(save.take_chosen(), DialogPaths{m.dir / "new.m3u8"});
    EXPECT_FALSE(save.take_chosen().has_value()) << "taken once";

    save.name = "B";
    EXPECT_FALSE(save.confirm().has_value());
    // The look was started for "B", a folder. Its answer arrives when the field holds another
    // name, so it must neither open "B" nor choose anything.
    save.name = "other.m3u8";  // typed over while the look runs
    run_works();
    save.take_answers();
    EXPECT_FALSE(save.take_chosen().has_value());
    EXPECT_EQ(save.folder(), m.dir.path()) << "the answer for B is not taken";

    save.name = "B";
    EXPECT_FALSE(save.confirm().has_value());
    run_works();
    save.take_answers();
    EXPECT_EQ(save.folder(), m.dir / "B") << "a folder's name opens it";
    EXPECT_TRUE(save.name.empty());
    // Opening the folder has queued its listing, which has not been run yet; the name was emptied
    // because it named the folder and not a file.
    EXPECT_TRUE(save.listing());
}

// A typed path is taken: relative to the shown folder or absolute; a folder
// opens; a place that does not exist or cannot be written says so.
TEST(InAppDialog, TypedPathsAreTakenAndAnUnwritablePlaceSaysWhy) {
    MusicFolder m;
    ks_test::TempDir other{"ks-save-elsewhere"};
    DialogRequest request;
    request.directory = m.dir.path();
    InAppDialog save(request, DialogKind::SaveFile);
    // A relative name starts from the folder shown and a path is made plain before it is given
    // back. The last row climbs to the parent that both temporary directories share. The first two
    // rows give the same path without a question about replacing it, because confirm() chooses a
    // path and creates no file.
    const struct {
        std::string typed;
        std::optional<DialogPaths> taken;
    } cases[] = {
        {"list.m3u8", DialogPaths{m.dir / "list.m3u8"}},
        {"  list.m3u8 ", DialogPaths{m.dir / "list.m3u8"}},
        {"a/list.m3u8", DialogPaths{m.dir / "a" / "list.m3u8"}},
        {"a/../B/./list.m3u8", DialogPaths{m.dir / "B" / "list.m3u8"}},
        {(other.path() / "abs.nml").string(), DialogPaths{other.path() / "abs.nml"}},
        {"../" + other.path().filename().string() + "/rel.nml", DialogPaths{other.path() / "rel.nml"}},
    };
    for (const auto& c : cases) {
        save.name = c.typed;
        EXPECT_EQ(save.confirm(), c.taken) << c.typed;
        // Saving somewhere else by its path does not move the dialog there.
        EXPECT_EQ(save.folder(), m.dir.path()) << c.typed;
    }

    save.name = (m.dir / "nowhere" / "x.nml").string();
    EXPECT_FALSE(save.confirm());
    EXPECT_EQ(save.problem(), "The folder " + (m.dir / "nowhere").string() + " does not exist");

    // The slash at the end marks a folder, so it is opened and the name field is emptied.
    save.name = (m.dir / "a").string() + "/";  // a folder typed opens
    EXPECT_FALSE(save.confirm());
    EXPECT_EQ(save.folder(), m.dir / "a");
    EXPECT_EQ(save.name, "");

    fs::create_directory(m.dir / "locked");
    // It can be read and entered but not written to, so the folder itself is found and the refusal
    // has to come from its permissions.
    fs::permissions(m.dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    // Permissions do not bind root, so the case cannot be set up for that user. They are put back
    // before the skip too, or the temporary directory would keep a folder that cannot be written
    // to.
    if (::access((m.dir / "locked").c_str(), W_OK) == 0) {
        fs::permissions(m.dir / "locked", fs::perms::owner_all);
        GTEST_SKIP() << "root writes anywhere: the unwritable case cannot be made here";
    }
    // The dialog shows "a" since the step before, so the path goes up one level first.
    save.name = "../locked/x.nml";
    EXPECT_FALSE(save.confirm());
    EXPECT_EQ(save.problem(), "Can't save in " + (m.dir / "locked").string() + ": Permission denied");
    fs::permissions(m.dir / "locked", fs::perms::owner_all);

}

// A dialog opens where the last choice was taken, else in the music folder
// the desktop names, else in Music in the home folder, else at home.
TEST(InAppDialog, OpensInTheLastFolderUsedElseTheMusicFolder) {
    ks_test::TempDir home{"ks-dialog-home"};
    ks_test::EnvVar home_env("HOME", home.path().c_str());
    ks_test::EnvVar config_env("XDG_CONFIG_HOME", (home.path() / ".config").c_str());
    forget_folder();
    DialogRequest request;
    // Neither a Music folder nor the desktop's settings exist yet, so home is what is left. The
    // steps below add one better candidate at a time.
    EXPECT_EQ(starting_folder(request), home.path());
    fs::create_directories(home.path() / "Music");
    EXPECT_EQ(starting_folder(request), home.path() / "Music");
    fs::create_directories(home.path() / ".config");
    fs::create_directories(home.path() / "Musik");
    std::ofstream(home.path() / ".config" / "user-dirs.dirs")
        << "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
           "XDG_MUSIC_DIR=\"$HOME/Musik\"\n";
    // Music still exists, but the folder named in the settings goes before it, with "$HOME" in its
    // value replaced by the home folder.
    EXPECT_EQ(starting_folder(request), home.path() / "Musik");

    fs::create_directories(home.path() / "lists");
    request.file_name = "x.m3u8";
    InAppDialog save(request, DialogKind::SaveFile);
    EXPECT_EQ(save.folder(), home.path() / "Musik");
    save.name = (home.path() / "lists" / "x.m3u8").string();
    // Taking a choice is what stores the folder: "lists" is remembered from the path typed, though
    // the dialog was showing "Musik" all along.
    ASSERT_TRUE(save.confirm());
    EXPECT_EQ(starting_folder(DialogRequest{}), home.path() / "lists");
    InAppDialog next(DialogRequest{}, DialogKind::OpenFile);
    EXPECT_EQ(next.folder(), home.path() / "lists");
    request.directory = home.path();
    EXPECT_EQ(starting_folder(request), home.path()) << "the request's own folder first";
    forget_folder();
}

// With listings off the UI thread, the folder a dialog opens in is found
// there too, and a typed path is looked at there: nothing about it is
// decided before the look answers.
TEST(InAppDialog, TheStartFolderAndATypedPathAreLookedAtOffTheUiThread) {
    ks_test::TempDir home{"ks-dialog-home"};
    ks_test::EnvVar home_env("HOME", home.path().c_str());
    ks_test::EnvVar config_env("XDG_CONFIG_HOME", (home.path() / ".config").c_str());
    forget_folder();
    fs::create_directories(home.path() / "Music" / "lists");
    std::vector<std::move_only_function<void()>> works;
    const auto run_works = [&] {
        auto now = std::move(works);
        works.clear();
        for (auto& work : now) work();
    };
    InAppDialog save(DialogRequest{}, DialogKind::SaveFile, [&](std::move_only_function<void()> work) {
        works.push_back(std::move(work));
        return true;
    });
    EXPECT_TRUE(save.listing());
    // Even the search for the starting folder touches the disk, so until its work has run the
    // dialog has no folder at all. A caller that draws it has to cope with an empty path.
    EXPECT_TRUE(save.folder().empty()) << "not found on the UI thread";
    run_works();
    EXPECT_TRUE(save.take_answers());
    EXPECT_EQ(save.folder(), home.path() / "Music");
    ASSERT_EQ(save.entries().size(), 1u);

    // Each row goes through the same steps: the press decides nothing, and after the look there is
    // either a choice or a message, never both. The relative rows all start from Music, since a
    // choice elsewhere does not change the folder shown.
    const struct {
        std::string typed;
        std::optional<DialogPaths> taken;
        std::string problem;
    } cases[] = {
        {"lists/a.m3u8", DialogPaths{home.path() / "Music" / "lists" / "a.m3u8"}, ""},
        {(home.path() / "b.nml").string(), DialogPaths{home.path() / "b.nml"}, ""},
        {"gone/c.nml", std::nullopt,
         "The folder " + (home.path() / "Music" / "gone").string() + " does not exist"},
        {"gone/", std::nullopt, "The folder " + (home.path() / "Music" / "gone").string() + " does not exist"},
    };
    for (const auto& c : cases) {
        save.name = c.typed;
        EXPECT_FALSE(save.confirm().has_value()) << c.typed;
        EXPECT_TRUE(save.problem().empty()) << c.typed;
        run_works();
        save.take_answers();
        EXPECT_EQ(save.take_chosen(), c.taken) << c.typed;
        EXPECT_EQ(save.problem(), c.problem) << c.typed;
    }
    // The last choice that went through was "b.nml" in the home folder; the two failures after it
    // did not change what is remembered.
    EXPECT_EQ(starting_folder(DialogRequest{}), home.path()) << "the last choice's folder";
    forget_folder();
}

TEST(InAppDialog, ShownWhenNoOtherWayCanAndAnsweredWithTheKeyboard) {
    MusicFolder m;
    DialogWorld w;
    ks_test::UiFixture ui;
    // Draws the dialog as the window does. A finished choice is handed to the continuation while a
    // frame is drawn, which is why each key press below is followed by one.
    const auto draw = [&](ks_platform::gui::Ui&) { kestruneplayer::ui::files::show_in_app_dialog(w.app, ui.ctx()); };
    const auto press = [&](int key) { ks_platform::gui::push_key_event(ui.ctx(), {.key = key, .physical = key}); };

    DialogRequest request;
    request.directory = m.dir.path();
    open_file_dialog(w.app, request, DialogKind::OpenFile, w.record("first"));
    w.dialogs->answer(std::nullopt);
    w.wake_ups.wait_for(1);
    take_dialog_answer(w.app);
    ASSERT_TRUE(w.app.pending_dialog.has_value());
    ASSERT_TRUE(w.app.pending_dialog->in_app);
    EXPECT_TRUE(w.done.empty());
    EXPECT_TRUE(w.app.pending_dialog->in_app->entries().empty())
        << "the folder is listed off the UI thread";
    // The new window needs a second frame to show; the listing wakes the
    // window once more when it is done, and the pump takes it.
    w.wake_ups.wait_for(3);
    // The listing is done but has not been taken: the dialog counts as listing until the pump
    // brings the result in.
    EXPECT_TRUE(w.app.pending_dialog->in_app->listing());
    take_dialog_answer(w.app);
    EXPECT_FALSE(w.app.pending_dialog->in_app->listing());
    ASSERT_EQ(w.app.pending_dialog->in_app->entries().size(), 6u);
    ui.frame(draw);
    // There is no filter in this request, so entry 4 is "track 2.MP3".
    w.app.pending_dialog->in_app->select(4, false);
    press(ks_platform::gui::KEY_ENTER);
    ui.frame(draw);
    ASSERT_EQ(w.done.size(), 1u);
    EXPECT_EQ(w.done[0].second, DialogPaths{m.dir / "track 2.MP3"});
    EXPECT_FALSE(w.app.pending_dialog.has_value());

    open_file_dialog(w.app, request, DialogKind::OpenFiles, w.record("second"));
    w.dialogs->answer(std::nullopt);
    w.wake_ups.wait_for(4);
    take_dialog_answer(w.app);
    w.wake_ups.wait_for(6);
    take_dialog_answer(w.app);
    ui.frame(draw);
    // Escape ends the dialog like a cancel: the continuation runs with an empty list.
    press(ks_platform::gui::KEY_ESCAPE);
    ui.frame(draw);
    ASSERT_EQ(w.done.size(), 2u);
    EXPECT_TRUE(w.done[1].second.empty());
    EXPECT_FALSE(w.app.pending_dialog.has_value());

    // A save: Enter starts the look at the name off the UI thread; the pump
    // takes its answer and the window's next frame gives the choice.
    request.file_name = "list.m3u8";
    open_file_dialog(w.app, request, DialogKind::SaveFile, w.record("third"));
    w.dialogs->answer(std::nullopt);
    w.wake_ups.wait_for(7);
    take_dialog_answer(w.app);
    w.wake_ups.wait_for(9);
    take_dialog_answer(w.app);
    ui.frame(draw);
    press(ks_platform::gui::KEY_ENTER);
    ui.frame(draw);
    EXPECT_EQ(w.done.size(), 2u) << "nothing chosen before the look has answered";
    w.wake_ups.wait_for(10);
    // The pump brings in the result of the look; the dialog still has to be drawn once more before
    // the continuation gets the path.
    take_dialog_answer(w.app);
    ui.frame(draw);
    ASSERT_EQ(w.done.size(), 3u);
    EXPECT_EQ(w.done[2].second, DialogPaths{m.dir / "list.m3u8"});
    EXPECT_FALSE(w.app.pending_dialog.has_value());
}

// How far the dialog's list of entries is scrolled down.
float entries_scroll() {
    // ImGui names a child window after its parent and its own id, so the list is found by a part
    // of its name and the reading does not depend on the names around it. If there is none, the
    // test fails and -1 comes back, which no scrolled list would give.
    for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows)
        if (std::string_view(window->Name).find("/entries_") != std::string_view::npos) return window->Scroll.y;
    ADD_FAILURE() << "no list of entries";
    return -1.0f;
}

// The list shows each folder from its top, and Enter in the path field goes
// to the folder typed there without taking the selected file.
TEST(InAppDialog, EachFolderShowsFromItsTopAndThePathFieldTakesEnter) {
    ks_test::TempDir dir{"ks-in-app-view"};
    for (const char* folder : {"long", "other"}) {
        fs::create_directories(dir / folder);
        // Eighty rows are more than the list can show at once, so there is something to scroll in
        // both folders.
        for (int i = 0; i < 80; ++i) std::ofstream(dir / folder / ("Track " + std::to_string(i) + ".mp3")) << "x";
    }
    DialogWorld w;
    ks_test::UiFixture ui;
    const auto draw = [&](ks_platform::gui::Ui&) { kestruneplayer::ui::files::show_in_app_dialog(w.app, ui.ctx()); };
    DialogRequest request;
    request.directory = dir / "long";
    auto dialog = std::make_shared<InAppDialog>(request, DialogKind::OpenFile);
    // Puts the dialog in place directly, without a backend or a thread. The channel has lost its
    // sending end and is there to fill the field; the test draws but does not take answers.
    w.app.pending_dialog = PendingDialog{ks_core::make_channel<DialogAnswer>().second, [](DialogPaths) {}, request,
                                         DialogKind::OpenFile, dialog};
    ui.frames(2, draw);
    // The wheel goes to the window under the pointer, so the pointer has to be over the list
    // first.
    ui.move_to({400.0f, 300.0f});
    for (int i = 0; i < 8; ++i) {
        ui.wheel(-5.0f);
        ui.frame(draw);
    }
    // Makes sure that the list really was scrolled; the zero after the change of folder would
    // prove nothing otherwise.
    EXPECT_GT(entries_scroll(), 100.0f);
    dialog->open_folder(dir / "other");
    ui.frame(draw);
    EXPECT_EQ(entries_scroll(), 0.0f);

    // The path field lies right of "Up", on the dialog's first row.
    dialog->select(3, false);
    // Set while "other" is shown, so it leads back to "long". A file is selected as well: if Enter
    // reached the dialog as a confirm, that file would be taken.
    dialog->path = "../long";
    ui.click({400.0f, 88.0f}, draw);
    // One press is sent along both ways a key can arrive: as ImGui's key state, which the text
    // field reads, and as the program's own key event, which the dialog reads to confirm. The
    // field has to win.
    ui.key(ImGuiKey_Enter, true);
    ks_platform::gui::push_key_event(ui.ctx(), {.key = ks_platform::gui::KEY_ENTER, .physical = ks_platform::gui::KEY_ENTER});
    ui.frame(draw);
    ui.key(ImGuiKey_Enter, false);
    ui.frame(draw);
    EXPECT_EQ(dialog->folder(), dir / "long");
    EXPECT_TRUE(w.done.empty()) << "Enter in the path field takes nothing";
    ASSERT_TRUE(w.app.pending_dialog.has_value());
    EXPECT_EQ(entries_scroll(), 0.0f);
    w.app.pending_dialog.reset();
}

// The program's own dialog, to open files, to choose a folder and to save,
// over a folder with files, an empty one and a path that is no folder,
// holds no text left in English in any built-in language.
TEST(InAppDialog, EachKindAndWhatItSaysAreInEveryLanguage) {
    ks_test::TempDir dir{"ks-in-app-languages"};
    fs::create_directories(dir / "empty");
    fs::create_directories(dir / "music");
    std::ofstream(dir / "music" / "Track.mp3") << "x";
    std::ofstream(dir / "music" / ".hidden") << "x";
    // Files that a filter leaves out, alone in their folder.
    fs::create_directories(dir / "others");
    std::ofstream(dir / "others" / "notes.txt") << "x";
    DialogWorld w;
    ks_test::UiFixture ui;
    const auto draw = [&](ks_platform::gui::Ui&) { kestruneplayer::ui::files::show_in_app_dialog(w.app, ui.ctx()); };
    // The scene below is run for each language and the texts that stayed in English are gathered
    // into one string; an empty string is a pass.
    const std::string left = ks_test::app::untranslated_in_every_language("file_dialog", [&] {
        for (const DialogKind kind : {DialogKind::OpenFiles, DialogKind::PickFolder, DialogKind::SaveFile}) {
            DialogRequest request;
            request.directory = dir / "music";
            // As callers name it: in the language shown.
            request.filter(std::string(ks_core::text::translate("Audio files")), {"mp3"});
            if (kind == DialogKind::SaveFile) request.file_name = "list.m3u8";
            // Without a runner the dialog does its work at once, so a step needs no waiting before
            // its frames are drawn.
            auto dialog = std::make_shared<InAppDialog>(request, kind);
            w.app.pending_dialog = PendingDialog{ks_core::make_channel<DialogAnswer>().second, [](DialogPaths) {},
                                                 request, kind, dialog};
            ui.frames(2, draw);
            // The dialog shows its list of entries.
            EXPECT_GE(entries_scroll(), 0.0f);
            ks_test::app::open_every_popup([&] { ui.frame(draw); });
            // From here on each step brings up another line of text: the empty folder, files of
            // other types, a path that is a file, and a folder that does not exist.
            dialog->open_folder(dir / "empty");
            ui.frames(2, draw);
            dialog->open_folder(dir / "others");
            ui.frames(2, draw);
            dialog->go_to((dir / "music" / "Track.mp3").string());
            ui.frames(2, draw);
            dialog->go_to((dir / "nowhere").string());
            ui.frames(2, draw);
            w.app.pending_dialog.reset();
            // One frame without a dialog, so that the next kind opens as a new one instead of
            // taking over what ImGui kept from this one.
            ui.frame(draw);
        }
    });
    EXPECT_TRUE(left.empty()) << "left in English (language, text, where drawn):\n" << left;
}

}  // namespace
