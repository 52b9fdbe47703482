#pragma once
// The pieces under ks_core::logging: line format, filter, the bounded line
// queue and the daily file. Only the logging code and its tests use them.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "core/logging.hpp"

namespace ks_core::logging::detail {

constexpr std::size_t QUEUE_CAPACITY = 128'000;  // lines
constexpr std::size_t FILES_KEPT = 7;            // including the one being opened
constexpr std::string_view FILE_PREFIX = "kestruneplayer";
constexpr std::string_view FILE_SUFFIX = "log";

// Days since 1970-01-01 (UTC) of a time in microseconds since the epoch.
std::int64_t day_of(std::int64_t unix_micros) noexcept;
// "kestruneplayer.2026-12-15.log" for that UTC day.
std::string log_file_name(std::int64_t day);
// "2026-12-15T23:15:01.123456Z" into `out` (27 bytes, no terminator); returns
// the count written. Safe inside a signal handler.
std::size_t format_timestamp(std::int64_t unix_micros, char* out) noexcept;
// " INFO", " WARN", "ERROR", "DEBUG", "TRACE".
std::string_view level_text(Level level) noexcept;
// One complete line: timestamp, level, "target: ", message, line feed.
std::string format_line(std::int64_t unix_micros, Level level, std::string_view target,
                        std::string_view message);

// The event filter: the most specific target directive covering a target
// gives its level, else the bare level, else off.
class Filter {
  public:
    static std::optional<Filter> parse(std::string_view directives);
    // The filter of KS_LOG, or "info" when it is unset, blank or invalid.
    static Filter from_env();
    static Filter info();
    static Filter off();
    Level level_for(std::string_view target) const;

  private:
    std::optional<Level> fallback_;
    std::vector<std::pair<std::string, Level>> targets_;
};

// Lines waiting for the writer thread. When full, the newest lines are the
// ones dropped.
struct QueuedLine {
    std::string text;
    std::int64_t day = 0;
};

class LineQueue {
  public:
    explicit LineQueue(std::size_t capacity) : capacity_(capacity) {}
    // False when the line was dropped because the queue is full.
    bool push(QueuedLine&& line);
    // Moves every queued line into `out` (emptied first).
    void take_all(std::vector<QueuedLine>& out);
    std::size_t size() const { return lines_.size(); }
    bool empty() const { return lines_.empty(); }

  private:
    std::size_t capacity_;
    std::deque<QueuedLine> lines_;
};

// Deletes the oldest matching log files (by creation time) until fewer
// than FILES_KEPT remain, when FILES_KEPT or more match. Matching: regular
// files with a valid UTF-8 name that starts with FILE_PREFIX and ends with
// FILE_SUFFIX, whose creation time can be read (the file system's birth
// time, else the date in the name). Problems go to standard error.
void prune_log_files(const std::filesystem::path& dir);

// The file of one UTC day, opened for appending. Rotates to the next day's
// file when a line of a later day arrives, pruning first.
class DailyLogFile {
  public:
    // `published`, when given, always holds the open descriptor, so that a
    // crash handler can write to it.
    static std::expected<DailyLogFile, std::error_code> open(std::filesystem::path dir,
                                                             std::int64_t day,
                                                             std::atomic<int>* published = nullptr);
    DailyLogFile(DailyLogFile&& other) noexcept;
    DailyLogFile& operator=(DailyLogFile&&) = delete;
    ~DailyLogFile();

    // Writes `text` into the file of `day` (rotating when later than the
    // current day). Write errors lose the text.
    void write(std::string_view text, std::int64_t day);
    std::int64_t day() const { return day_; }

  private:
    DailyLogFile(std::filesystem::path dir, std::int64_t day, int fd, std::atomic<int>* published)
        : dir_(std::move(dir)), day_(day), fd_(fd), published_(published) {}

    std::filesystem::path dir_;
    std::int64_t day_;
    int fd_;
    std::atomic<int>* published_;
};

}  // namespace ks_core::logging::detail
