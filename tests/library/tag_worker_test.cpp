// The tag writer with fake tag routines: the replacement rules, files held
// back while in use, the BPM-and-key decisions, the worker loop, and the UI
// thread's side (mark changes, analysis jobs, storing results).
#include "library/tagging/mark_changes.hpp"
#include "library/tagging/tag_writer.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/settings/records/ui_settings.hpp"
#include "library/db/db.hpp"
#include "library/library_test_util.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ks_library::tagging;
using ks_core::settings::KeyNotation;
using ks_library::TagState;
using ks_library::Track;
using ks_library::TrackMap;
using ks_library::tags::TagError;

// Records every call; reads give the file texts set per path; writes fail for listed paths.
class FakeRoutines final : public TagRoutines {
  public:
    // The call is logged before the failure check, so a failed read still leaves its "read" entry.
    // A path the test has not set gets a fresh entry from the map's operator[] and so reads as a
    // file with neither BPM nor key.
    ks_library::tags::TagResult<ks_library::tags::BpmKey> read_bpm_key(const fs::path& path) override {
        std::lock_guard lock(mutex);
        calls.push_back("read " + path.string());
        if (unreadable.contains(path)) return std::unexpected(TagError::tag("no tag"));
        return files[path];
    }
    // A part that is not to be written is logged as "-", and the BPM with two decimals: 127.6 with
    // no key gives "bpmkey /f.mp3 127.60 -". The write does not change `files`, so a later read
    // still gives the values the test set.
    ks_library::tags::TagResult<void> write_bpm_key(const fs::path& path, bool write_bpm, double bpm,
                                                    const std::optional<std::string>& key) override {
        return call(path, fmt::format("bpmkey {} {} {}", path.string(), write_bpm ? fmt::format("{:.2f}", bpm) : "-",
                                      key.value_or("-")));
    }
    ks_library::tags::TagResult<void> write_marks(const fs::path& path, const Marks& marks) override {
        return call(path, "marks " + path.string() + " " + marks.to_text());
    }
    // The field is logged as the number of its enumerator, so the expected texts depend on the
    // order of TagField.
    ks_library::tags::TagResult<void> write_field(const fs::path& path, TagField field, const std::string& text) override {
        return call(path, fmt::format("field {} {} {}", path.string(), static_cast<int>(field), text));
    }
    // The same stamp for every path, and no log entry: a test can compare whole outcomes with
    // FileStamp{1234, 5678}, and the lists of calls hold reads and writes alone.
    std::optional<FileStamp> stamp(const fs::path&) override { return FileStamp{1234, 5678}; }

    // Hands over the log and leaves it empty in one step under the lock, so that each check sees
    // just the calls made since the last one.
    std::vector<std::string> taken() {
        std::lock_guard lock(mutex);
        return std::exchange(calls, {});
    }

    // Guards the log and the map against the worker thread. Tests fill the sets of failing paths
    // without it, so they must do that before the worker starts.
    std::mutex mutex;
    std::vector<std::string> calls;
    std::map<fs::path, ks_library::tags::BpmKey> files;
    std::set<fs::path> unreadable;
    std::set<fs::path> unwritable;

  private:
    // The way all three writes go. It takes the lock itself, so the write methods must not hold it
    // already: std::mutex cannot be locked twice by one thread. The entry is made before the
    // failure check, so an attempt that fails is seen in the log too.
    ks_library::tags::TagResult<void> call(const fs::path& path, std::string what) {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(what));
        if (unwritable.contains(path)) return std::unexpected(TagError::tag("saving: disk full"));
        return {};
    }
};

// The path follows from the track id, so jobs made for one id here and in field_job name the same
// file: track 1 is "/m/1.mp3" in both.
WriteMarks marks_job(std::int64_t track, std::uint8_t stars) {
    return WriteMarks{"/m/" + std::to_string(track) + ".mp3", track, Marks{stars, std::nullopt}};
}

WriteField field_job(std::int64_t track, TagField field, std::string text) {
    return WriteField{"/m/" + std::to_string(track) + ".mp3", std::move(text), track, field};
}

// An analysis job shows its track alone, so two of them for one track look alike whatever their
// BPM. A job of a further kind would make the last std::get throw.
std::string describe(const TagJob& job) {
    if (const auto* m = std::get_if<WriteMarks>(&job)) return "marks " + std::to_string(m->track) + " " + m->marks.to_text();
    if (const auto* f = std::get_if<WriteField>(&job))
        return fmt::format("field {} {} {}", f->track, static_cast<int>(f->field), f->text);
    return "analysis " + std::to_string(std::get<WriteAnalysis>(job).track);
}

std::vector<std::string> describe(const std::vector<TagJob>& jobs) {
    std::vector<std::string> out;
    for (const TagJob& j : jobs) out.push_back(describe(j));
    return out;
}

// Marks are replaced per track, field edits per track and field, analysis jobs not at all. A
// replacement waits at the end of the queue and does not take the old job's place: the second
// title comes after the analysis that was pushed before it.
TEST(PendingJobs, NewerMarksAndFieldEditsReplaceWaitingOnes) {
    PendingJobs pending;
    for (std::uint8_t stars = 1; stars <= 5; ++stars) pending.push(marks_job(1, stars));
    pending.push(field_job(1, TagField::Title, "first title"));
    pending.push(field_job(1, TagField::Artist, "artist"));
    pending.push(WriteAnalysis{true, 120, "/m/1.mp3", 1, std::nullopt, false, KeyNotation::Musical});
    pending.push(field_job(1, TagField::Title, "second title"));
    pending.push(marks_job(2, 3));
    pending.push(WriteAnalysis{true, 121, "/m/1.mp3", 1, std::nullopt, false, KeyNotation::Musical});
    // Eleven jobs were pushed. The four older ratings of track 1 and its first title are gone,
    // which leaves six.
    EXPECT_EQ(pending.size(), 6u);
    EXPECT_EQ(describe(pending.take_runnable({})),
              (std::vector<std::string>{"marks 1 Marks { rating: Some(5), intensity: None }", "field 1 1 artist",
                                        "analysis 1", "field 1 0 second title",
                                        "marks 2 Marks { rating: Some(3), intensity: None }", "analysis 1"}));
    // Taken jobs are no longer replaced: a new one simply waits.
    pending.push(marks_job(1, 2));
    EXPECT_EQ(describe(pending.take_runnable({})),
              std::vector<std::string>{"marks 1 Marks { rating: Some(2), intensity: None }"});
}

TEST(PendingJobs, FilesInUseStayPendingInOrder) {
    PendingJobs pending;
    pending.push(marks_job(1, 1));
    pending.push(marks_job(2, 2));
    pending.push(field_job(1, TagField::Title, "t"));
    pending.push(marks_job(3, 3));
    const std::set<fs::path> in_use = {"/m/1.mp3", "/m//3.mp3"};  // paths compare component by component
    // The jobs of tracks 1 and 3 are passed over without holding up the one for track 2, and stay
    // in the queue for the next call.
    EXPECT_EQ(describe(pending.take_runnable(in_use)),
              std::vector<std::string>{"marks 2 Marks { rating: Some(2), intensity: None }"});
    // A replacement of a held-back job still replaces it.
    pending.push(marks_job(1, 4));
    // The new rating of track 1 has moved behind the jobs that were waiting with the old one, so
    // it comes last here although its first version was pushed first.
    EXPECT_EQ(describe(pending.take_runnable({})),
              (std::vector<std::string>{"field 1 0 t", "marks 3 Marks { rating: Some(3), intensity: None }",
                                        "marks 1 Marks { rating: Some(4), intensity: None }"}));
}

TEST(FilesInUse, PublishesOnlyChanges) {
    FilesInUse shared;
    // The publisher's own memory of the set, handed in again at each call. A true result means the
    // set differed; the order in which the paths are listed plays no part, since both sides are
    // sorted sets.
    std::set<fs::path> last;
    EXPECT_FALSE(shared.publish({}, last));
    EXPECT_TRUE(shared.publish({"/a", "/b"}, last));
    EXPECT_FALSE(shared.publish({"/b", "/a"}, last));
    EXPECT_EQ(shared.copy(), (std::set<fs::path>{"/a", "/b"}));
    EXPECT_TRUE(shared.publish({"/a"}, last));
    EXPECT_EQ(shared.copy(), std::set<fs::path>{"/a"});
}

// BPM and key are decided apart from each other: a missing value is written, an equal one is left,
// a different one is kept and noted unless the job is forced. With the BPM missing and the key
// "4A" against Am, the BPM alone is written and the state still says that the key differs.
TEST(AnalysisJobs, DecisionTable) {
    struct Case {
        const char* name;
        std::optional<std::string> file_bpm, file_key;
        bool write_bpm;
        std::optional<std::uint8_t> key;
        bool force;
        // The calls expected after the read. An empty list means the file is not touched, and then
        // no stamp may come back either.
        std::vector<std::string> writes;
        TagState state;
    };
    const Case cases[] = {
        {"a file without values gets both", std::nullopt, std::nullopt, true, 21, false,
         {"bpmkey /f.mp3 127.60 Am"}, TagState::written()},
        {"128,0 is the same as 127.6", "128,0", std::nullopt, true, std::nullopt, false, {}, TagState::written()},
        {"a BPM of 0 counts as none", " 0 ", std::nullopt, true, std::nullopt, false, {"bpmkey /f.mp3 127.60 -"},
         TagState::written()},
        {"the key in two notations is the same key", std::nullopt, "8A/Am", false, 21, false, {}, TagState::written()},
        {"other values are kept and noted", "125", "4A", true, 21, false, {}, TagState::file_differs("BPM 125, key 4A")},
        {"forced, both are written", "125", "4A", true, 21, true, {"bpmkey /f.mp3 127.60 Am"}, TagState::written()},
        {"only the key differs: the BPM is written", "", " 4A ", true, 21, false, {"bpmkey /f.mp3 127.60 -"},
         TagState::file_differs("key 4A")},
        {"a BPM that is no number differs", "fast", std::nullopt, true, std::nullopt, false, {},
         TagState::file_differs("BPM fast")},
        {"no BPM to write leaves the file's alone", "125", std::nullopt, false, 21, false, {"bpmkey /f.mp3 - Am"},
         TagState::written()},
    };
    for (const Case& c : cases) {
        FakeRoutines routines;
        routines.files["/f.mp3"] = {c.file_bpm, c.file_key};
        const TagResult result =
            run_job(WriteAnalysis{c.write_bpm, 127.6, "/f.mp3", 9, c.key, c.force, KeyNotation::Musical}, routines);
        auto calls = routines.taken();
        // Stops the test before front() is called on an empty vector, which is undefined. The read
        // comes first in every case, the forced one included.
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.front(), "read /f.mp3") << c.name;
        calls.erase(calls.begin());
        EXPECT_EQ(calls, c.writes) << c.name;
        const auto& done = std::get<AnalysisDone>(result);
        EXPECT_EQ(done.track, 9);
        EXPECT_EQ(done.state, c.state) << c.name;
        // A stamp is given exactly when something was written. Without one, the size and
        // modification time stored for the track stay as they are.
        EXPECT_EQ(done.stamp.has_value(), !c.writes.empty()) << c.name;
    }
}

TEST(AnalysisJobs, FailuresAreState4WithTheErrorText) {
    FakeRoutines routines;
    routines.unreadable.insert("/f.mp3");
    auto done = std::get<AnalysisDone>(run_job(WriteAnalysis{true, 120, "/f.mp3", 1, 0, false, KeyNotation::Musical}, routines));
    EXPECT_EQ(done.state, TagState::failed("tag error: no tag"));
    EXPECT_FALSE(done.stamp);
    // After a failed read no write is tried, since there is nothing to decide by.
    EXPECT_EQ(routines.taken(), std::vector<std::string>{"read /f.mp3"});

    // The file can be read again but holds no values, so both are wanted and the job gets as far
    // as the write, which now fails.
    routines.unreadable.clear();
    routines.unwritable.insert("/f.mp3");
    done = std::get<AnalysisDone>(run_job(WriteAnalysis{true, 120, "/f.mp3", 1, 0, false, KeyNotation::Musical}, routines));
    EXPECT_EQ(done.state, TagState::failed("tag error: saving: disk full"));
    EXPECT_FALSE(done.stamp);
}

TEST(AnalysisJobs, WhatTheAnalysisOfATrackGives) {
    ks_core::settings::TagSettings on;
    on.notation = KeyNotation::Camelot;
    ks_core::settings::TagSettings off = on;
    off.write = false;
    Track t;
    t.id = 5;
    t.path = "/m/5.mp3";
    // The second argument says whether the track has a tempo map, the third forces the write. Even
    // a forced job needs an analysis to take its values from.
    EXPECT_FALSE(analysis_job(t, true, true, on)) << "never analysed";
    // The second number of the grid is the length of a beat at this tempo: 60 / 128 = 0.46875
    // seconds.
    t.analysis = ks_library::TrackAnalysis{128.0, std::pair(0.1, 0.46875), 9, std::nullopt, std::nullopt};
    const auto job = analysis_job(t, false, false, on);
    ASSERT_TRUE(job);
    EXPECT_TRUE(job->write_bpm);
    EXPECT_EQ(job->bpm, 128.0);
    EXPECT_EQ(job->key, 9);
    EXPECT_EQ(job->path, "/m/5.mp3");
    EXPECT_EQ(job->notation, KeyNotation::Camelot);
    EXPECT_FALSE(job->force);
    EXPECT_FALSE(analysis_job(t, false, false, off)) << "writing is off";
    EXPECT_TRUE(analysis_job(t, false, true, off)) << "forced";

    // Without a grid or a tempo map the BPM is left out, but the job remains for the sake of the
    // key. Once the key is gone as well, there is no job at all.
    t.analysis->grid.reset();
    EXPECT_FALSE(analysis_job(t, false, false, on)->write_bpm) << "no steady grid, no tempo map";
    EXPECT_TRUE(analysis_job(t, true, false, on)->write_bpm) << "a tempo map";
    t.analysis->key.reset();
    EXPECT_FALSE(analysis_job(t, false, false, on)) << "nothing to write";

    // A partial analysis (the file's audio ends early) is never written,
    // not even when forced.
    t.analysis->key = 9;
    // With the key back and a tempo map given there would be both values to write, so it is the
    // partial state alone that holds the job back.
    t.tag_state = ks_library::TagState::partial("the audio ends at 18.0 s of the 30.0 s the file declares");
    EXPECT_FALSE(analysis_job(t, true, false, on));
    EXPECT_FALSE(analysis_job(t, true, true, on));
}

// The worker on its own thread with the fake routines.
class Worker : public ::testing::Test {
  protected:
    // To be called at most once in a test, as the job receiver and the result sender move into the
    // thread. The worker then holds the one result sender, so the result channel closes when it
    // ends. The lambda also uses members through `this`, so the thread must be joined before the
    // fixture goes.
    void start(std::chrono::milliseconds retry = std::chrono::milliseconds(20)) {
        thread = std::thread([this, retry, jobs = std::move(job_rx), results = std::move(result_tx)]() mutable {
            run_tag_writer(jobs, std::move(results), files, [this] { repaints.fetch_add(1); }, routines, retry,
                           held);
        });
    }
    // Blocks until a result comes. If the worker has ended without one, the expectation fails and
    // an empty result is returned, so that an empty optional is not read.
    TagResult next() {
        std::optional<TagResult> r;
        EXPECT_EQ(result_rx.recv(r), ks_core::RecvStatus::Message);
        return r ? std::move(*r) : TagResult{};
    }
    // The sender goes first: the worker runs until the job channel closes, and a join before that
    // would wait for ever. Tests that have joined the thread themselves are passed by the
    // joinable() check.
    void TearDown() override {
        job_tx.reset();
        if (thread.joinable()) thread.join();
    }

    FakeRoutines routines;
    std::shared_ptr<FilesInUse> files = std::make_shared<FilesInUse>();
    std::shared_ptr<ks_library::tagging::HeldBack> held = std::make_shared<ks_library::tagging::HeldBack>();
    std::set<fs::path> published;
    // Atomic because the worker's thread counts up while the test reads.
    std::atomic<int> repaints{0};
    ks_core::Sender<TagJob> job_tx;
    ks_core::Receiver<TagJob> job_rx;
    ks_core::Sender<TagResult> result_tx;
    ks_core::Receiver<TagResult> result_rx;
    std::thread thread;

    Worker() {
        std::tie(job_tx, job_rx) = ks_core::make_channel<TagJob>();
        std::tie(result_tx, result_rx) = ks_core::make_channel<TagResult>();
    }
};

TEST_F(Worker, ABurstOfRatingClicksWritesTheFileOnce) {
    // All five clicks are in the channel before the worker starts. Were it running already, it
    // could write an early rating before the later ones arrive, and the number of writes would
    // depend on timing.
    for (std::uint8_t stars = 1; stars <= 5; ++stars) job_tx.send(marks_job(1, stars));
    start();
    const auto done = std::get<MarksDone>(next());
    EXPECT_EQ(done.marks.rating, 5);
    EXPECT_EQ(done.outcome, (Outcome{true, FileStamp{1234, 5678}, {}}));
    // The counts are final only after the join: the result can be received while the worker is
    // still on its way to the repaint.
    job_tx.reset();
    thread.join();
    EXPECT_EQ(routines.taken(), std::vector<std::string>{"marks /m/1.mp3 Marks { rating: Some(5), intensity: None }"});
    EXPECT_EQ(repaints.load(), 1);
    std::optional<TagResult> none;
    // Closed, not merely empty: the worker has ended and no second result was left behind.
    EXPECT_EQ(result_rx.try_recv(none), ks_core::RecvStatus::Closed);
}

TEST_F(Worker, AFileInUseIsWrittenOnlyOnceReleased) {
    files->publish({"/m/1.mp3"}, published);
    job_tx.send(marks_job(1, 4));
    job_tx.send(marks_job(2, 2));
    start();
    // The free file's result comes from the same pass that held the other back.
    EXPECT_EQ(std::get<MarksDone>(next()).track, 2);
    EXPECT_EQ(routines.taken(), std::vector<std::string>{"marks /m/2.mp3 Marks { rating: Some(2), intensity: None }"});
    // No job is sent after the release, so the worker has to come back to the waiting one by
    // itself.
    files->publish({}, published);
    const auto done = std::get<MarksDone>(next());
    EXPECT_EQ(done.track, 1);
    EXPECT_EQ(done.marks.rating, 4);
    EXPECT_EQ(routines.taken(), std::vector<std::string>{"marks /m/1.mp3 Marks { rating: Some(4), intensity: None }"});
}

// The tracks whose jobs wait for their files are published for the window
// to show, with a repaint, until the jobs are written.
TEST_F(Worker, TheTracksOfJobsHeldBackArePublishedUntilWritten) {
    files->publish({"/m/1.mp3"}, published);
    job_tx.send(marks_job(1, 4));
    job_tx.send(marks_job(2, 2));
    start();
    EXPECT_EQ(std::get<MarksDone>(next()).track, 2);
    // No result announces a change of the held set, so it is polled: up to 6000 times with 10 ms
    // between, about a minute, which leaves room for a slow machine. A match ends the wait at
    // once.
    const auto published_as = [this](const std::set<std::int64_t>& wanted) {
        for (int i = 0; i < 6000; ++i) {
            if (held->copy() == wanted) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    };
    EXPECT_TRUE(published_as({1}));
    EXPECT_GE(repaints.load(), 2) << "the result's and the held track's";
    files->publish({}, published);
    EXPECT_EQ(std::get<MarksDone>(next()).track, 1);
    EXPECT_TRUE(published_as({}));
}

// The count a reader checks before copying the set moves with each change
// alone, however long the set stayed the same before.
TEST(HeldBack, ItsChangeCountMovesOnlyWithTheSet) {
    ks_library::tagging::HeldBack held;
    // The checks compare with the count at the start, so they do not depend on its first value.
    // Setting {4} and emptying it again are two changes, hence + 2 at the end though the set is as
    // it was.
    const std::uint64_t at_start = held.changes();
    EXPECT_FALSE(held.publish({}));
    for (int i = 0; i < 100; ++i) EXPECT_FALSE(held.publish({}));
    EXPECT_EQ(held.changes(), at_start);
    EXPECT_TRUE(held.publish({4}));
    EXPECT_EQ(held.changes(), at_start + 1);
    EXPECT_FALSE(held.publish({4}));
    EXPECT_EQ(held.changes(), at_start + 1);
    EXPECT_TRUE(held.publish({}));
    EXPECT_EQ(held.changes(), at_start + 2);
    EXPECT_EQ(held.copy(), std::set<std::int64_t>{});
}

TEST_F(Worker, JobsHeldBackAtShutdownAreDropped) {
    files->publish({"/m/1.mp3"}, published);
    job_tx.send(marks_job(1, 4));
    // With an hour between retries, the join below returns soon only if the closed job channel
    // ends the wait. The held job is then neither written nor reported.
    start(std::chrono::hours(1));
    job_tx.reset();
    thread.join();
    EXPECT_TRUE(routines.taken().empty());
    std::optional<TagResult> none;
    EXPECT_EQ(result_rx.try_recv(none), ks_core::RecvStatus::Closed);
}

// Two jobs for the same failing file: the first failure does not end the worker, and the second
// job is still tried and reported in its turn. The field result carries its text back, which lets
// the UI thread see whether the edit is still the current one.
TEST_F(Worker, FailuresAreReportedWithTheirText) {
    routines.unwritable.insert("/m/1.mp3");
    job_tx.send(marks_job(1, 4));
    job_tx.send(field_job(1, TagField::Year, "2020"));
    start();
    EXPECT_EQ(std::get<MarksDone>(next()).outcome, (Outcome{false, std::nullopt, "tag error: saving: disk full"}));
    const auto field = std::get<FieldDone>(next());
    EXPECT_EQ(field.field, TagField::Year);
    EXPECT_EQ(field.text, "2020");
    EXPECT_EQ(field.outcome.error, "tag error: saving: disk full");
}

// ---- the UI thread's side, over an in-memory library

class UiSide : public ::testing::Test {
  protected:
    UiSide() : library(ks_library::db::Library::open_in_memory().value()) {
        std::tie(job_tx, job_rx) = ks_core::make_channel<TagJob>();
        for (std::int64_t id : {1, 2, 3}) {
            library.execute(fmt::format("INSERT INTO tracks (id, path, title) VALUES ({0}, '/m/{0}.mp3', 'Song {0}')", id))
                .value();
        }
        const std::vector<std::int64_t> ids = {1, 2};  // 3 is in the library, not loaded
        // Kept in a variable of its own, since the loop below moves the tracks out of it and a
        // temporary might not live as long as the loop.
        auto loaded = library.tracks_by_ids(ids);
        for (Track& t : loaded.value()) tracks.insert(std::move(t));
    }
    // The columns in the order selected, joined by "|". In "2|NULL|2|0|NULL|11|21" the rating is
    // 2, there is no intensity, the marks could not be written (marks_dirty 0 is settled, 1
    // waiting, 2 failed), no tag state or note is set, and the stamp is size 11, mtime 21.
    std::string row(std::int64_t id) {
        return ks_test::one(library.handle(),
                            fmt::format("SELECT rating, intensity, marks_dirty, tag_state, tag_note, size, mtime "
                                        "FROM tracks WHERE id = {}",
                                        id));
    }
    // Takes what is queued without waiting, and leaves the queue empty. No worker runs in these
    // tests, so nothing else takes jobs from it.
    std::vector<std::string> queued() {
        std::vector<std::string> out;
        std::optional<TagJob> j;
        while (job_rx.try_recv(j) == ks_core::RecvStatus::Message) out.push_back(describe(*j));
        return out;
    }

    ks_library::db::Library library;
    TrackMap tracks;
    ks_core::Sender<TagJob> job_tx;
    ks_core::Receiver<TagJob> job_rx;
};

TEST_F(UiSide, SettingMarksChangesTheLoadedTracksAndGivesWhatToStoreAndWrite) {
    const std::vector<std::int64_t> ids = {1, 2, 3};
    std::uint64_t rev = tracks.revision();
    auto changes = set_rating(tracks, ids, 4);
    EXPECT_GT(tracks.revision(), rev);
    EXPECT_EQ(tracks.get(1)->meta.rating, 4);
    EXPECT_TRUE(tracks.get(1)->marks_dirty);
    ASSERT_EQ(changes.size(), 2u) << "3 is not loaded: not changed";
    // A change holds the marks and the dirty flag from before as well as the new marks, so both
    // sides of the edit are known.
    EXPECT_EQ(changes[0], (MarkChange{1, "/m/1.mp3", Marks{}, false, Marks{4, std::nullopt}}));
    // Nothing is stored or queued until the caller does it, all in one go.
    EXPECT_EQ(row(1), "NULL|NULL|0|0|NULL|0|0");
    ASSERT_TRUE(store_mark_changes(library, changes));
    EXPECT_EQ(row(1), "4|NULL|1|0|NULL|0|0");
    EXPECT_EQ(row(3), "NULL|NULL|0|0|NULL|0|0");
    queue_mark_writes(changes, job_tx);
    EXPECT_EQ(queued(), (std::vector<std::string>{"marks 1 Marks { rating: Some(4), intensity: None }",
                                                  "marks 2 Marks { rating: Some(4), intensity: None }"}));

    // Intensity keeps the rating; only the tracks whose mark changes count.
    const std::vector<std::int64_t> one = {1};
    changes = set_intensity(tracks, one, -1);
    ASSERT_EQ(changes.size(), 1u);
    // The flag from before is true this time, because the rating set above has not been written
    // into the file yet.
    EXPECT_EQ(changes[0], (MarkChange{1, "/m/1.mp3", Marks{4, std::nullopt}, true, Marks{4, -1}}));
    ASSERT_TRUE(store_mark_changes(library, changes));
    EXPECT_EQ(row(1), "4|-1|1|0|NULL|0|0");
    EXPECT_EQ(set_rating(tracks, ids, 3).size(), 2u);
    rev = tracks.revision();
    // Setting the values a track already has gives no change and leaves the revision alone; the
    // same goes for clearing the intensity of track 2, which has none.
    EXPECT_TRUE(set_rating(tracks, ids, 3).empty());
    EXPECT_TRUE(set_intensity(tracks, std::vector<std::int64_t>{2}, std::nullopt).empty());
    EXPECT_EQ(tracks.revision(), rev);
}

TEST_F(UiSide, MarksResultsSettleTheStateOnlyWhileTheMarksAreUnchanged) {
    const std::vector<std::int64_t> one = {1};
    // Does the caller's part: stores the record if there is one and passes on the notice.
    auto store = [&](const AppliedTagResult& applied) {
        if (applied.record) {
            EXPECT_TRUE(store_tag_records(library, std::vector<TagRecord>{*applied.record}));
        }
        return applied.notice;
    };
    ASSERT_TRUE(store_mark_changes(library, set_rating(tracks, one, 4)));
    const Marks four{4, std::nullopt};

    // An older job's result while a newer rating waits: only the file's
    // stamp is kept, nothing is shown.
    ASSERT_TRUE(store_mark_changes(library, set_rating(tracks, one, 5)));
    EXPECT_EQ(apply_tag_result(MarksDone{1, four, Outcome{false, std::nullopt, "tag error: x"}}, tracks),
              AppliedTagResult{});
    // The older job did change the file, so its new size and time are stored, but rating 4 is not
    // the current 5 and the marks stay dirty.
    EXPECT_EQ(store(apply_tag_result(MarksDone{1, four, Outcome{true, FileStamp{10, 20}, {}}}, tracks)), std::nullopt);
    EXPECT_EQ(row(1), "5|NULL|1|0|NULL|10|20");
    EXPECT_TRUE(tracks.get(1)->marks_dirty);

    // The newer one's result settles them.
    const Marks five{5, std::nullopt};
    const auto settled = apply_tag_result(MarksDone{1, five, Outcome{true, FileStamp{11, 21}, {}}}, tracks);
    // An empty member of a record leaves its column alone: here the tag state is not touched,
    // while the stamp and the settled flag 0 are stored.
    EXPECT_EQ(settled.record, (TagRecord{1, FileStamp{11, 21}, std::nullopt, std::uint8_t{0}}));
    EXPECT_EQ(store(settled), std::nullopt);
    EXPECT_EQ(row(1), "5|NULL|0|0|NULL|11|21");
    EXPECT_FALSE(tracks.get(1)->marks_dirty);

    // A failure keeps them in the library (2) and tells the user.
    ASSERT_TRUE(store_mark_changes(library, set_rating(tracks, one, 2)));
    const auto notice =
        store(apply_tag_result(MarksDone{1, Marks{2, std::nullopt}, Outcome{false, std::nullopt, "file error: gone"}}, tracks));
    EXPECT_EQ(notice, "Couldn't write the rating and intensity into “Song 1”: file error: gone. KestrunePlayer keeps "
                      "them in its library.");
    // The failed write gave no stamp, so the one of the last good write stays.
    EXPECT_EQ(row(1), "2|NULL|2|0|NULL|11|21");
}

TEST_F(UiSide, AnalysisAndFieldResults) {
    auto store = [&](const AppliedTagResult& applied) {
        if (applied.record) {
            EXPECT_TRUE(store_tag_records(library, std::vector<TagRecord>{*applied.record}));
        }
        return applied.notice;
    };
    EXPECT_EQ(store(apply_tag_result(AnalysisDone{2, TagState::file_differs("BPM 125"), std::nullopt}, tracks)),
              std::nullopt);
    EXPECT_EQ(row(2), "NULL|NULL|0|2|BPM 125|0|0");
    EXPECT_EQ(tracks.get(2)->tag_state, TagState::file_differs("BPM 125"));
    // The new state replaces the old one together with its note, which goes back to NULL.
    store(apply_tag_result(AnalysisDone{2, TagState::written(), FileStamp{7, 8}}, tracks));
    EXPECT_EQ(row(2), "NULL|NULL|0|1|NULL|7|8");

    // The text in the result is compared with the track's present title. "Song 2" is still
    // current, so the user is told; for "Older" a later edit has taken over and the failure is of
    // no interest.
    EXPECT_EQ(store(apply_tag_result(FieldDone{2, TagField::Title, "Song 2", Outcome{false, std::nullopt, "tag error: x"}},
                                     tracks)),
              "Couldn't write the change into “Song 2”: tag error: x. KestrunePlayer keeps it in its library.");
    // The field changed again meanwhile: nothing shown.
    EXPECT_EQ(store(apply_tag_result(FieldDone{2, TagField::Title, "Older", Outcome{false, std::nullopt, "tag error: x"}},
                                     tracks)),
              std::nullopt);
    EXPECT_EQ(store(apply_tag_result(FieldDone{2, TagField::Title, "Song 2", Outcome{true, FileStamp{9, 9}, {}}}, tracks)),
              std::nullopt);
    // A field result brings a new stamp and nothing else; the state left by the analysis stays 1.
    EXPECT_EQ(row(2), "NULL|NULL|0|1|NULL|9|9");
}

TEST_F(UiSide, TheRecordsOfManyResultsAreOneTransaction) {
    // Records with different members empty go through together, and 77 is the id of no track in
    // the library: its record must not make the others fail.
    const std::vector<TagRecord> records = {{1, FileStamp{1, 2}, TagState::written(), std::uint8_t{0}},
                                            {2, std::nullopt, TagState::failed("x"), std::uint8_t{2}},
                                            {77, FileStamp{3, 4}, std::nullopt, std::nullopt}};
    ks_test::StatementCounter commits{"COMMIT"};
    commits.attach(library.handle());
    ASSERT_TRUE(store_tag_records(library, records));
    // The library outlives this local counter, so the counter is taken off its handle before it
    // goes out of scope.
    ks_test::StatementCounter::detach(library.handle());
    EXPECT_EQ(commits.count, 1);
    EXPECT_EQ(row(1), "NULL|NULL|0|1|NULL|1|2");
    EXPECT_EQ(row(2), "NULL|NULL|2|4|x|0|0");
}

}  // namespace
