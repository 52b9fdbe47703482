/*
 * Measures the calling thread's CPU time between frame starts and publishes counts and medians
 * through a file that readers find whole. frame_starts adds each difference to the ring's current
 * vector. Once a second has passed, it formats that vector and all the kept ones together, hands
 * the text to ShownFile::write, and moves to the next slot. ShownFile holds two open descriptors,
 * which must change places whenever the names on disk do, or the next write would go into the file
 * readers see.
 */
#include "app/shell/frame_cost.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <iterator>
#include <utility>

namespace kestruneplayer::shell {

namespace {

std::int64_t thread_cpu_us() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    // Nanoseconds are cut, not rounded: 2 s and 5,000,999 ns give 2,005,000.
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000 + t.tv_nsec / 1000;
}

// "<count_key> N\n<median_key> M\n" for the costs (reordered), or
// "<count_key> 0\n" for none, added to the text.
void append_median_text(std::string& text, std::string_view count_key, std::string_view median_key,
                        std::vector<std::int64_t>& costs_us) {
    const auto append_line = [&](std::string_view key, std::int64_t value) {
        char digits[24];
        const auto end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
        text.append(key);
        text.push_back(' ');
        text.append(digits, end);
        text.push_back('\n');
    };
    append_line(count_key, static_cast<std::int64_t>(costs_us.size()));
    if (costs_us.empty()) return;
    // For an even count this is the upper of the two middle costs: of 10, 20, 30 and 40, index 2
    // gives 30. An empty vector has to return before this, since `mid` would be its end.
    const auto mid = costs_us.begin() + static_cast<std::ptrdiff_t>(costs_us.size() / 2);
    std::nth_element(costs_us.begin(), mid, costs_us.end());
    append_line(median_key, *mid);
}

}  // namespace

std::string frame_cost_text(std::vector<std::int64_t> costs_us) {
    std::string text;
    append_median_text(text, "frames", "median_us", costs_us);
    return text;
}

std::string frame_cost_window_text(const std::deque<std::vector<std::int64_t>>& seconds_us) {
    std::vector<std::int64_t> all;
    for (const auto& second : seconds_us) all.insert(all.end(), second.begin(), second.end());
    std::string text;
    append_median_text(text, "frames_10s", "median_10s_us", all);
    return text;
}

ShownFile::ShownFile(std::filesystem::path file) : file_(std::move(file)) {
    spare_ = file_;
    spare_ += ".new";
}

// The moved-from object is left with -1 in both descriptors, so its destructor neither closes them
// nor unlinks the spare that the new owner still writes to.
ShownFile::ShownFile(ShownFile&& other) noexcept
    : file_(std::move(other.file_)),
      spare_(std::move(other.spare_)),
      shown_(std::exchange(other.shown_, -1)),
      next_(std::exchange(other.next_, -1)),
      shown_size_(other.shown_size_),
      next_size_(other.next_size_) {}

ShownFile::~ShownFile() {
    if (shown_ >= 0) ::close(shown_);
    if (next_ >= 0) {
        ::close(next_);
        ::unlink(spare_.c_str());
    }
}

void ShownFile::write(std::string_view text) {
    // True at the first write and again at the second, because the first gives its descriptor away
    // to `shown_`. From the third on, the two files just alternate, as long as the exchange works.
    if (next_ < 0) {
        next_ = ::open(spare_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        next_size_ = 0;
    }
    if (next_ < 0) return;
    // Over what the file held two writes ago, cut to the new length when
    // that was longer.
    const auto size = static_cast<ssize_t>(text.size());
    // A failed or short write returns before the names trade, so readers keep the previous text.
    if (::pwrite(next_, text.data(), text.size(), 0) != size) return;
    if (next_size_ > text.size() && ::ftruncate(next_, size) != 0) return;
    next_size_ = text.size();
    if (shown_ >= 0 &&
        ::renameat2(AT_FDCWD, spare_.c_str(), AT_FDCWD, file_.c_str(), RENAME_EXCHANGE) == 0) {
        // The names have changed places, so the descriptors and lengths follow: `next_` is again
        // the file under `spare_`.
        std::swap(shown_, next_);
        std::swap(shown_size_, next_size_);
        return;
    }
    // The first write (or a file system that cannot trade names): the new
    // file takes the name, and a spare is made for the next write.
    if (::rename(spare_.c_str(), file_.c_str()) != 0) return;
    if (shown_ >= 0) ::close(shown_);
    shown_ = std::exchange(next_, -1);
    shown_size_ = next_size_;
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
    std::vector<std::int64_t>& second = seconds_us_[now_];
    // The first call has no earlier reading and only sets the starting point.
    if (last_cpu_us_) second.push_back(now_us - *last_cpu_us_);
    last_cpu_us_ = now_us;
    const auto now = std::chrono::steady_clock::now();
    // Only a frame start closes a second, so a slot covers more time when frames are rare.
    if (now - written_at_ < std::chrono::seconds(1)) return;
    written_at_ = now;
    // This second and the ones kept before it, the oldest dropped.
    kept_ = std::min(kept_ + 1, FRAME_COST_SECONDS);
    all_us_.clear();
    for (std::size_t back = 0; back < kept_; ++back) {
        // Adding the ring's size first keeps the unsigned subtraction from wrapping: slot 2, 5
        // back, is (2 + 10 - 5) % 10 = 7.
        const auto& kept = seconds_us_[(now_ + seconds_us_.size() - back) % seconds_us_.size()];
        all_us_.insert(all_us_.end(), kept.begin(), kept.end());
    }
    text_.clear();
    append_median_text(text_, "frames", "median_us", second);
    append_median_text(text_, "frames_10s", "median_10s_us", all_us_);
    file_->write(text_);
    // Once the ring is full, the next slot holds the oldest second, so it is emptied before new
    // costs go in.
    now_ = (now_ + 1) % seconds_us_.size();
    seconds_us_[now_].clear();
}

}  // namespace kestruneplayer::shell
