#pragma once
// The analysis worker "ks-analysis": takes one job at a time from the
// analysis queue, analyses the file, stores values, waveform and tempo map
// through its own library connection and sends the result to the UI thread.
// It runs below normal priority so that playback and the UI keep precedence.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <variant>

#include "analysis/analysis.hpp"
#include "app/analysis/jobs.hpp"
#include "core/channel.hpp"
#include "core/worker.hpp"
#include "library/db/db.hpp"
#include "library/db/track.hpp"

namespace kestruneplayer::analysis {

using ks_library::TempoMap;
using ks_library::TrackAnalysis;
using ks_library::Waveform;

// One message from the worker to the UI thread.
struct AnalysisResult {
    struct Analyzed {
        TrackAnalysis values;
        std::shared_ptr<const Waveform> waveform;
        std::int64_t track_id = 0;
        std::shared_ptr<const TempoMap> tempo_map;
        // The track's new tag state when the analysis changes it (a file
        // whose audio ends early is marked Partial); none: unchanged.
        std::optional<ks_library::TagState> tag_state = std::nullopt;
    };
    struct Failed {
        std::int64_t track_id = 0;
    };
    std::variant<Analyzed, Failed> value;

    std::int64_t track_id() const;
};

// The analysis values as the library keeps them, and back.
TrackAnalysis to_track_values(const ks_analysis::AnalysisValues& values);
ks_analysis::AnalysisValues from_track_values(const TrackAnalysis& values);

// The tempo range ordinary jobs search, shared by the UI thread (the
// setting) and the worker.
class SharedRange {
  public:
    BpmRange get() const {
        std::lock_guard lock(mutex_);
        return range_;
    }
    void set(BpmRange range) {
        std::lock_guard lock(mutex_);
        range_ = range;
    }

  private:
    mutable std::mutex mutex_;
    BpmRange range_ = DEFAULT_RANGE;
};

// The analysis of one file: the real one is ks_analysis::analyze; tests put
// their own in its place.
using AnalyzeFn = std::function<std::expected<ks_analysis::Analysis, ks_analysis::AnalysisError>(
    const std::filesystem::path& path, const std::atomic<bool>& cancel, double low, double high)>;

// What the worker's thread is handed.
struct WorkerSetup {
    std::shared_ptr<AnalysisJobs> jobs;
    std::shared_ptr<std::atomic<bool>> cancel;
    std::shared_ptr<SharedRange> range;
    ks_core::Sender<AnalysisResult> results;
    // The library file; none when the library lives in memory (nothing is
    // stored then).
    std::optional<std::filesystem::path> library;
    std::function<void()> repaint;
    AnalyzeFn analyze;
};

// The worker's loop; returns at shutdown.
void worker_loop(WorkerSetup setup);

// A failed analysis of a track: logged, and stored as analysed at the
// current version. An earlier good result is kept (stored again, and sent
// as Analyzed); otherwise empty values are stored and Failed is sent.
AnalysisResult record_failure(ks_library::db::Library* library, std::int64_t track_id,
                              std::string_view error);

// The track's stored tempo map; none when there is none or on any error.
std::optional<TempoMap> stored_tempo_map(ks_library::db::Library& library, std::int64_t track_id);

// The application's hold on the worker: the queue, the cancel flag, the
// shared range and the thread. Dropping it cancels the job in hand, drops
// what is queued and waits for the thread.
class AnalysisWorker {
  public:
    // Starts "ks-analysis". `analyze` empty: the real analysis.
    static std::expected<AnalysisWorker, std::system_error> start(
        std::optional<std::filesystem::path> library, ks_core::Sender<AnalysisResult> results,
        std::function<void()> repaint, AnalyzeFn analyze = {});

    AnalysisWorker(AnalysisWorker&&) noexcept = default;
    AnalysisWorker& operator=(AnalysisWorker&&) noexcept;
    ~AnalysisWorker();

    AnalysisJobs& jobs() { return *jobs_; }
    const AnalysisJobs& jobs() const { return *jobs_; }
    SharedRange& range() { return *range_; }
    // Cancels, stops and joins; a second call does nothing.
    void stop();

  private:
    AnalysisWorker() = default;
    std::shared_ptr<AnalysisJobs> jobs_;
    std::shared_ptr<std::atomic<bool>> cancel_;
    std::shared_ptr<SharedRange> range_;
    ks_core::Worker<std::monostate> thread_;
};

}  // namespace kestruneplayer::analysis
