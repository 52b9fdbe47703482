#pragma once
// The analysis queue: the UI thread puts tracks in, the worker "ks-analysis"
// takes them out one at a time. Urgent requests (the track the player or a
// deck needs now, a re-analysis the user asked for) go to the front queue,
// which is served before the ordinary queue; ordinary work keeps its order.

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "library/db/db.hpp"

namespace kestruneplayer::analysis {

// The analysis version stored after every automatic or failed analysis, and
// after a manual one over the default tempo range.
inline constexpr std::int64_t ANALYSIS_VERSION = 4;
// The version of a tempo the user set by hand: above every automatic
// version, so neither start-up nor a re-analysis of all tracks takes the
// track again.
inline constexpr std::int64_t MANUAL_ANALYSIS_VERSION = std::int64_t{1} << 40;

// A tempo search range in BPM.
struct BpmRange {
    double low = 70.0;
    double high = 180.0;
    bool operator==(const BpmRange&) const = default;
};

inline constexpr BpmRange DEFAULT_RANGE{70.0, 180.0};

// The choices of the tempo-range setting, by index (their labels are
// translated where they are shown).
// i18n: "Auto (70–180)" "60–90 (hip-hop, downtempo)" "90–140 (house, techno)" "140–180 (drum & bass, dubstep)"
struct RangeChoice {
    std::string_view label;
    BpmRange range;
};
inline constexpr std::array<RangeChoice, 4> RANGE_CHOICES{{
    {"Auto (70–180)", {70.0, 180.0}},
    {"60–90 (hip-hop, downtempo)", {60.0, 90.0}},
    {"90–140 (house, techno)", {90.0, 140.0}},
    {"140–180 (drum & bass, dubstep)", {140.0, 180.0}},
}};

// The range of a setting index; none for an index past the table.
std::optional<BpmRange> range_choice(std::uint8_t index);

struct AnalysisJob {
    std::optional<BpmRange> range;  // none: the worker's shared range
    std::string path;               // native text, as TrackPath keeps it
    std::int64_t track_id = 0;
    // The user asked for this track: never reconciled with the stored
    // result, stored with the manual version unless over the default range.
    bool manual = false;
};

class AnalysisJobs {
  public:
    // Appends an ordinary job for each track that has no job queued or
    // running, in order; wakes the worker.
    void enqueue(std::span<const ks_library::db::TrackPath> tracks);
    // Replaces every queued job of the track by this one at the head of the
    // front queue; also while the track is being analysed (the new job then
    // runs after the current one).
    void move_to_front(std::int64_t track_id, std::filesystem::path path,
                       std::optional<BpmRange> range, bool manual);
    // The track at once (an ordinary job at the front), unless it is the
    // one being analysed.
    void prioritize(std::int64_t track_id, std::filesystem::path path);

    // The worker's side. Waits for the next job (front first) and marks it
    // as the current one; none once the queue is shut down.
    std::optional<AnalysisJob> take();
    // The current job has ended. The track counts as known (so that
    // enqueue skips it) for as long as any job of it is queued.
    void finish(std::int64_t track_id);
    // Ends the worker's wait for good; queued jobs are dropped.
    void shut_down();

    // What is queued, front queue first; for the UI and tests.
    std::vector<AnalysisJob> queued() const;
    std::optional<std::int64_t> current() const;
    // The jobs still to finish: both queues and the running one, read
    // together.
    std::size_t left() const;
    // Whether the track has a job queued or running.
    bool known(std::int64_t track_id) const;

  private:
    // Removes every queued job of the track; how many there were.
    std::size_t remove_queued(std::int64_t track_id);

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<std::int64_t> current_;
    std::deque<AnalysisJob> front_;
    std::deque<AnalysisJob> queue_;
    // Jobs queued or running, by track.
    std::unordered_map<std::int64_t, std::size_t> known_;
    bool stop_ = false;
};

}  // namespace kestruneplayer::analysis
