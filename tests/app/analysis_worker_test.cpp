// The analysis queue and the worker "ks-analysis" over a temporary library
// file, with the analysis of a file replaced by a scripted one: queue order
// and de-duplication, the versions stored, reconciliation only for ordinary
// jobs over the default range, failures that keep earlier results, cancel at
// shutdown, and a manual request on the running track that a later ordinary
// request cannot overtake.

#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "app/analysis/jobs.hpp"
#include "app/analysis/worker.hpp"
#include "common/test_env.hpp"
#include "library/db/db.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kestruneplayer::analysis::AnalysisJob;
using kestruneplayer::analysis::AnalysisJobs;
using kestruneplayer::analysis::AnalysisResult;
using kestruneplayer::analysis::AnalysisWorker;
using kestruneplayer::analysis::ANALYSIS_VERSION;
using kestruneplayer::analysis::BpmRange;
using kestruneplayer::analysis::MANUAL_ANALYSIS_VERSION;
using ks_library::TempoMap;
using ks_library::TrackAnalysis;
using ks_library::Waveform;
using ks_library::db::Library;
using ks_library::db::TrackPath;

// Exercises the job queue directly, then a whole worker thread fed through that queue. In the
// worker tests a job is taken from the queue, passed to a scripted analysis, stored in the library
// file and answered over a channel, and the test reads the file back over its own connection. The
// two threads keep step through two waits: for a number of analysis calls to have started, and for
// the next result. State that a job depends on, such as the script, a hold or the range setting,
// is put in place before the job is queued, because the worker may take it at once.
std::vector<std::int64_t> ids_of(const std::vector<AnalysisJob>& jobs) {
    std::vector<std::int64_t> ids;
    for (const auto& job : jobs) ids.push_back(job.track_id);
    return ids;
}

// The paths have the form the rig inserts into its library and the tests script, so 3 gives
// "/m/3.flac".
std::vector<TrackPath> tracks(std::initializer_list<std::int64_t> ids) {
    std::vector<TrackPath> out;
    for (auto id : ids) out.push_back({id, "/m/" + std::to_string(id) + ".flac"});
    return out;
}

// ------------------------------------------------------------------ queue

TEST(AnalysisQueue, EnqueueSkipsTracksQueuedOrRunning) {
    AnalysisJobs jobs;
    // Track 1 repeats within one batch and track 2 across two batches; both repeats are dropped
    // and the first position is kept.
    jobs.enqueue(tracks({1, 2, 1}));
    jobs.enqueue(tracks({2, 3}));
    EXPECT_EQ(ids_of(jobs.queued()), (std::vector<std::int64_t>{1, 2, 3}));
    auto running = jobs.take();
    ASSERT_TRUE(running);
    EXPECT_EQ(running->track_id, 1);
    EXPECT_EQ(jobs.current(), 1);
    jobs.enqueue(tracks({1}));  // being analysed
    EXPECT_EQ(ids_of(jobs.queued()), (std::vector<std::int64_t>{2, 3}));
    EXPECT_EQ(jobs.left(), 3u) << "the running job counts";
    // Finishing makes the track unknown to the queue again, so the next enqueue accepts it, at the
    // back.
    jobs.finish(1);
    EXPECT_EQ(jobs.left(), 2u);
    EXPECT_FALSE(jobs.current());
    jobs.enqueue(tracks({1}));
    EXPECT_EQ(ids_of(jobs.queued()), (std::vector<std::int64_t>{2, 3, 1}));
}

TEST(AnalysisQueue, FrontJobsComeFirstAndReplaceEarlierJobsOfTheirTrack) {
    AnalysisJobs jobs;
    jobs.enqueue(tracks({1, 2, 3, 4}));
    // Starting from 1, 2, 3, 4, this gives 3, 1, 2, 4, and the next call puts 9 before them.
    jobs.prioritize(3, "/m/3.flac");
    jobs.prioritize(9, "/m/9.flac");  // not queued: queued at the front
    EXPECT_EQ(ids_of(jobs.queued()), (std::vector<std::int64_t>{9, 3, 1, 2, 4}));
    // Two requests with different ranges leave the last one only.
    jobs.move_to_front(2, "/m/2.flac", BpmRange{60, 90}, true);
    jobs.move_to_front(2, "/m/2.flac", BpmRange{90, 140}, true);
    const auto queued = jobs.queued();
    EXPECT_EQ(ids_of(queued), (std::vector<std::int64_t>{2, 9, 3, 1, 4}));
    EXPECT_EQ(queued[0].range, (BpmRange{90, 140}));
    EXPECT_TRUE(queued[0].manual);
    EXPECT_EQ(std::count_if(queued.begin(), queued.end(),
                            [](const AnalysisJob& j) { return j.track_id == 2; }),
              1);
    std::vector<std::int64_t> order;
    // Asks whether anything is queued before taking, because take() waits on an empty queue.
    while (!jobs.queued().empty()) {
        auto job = jobs.take();
        order.push_back(job->track_id);
        jobs.finish(job->track_id);
    }
    EXPECT_EQ(order, (std::vector<std::int64_t>{2, 9, 3, 1, 4}));
}

TEST(AnalysisQueue, PrioritizeLeavesTheRunningTrackAlone) {
    AnalysisJobs jobs;
    jobs.enqueue(tracks({5, 6}));
    ASSERT_EQ(jobs.take()->track_id, 5);
    // Track 5 is running, so this adds no second job for it. A move_to_front with a range does add
    // one, as the next test shows.
    jobs.prioritize(5, "/m/5.flac");
    EXPECT_EQ(ids_of(jobs.queued()), (std::vector<std::int64_t>{6}));
}

TEST(AnalysisQueue, AManualRequestOnTheRunningTrackKeepsItKnownUntilItRan) {
    AnalysisJobs jobs;
    jobs.enqueue(tracks({7}));
    ASSERT_EQ(jobs.take()->track_id, 7);
    // Track 7 now has a running job and a queued one. Finishing the first must not forget the
    // second, or the enqueue below would add a further ordinary job whose result would replace the
    // manual one.
    jobs.move_to_front(7, "/m/7.flac", BpmRange{60, 90}, true);
    jobs.finish(7);  // the ordinary job ends; the manual one is still queued
    EXPECT_TRUE(jobs.known(7));
    jobs.enqueue(tracks({7, 8}));  // e.g. a re-analysis of all tracks
    EXPECT_EQ(ids_of(jobs.queued()), (std::vector<std::int64_t>{7, 8}));
    auto manual = jobs.take();
    EXPECT_TRUE(manual->manual);
    jobs.finish(7);
    EXPECT_FALSE(jobs.known(7));
}

TEST(AnalysisQueue, ShutDownEndsAWaitingTake) {
    AnalysisJobs jobs;
    // Starts out holding a job, so the final check can pass only if take() really returned empty.
    std::optional<AnalysisJob> got = AnalysisJob{};
    // The waiter may reach take() before or after the shutdown; both orders must end with nothing.
    // The join comes before `got` is read, since the other thread writes it.
    std::thread waiter([&] { got = jobs.take(); });
    jobs.shut_down();
    waiter.join();
    EXPECT_FALSE(got);
}

// ------------------------------------------------------------------ worker

// The analysis of a file as the test scripts it: each call is recorded with
// the thread's nice value; a call may be held until released; what it
// returns is set per path.
class ScriptedAnalysis {
  public:
    struct Call {
        std::string path;
        double low = 0.0, high = 0.0;
        int nice = 0;
    };

    // Runs on the worker's thread while the test calls the other methods. The call is recorded and
    // announced before the wait, so wait_calls() also sees a call that is being held. The wait
    // gives up the mutex, which lets hold(), release() and calls() through meanwhile.
    std::expected<ks_analysis::Analysis, ks_analysis::AnalysisError> run(
        const fs::path& path, const std::atomic<bool>& cancel, double low, double high) {
        std::unique_lock lock(mutex_);
        // On Linux the nice value belongs to the thread, so the thread id is asked about, not the
        // process id.
        calls_.push_back({path.string(), low, high,
                          getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()))});
        changed_.notify_all();
        // The cancel flag comes without a notification: looked at now and then.
        while (!(releases_ > 0 || !hold_ || cancel.load())) changed_.wait_for(lock, 2ms);
        // One release lets one call pass. Releases made ahead of a call are kept, so two in a row
        // let the next two calls through without waiting.
        if (releases_ > 0) --releases_;
        // Looked at before the script, so a cancelled call reports the cancel even when its path
        // has an analysis.
        if (cancel.load()) return std::unexpected(ks_analysis::AnalysisError::cancelled());
        // A path without a script fails to decode, which is how the tests produce failures. An
        // entry stays after use and answers later calls until set() replaces it.
        auto at = script_.find(path.string());
        if (at == script_.end())
            return std::unexpected(ks_analysis::AnalysisError::decode(
                ks_core::decode::DecodeError::unsupported("not audio")));
        return at->second;
    }
    // The function keeps a pointer to this object, which must therefore outlive the worker that
    // calls it.
    kestruneplayer::analysis::AnalyzeFn fn() {
        return [this](const fs::path& p, const std::atomic<bool>& c, double lo, double hi) {
            return run(p, c, lo, hi);
        };
    }
    void set(const std::string& path, ks_analysis::Analysis analysis) {
        std::lock_guard lock(mutex_);
        script_[path] = std::move(analysis);
    }
    // Needs no notification, because turning the hold on cannot let a waiting call go. Nothing
    // turns it off again; calls then pass by release or by cancel.
    void hold() {
        std::lock_guard lock(mutex_);
        hold_ = true;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            ++releases_;
        }
        changed_.notify_all();
    }
    // Waits until `n` calls have started.
    bool wait_calls(std::size_t n) {
        // Gives up after 20 s and returns false, so a worker that does not start fails the test
        // instead of hanging it.
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 20s, [&] { return calls_.size() >= n; });
    }
    // Returns a copy made under the lock, so the test can look at it while the worker adds further
    // calls.
    std::vector<Call> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

  private:
    // Guards all the fields below.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, ks_analysis::Analysis> script_;
    std::vector<Call> calls_;
    bool hold_ = false;
    int releases_ = 0;
};

// The grid's period follows from the tempo: 120 BPM gives 60 / 120 = 0.5 s per beat. The waveform
// has two columns, a count the tests use to tell it from one stored earlier.
ks_analysis::Analysis analysed(double bpm) {
    ks_analysis::Analysis a;
    a.values.bpm = bpm;
    a.values.grid = ks_analysis::BeatGrid{0.1, 60.0 / bpm};
    a.values.key = 5;
    a.values.loudness = -9.5f;
    a.values.true_peak = -0.3f;
    a.waveform = Waveform{150.0, {{1, 2, 3}, {4, 5, 6}}};
    return a;
}

Library open_library(const fs::path& file) {
    auto conn = ks_library::db::open_connection(file);
    EXPECT_TRUE(conn);
    auto lib = Library::from_connection(*conn);
    EXPECT_TRUE(lib) << lib.error().display();
    return std::move(*lib);
}

// A library file with tracks 1 to `n` at /m/<id>.flac, a worker on it
// running the scripted analysis, and its results.
struct WorkerRig {
    explicit WorkerRig(int n, bool with_file = true) : lib(open_library(dir / "library.db")) {
        // The rows are in the file before the worker starts.
        for (int id = 1; id <= n; ++id)
            lib.execute(fmt::format("INSERT INTO tracks (id, path) VALUES ({0}, '/m/{0}.flac')", id))
                .value();
        auto [sender, receiver] = ks_core::make_channel<AnalysisResult>();
        results = std::move(receiver);
        // Left empty, it starts the worker without a library file, while the rig's own library
        // still exists to be checked.
        std::optional<fs::path> file;
        if (with_file) file = dir / "library.db";
        // The callback counts in an atomic, since the worker calls it while the test's thread may
        // read the count.
        auto started = AnalysisWorker::start(file, std::move(sender), [this] { ++repaints; },
                                             script.fn());
        EXPECT_TRUE(started);
        worker.emplace(std::move(*started));
    }
    // If nothing arrives within 20 s the expectation fails and a Failed result for track -1 is
    // returned, so the caller's own checks still have a value to work on.
    AnalysisResult next() {
        std::optional<AnalysisResult> got;
        EXPECT_EQ(results.recv_for(got, 20000ms), ks_core::RecvStatus::Message);
        return got.value_or(AnalysisResult{AnalysisResult::Failed{-1}});
    }
    ks_library::Track track(std::int64_t id) {
        const std::int64_t ids[] = {id};
        auto rows = lib.tracks_by_ids(ids);
        EXPECT_TRUE(rows && rows->size() == 1);
        return rows->front();
    }
    // The stored analysis version, as far as the two bounds tell it apart.
    std::int64_t version(std::int64_t id) {
        // A track is below a bound when the library lists it as due for analysis at that version.
        auto below = [&](std::int64_t bound) {
            auto rows = lib.tracks_to_analyze(bound, 1000).value();
            return std::any_of(rows.begin(), rows.end(), [&](const TrackPath& t) { return t.id == id; });
        };
        // The bounds are tried from low to high. Any version from 1 up to ANALYSIS_VERSION is
        // reported as ANALYSIS_VERSION; one strictly between the two constants gives -1, which
        // matches no expected value.
        if (below(1)) return 0;
        if (below(ANALYSIS_VERSION + 1)) return ANALYSIS_VERSION;
        return below(MANUAL_ANALYSIS_VERSION) ? -1 : MANUAL_ANALYSIS_VERSION;
    }

    // The order of these members matters. The library is opened inside `dir`, so `dir` comes
    // first. Destruction runs backwards, so the worker ends before the counter, the script and the
    // folder it uses are gone.
    ks_test::TempDir dir{"ks-analysis-worker"};
    Library lib;
    ScriptedAnalysis script;
    ks_core::Receiver<AnalysisResult> results;
    std::atomic<int> repaints{0};
    std::optional<AnalysisWorker> worker;
};

TEST(AnalysisWorker, StoresVersionsAndReconcilesOnlyOrdinaryJobsOverTheDefaultRange) {
    struct Row {
        const char* what;
        bool stored_before;          // 120 BPM stored by an earlier analysis
        // An index for range_choice(): in the rows below 0 stands for 70-180 and 2 for 90-140.
        std::uint8_t setting;        // shared range
        std::optional<BpmRange> manual;
        BpmRange searched;
        std::int64_t version;
        double bpm;                  // stored: the new 60, or 120 when reconciled
    };
    // The new analysis finds 60, half of the stored 120. Only the second row meets all the
    // conditions for keeping 120: an earlier result, an ordinary job and the default range. The
    // last row shows that a manual job over 70-180 takes the new 60 yet stores the ordinary
    // version.
    const Row rows[] = {
        {"first analysis", false, 0, std::nullopt, {70, 180}, ANALYSIS_VERSION, 60},
        {"second analysis, default range", true, 0, std::nullopt, {70, 180}, ANALYSIS_VERSION, 120},
        {"setting at 90-140", true, 2, std::nullopt, {90, 140}, ANALYSIS_VERSION, 60},
        {"manual 60-90", true, 0, BpmRange{60, 90}, {60, 90}, MANUAL_ANALYSIS_VERSION, 60},
        {"manual 70-180", true, 0, BpmRange{70, 180}, {70, 180}, ANALYSIS_VERSION, 60},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        WorkerRig rig(1);
        if (row.stored_before) {
            const auto before = kestruneplayer::analysis::to_track_values(analysed(120).values);
            // The earlier waveform has no columns, so finding two afterwards proves that the new
            // waveform was stored even where the old BPM was kept.
            ASSERT_TRUE(rig.lib.store_analysis(1, before, std::nullopt, Waveform{150.0, {}}, 4));
        }
        rig.worker->range().set(*kestruneplayer::analysis::range_choice(row.setting));
        rig.script.set("/m/1.flac", analysed(60));
        if (row.manual)
            rig.worker->jobs().move_to_front(1, "/m/1.flac", row.manual, true);
        else
            rig.worker->jobs().enqueue(tracks({1}));
        const AnalysisResult result = rig.next();
        const auto* done = std::get_if<AnalysisResult::Analyzed>(&result.value);
        ASSERT_NE(done, nullptr);
        EXPECT_EQ(done->track_id, 1);
        EXPECT_DOUBLE_EQ(done->values.bpm.value_or(0), row.bpm);
        EXPECT_EQ(done->waveform->columns.size(), 2u);
        const auto call = rig.script.calls().at(0);
        EXPECT_EQ(call.low, row.searched.low);
        EXPECT_EQ(call.high, row.searched.high);
        EXPECT_GE(call.nice, 5);  // below normal
        // Read straight after the result arrived, so this relies on the worker storing before it
        // sends.
        EXPECT_EQ(rig.version(1), row.version);
        EXPECT_DOUBLE_EQ(rig.track(1).analysis->bpm.value_or(0), row.bpm);
        EXPECT_EQ(rig.lib.waveform(1).value()->columns.size(), 2u);
        rig.worker.reset();  // the repaint comes just after the result
        EXPECT_EQ(rig.repaints.load(), 1);
    }
}

TEST(AnalysisWorker, AFailureKeepsAnEarlierResultAndMarksANewTrackAnalysedEmpty) {
    WorkerRig rig(2);
    const auto before = kestruneplayer::analysis::to_track_values(analysed(128).values);
    // Uneven steps of 0.5, 0.5 and 0.6 and a waveform of one column: if both come back equal, they
    // were read from the library and not made up anew.
    const auto map = *TempoMap::create({0.0, 0.5, 1.0, 1.6}, 0);
    const Waveform wave{150.0, {{9, 9, 9}}};
    ASSERT_TRUE(rig.lib.store_analysis(1, before, map, wave, 3));
    // Neither file is scripted: both fail to decode.
    rig.worker->jobs().enqueue(tracks({1, 2}));

    const AnalysisResult kept = rig.next();
    // With an earlier result to fall back on, the failed decode is answered as Analyzed, carrying
    // the stored values, waveform and tempo map.
    const auto* old = std::get_if<AnalysisResult::Analyzed>(&kept.value);
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(old->values, before);
    EXPECT_EQ(*old->waveform, wave);
    ASSERT_TRUE(old->tempo_map);
    EXPECT_EQ(*old->tempo_map, map);
    EXPECT_EQ(rig.track(1).analysis, before);
    // The failure still records the current version, so the track is not listed as due again at
    // that version.
    EXPECT_EQ(rig.version(1), ANALYSIS_VERSION);
    EXPECT_EQ(rig.lib.tempo_map(1).value(), map);

    const AnalysisResult failed = rig.next();
    EXPECT_TRUE(std::holds_alternative<AnalysisResult::Failed>(failed.value));
    EXPECT_EQ(failed.track_id(), 2);
    EXPECT_EQ(rig.track(2).analysis, TrackAnalysis{});  // analysed, every value empty
    EXPECT_EQ(rig.version(2), ANALYSIS_VERSION);
    EXPECT_FALSE(rig.lib.waveform(2).value());
}

TEST(AnalysisWorker, AFileWhoseAudioEndsEarlyIsStoredMarkedAndAWholeAnalysisLiftsTheMark) {
    WorkerRig rig(1);
    ks_analysis::Analysis part = analysed(120);
    // Audio of 18 s against a declared 30 s makes the analysis a partial one.
    part.duration = 18.0;
    part.declared_duration = 30.0;
    rig.script.set("/m/1.flac", part);
    rig.worker->jobs().enqueue(tracks({1}));
    AnalysisResult result = rig.next();
    const auto* done = std::get_if<AnalysisResult::Analyzed>(&result.value);
    ASSERT_NE(done, nullptr);
    ASSERT_TRUE(done->tag_state);
    EXPECT_EQ(done->tag_state->kind, ks_library::TagState::Kind::Partial);
    EXPECT_EQ(done->tag_state->note, "the audio ends at 18.0 s of the 30.0 s the file declares");
    // Stored with its values, marked so that no tag write takes it.
    EXPECT_EQ(rig.track(1).tag_state, *done->tag_state);
    EXPECT_DOUBLE_EQ(rig.track(1).analysis->bpm.value_or(0), 120);
    EXPECT_EQ(rig.version(1), ANALYSIS_VERSION);
    EXPECT_TRUE(rig.lib.tracks_to_tag(100).value().empty());

    // The whole file analysed again: the mark goes, the BPM and key may be
    // written.
    rig.script.set("/m/1.flac", analysed(120));
    rig.worker->jobs().move_to_front(1, "/m/1.flac", std::nullopt, true);
    result = rig.next();
    // `done` points into `result`, so it has to be fetched again after each assignment to
    // `result`.
    done = std::get_if<AnalysisResult::Analyzed>(&result.value);
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->tag_state, ks_library::TagState::pending());
    EXPECT_EQ(rig.track(1).tag_state, ks_library::TagState::pending());
    EXPECT_EQ(rig.lib.tracks_to_tag(100).value().size(), 1u);

    // A whole analysis of a track never marked leaves its tag state alone.
    rig.worker->jobs().move_to_front(1, "/m/1.flac", std::nullopt, true);
    result = rig.next();
    done = std::get_if<AnalysisResult::Analyzed>(&result.value);
    ASSERT_NE(done, nullptr);
    // An empty tag state in the result means that the analysis did not change it.
    EXPECT_FALSE(done->tag_state);
}

TEST(AnalysisWorker, ALibraryInMemoryStillGetsItsResults) {
    WorkerRig rig(1, false);
    rig.script.set("/m/1.flac", analysed(100));
    rig.worker->jobs().enqueue(tracks({1}));
    const AnalysisResult result = rig.next();
    ASSERT_TRUE(std::holds_alternative<AnalysisResult::Analyzed>(result.value));
    EXPECT_EQ(rig.version(1), 0);  // the file's library was never written
}

TEST(AnalysisWorker, ClosingWhileAnalysingStoresAndSendsNothing) {
    WorkerRig rig(1);
    // Held before the job is queued; otherwise the analysis could finish before the worker is
    // closed.
    rig.script.hold();
    rig.script.set("/m/1.flac", analysed(100));
    rig.worker->jobs().enqueue(tracks({1}));
    // Without this wait the worker might be closed before it took the job, and no running analysis
    // would be cancelled.
    ASSERT_TRUE(rig.script.wait_calls(1));
    rig.worker.reset();  // cancels the running analysis and joins
    std::optional<AnalysisResult> got;
    // Closed, not Empty: the sending side went away with the worker and left no message behind.
    EXPECT_EQ(rig.results.try_recv(got), ks_core::RecvStatus::Closed);
    EXPECT_EQ(rig.version(1), 0);
}

TEST(AnalysisWorker, AManualRequestOnTheRunningTrackIsNotOverwrittenByALaterOrdinaryOne) {
    WorkerRig rig(2);
    rig.script.hold();
    rig.script.set("/m/1.flac", analysed(75));
    rig.script.set("/m/2.flac", analysed(100));
    auto& jobs = rig.worker->jobs();
    jobs.enqueue(tracks({1}));
    ASSERT_TRUE(rig.script.wait_calls(1));
    jobs.move_to_front(1, "/m/1.flac", BpmRange{60, 90}, true);
    // Lets just the ordinary call pass; the manual job that follows is held in its turn.
    rig.script.release();
    rig.next();  // the ordinary result
    // The manual job for track 1 is queued or already running here, and in both cases the queue
    // knows the track, so only track 2 is added.
    jobs.enqueue(tracks({1, 2}));  // start-up queue or a re-analysis of all
    rig.script.release();
    rig.script.release();
    const AnalysisResult manual = rig.next();
    EXPECT_EQ(manual.track_id(), 1);
    EXPECT_EQ(rig.next().track_id(), 2);
    const auto calls = rig.script.calls();
    // A fourth call would mean that track 1 had been queued once more and its manual result
    // replaced.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1].path, "/m/1.flac");
    EXPECT_EQ(calls[1].low, 60.0);
    EXPECT_EQ(calls[2].path, "/m/2.flac");
    EXPECT_EQ(rig.version(1), MANUAL_ANALYSIS_VERSION);
    EXPECT_TRUE(jobs.queued().empty());
}

TEST(AnalysisWorker, TheUiNeverWaitsForABusyWorker) {
    WorkerRig rig(3);
    rig.script.hold();
    rig.script.set("/m/1.flac", analysed(100));
    auto& jobs = rig.worker->jobs();
    jobs.enqueue(tracks({1}));
    ASSERT_TRUE(rig.script.wait_calls(1));
    // The worker is inside the analysis of track 1; everything the UI thread
    // does with the queue and the results returns at once.
    jobs.enqueue(tracks({2, 3}));
    jobs.prioritize(3, "/m/3.flac");
    // The queue goes from 2, 3 to 3, 2 by the call above, and back to 2, 3 by this one.
    jobs.move_to_front(2, "/m/2.flac", BpmRange{60, 90}, true);
    rig.worker->range().set(BpmRange{90, 140});
    std::optional<AnalysisResult> none;
    // Empty means that the channel is still open and no result has been sent yet.
    EXPECT_EQ(rig.results.try_recv(none), ks_core::RecvStatus::Empty);
    EXPECT_EQ(jobs.current(), 1);
    EXPECT_EQ(ids_of(jobs.queued()), (std::vector<std::int64_t>{2, 3}));
    EXPECT_EQ(rig.script.calls().size(), 1u);  // still the first analysis
    // One release finishes track 1 only. A later call that is still held when the test ends is let
    // go by the cancel as the rig destroys the worker.
    rig.script.release();
    EXPECT_EQ(rig.next().track_id(), 1);
}

}  // namespace
