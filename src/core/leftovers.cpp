#include "core/leftovers.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <random>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/file_io.hpp"
#include "core/file_read.hpp"
#include "core/logging.hpp"

namespace ks_core::leftovers {

namespace fs = std::filesystem;

namespace {

constexpr auto log = logging::module<"ks_core::leftovers">;

// The first line of every note: a note of another form is left alone.
constexpr std::string_view NOTE_HEAD = "KestrunePlayer leftovers 1\n";
constexpr std::string_view NOTE_EXTENSION = ".note";
// A note names a few lines per file of its job; an export of many thousand
// files stays far below this.
constexpr std::size_t MAX_NOTE_BYTES = 64u << 20;

struct Place {
    std::mutex mutex;
    fs::path folder;
    std::string run;  // this run's notes start with it
    std::atomic<std::uint64_t> count{0};
};

Place& place() {
    static Place p;
    return p;
}

// What a note knows of a file: which file it is.
struct Identity {
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    std::optional<std::pair<std::int64_t, std::uint32_t>> born;  // seconds, nanoseconds
    mode_t type = 0;                                             // S_IFREG, S_IFDIR
};

// The file open as `fd`, else the one at `path` (a link not followed).
std::optional<Identity> identity_of(const fs::path& path, int fd) {
    struct statx st {};
    const int r = fd >= 0 ? ::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &st)
                          : ::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &st);
    if (r != 0 || !(st.stx_mask & STATX_INO) || !(st.stx_mask & STATX_TYPE)) return std::nullopt;
    Identity id;
    id.dev = makedev(st.stx_dev_major, st.stx_dev_minor);
    id.ino = st.stx_ino;
    id.type = st.stx_mode & S_IFMT;
    if (st.stx_mask & STATX_BTIME) id.born = std::pair{st.stx_btime.tv_sec, st.stx_btime.tv_nsec};
    return id;
}

// Paths are written with the bytes that would end or split a line (and the
// escape itself) as %XX.
std::string escaped(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    for (const char c : path) {
        const auto b = static_cast<unsigned char>(c);
        if (b <= 0x20 || b == 0x7F || c == '%')
            out += fmt::format("%{:02X}", b);
        else
            out += c;
    }
    return out;
}

std::optional<std::string> unescaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        unsigned value = 0;
        if (i + 2 >= text.size()) return std::nullopt;
        const auto r = std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
        if (r.ec != std::errc{} || r.ptr != text.data() + i + 3) return std::nullopt;
        out += static_cast<char>(value);
        i += 2;
    }
    return out;
}

struct Entry {
    // 'F' a file, 'D' a folder, 'W' the file that finishes the job, 'P' a
    // file about to be made (its birth time: the time it was planned)
    char kind = 0;
    Identity id;
    fs::path path;
};

// One line of a note: "<kind> <dev> <ino> <born seconds> <born ns> <path>",
// the birth time "- -" where the file system keeps none.
std::optional<Entry> entry_of(std::string_view line) {
    std::vector<std::string_view> fields;
    for (int k = 0; k < 5; ++k) {
        const std::size_t space = line.find(' ');
        if (space == std::string_view::npos) return std::nullopt;
        fields.push_back(line.substr(0, space));
        line.remove_prefix(space + 1);
    }
    Entry e;
    if (fields[0].size() != 1 || std::string_view("FDWP").find(fields[0][0]) == std::string_view::npos)
        return std::nullopt;
    e.kind = fields[0][0];
    const auto number = [](std::string_view s, auto& out) {
        const auto r = std::from_chars(s.data(), s.data() + s.size(), out);
        return r.ec == std::errc{} && r.ptr == s.data() + s.size();
    };
    if (!number(fields[1], e.id.dev) || !number(fields[2], e.id.ino)) return std::nullopt;
    if (fields[3] != "-") {
        std::pair<std::int64_t, std::uint32_t> born{};
        if (!number(fields[3], born.first) || !number(fields[4], born.second)) return std::nullopt;
        e.id.born = born;
    }
    if (e.kind == 'P' && !e.id.born) return std::nullopt;
    e.id.type = e.kind == 'D' ? S_IFDIR : S_IFREG;
    auto path = unescaped(line);
    if (!path || path->empty()) return std::nullopt;
    e.path = fs::path(std::move(*path));
    return e;
}

// Whether what stands at the entry's path is still the file it names.
bool still_there(const Entry& e) {
    const auto now = identity_of(e.path, -1);
    if (!now || now->type != e.id.type || now->dev != e.id.dev || now->ino != e.id.ino) return false;
    return !(e.id.born && now->born && *e.id.born != *now->born);
}

// Whether the file a job planned at the entry's path is the one it made and
// a kill kept it from naming: a regular file, still empty (nothing is written
// into it before it is named), made no earlier than planned.
bool planned_and_left(const Entry& e) {
    struct statx st {};
    if (::statx(AT_FDCWD, e.path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &st) != 0) return false;
    if ((st.stx_mode & S_IFMT) != S_IFREG || st.stx_size != 0) return false;
    const std::int64_t made = (st.stx_mask & STATX_BTIME) ? st.stx_btime.tv_sec : st.stx_ctime.tv_sec;
    return e.id.born && made >= e.id.born->first;
}

void (*made_hook)(const fs::path&) = nullptr;

bool is_own_note(std::string_view name, std::string_view run) {
    return name.size() > NOTE_EXTENSION.size() && name.ends_with(NOTE_EXTENSION) && !run.empty() &&
           name.starts_with(run);
}

bool is_note(std::string_view name) {
    return name.size() > NOTE_EXTENSION.size() && name.ends_with(NOTE_EXTENSION) && name.front() != '.';
}

}  // namespace

void set_folder(const fs::path& folder) {
    Place& p = place();
    std::lock_guard lock(p.mutex);
    p.folder = folder;
    std::random_device random;
    p.run = fmt::format("{:08x}{:08x}-", random(), random());
}

fs::path folder() {
    Place& p = place();
    std::lock_guard lock(p.mutex);
    return p.folder;
}

Note Note::open() {
    Place& p = place();
    fs::path dir;
    std::string run;
    {
        std::lock_guard lock(p.mutex);
        dir = p.folder;
        run = p.run;
    }
    if (dir.empty()) return {};
    std::error_code ec;
    fs::create_directories(dir, ec);
    Note note;
    note.file_ = dir / fmt::format("{}{}{}", run, p.count.fetch_add(1) + 1, NOTE_EXTENSION);
    note.fd_ = ::open(note.file_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (note.fd_ < 0 || !file_io::write_all(note.fd_, NOTE_HEAD)) {
        log().warn("no note of the job's files can be kept in {}: {}", dir.string(), std::strerror(errno));
        return {};
    }
    return note;
}

Note::Note(Note&& other) noexcept
    : file_(std::move(other.file_)), fd_(std::exchange(other.fd_, -1)) {
    other.file_.clear();
}

Note& Note::operator=(Note&& other) noexcept {
    if (this != &other) {
        end();
        file_ = std::move(other.file_);
        fd_ = std::exchange(other.fd_, -1);
        other.file_.clear();
    }
    return *this;
}

Note::~Note() { end(); }

void Note::end() noexcept {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    if (!file_.empty()) ::unlink(file_.c_str());
    file_.clear();
}

void Note::add(char kind, const fs::path& path, int fd) {
    if (fd_ < 0) return;
    const auto id = identity_of(path, fd);
    if (!id) return;
    if (kind == 0) {
        if (id->type == S_IFDIR)
            kind = 'D';
        else if (id->type == S_IFREG)
            kind = 'F';
        else
            return;
    }
    const std::string born =
        id->born ? fmt::format("{} {}", id->born->first, id->born->second) : std::string("- -");
    // One write a line: a run killed while it writes leaves at most a line
    // cut short, which the clean-up passes over.
    (void)file_io::write_all(fd_, fmt::format("{} {} {} {} {}\n", kind, id->dev, id->ino, born,
                                              escaped(path.native())));
}

void Note::will_make(const fs::path& path) {
    if (fd_ < 0) return;
    // The time planned, in whole seconds and a little early: file systems
    // keep times coarser than the clock, some in steps of two seconds.
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    const std::int64_t planned = static_cast<std::int64_t>(now.tv_sec) - 2;
    (void)file_io::write_all(fd_, fmt::format("P 0 0 {} 0 {}\n", planned, escaped(path.native())));
}

void set_made_hook(void (*hook)(const fs::path&)) { made_hook = hook; }

void Note::made(const fs::path& path, int fd) {
    if (made_hook) made_hook(path);
    add(0, path, fd);
}

void Note::will_stand(const fs::path& path, int fd) { add('F', path, fd); }

void Note::finishes(const fs::path& path, int fd) { add('W', path, fd); }

Cleaned clean_up(const fs::path& notes_folder) {
    Cleaned out;
    std::string run;
    {
        Place& p = place();
        std::lock_guard lock(p.mutex);
        run = p.run;
    }
    std::vector<fs::path> notes;
    if (DIR* dir = ::opendir(notes_folder.c_str())) {
        while (const dirent* d = ::readdir(dir)) {
            const std::string_view name(d->d_name);
            if (is_note(name) && !is_own_note(name, run)) notes.push_back(notes_folder / std::string(name));
        }
        ::closedir(dir);
    }
    for (const fs::path& note : notes) {
        auto bytes = file_io::read_regular_file(note, MAX_NOTE_BYTES);
        if (!bytes || !std::string_view(*bytes).starts_with(NOTE_HEAD)) continue;
        std::vector<Entry> entries;
        std::string_view rest = std::string_view(*bytes).substr(NOTE_HEAD.size());
        // A last line without its end was cut short by the kill.
        for (std::size_t nl; (nl = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(nl + 1))
            if (auto e = entry_of(rest.substr(0, nl))) entries.push_back(std::move(*e));
        ++out.notes;
        const bool finished =
            std::any_of(entries.begin(), entries.end(), [](const Entry& e) { return e.kind == 'W' && still_there(e); });
        if (finished) {
            ++out.finished;
        } else {
            // Deepest first: a job notes a folder before what it puts in it.
            // A planned file that was named afterwards goes by its name's line.
            const auto named = [&](const Entry& p) {
                return std::any_of(entries.begin(), entries.end(),
                                   [&](const Entry& e) { return e.kind != 'P' && e.path == p.path; });
            };
            for (auto e = entries.rbegin(); e != entries.rend(); ++e) {
                if (e->kind == 'W') continue;
                if (e->kind == 'P' ? named(*e) || !planned_and_left(*e) : !still_there(*e)) continue;
                const int r = e->kind == 'D' ? ::rmdir(e->path.c_str()) : ::unlink(e->path.c_str());
                if (r == 0) {
                    ++out.removed;
                    log().info("removed {}, left by a run that ended before its job", e->path.string());
                }
            }
        }
        ::unlink(note.c_str());
    }
    return out;
}

}  // namespace ks_core::leftovers
