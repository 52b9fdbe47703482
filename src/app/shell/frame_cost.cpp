#include "app/shell/frame_cost.hpp"

#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace kestruneplayer::shell {

namespace {

std::int64_t thread_cpu_us() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000 + t.tv_nsec / 1000;
}

}  // namespace

std::string frame_cost_text(std::vector<std::int64_t> costs_us) {
    if (costs_us.empty()) return "frames 0\n";
    const auto mid = costs_us.begin() + static_cast<std::ptrdiff_t>(costs_us.size() / 2);
    std::nth_element(costs_us.begin(), mid, costs_us.end());
    return "frames " + std::to_string(costs_us.size()) + "\nmedian_us " + std::to_string(*mid) + "\n";
}

std::string frame_cost_window_text(const std::deque<std::vector<std::int64_t>>& seconds_us) {
    std::vector<std::int64_t> all;
    for (const auto& second : seconds_us) all.insert(all.end(), second.begin(), second.end());
    if (all.empty()) return "frames_10s 0\n";
    const auto mid = all.begin() + static_cast<std::ptrdiff_t>(all.size() / 2);
    std::nth_element(all.begin(), mid, all.end());
    return "frames_10s " + std::to_string(all.size()) + "\nmedian_10s_us " + std::to_string(*mid) + "\n";
}

FrameCostLog FrameCostLog::from_environment() {
    FrameCostLog log;
    if (const char* file = std::getenv("KS_BENCH_FRAME_COST"); file != nullptr && *file != '\0')
        log.file_ = file;
    return log;
}

void FrameCostLog::frame_starts() {
    if (!file_) return;
    const std::int64_t now_us = thread_cpu_us();
    if (last_cpu_us_) costs_us_.push_back(now_us - *last_cpu_us_);
    last_cpu_us_ = now_us;
    const auto now = std::chrono::steady_clock::now();
    if (now - written_at_ < std::chrono::seconds(1)) return;
    written_at_ = now;
    // Written beside it and renamed over it: a reader never finds it half written.
    std::filesystem::path written = *file_;
    written += ".new";
    seconds_us_.push_back(costs_us_);
    if (seconds_us_.size() > FRAME_COST_SECONDS) seconds_us_.pop_front();
    std::ofstream(written, std::ios::trunc)
        << frame_cost_text(std::move(costs_us_)) << frame_cost_window_text(seconds_us_);
    std::error_code ignored;
    std::filesystem::rename(written, *file_, ignored);
    costs_us_.clear();
}

}  // namespace kestruneplayer::shell
