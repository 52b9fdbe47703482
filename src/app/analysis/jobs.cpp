/*
 * Keeps two job queues under one mutex, and in known_ a count of jobs per track that covers queued
 * and running work alike. A job is counted when it is queued, stays counted through take, and is
 * uncounted by finish, or by remove_queued if it never ran. The worker must therefore follow each
 * job from take with a finish for the same track id, or enqueue would go on skipping that track.
 */
#include "app/analysis/jobs.hpp"

#include <algorithm>
#include <utility>

namespace kestruneplayer::analysis {

std::optional<BpmRange> range_choice(std::uint8_t index) {
    if (index >= RANGE_CHOICES.size()) return std::nullopt;
    return RANGE_CHOICES[index].range;
}

void AnalysisJobs::enqueue(std::span<const ks_library::db::TrackPath> tracks) {
    {
        std::lock_guard lock(mutex_);
        for (const auto& track : tracks) {
            // The insertion fails for a track already counted, and for the second of two equal ids
            // in the span, so neither gets another ordinary job.
            auto [at, added] = known_.try_emplace(track.id, 1);
            if (!added) continue;
            queue_.push_back(AnalysisJob{std::nullopt, track.path, track.id, false});
        }
    }
    wake_.notify_one();
}

// The caller holds mutex_; locking it here as well would deadlock, as std::mutex is not recursive.
// A running job is in neither queue, so its share of the count stays.
std::size_t AnalysisJobs::remove_queued(std::int64_t track_id) {
    const auto of_track = [track_id](const AnalysisJob& job) { return job.track_id == track_id; };
    const std::size_t removed = std::erase_if(queue_, of_track) + std::erase_if(front_, of_track);
    if (removed > 0) {
        auto at = known_.find(track_id);
        if (at != known_.end() && (at->second -= removed) == 0) known_.erase(at);
    }
    return removed;
}

void AnalysisJobs::move_to_front(std::int64_t track_id, std::filesystem::path path,
                                 std::optional<BpmRange> range, bool manual) {
    {
        std::lock_guard lock(mutex_);
        remove_queued(track_id);
        ++known_[track_id];
        front_.push_front(AnalysisJob{range, std::move(path).native(), track_id, manual});
    }
    wake_.notify_one();
}

void AnalysisJobs::prioritize(std::int64_t track_id, std::filesystem::path path) {
    {
        // Released before move_to_front, which locks the same mutex.
        std::lock_guard lock(mutex_);
        if (current_ == track_id) return;
    }
    move_to_front(track_id, std::move(path), std::nullopt, false);
}

std::optional<AnalysisJob> AnalysisJobs::take() {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return stop_ || !front_.empty() || !queue_.empty(); });
    // Tested before the queues, so that shutting down wins over work still queued.
    if (stop_) return std::nullopt;
    std::deque<AnalysisJob>& from = front_.empty() ? queue_ : front_;
    AnalysisJob job = std::move(from.front());
    from.pop_front();
    current_ = job.track_id;
    return job;
}

void AnalysisJobs::finish(std::int64_t track_id) {
    std::lock_guard lock(mutex_);
    current_.reset();
    auto at = known_.find(track_id);
    // If move_to_front added a job during the run, the count goes from 2 to 1 and the track stays
    // known.
    if (at != known_.end() && --at->second == 0) known_.erase(at);
}

void AnalysisJobs::shut_down() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
}

std::vector<AnalysisJob> AnalysisJobs::queued() const {
    std::lock_guard lock(mutex_);
    std::vector<AnalysisJob> jobs(front_.begin(), front_.end());
    jobs.insert(jobs.end(), queue_.begin(), queue_.end());
    return jobs;
}

std::optional<std::int64_t> AnalysisJobs::current() const {
    std::lock_guard lock(mutex_);
    return current_;
}

std::size_t AnalysisJobs::left() const {
    std::lock_guard lock(mutex_);
    return front_.size() + queue_.size() + (current_ ? 1 : 0);
}

bool AnalysisJobs::known(std::int64_t track_id) const {
    std::lock_guard lock(mutex_);
    return known_.contains(track_id);
}

}  // namespace kestruneplayer::analysis
