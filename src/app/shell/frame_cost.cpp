#include "app/shell/frame_cost.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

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

ShownFile::ShownFile(std::filesystem::path file) : file_(std::move(file)) {
    spare_ = file_;
    spare_ += ".new";
}

ShownFile::ShownFile(ShownFile&& other) noexcept
    : file_(std::move(other.file_)),
      spare_(std::move(other.spare_)),
      shown_(std::exchange(other.shown_, -1)),
      next_(std::exchange(other.next_, -1)) {}

ShownFile::~ShownFile() {
    if (shown_ >= 0) ::close(shown_);
    if (next_ >= 0) {
        ::close(next_);
        ::unlink(spare_.c_str());
    }
}

void ShownFile::write(std::string_view text) {
    if (next_ < 0) next_ = ::open(spare_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (next_ < 0) return;
    // Over what the file held two writes ago, cut to the new length.
    const auto size = static_cast<ssize_t>(text.size());
    if (::pwrite(next_, text.data(), text.size(), 0) != size || ::ftruncate(next_, size) != 0) return;
    if (shown_ >= 0 && ::renameat2(AT_FDCWD, spare_.c_str(), AT_FDCWD, file_.c_str(), RENAME_EXCHANGE) == 0) {
        std::swap(shown_, next_);
        return;
    }
    // The first write (or a file system that cannot trade names): the new
    // file takes the name, and a spare is made for the next write.
    if (::rename(spare_.c_str(), file_.c_str()) != 0) return;
    if (shown_ >= 0) ::close(shown_);
    shown_ = std::exchange(next_, -1);
}

FrameCostLog FrameCostLog::from_environment() {
    FrameCostLog log;
    if (const char* file = std::getenv("KS_BENCH_FRAME_COST"); file != nullptr && *file != '\0')
        log.file_.emplace(file);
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
    seconds_us_.push_back(costs_us_);
    if (seconds_us_.size() > FRAME_COST_SECONDS) seconds_us_.pop_front();
    file_->write(frame_cost_text(std::move(costs_us_)) + frame_cost_window_text(seconds_us_));
    costs_us_.clear();
}

}  // namespace kestruneplayer::shell
