// Every thread the application starts is owned and counted: when the
// application ends they have all ended (threads counted before and after),
// and one that cannot end in time (a dialog the desktop keeps open) does not
// hold the end up: it is left running, counted, and joined once it ends.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>

#include "app/app/logic_ports.hpp"
#include "app/app/tasks.hpp"
#include "app/drops/scan_worker.hpp"
#include "app/lyrics/lyrics_app.hpp"
#include "app/playlist_files/dialogs.hpp"
#include "app/pump/cover.hpp"
#include "app/file_dialogs/file_dialog.hpp"
#include "app_fixture.hpp"
#include "platform/threads/thread_set.hpp"

namespace {

namespace fs = std::filesystem;
namespace threads = ks_platform::threads;
using kestruneplayer::file_dialogs::DialogKind;
using kestruneplayer::file_dialogs::DialogPaths;
using kestruneplayer::file_dialogs::DialogRequest;

constexpr std::chrono::seconds PATIENCE{30};

// A desktop dialog that answers when the test lets it.
class HeldDialog final : public kestruneplayer::file_dialogs::DialogBackend {
  public:
    explicit HeldDialog(std::shared_future<std::optional<DialogPaths>> answer)
        : answer_(std::move(answer)) {}
    std::optional<DialogPaths> show(const DialogRequest&, DialogKind) const override {
        return answer_.get();
    }

  private:
    std::shared_future<std::optional<DialogPaths>> answer_;
};

// The threads running before the application starts its own (its writer
// and background jobs among them).
struct ThreadsBefore {
    std::size_t before = threads::running_threads();
};

struct AppThreads : ::testing::Test, ThreadsBefore, ks_test::app::AppWorld {
    // Starts one of every kind of thread the application has.
    void start_everything(std::shared_future<std::optional<DialogPaths>> dialog_answer) {
        const fs::path music = dir.path() / "music";
        fs::create_directories(music);
        std::ofstream(music / "song.mp3") << "not audio";
        std::ofstream(music / "song.lrc") << "[00:01.00]Hi";
        ks_library::Track t;
        t.id = 1;
        t.path = music / "song.mp3";
        app->track_map.insert(std::move(t));
        app->player.current_track = 1;

        ASSERT_TRUE(kestruneplayer::drops::spawn_scan(
            app->tasks.threads, {music}, 1, false, app->import_workers.scan_in_flight, {},
            app->import_workers.scan_sender));
        kestruneplayer::lyrics::follow_playing_track(*app);
        kestruneplayer::app::keep_cover(*app, toolkit);
        ASSERT_TRUE(app->cover.worker.has_value()) << "one cover worker";
        ASSERT_TRUE(kestruneplayer::app::run_in_background(
            kestruneplayer::app::task_port(*app), "ks-test-task",
            [] { return kestruneplayer::app::UiStep{}; }));
        app->dialog_backend = std::make_shared<HeldDialog>(std::move(dialog_answer));
        kestruneplayer::playlist_files::ask_export_all_tabs(*app);
        ASSERT_TRUE(app->pending_dialog.has_value());
    }
};

TEST_F(AppThreads, EveryThreadEndsWithTheApplication) {
    std::promise<std::optional<DialogPaths>> answer;
    start_everything(answer.get_future().share());
    EXPECT_GE(threads::running_threads(), before + 2) << "the cover worker and the dialog at least";
    answer.set_value(DialogPaths{});  // the user cancels
    app.reset();
    EXPECT_EQ(threads::running_threads(), before);
    EXPECT_EQ(threads::left_running(), 0u);
}

TEST_F(AppThreads, ADialogThatNeverAnswersDoesNotHoldUpTheEnd) {
    std::promise<std::optional<DialogPaths>> answer;
    start_everything(answer.get_future().share());
    // The application ends while the desktop's dialog is still open: the
    // end waits its bound, then leaves that one thread running, counted.
    app.reset();
    EXPECT_EQ(threads::left_running(), 1u);
    EXPECT_EQ(threads::running_threads(), before + 1);
    answer.set_value(std::nullopt);
    EXPECT_TRUE(threads::wait_left_running(PATIENCE));
    EXPECT_EQ(threads::left_running(), 0u);
    EXPECT_EQ(threads::running_threads(), before);
}

// The export of every tab as one NML file is written off the UI thread and
// reported by the pump's step once done.
TEST_F(AppThreads, ExportingAllTabsWritesTheFileOnATaskAndReportsOnTheUiThread) {
    const fs::path out = dir.path() / "all.nml";
    std::promise<std::optional<DialogPaths>> answer;
    app->dialog_backend = std::make_shared<HeldDialog>(answer.get_future().share());
    answer.set_value(DialogPaths{out});
    std::mutex mutex;
    std::condition_variable woken;
    int wakes = 0;
    app->repaint = [&] {
        {
            std::lock_guard lock(mutex);
            ++wakes;
        }
        woken.notify_all();
    };
    kestruneplayer::playlist_files::ask_export_all_tabs(*app);
    const auto wait_wakes = [&](int n) {
        std::unique_lock lock(mutex);
        return woken.wait_for(lock, PATIENCE, [&] { return wakes >= n; });
    };
    ASSERT_TRUE(wait_wakes(1));
    kestruneplayer::file_dialogs::take_dialog_answer(*app);  // starts the write
    ASSERT_TRUE(wait_wakes(2));
    EXPECT_TRUE(toasts().empty()) << "nothing said before the pump's step";
    kestruneplayer::app::run_finished_tasks(*app);
    ASSERT_EQ(toasts().size(), 1u);
    EXPECT_EQ(toasts()[0], "Exported 0 tracks to all.nml");
    EXPECT_TRUE(fs::exists(out));
}

}  // namespace
