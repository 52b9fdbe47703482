// The "ks-export" worker: an archive is built under "<name>.zip.tmp" and put
// in place when complete, a cancel leaves nothing behind, the outcome comes
// back with its notice, and at exit a running export is cancelled and waited
// for within a bound; the application keeps the running export until its
// outcome comes.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "app/playlist_files/export_worker.hpp"
#include "common/test_env.hpp"
#include "common/wait_until.hpp"

namespace {

namespace fs = std::filesystem;
namespace pf = kestruneplayer::playlist_files;
using namespace std::chrono_literals;
using ks_library::compile::ExportJob;

// Sources lie directly in the temporary directory and the export goes to its "out" subdirectory,
// so a listing of `out` shows what the export left and none of its sources. The fixture does not
// create `out`; that is left to the worker.
struct ExportWorkerTest : ::testing::Test {
    ks_test::TempDir dir{"ks-export-worker"};
    // Initialised from `dir`, so it has to stay declared after it.
    fs::path out = dir / "out";

    // Writes the sources to disk and returns a job that lists them; file i is filled with the i-th
    // letter, so job(3, 1000, true) gives 1000 bytes each of 'a', 'b' and 'c'. No repaint is set:
    // a test that wants to step into the copy adds its own.
    ExportJob job(std::size_t files, std::size_t bytes_each, bool zip) {
        ExportJob j;
        j.name = "Party";
        j.destination = out;
        j.zip = zip;
        for (std::size_t i = 0; i < files; ++i) {
            const fs::path f = dir / ("track" + std::to_string(i) + ".mp3");
            // The stream is a temporary and closes at the end of this statement, so the bytes are
            // on disk before a worker can read them.
            std::ofstream(f, std::ios::binary)
                << std::string(bytes_each, static_cast<char>('a' + i));
            j.plan.files.push_back({f, f.filename().string()});
        }
        j.plan.m3u8 = "#EXTM3U\r\n";
        // Every chunk is a second later: every chunk asks for a repaint.
        auto t = std::make_shared<std::chrono::steady_clock::time_point>();
        // The time point is shared, so copies of the clock go on from the same count. It starts at
        // zero and moves before it is read: the readings are 1 s, 2 s, 3 s.
        j.clock = [t] { return *t += 1s; };
        // Shared as well: a test copies this pointer before it moves the job into the worker, and
        // can then still cancel the export or watch for its cancel.
        j.cancel = std::make_shared<std::atomic<bool>>(false);
        return j;
    }
    // Waits at most 20 seconds and gives nullopt if no outcome came, so a stuck worker fails the
    // test instead of hanging it. A failed or cancelled export is still an outcome; its error is
    // in `result`.
    static std::optional<pf::ExportOutcome> outcome(ks_core::Receiver<pf::ExportOutcome>& rx) {
        std::optional<pf::ExportOutcome> got;
        rx.recv_for(got, 20s);
        return got;
    }
    std::vector<fs::path> left_in_out() const {
        std::vector<fs::path> found;
        // The iterator throws if `out` does not exist, so an empty list means that the folder was
        // made and nothing was left in it.
        for (const auto& e : fs::recursive_directory_iterator(out)) found.push_back(e.path());
        return found;
    }
};

TEST_F(ExportWorkerTest, AnArchiveIsWrittenUnderATemporaryNameAndPutInPlaceWhenComplete) {
    auto j = job(3, 1000, true);
    // The repaint runs on the worker's thread while the test's thread waits, hence the atomics
    // here and in the tests below.
    std::atomic<int> repaints = 0;
    std::atomic<bool> final_name_seen_early = false;
    std::atomic<bool> temporary_seen = false;
    j.repaint = [&, out = out] {
        // The old value of the counter is compared, so the disk is looked at on the first repaint,
        // while the archive is still being written.
        if (repaints++ == 0) {
            temporary_seen = fs::exists(out / "Party.zip.tmp");
            final_name_seen_early = fs::exists(out / "Party.zip");
        }
    };
    auto [tx, rx] = ks_core::make_channel<pf::ExportOutcome>();
    auto worker = pf::ExportWorker::start(std::move(j), std::move(tx));
    ASSERT_TRUE(worker);
    const auto got = outcome(rx);
    ASSERT_TRUE(got);
    ASSERT_TRUE(got->result) << got->result.error().display();
    EXPECT_EQ(*got->result, out / "Party.zip");
    EXPECT_EQ(got->files, 3u);
    EXPECT_TRUE(temporary_seen);
    EXPECT_FALSE(final_name_seen_early);
    EXPECT_EQ(left_in_out(), (std::vector<fs::path>{out / "Party.zip"}));
    // Waited for rather than read once: the outcome may arrive a moment before the worker counts
    // as finished.
    EXPECT_TRUE(ks_test::wait_until([&] { return worker->finished(); }));
    // Three files of 1000 bytes: the progress counts bytes read from the sources, not the size of
    // the archive.
    EXPECT_EQ(worker->bytes_done(), 3000u);

    kestruneplayer::playback::NoticeList notices;
    pf::report_music_export(notices, *got);
    // The second value is the full path of what was written; the false at the end says that the
    // notice is no error.
    EXPECT_EQ(notices.notices,
              (std::vector<kestruneplayer::playback::Notice>{
                  {"Exported 3 tracks to Party.zip", (out / "Party.zip").string(), false}}));
}

TEST_F(ExportWorkerTest, ACancelOnTheThirdFileLeavesNothing) {
    for (const bool zip : {true, false}) {
        SCOPED_TRACE(zip ? "archive" : "folder");
        auto j = job(5, 5000, zip);
        // Copied before the job is moved away; the repaint then sets the flag that the worker
        // reads.
        auto cancel = j.cancel;
        std::atomic<int> chunks = 0;
        // One chunk a file: the third chunk is the third file.
        j.repaint = [&chunks, cancel] {
            if (++chunks == 3) cancel->store(true);
        };
        auto [tx, rx] = ks_core::make_channel<pf::ExportOutcome>();
        auto worker = pf::ExportWorker::start(std::move(j), std::move(tx));
        ASSERT_TRUE(worker);
        const auto got = outcome(rx);
        ASSERT_TRUE(got);
        ASSERT_FALSE(got->result);
        EXPECT_EQ(got->result.error().kind, ks_library::compile::ExportError::Kind::Cancelled);
        EXPECT_TRUE(left_in_out().empty());
        kestruneplayer::playback::NoticeList notices;
        // A cancel is told as a plain notice: no path, and not marked as an error.
        pf::report_music_export(notices, *got);
        EXPECT_EQ(notices.notices,
                  (std::vector<kestruneplayer::playback::Notice>{{"Export cancelled", {}, false}}));
    }
}

TEST_F(ExportWorkerTest, AtExitARunningExportIsCancelledAndWaitedFor) {
    auto j = job(4, 3'000'000, true);
    auto cancel = j.cancel;
    std::atomic<bool> started = false;
    // The copy holds on its first chunk until it is cancelled.
    j.repaint = [&started, cancel] {
        started = true;
        ks_test::wait_until([&] { return cancel->load(); });
    };
    auto [tx, rx] = ks_core::make_channel<pf::ExportOutcome>();
    {
        // The worker is gone at the end of this block, yet its outcome is read after it: the
        // outcome waits in the channel and does not need the worker object.
        auto worker = pf::ExportWorker::start(std::move(j), std::move(tx));
        ASSERT_TRUE(worker);
        // Without this wait the cancel could come before the copy had begun, and the test would
        // not show that a running export is stopped.
        ASSERT_TRUE(ks_test::wait_until([&] { return started.load(); }));
        EXPECT_TRUE(worker->cancel_and_join(20s));
        EXPECT_TRUE(worker->finished());
    }
    const auto got = outcome(rx);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->result.error().kind, ks_library::compile::ExportError::Kind::Cancelled);
    EXPECT_TRUE(left_in_out().empty());
}

TEST_F(ExportWorkerTest, AnExportThatDoesNotEndInTimeIsLeftToEndOnItsOwn) {
    auto j = job(2, 1000, false);
    // Both flags are shared and captured by value because the thread may go on after
    // cancel_and_join() has given up: it must not refer to locals of a test that has returned
    // early.
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto started = std::make_shared<std::atomic<bool>>(false);
    j.repaint = [release, started] {
        *started = true;
        ks_test::wait_until([&] { return release->load(); });
    };
    auto [tx, rx] = ks_core::make_channel<pf::ExportOutcome>();
    auto worker = pf::ExportWorker::start(std::move(j), std::move(tx));
    ASSERT_TRUE(worker);
    ASSERT_TRUE(ks_test::wait_until([&] { return started->load(); }));
    const auto before = std::chrono::steady_clock::now();
    // The copy is held until `release`, so 50 ms cannot be enough and the call answers false. The
    // cancel it asked for stays set, which is why the outcome below is Cancelled once the copy
    // goes on.
    EXPECT_FALSE(worker->cancel_and_join(50ms));
    // Far above the 50 ms asked for, so that a busy machine does not fail the test.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 10s) << "the wait is bounded";
    *release = true;
    const auto got = outcome(rx);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->result.error().kind, ks_library::compile::ExportError::Kind::Cancelled);
    EXPECT_TRUE(left_in_out().empty());
}

TEST_F(ExportWorkerTest, AFailureIsReportedWithItsReason) {
    auto j = job(1, 10, false);
    // job() has written the file, so the plan now names a source that is gone and the copy fails
    // when it opens it.
    fs::remove(j.plan.files[0].source);
    auto [tx, rx] = ks_core::make_channel<pf::ExportOutcome>();
    auto worker = pf::ExportWorker::start(std::move(j), std::move(tx));
    ASSERT_TRUE(worker);
    const auto got = outcome(rx);
    ASSERT_TRUE(got);
    kestruneplayer::playback::NoticeList notices;
    pf::report_music_export(notices, *got);
    ASSERT_EQ(notices.notices.size(), 1u);
    EXPECT_EQ(notices.notices[0].text, "Could not export: file error: No such file or directory");
    EXPECT_TRUE(notices.notices[0].error);
}

TEST_F(ExportWorkerTest, TheRunningExportStaysUntilItsOutcomeComesAndIsToldOnce) {
    auto j = job(1, 100, false);
    std::atomic<bool> started = false, release = false;
    // The copy holds on its first chunk until the test lets it go.
    j.repaint = [&] {
        started = true;
        ks_test::wait_until([&] { return release.load(); });
    };
    auto [tx, rx] = ks_core::make_channel<pf::ExportOutcome>();
    auto worker = pf::ExportWorker::start(std::move(j), std::move(tx));
    ASSERT_TRUE(worker);
    // The running export takes over both the worker and the receiving end; from here on `worker`
    // and `rx` are moved from and must not be used.
    std::optional<pf::RunningExport> running{
        pf::RunningExport{"Party", 1, std::move(*worker), std::move(rx)}};
    kestruneplayer::playback::NoticeList notices;
    ASSERT_TRUE(ks_test::wait_until([&] { return started.load(); }));

    // With no outcome yet the call changes nothing, so the application can make it on each frame.
    pf::take_export_outcome(running, notices);
    EXPECT_TRUE(running);
    EXPECT_TRUE(notices.notices.empty());

    release = true;
    // Polls as the application does: the call that finds the outcome adds the notice and empties
    // `running`.
    ASSERT_TRUE(ks_test::wait_until([&] {
        pf::take_export_outcome(running, notices);
        return !running;
    }));
    // One more call with nothing running must not tell the outcome a second time. The text checked
    // below also has the singular "1 track" and, for a folder, the plain name without ".zip".
    pf::take_export_outcome(running, notices);
    EXPECT_EQ(notices.notices, (std::vector<kestruneplayer::playback::Notice>{
                                   {"Exported 1 track to Party", (out / "Party").string(), false}}));
}

}  // namespace
