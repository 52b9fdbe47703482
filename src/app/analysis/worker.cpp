/*
 * One thread takes jobs from a shared queue, analyses each file and turns the outcome into a
 * message for the UI. Every job passes through run_analysis, which reduces errors, exceptions,
 * cancelling and refusal to one Outcome; worker_loop then picks store_success or record_failure,
 * or sends nothing. The owner and the thread share the queue, the cancel flag and the tempo range
 * through shared pointers, so the owner can be moved while the thread runs. Stopping needs both
 * the flag, which ends the analysis in hand, and the queue's shutdown, which ends the wait for a
 * next job.
 */
#include "app/analysis/worker.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <exception>
#include <string>
#include <utility>

#include "analysis/reconcile.hpp"
#include "app/analysis/track_waves.hpp"
#include "core/logging.hpp"
#include "core/read_journal.hpp"
#include "core/text.hpp"

#include <fmt/core.h>

namespace kestruneplayer::analysis {

namespace db = ks_library::db;

namespace {

const ks_core::logging::Logger& log() {
    return ks_core::logging::module<"kestruneplayer::analysis">();
}

// The nice value of "below normal": the scheduler gives the thread about a
// quarter of the share of a normal one when both want the processor.
constexpr int BELOW_NORMAL_NICE = 5;

// On Linux a thread id given to PRIO_PROCESS changes that thread alone, so the rest of the program
// keeps its priority. The value is only ever raised: a thread already at nice 10 stays there. The
// error return -1 is below 5 too, so the change is then still tried.
void lower_current_thread_priority() noexcept {
    const int current = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    if (current < BELOW_NORMAL_NICE)
        (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), BELOW_NORMAL_NICE);
}

db::Result<db::Library> open_library(const std::filesystem::path& path) {
    auto connection = db::open_connection(path);
    if (!connection) return std::unexpected(connection.error());
    // The application opened (and checked) the file at start-up.
    return db::Library::from_connection(*connection, db::BUSY_TIMEOUT, db::Library::Check::Skip);
}

// The stored track, none when it does not exist or cannot be read.
std::optional<ks_library::Track> stored_track(db::Library& library, std::int64_t track_id) {
    const std::int64_t ids[] = {track_id};
    auto tracks = library.tracks_by_ids(ids);
    if (!tracks || tracks->empty()) return std::nullopt;
    return std::move(tracks->front());
}

// Read in order: cancelled, then left_out, then analysis. The error text counts only when none of
// these is set.
struct Outcome {
    std::optional<ks_analysis::Analysis> analysis;
    std::string error;
    bool cancelled = false;
    // The read journal leaves the file out: nothing is stored or sent, so
    // that it is analysed once the person has it read again.
    bool left_out = false;
};

// Runs the analysis; whatever it throws counts as a crash of the analysis.
Outcome run_analysis(const AnalyzeFn& analyze, const AnalysisJob& job,
                     const std::atomic<bool>& cancel, BpmRange range) {
    Outcome outcome;
    // The note lives until the function returns and so spans the whole analyze call.
    const ks_core::read_journal::Note note(job.path);
    if (note.refused()) {
        outcome.left_out = true;
        return outcome;
    }
    try {
        auto analysed = analyze(job.path, cancel, range.low, range.high);
        if (analysed) {
            outcome.analysis = std::move(*analysed);
        } else if (analysed.error().kind() == ks_analysis::AnalysisError::Kind::Cancelled) {
            outcome.cancelled = true;
        } else {
            outcome.error = analysed.error().display();
        }
    } catch (...) {
        // Catching here keeps the thread alive: the job becomes an ordinary failure and the loop
        // goes on with the next one.
        outcome.error = "the analysis crashed";
    }
    return outcome;
}

// The tag state an analysis leaves: a partial one is marked so that it is
// never written into the file; a whole one lifts an earlier mark. None:
// the state stays as it is.
std::optional<ks_library::TagState> tag_state_after(
    const ks_analysis::Analysis& analysis, const std::optional<ks_library::Track>& stored) {
    // A declared duration is present only for a file that ended early. With 61.27 s decoded of 180
    // s declared, the text names 61.3 and 180.0.
    if (analysis.declared_duration)
        return ks_library::TagState::partial(
            ks_core::text::tr("the audio ends at {secs} s of the {length} s the file declares",
                              {{"secs", fmt::format("{:.1f}", analysis.duration)},
                               {"length", fmt::format("{:.1f}", *analysis.declared_duration)}}));
    if (stored && stored->tag_state.kind == ks_library::TagState::Kind::Partial)
        return ks_library::TagState::pending();
    return std::nullopt;
}

// What an analysed job stores and sends.
AnalysisResult store_success(db::Library* library, const AnalysisJob& job, BpmRange range,
                             ks_analysis::Analysis analysis) {
    const bool default_range = range == DEFAULT_RANGE;
    // Only a manual job with a range other than the default gets the manual version; a manual job
    // over the default range counts as an ordinary one.
    const std::int64_t version =
        job.manual && !default_range ? MANUAL_ANALYSIS_VERSION : ANALYSIS_VERSION;
    ks_analysis::AnalysisValues values = analysis.values;
    std::optional<TempoMap> map = std::move(analysis.tempo_map);
    std::optional<ks_library::Track> track;
    // Read for every job, not just for the merge below, since tag_state_after needs the earlier
    // tag state.
    if (library) track = stored_track(*library, job.track_id);
    // A manual job or a special range is taken as it comes; merging would pull it back towards the
    // old tempo.
    if (!job.manual && default_range && library) {
        // A track analysed before keeps its tempo where the new one agrees.
        if (track && track->analysis) {
            const auto previous_map = stored_tempo_map(*library, job.track_id);
            // The new map is moved in, so it must be taken back from the merged result afterwards.
            auto merged =
                ks_analysis::reconcile_tempo(from_track_values(*track->analysis),
                                             previous_map ? &*previous_map : nullptr, values,
                                             std::move(map));
            values = merged.values;
            map = std::move(merged.tempo_map);
        }
    }
    const TrackAnalysis stored = to_track_values(values);
    const std::optional<ks_library::TagState> tags = tag_state_after(analysis, track);
    if (library) {
        // The tag state is touched only once the values are stored. A failed store is logged and
        // the values still go to the UI.
        if (auto ok =
                library->store_analysis(job.track_id, stored, map, analysis.waveform, version);
            !ok) {
            log().warn("could not store the analysis of {}: {}", job.path,
                       ok.error().display());
        } else if (tags) {
            if (auto marked = library->set_tag_state(job.track_id, *tags); !marked)
                log().warn("could not mark the analysis of {}: {}", job.path,
                           marked.error().display());
        }
    }
    // The waveform is moved out last, because store_analysis above still reads it.
    return AnalysisResult{AnalysisResult::Analyzed{
        stored, std::make_shared<const Waveform>(std::move(analysis.waveform)), job.track_id,
        shared_or_null(std::move(map)), tags}};
}

}  // namespace

// Works for both alternatives because each has a track_id; a new alternative needs one as well.
std::int64_t AnalysisResult::track_id() const {
    return std::visit([](const auto& v) { return v.track_id; }, value);
}

TrackAnalysis to_track_values(const ks_analysis::AnalysisValues& values) {
    TrackAnalysis out;
    out.bpm = values.bpm;
    // The pair holds the anchor first and the period second; from_track_values relies on the same
    // order.
    if (values.grid) out.grid = std::pair{values.grid->anchor, values.grid->period};
    out.key = values.key;
    out.loudness = values.loudness;
    out.true_peak = values.true_peak;
    return out;
}

ks_analysis::AnalysisValues from_track_values(const TrackAnalysis& values) {
    ks_analysis::AnalysisValues out;
    out.bpm = values.bpm;
    if (values.grid) out.grid = ks_analysis::BeatGrid{values.grid->first, values.grid->second};
    out.key = values.key;
    out.loudness = values.loudness;
    out.true_peak = values.true_peak;
    return out;
}

// The outer result tells a failed read, the inner optional a missing map; both come back as none.
std::optional<TempoMap> stored_tempo_map(db::Library& library, std::int64_t track_id) {
    auto map = library.tempo_map(track_id);
    if (!map) return std::nullopt;
    return std::move(*map);
}

AnalysisResult record_failure(db::Library* library, std::int64_t track_id, std::string_view error) {
    log().warn("analysis of track {} failed: {}", track_id, error);
    if (!library) return AnalysisResult{AnalysisResult::Failed{track_id}};
    // store_analysis takes values, map and waveform together, so the kept ones are read back first
    // and handed in again with the current version.
    if (auto track = stored_track(*library, track_id); track && track->analysis) {
        std::optional<Waveform> waveform;
        if (auto stored = library->waveform(track_id)) waveform = std::move(*stored);
        std::optional<TempoMap> map = stored_tempo_map(*library, track_id);
        // The conditional yields a temporary, which the const reference keeps alive to the end of
        // the block.
        const Waveform& kept = waveform ? *waveform : Waveform{};
        (void)library->store_analysis(track_id, *track->analysis, map, kept, ANALYSIS_VERSION);
        return AnalysisResult{AnalysisResult::Analyzed{
            *track->analysis, std::make_shared<const Waveform>(kept), track_id,
            shared_or_null(std::move(map))}};
    }
    (void)library->store_analysis(track_id, TrackAnalysis{}, std::nullopt, Waveform{},
                                  ANALYSIS_VERSION);
    return AnalysisResult{AnalysisResult::Failed{track_id}};
}

void worker_loop(WorkerSetup setup) {
    lower_current_thread_priority();
    const AnalyzeFn analyze = setup.analyze ? setup.analyze : AnalyzeFn(&ks_analysis::analyze);
    std::optional<db::Library> library;
    if (setup.library) {
        if (auto opened = open_library(*setup.library))
            library.emplace(std::move(*opened));
        else
            log().warn("analysis cannot store results: {}", opened.error().display());
    }
    // Points into the optional above, which must not be reassigned while the loop runs. Null means
    // that results are sent but not stored.
    db::Library* lib = library ? &*library : nullptr;
    while (auto job = setup.jobs->take()) {
        // The shared range is read anew for each job, so a changed setting takes effect from the
        // next job that has no range of its own.
        const BpmRange range = job->range ? *job->range : setup.range->get();
        Outcome outcome = run_analysis(analyze, *job, *setup.cancel, range);
        // The cancel flag is set only by stop(), so this ends the whole thread, with nothing
        // stored or sent for the job.
        if (outcome.cancelled) return;
        if (outcome.left_out) {
            // Not analysed, and not shown as analysed: it is once read again.
            setup.jobs->finish(job->track_id);
            if (setup.repaint) setup.repaint();
            continue;
        }
        AnalysisResult result =
            outcome.analysis ? store_success(lib, *job, range, std::move(*outcome.analysis))
                             : record_failure(lib, job->track_id, outcome.error);
        // Finished before the result is sent, so whoever receives the result no longer finds the
        // job in hand.
        setup.jobs->finish(job->track_id);
        setup.results.send(std::move(result));
        if (setup.repaint) setup.repaint();
    }
}

std::expected<AnalysisWorker, std::system_error> AnalysisWorker::start(
    std::optional<std::filesystem::path> library, ks_core::Sender<AnalysisResult> results,
    std::function<void()> repaint, AnalyzeFn analyze) {
    AnalysisWorker worker;
    worker.jobs_ = std::make_shared<AnalysisJobs>();
    worker.cancel_ = std::make_shared<std::atomic<bool>>(false);
    worker.range_ = std::make_shared<SharedRange>();
    // Filled by position: the order must match the fields of WorkerSetup.
    WorkerSetup setup{worker.jobs_,      worker.cancel_,     worker.range_,     std::move(results),
                      std::move(library), std::move(repaint), std::move(analyze)};
    // The worker's own channel and stop token go unused; the loop ends through the job queue and
    // the cancel flag. The lambda is mutable so that the setup can be moved out of it.
    auto thread = ks_core::Worker<std::monostate>::spawn(
        "ks-analysis", "kestruneplayer::analysis",
        [setup = std::move(setup)](ks_core::Receiver<std::monostate>&, ks_core::StopToken) mutable {
            worker_loop(std::move(setup));
        });
    if (!thread) return std::unexpected(thread.error());
    worker.thread_ = std::move(*thread);
    return worker;
}

AnalysisWorker& AnalysisWorker::operator=(AnalysisWorker&& other) noexcept {
    if (this != &other) {
        // The old thread must end before its queue and flag are replaced, or nothing here could
        // reach them to stop it. The self-check keeps a self-assignment from stopping a running
        // worker.
        stop();
        jobs_ = std::move(other.jobs_);
        cancel_ = std::move(other.cancel_);
        range_ = std::move(other.range_);
        thread_ = std::move(other.thread_);
    }
    return *this;
}

AnalysisWorker::~AnalysisWorker() {
    stop();
}

// Both signals come before the close, which waits for the thread: a thread still blocked in take()
// would never end. The pointers are null in a moved-from worker, hence the checks.
void AnalysisWorker::stop() {
    if (cancel_) cancel_->store(true);
    if (jobs_) jobs_->shut_down();
    thread_.close();
}

}  // namespace kestruneplayer::analysis
