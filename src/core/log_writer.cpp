/*
 * Turns events into dated text lines and appends them to one file per UTC day. A Filter, parsed
 * from text, decides which level each target logs at; format_line builds the line, LineQueue holds
 * it until the writer collects it, and DailyLogFile writes it. The day number links these steps:
 * it comes from the event's time, travels with the queued line and selects the file. LineQueue and
 * DailyLogFile do no locking of their own, so the caller must serialize their use. Old files are
 * pruned before a day's file is opened, so that the new one fits within the limit.
 */
#include "core/log_writer.hpp"

#include "core/folder_walk.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/file_io.hpp"
#include "core/utf8.hpp"

namespace ks_core::logging::detail {

namespace fs = std::filesystem;

namespace {

struct Civil {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

// Proleptic Gregorian calendar from days since 1970-01-01 and back.
constexpr Civil civil_from_days(std::int64_t z) noexcept {
    // Moves day 0 to 0000-03-01. With years starting in March the leap day is the last day of a
    // year and does not shift the months before it.
    z += 719468;
    // An era is 400 years, or 146097 days. Subtracting 146096 first makes the division round down
    // for negative values: z = -1 gives era -1 and day 146096 of that era, not era 0.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days so that dividing by 365 gives the year of the era, 0 to 399. The
    // last day, 146096, becomes 146096 - 100 + 4 - 1 = 145999 and gives 399, where a plain
    // division would give 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months counted from March as 0, using the 153 days that each run of five months from March
    // takes. Day 306 gives mp 10, which is January, and d = 306 - 306 + 1 = 1.
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the March-based year before, so they get one year added back.
    return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

// The inverse of civil_from_days. For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe
// 135080; 4 * 146097 + 135080 - 719468 is 0.
constexpr std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) noexcept {
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

constexpr std::int64_t MICROS_PER_DAY = 86'400'000'000;

std::int64_t floor_div(std::int64_t a, std::int64_t b) noexcept {
    std::int64_t q = a / b;
    // C++ division rounds toward zero, so a negative quotient with a remainder needs one less: -1
    // microsecond over a day gives 0 and is corrected to -1, the last day of 1969.
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Fills from the right with leading zeros. The value must not be negative, and digits beyond the
// width are dropped.
void put_digits(char* out, std::int64_t value, int width) noexcept {
    for (int i = width - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

// Four-digit year, two-digit month and day joined by hyphens.
void format_date(const Civil& c, char* out) noexcept {
    // The clamp keeps the year to four digits, so the date takes exactly the 10 bytes callers
    // provide.
    put_digits(out, std::clamp<std::int64_t>(c.year, 0, 9999), 4);
    out[4] = '-';
    put_digits(out + 5, c.month, 2);
    out[7] = '-';
    put_digits(out + 8, c.day, 2);
}

// The day in a name of the form kestruneplayer.YYYY-MM-DD.log.
std::optional<std::int64_t> day_in_name(std::string_view name) {
    // 14 + 1 + 10 + 1 + 3 = 29 characters. The exact length is tested first, which keeps the fixed
    // positions read below inside the name.
    const std::size_t expected = FILE_PREFIX.size() + 1 + 10 + 1 + FILE_SUFFIX.size();
    if (name.size() != expected || name[FILE_PREFIX.size()] != '.') return std::nullopt;
    const std::string_view date = name.substr(FILE_PREFIX.size() + 1, 10);
    if (name[FILE_PREFIX.size() + 11] != '.') return std::nullopt;
    int parts[3] = {0, 0, 0};
    const std::size_t starts[3] = {0, 5, 8}, widths[3] = {4, 2, 2};
    for (int p = 0; p < 3; ++p) {
        for (std::size_t k = 0; k < widths[p]; ++k) {
            const char ch = date[starts[p] + k];
            if (ch < '0' || ch > '9') return std::nullopt;
            parts[p] = parts[p] * 10 + (ch - '0');
        }
    }
    if (date[4] != '-' || date[7] != '-' || parts[1] < 1 || parts[1] > 12 || parts[2] < 1 ||
        parts[2] > 31)
        return std::nullopt;
    return days_from_civil(parts[0], static_cast<unsigned>(parts[1]),
                           static_cast<unsigned>(parts[2]));
}

int open_day_file(const fs::path& dir, std::int64_t day) {
    const fs::path path = dir / log_file_name(day);
    // O_APPEND with O_CREAT lets a second start on the same day continue the existing file, and
    // O_CLOEXEC keeps the descriptor from programs started with exec.
    return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
}

std::optional<Level> parse_level(std::string_view text) {
    std::string lower(text);
    // The cast to unsigned char matters: tolower is undefined for the negative values a plain char
    // can hold.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "trace") return Level::trace;
    if (lower == "debug") return Level::debug;
    if (lower == "info") return Level::info;
    if (lower == "warn") return Level::warn;
    if (lower == "error") return Level::error;
    if (lower == "off") return Level::off;
    return std::nullopt;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

}  // namespace

std::int64_t day_of(std::int64_t unix_micros) noexcept {
    return floor_div(unix_micros, MICROS_PER_DAY);
}

std::string log_file_name(std::int64_t day) {
    // Exactly the date with no terminator, hence the explicit length in append.
    char date[10];
    format_date(civil_from_days(day), date);
    std::string name(FILE_PREFIX);
    name += '.';
    name.append(date, sizeof date);
    name += '.';
    name += FILE_SUFFIX;
    return name;
}

std::size_t format_timestamp(std::int64_t unix_micros, char* out) noexcept {
    const std::int64_t day = day_of(unix_micros);
    // Since day_of rounds down, this is 0 to 86399999999 even before 1970: -1 gives day -1 and
    // 23:59:59.999999.
    const std::int64_t in_day = unix_micros - day * MICROS_PER_DAY;
    format_date(civil_from_days(day), out);
    out[10] = 'T';
    const std::int64_t secs = in_day / 1'000'000;
    put_digits(out + 11, secs / 3600, 2);
    out[13] = ':';
    put_digits(out + 14, secs / 60 % 60, 2);
    out[16] = ':';
    put_digits(out + 17, secs % 60, 2);
    out[19] = '.';
    put_digits(out + 20, in_day % 1'000'000, 6);
    out[26] = 'Z';
    return 27;
}

std::string_view level_text(Level level) noexcept {
    switch (level) {
        case Level::trace:
            return "TRACE";
        case Level::debug:
            return "DEBUG";
        case Level::info:
            return " INFO";
        case Level::warn:
            return " WARN";
        case Level::error:
        // off shares the error text, so every Level value yields five characters and the columns
        // line up.
        case Level::off:
            break;
    }
    return "ERROR";
}

std::string format_line(std::int64_t unix_micros, Level level, std::string_view target,
                        std::string_view message) {
    std::string line;
    // 27 for the timestamp, 7 for the five-character level with a space on each side, 2 for the
    // colon and space, 1 for the line feed.
    line.reserve(27 + 7 + target.size() + 2 + message.size() + 1);
    char stamp[27];
    line.append(stamp, format_timestamp(unix_micros, stamp));
    line += ' ';
    line += level_text(level);
    line += ' ';
    line += target;
    line += ": ";
    line += message;
    line += '\n';
    return line;
}

// Reads comma-separated pieces, each a bare level or target=level, as in "info,
// ks_core::live=debug". Empty pieces are skipped, but one malformed piece rejects the whole text,
// and so does text with no piece at all. Level names may be in upper or lower case.
std::optional<Filter> Filter::parse(std::string_view directives) {
    Filter f;
    bool any = false;
    while (true) {
        const std::size_t comma = directives.find(',');
        const std::string_view piece = trim(directives.substr(0, comma));
        if (!piece.empty()) {
            any = true;
            const std::size_t eq = piece.find('=');
            if (eq == std::string_view::npos) {
                const auto level = parse_level(piece);
                if (!level) return std::nullopt;
                // A later bare level replaces an earlier one: "info,warn" falls back to warn.
                f.fallback_ = level;
            } else {
                const std::string_view target = trim(piece.substr(0, eq));
                const auto level = parse_level(trim(piece.substr(eq + 1)));
                if (target.empty() || !level) return std::nullopt;
                // Repeated targets are all kept in the order given; level_for settles which one
                // counts.
                f.targets_.emplace_back(std::string(target), *level);
            }
        }
        if (comma == std::string_view::npos) break;
        directives.remove_prefix(comma + 1);
    }
    if (!any) return std::nullopt;
    return f;
}

Filter Filter::from_env() {
    const char* env = std::getenv("KS_LOG");
    if (env != nullptr) {
        if (auto f = parse(env)) return *f;
    }
    return info();
}

Filter Filter::info() {
    Filter f;
    f.fallback_ = Level::info;
    return f;
}

Filter Filter::off() {
    // With no directives and no fallback, level_for answers off for every target.
    return Filter{};
}

Level Filter::level_for(std::string_view target) const {
    const std::pair<std::string, Level>* best = nullptr;
    for (const auto& d : targets_) {
        const std::string& t = d.first;
        // A directive covers its own name and whatever follows it after "::". So ks_core covers
        // ks_core::live but not ks_core_extra, which only shares the first letters.
        const bool covers = target == t || (target.size() > t.size() + 1 && target.starts_with(t) &&
                                            target.substr(t.size(), 2) == "::");
        // The longest covering target wins; among equals the last one given.
        if (covers && (best == nullptr || t.size() >= best->first.size())) best = &d;
    }
    if (best != nullptr) return best->second;
    return fallback_.value_or(Level::off);
}

bool LineQueue::push(QueuedLine&& line) {
    // Refused before anything is moved, so the caller still holds its line.
    if (lines_.size() >= capacity_) return false;
    lines_.push_back(std::move(line));
    return true;
}

void LineQueue::take_all(std::vector<QueuedLine>& out) {
    // Clearing keeps the vector's memory, so a caller that passes the same one again avoids most
    // allocations.
    out.clear();
    out.reserve(lines_.size());
    for (auto& l : lines_) out.push_back(std::move(l));
    lines_.clear();
}

void prune_log_files(const fs::path& dir) {
    struct Candidate {
        std::int64_t sec;
        std::int64_t nsec;
        fs::path path;
    };
    std::vector<Candidate> found;
    const std::error_code ec = file_io::walk_folder(dir, [&](const fs::directory_entry& entry) {
        const std::string name = entry.path().filename().string();
        // Only the two ends of the name are compared here: kestruneplayer-old.log counts as well,
        // provided the file system reports its birth time.
        if (!valid_utf8(name) || !name.starts_with(FILE_PREFIX) || !name.ends_with(FILE_SUFFIX))
            return true;
        struct statx st {};
        // Symbolic links are not followed, so a link is seen as a link, fails the regular-file
        // test and is left alone.
        if (::statx(AT_FDCWD, entry.path().c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_BTIME,
                    &st) != 0)
            return true;
        // The mask tells which fields the kernel filled in; the mode and the birth time are used
        // only when their bit is set.
        if (!(st.stx_mask & STATX_TYPE) || !S_ISREG(st.stx_mode)) return true;
        if (st.stx_mask & STATX_BTIME) {
            found.push_back({st.stx_btime.tv_sec, st.stx_btime.tv_nsec, entry.path()});
        } else if (const auto day = day_in_name(name)) {
            // Midnight UTC of the named day in seconds, the same scale as a birth time, so both
            // kinds sort together.
            found.push_back({*day * 86'400, 0, entry.path()});
        }
        // No readable creation time: not one of ours to judge.
        return true;
    });
    if (ec) {  // a listing cut short is no ground for deleting
        std::fprintf(stderr, "log: cannot read %s: %s\n", dir.c_str(), ec.message().c_str());
        return;
    }
    if (found.size() < FILES_KEPT) return;
    // Oldest first; files created within one clock tick go by name, which
    // holds the date.
    std::sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
        if (a.sec != b.sec) return a.sec < b.sec;
        if (a.nsec != b.nsec) return a.nsec < b.nsec;
        return a.path.filename() < b.path.filename();
    });
    // Leaves room for the file about to be opened: with 7 found, one goes and six stay; with 9
    // found, three go.
    const std::size_t excess = found.size() - (FILES_KEPT - 1);
    for (std::size_t i = 0; i < excess; ++i) {
        // A file that cannot be deleted is reported and the loop goes on, so one failure does not
        // protect the rest.
        if (::unlink(found[i].path.c_str()) != 0)
            std::fprintf(stderr, "log: cannot delete %s: %s\n", found[i].path.c_str(),
                         std::strerror(errno));
    }
}

std::expected<DailyLogFile, std::error_code> DailyLogFile::open(fs::path dir, std::int64_t day,
                                                                std::atomic<int>* published) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected(ec);
    // Problems while pruning do not stop the log from opening; only a failure to create the folder
    // or open the file does.
    prune_log_files(dir);
    const int fd = open_day_file(dir, day);
    if (fd < 0) return std::unexpected(std::error_code(errno, std::system_category()));
    if (published) published->store(fd, std::memory_order_release);
    return DailyLogFile(std::move(dir), day, fd, published);
}

DailyLogFile::DailyLogFile(DailyLogFile&& other) noexcept
    : dir_(std::move(other.dir_)),
      day_(other.day_),
      fd_(std::exchange(other.fd_, -1)),
      published_(std::exchange(other.published_, nullptr)) {}

DailyLogFile::~DailyLogFile() {
    if (fd_ < 0) return;
    // Withdrawn before the close, because the system may give the same number to another file
    // right afterwards and a crash handler would then write there.
    if (published_) published_->store(-1, std::memory_order_release);
    ::close(fd_);
}

void DailyLogFile::write(std::string_view text, std::int64_t day) {
    // Only a later day rotates. A line from an earlier day, as after the clock is set back, goes
    // into the current file, so the file never switches backwards.
    if (day > day_) {
        prune_log_files(dir_);
        const int fd = open_day_file(dir_, day);
        if (fd >= 0) {
            // The new descriptor is published before the old one is closed, so the slot does not
            // name a closed file during rotation.
            if (published_) published_->store(fd, std::memory_order_release);
            ::close(fd_);
            fd_ = fd;
            day_ = day;
        } else {
            // Keep writing to the old day's file; the next line tries again.
            std::fprintf(stderr, "log: cannot open %s: %s\n", (dir_ / log_file_name(day)).c_str(),
                         std::strerror(errno));
        }
    }
    ks_core::file_io::write_all(fd_, text);  // on failure the lines are lost; nothing else to do
}

}  // namespace ks_core::logging::detail
