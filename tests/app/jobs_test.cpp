// The background jobs thread: results come back in queue order with their
// targets, a library that cannot be opened fails only the jobs that find it
// so, and the pending count returns to 0 on every path.

#include <gtest/gtest.h>

#include <fstream>

#include "app/jobs/jobs.hpp"
#include "common/test_env.hpp"
#include "library/db/db.hpp"
#include "common/wait_until.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kestruneplayer::jobs;

// The stream is a temporary, so the file is written and closed before the path is returned, and a
// job queued next finds it complete.
fs::path touch(const fs::path& path) {
    std::ofstream(path) << "x";
    return path;
}

// Polls the result channel until a message arrives. If none comes before the wait gives up, the
// optional stays empty, which is why callers assert on it before reading through it.
std::optional<AddFilesResult> next_result(AddFilesWorker& worker) {
    std::optional<AddFilesResult> result;
    ks_test::wait_until(
        [&] { return worker.thread.results().try_recv(result) == ks_core::RecvStatus::Message; });
    return result;
}

TEST(BackgroundJobs, ResultsComeBackInQueueOrderWithTheirTargets) {
    ks_test::TempDir dir;
    const fs::path db = dir / "library.db";
    // The opened library is a temporary that is gone after this statement, so the test holds no
    // connection while the worker uses the same file.
    ASSERT_TRUE(ks_library::db::Library::open(db));
    // Declared before the worker, since the callback holds a reference to it, and atomic because
    // the callback need not run on the test's thread.
    std::atomic<int> repaints{0};
    AddFilesWorker worker = start_jobs(db, [&] { ++repaints; });
    ASSERT_TRUE(worker.thread.running());

    const fs::path a = touch(dir / "a.mp3");
    const fs::path b = touch(dir / "b.flac");
    // The three targets differ in their fields, two sharing playlist 7, so comparing whole targets
    // below shows that each result carries its own and not its neighbour's.
    ImportTarget first;
    first.playlist_id = 7;
    first.left_out.note(dir / "notes.txt", ks_library::scan::LeftOutWhy::Kind);
    first.play_first = true;
    ImportTarget second;
    second.playlist_id = 7;
    second.position = 1;
    second.last_batch = true;
    ImportTarget skipped_only;
    skipped_only.playlist_id = 8;
    skipped_only.last_batch = true;
    ASSERT_TRUE(queue_add_files(worker, first, {a, dir / "missing.mp3"}));
    ASSERT_TRUE(queue_add_files(worker, second, {b}));
    ASSERT_TRUE(queue_add_files(worker, skipped_only, {dir / "gone.wav"}));
    // A batch without paths succeeds but adds no job: three results are read below, and the
    // pending count still ends at 0.
    EXPECT_TRUE(queue_add_files(worker, skipped_only, {}));  // nothing to queue

    auto r1 = next_result(worker);
    auto r2 = next_result(worker);
    auto r3 = next_result(worker);
    ASSERT_TRUE(r1 && r2 && r3);
    EXPECT_EQ(r1->target, first);
    EXPECT_EQ(r1->added.tracks.size(), 1u);
    EXPECT_EQ(r1->added.skipped, std::vector<fs::path>{dir / "missing.mp3"});
    EXPECT_EQ(r2->target, second);
    ASSERT_EQ(r2->added.tracks.size(), 1u);
    EXPECT_EQ(r2->added.tracks[0].path, b);
    EXPECT_EQ(r3->target, skipped_only);
    EXPECT_TRUE(r3->added.tracks.empty());
    EXPECT_FALSE(r3->added.error);
    EXPECT_EQ(worker.pending->load(), 0u);
    // The worker is closed before the repaints are counted, so that a callback still under way
    // after the last result is not missed. Three jobs give three calls.
    worker.thread.close();
    EXPECT_EQ(repaints.load(), 3);
}

TEST(BackgroundJobs, ALibraryThatCannotBeOpenedFailsOnlyTheJobsThatFindItSo) {
    ks_test::TempDir dir;
    // The folder "later" does not exist yet, so the library file cannot be created in it and
    // opening fails.
    const fs::path db = dir / "later" / "library.db";
    AddFilesWorker worker = start_jobs(db, {});
    const fs::path a = touch(dir / "a.mp3");

    ASSERT_TRUE(queue_add_files(worker, {}, {a}));
    // A job that fails still sends a result, with the error set and no tracks, and still lowers
    // the pending count.
    auto failed = next_result(worker);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->added.error, std::string(CANNOT_OPEN));
    EXPECT_TRUE(failed->added.tracks.empty());
    EXPECT_EQ(worker.pending->load(), 0u);

    fs::create_directories(db.parent_path());
    // The same worker gets the same file again. It succeeds once the folder exists, so a failed
    // opening must not be remembered.
    ASSERT_TRUE(queue_add_files(worker, {}, {a}));
    auto added = next_result(worker);
    ASSERT_TRUE(added);
    EXPECT_FALSE(added->added.error);
    EXPECT_EQ(added->added.tracks.size(), 1u);
}

TEST(BackgroundJobs, TheFilesAreLookedAtOnTheWorkerForImportsAndPastes) {
    ks_test::TempDir dir;
    AddFilesWorker worker = start_jobs(dir / "library.db", {});
    const fs::path a = touch(dir / "a.mp3");
    fs::create_directory(dir / "folder.mp3");
    fs::create_symlink(a, dir / "link.mp3");
    // Four kinds of path: a regular file, nothing at all, a folder with a music extension and a
    // link to the first file.
    const std::vector<fs::path> paths = {a, dir / "missing.mp3", dir / "folder.mp3", dir / "link.mp3"};

    // An import counts what is not there (a folder is not a file) and adds
    // the rest, links followed; an empty batch of an import is queued too.
    ImportTarget import;
    import.use = ImportTarget::Use::Import;
    import.import_id = 3;
    ASSERT_TRUE(queue_add_files(worker, import, paths));
    ASSERT_TRUE(queue_add_files(worker, import, {}));
    // Pasted paths: only regular files that are not links, the others
    // passed over without a word.
    ImportTarget paste;
    paste.use = ImportTarget::Use::Paste;
    ASSERT_TRUE(queue_add_files(worker, paste, paths));
    auto imported = next_result(worker);
    auto empty = next_result(worker);
    auto pasted = next_result(worker);
    ASSERT_TRUE(imported && empty && pasted);
    // The missing path and the folder make 2; the file and the link give the 2 ids. Nothing lands
    // in the skipped list, unlike in the playlist jobs of the first test.
    EXPECT_EQ(imported->not_found, 2u);
    EXPECT_EQ(imported->added.ids.size(), 2u);
    EXPECT_TRUE(imported->added.skipped.empty());
    EXPECT_EQ(empty->target, import);
    EXPECT_TRUE(empty->added.ids.empty());
    EXPECT_EQ(pasted->not_found, 0u);
    ASSERT_EQ(pasted->added.tracks.size(), 1u);
    EXPECT_EQ(pasted->added.tracks[0].path, a);
    EXPECT_TRUE(pasted->added.skipped.empty());
}

TEST(BackgroundJobs, WithoutAWorkerNothingIsQueuedOrCounted) {
    AddFilesWorker none;
    // A default worker refuses the job, and its pending counter exists all the same, so it can be
    // read without a check.
    EXPECT_FALSE(queue_add_files(none, {}, {"/a.mp3"}));
    EXPECT_EQ(none.pending->load(), 0u);
}

}  // namespace
