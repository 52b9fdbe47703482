#include "core/read_journal.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <shared_mutex>

#include "core/file_io.hpp"
#include "core/file_read.hpp"
#include "core/logging.hpp"

namespace ks_core::read_journal {

namespace fs = std::filesystem;

namespace {

const logging::Logger& log() { return logging::module<"ks_core::read_journal">(); }

constexpr std::string_view JOURNAL_NAME = "reading.journal";
constexpr std::string_view LEFT_OUT_NAME = "reading-left-out";
constexpr std::string_view AGAIN_NAME = "reading-again";
constexpr std::size_t SLOTS = 64;
// A path as Linux allows it (PATH_MAX with its terminating null).
constexpr std::size_t PATH_BYTES = 4096;
constexpr std::uint32_t MAGIC = 0x4a52534b;  // "KSRJ"
constexpr std::uint32_t VERSION = 1;
// The list of files left out is read up to this size.
constexpr std::size_t LEFT_OUT_LIMIT = 16 * 1024 * 1024;

struct Header {
    std::uint32_t magic;
    std::uint32_t version;
    std::uint32_t slots;
    std::uint32_t path_bytes;
};

// A slot: the length of the path being read (0: none), the reading
// thread, whether that thread crashed, then the path's bytes.
struct Slot {
    std::atomic<std::uint32_t> length;
    std::atomic<std::int32_t> thread;
    std::atomic<std::uint32_t> crashed;
    std::uint32_t reserved;
    char path[PATH_BYTES];
};

constexpr std::size_t SLOTS_AT = 64;
constexpr std::size_t FILE_BYTES = SLOTS_AT + SLOTS * sizeof(Slot);
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);
static_assert(sizeof(Slot) == 16 + PATH_BYTES);
static_assert(std::atomic<std::int32_t>::is_always_lock_free);

// The calling thread's id, asked of the system once per thread: a note
// makes no system call. (The signal handler may be the first to ask: the
// call is async-signal-safe.)
std::int32_t this_thread() {
    static thread_local std::int32_t id = 0;
    if (id == 0) id = static_cast<std::int32_t>(::syscall(SYS_gettid));
    return id;
}

struct Journal {
    fs::path folder;
    int fd = -1;
    unsigned char* map = nullptr;
    // Which slots a note of this process holds.
    std::array<std::atomic<bool>, SLOTS> taken{};
    // The files left out, and whether there is any (read before the lock).
    mutable std::shared_mutex lock;
    std::set<std::string> left_out;
    std::atomic<bool> any_left_out{false};
    // The files whose read a stop without a crash's mark cut short (a kill,
    // a power cut): read again in this run, and left out when it too stops
    // in the same read. A read of one that ends takes it off the list.
    std::set<std::string> again;
    std::atomic<bool> any_again{false};
    // The test switches: a note of a file whose name holds this text stops the
    // program as a reader's crash would, or holds the read for good (for a
    // kill that falls inside it).
    std::string crash_on;
    std::string hold_on;

    Slot& slot(std::size_t i) const { return *reinterpret_cast<Slot*>(map + SLOTS_AT + i * sizeof(Slot)); }
};

// The journal in force. Every journal opened is kept (a thread left running
// at exit may still hold a note in it); close() only clears its notes.
std::atomic<Journal*> current{nullptr};
std::mutex opening;
std::deque<std::unique_ptr<Journal>> opened;

std::vector<std::string> parse_left_out(const std::string& text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\0', at);
        if (end == std::string::npos) break;  // cut short: the last one is lost
        if (end > at) out.emplace_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

// Writes a list whole, each path ended by a null (a path holds none).
bool write_list(const Journal& j, const std::set<std::string> Journal::*list, std::string_view name) {
    std::string text;
    {
        std::shared_lock guard(j.lock);
        for (const auto& p : j.*list) text.append(p).push_back('\0');
    }
    const fs::path file = j.folder / name;
    if (text.empty()) {
        std::error_code ec;
        fs::remove(file, ec);
        return !ec;
    }
    auto done = file_io::replace_file(file, text);
    if (!done) log().warn("could not keep the list {}: {}", name, done.error().message());
    return done.has_value();
}

bool write_left_out(const Journal& j) { return write_list(j, &Journal::left_out, LEFT_OUT_NAME); }
bool write_again(const Journal& j) { return write_list(j, &Journal::again, AGAIN_NAME); }

std::string system_error_text(int err) { return std::error_code(err, std::generic_category()).message(); }

}  // namespace

std::expected<std::vector<fs::path>, std::string> open(const fs::path& folder) {
    std::lock_guard guard(opening);
    if (current.load()) return std::unexpected(std::string("the journal is open already"));
    auto j = std::make_unique<Journal>();
    j->folder = folder;
    if (auto text = file_io::read_regular_file(folder / LEFT_OUT_NAME, LEFT_OUT_LIMIT))
        for (auto& p : parse_left_out(*text)) j->left_out.insert(std::move(p));
    if (auto text = file_io::read_regular_file(folder / AGAIN_NAME, LEFT_OUT_LIMIT))
        for (auto& p : parse_left_out(*text)) j->again.insert(std::move(p));

    const fs::path file = folder / JOURNAL_NAME;
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::unexpected(system_error_text(errno));
    // One process keeps the journal of a data folder: the lock is held for
    // the life of the process (the descriptor stays open), so that another
    // one started on the same folder cannot wipe the notes.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK) return std::unexpected(std::string("another process keeps it"));
        return std::unexpected(system_error_text(err));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int err = errno;
        ::close(fd);
        return std::unexpected(err ? system_error_text(err) : std::string("it is not a regular file"));
    }
    // What an earlier run left: its notes, when the file is one of ours.
    // The notes of a thread that crashed name the files that stopped the
    // run; the others were read beside it and are read again. A run that
    // stopped without a crash's mark was most likely killed (kill -9, the
    // out-of-memory killer, a power cut) and no reader is to blame: its
    // files are read again, once. When that run too stops inside the same
    // read, it was the file (a crash on a stack too small to say so).
    std::vector<fs::path> stopped;
    std::vector<fs::path> beside;
    if (static_cast<std::size_t>(st.st_size) >= SLOTS_AT) {
        Header h{};
        if (::pread(fd, &h, sizeof h, 0) == static_cast<ssize_t>(sizeof h) && h.magic == MAGIC &&
            h.version == VERSION && h.path_bytes == PATH_BYTES) {
            const std::size_t slots = std::min<std::size_t>(h.slots, SLOTS);
            std::vector<char> buf(sizeof(Slot));
            for (std::size_t i = 0; i < slots; ++i) {
                const off_t at = static_cast<off_t>(SLOTS_AT + i * sizeof(Slot));
                if (::pread(fd, buf.data(), buf.size(), at) != static_cast<ssize_t>(buf.size())) break;
                std::uint32_t length = 0, crashed = 0;
                std::memcpy(&length, buf.data(), sizeof length);
                std::memcpy(&crashed, buf.data() + 8, sizeof crashed);
                if (length == 0 || length > PATH_BYTES) continue;
                (crashed ? stopped : beside).emplace_back(std::string(buf.data() + 16, length));
            }
        }
    }
    // Several readers may have been inside the same file (its tags and its
    // cover): one stop is one stop.
    const auto once = [](std::vector<fs::path>& paths) {
        std::set<std::string> seen;
        std::erase_if(paths, [&](const fs::path& p) { return !seen.insert(p.native()).second; });
    };
    once(stopped);
    once(beside);
    const bool crash_marked = !stopped.empty();
    bool again_changed = false;
    if (!crash_marked)
        for (auto& p : beside) {
            if (j->again.erase(p.native()) != 0) {
                stopped.push_back(std::move(p));
            } else {
                j->again.insert(p.native());
                log().info("the last run ended, not by a crash, while reading {}: it is read again", p.string());
            }
            again_changed = true;
        }
    for (const auto& p : stopped) again_changed |= j->again.erase(p.native()) != 0;
    // A new journal, its room on the disk taken now: a note never waits for
    // room the disk no longer has.
    if (::ftruncate(fd, 0) != 0 || ::ftruncate(fd, static_cast<off_t>(FILE_BYTES)) != 0) {
        const int err = errno;
        ::close(fd);
        return std::unexpected(system_error_text(err));
    }
    if (const int err = ::posix_fallocate(fd, 0, static_cast<off_t>(FILE_BYTES)); err != 0 && err != EOPNOTSUPP)
        log().warn("no room taken for the read journal: {}", system_error_text(err));
    const Header h{MAGIC, VERSION, static_cast<std::uint32_t>(SLOTS), static_cast<std::uint32_t>(PATH_BYTES)};
    if (::pwrite(fd, &h, sizeof h, 0) != static_cast<ssize_t>(sizeof h)) {
        const int err = errno;
        ::close(fd);
        return std::unexpected(system_error_text(err));
    }
    // Mapped through a descriptor of its own: the mapping keeps what it was
    // made from open until the process is gone, and the lock must go with
    // the lock's descriptor when the process ends.
    const int map_fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    void* map = map_fd < 0 ? MAP_FAILED : ::mmap(nullptr, FILE_BYTES, PROT_READ | PROT_WRITE, MAP_SHARED, map_fd, 0);
    const int map_error = errno;
    if (map_fd >= 0) ::close(map_fd);
    if (map == MAP_FAILED) {
        ::close(fd);
        return std::unexpected(system_error_text(map_error));
    }
    j->fd = fd;
    j->map = static_cast<unsigned char*>(map);
    for (std::size_t i = 0; i < SLOTS; ++i) {
        Slot& s = j->slot(i);
        new (&s.length) std::atomic<std::uint32_t>(0);
        new (&s.thread) std::atomic<std::int32_t>(0);
        new (&s.crashed) std::atomic<std::uint32_t>(0);
    }

    for (const auto& p : stopped) j->left_out.insert(p.native());
    j->any_left_out = !j->left_out.empty();
    j->any_again = !j->again.empty();
    if (const char* crash = std::getenv("KS_DEV_CRASH_READING"); crash && *crash) j->crash_on = crash;
    if (const char* hold = std::getenv("KS_DEV_HOLD_READING"); hold && *hold) j->hold_on = hold;
    Journal* installed = j.get();
    opened.push_back(std::move(j));
    if (!stopped.empty()) write_left_out(*installed);
    if (again_changed) write_again(*installed);
    current.store(installed);
    for (const auto& p : stopped) log().warn("the last run stopped while reading {}: it is left out", p.string());
    return stopped;
}

void close() {
    std::lock_guard guard(opening);
    Journal* j = current.exchange(nullptr);
    if (!j) return;
    for (std::size_t i = 0; i < SLOTS; ++i) j->slot(i).length.store(0);
    // The mapping and the record stay: a note still held by a thread left
    // running writes into them until it ends. The lock goes, for the next
    // process on the folder.
    if (j->fd >= 0) ::close(j->fd);
    j->fd = -1;
}

bool left_out(const fs::path& file) {
    const Journal* j = current.load(std::memory_order_acquire);
    if (!j || !j->any_left_out.load(std::memory_order_acquire)) return false;
    std::shared_lock guard(j->lock);
    return j->left_out.contains(file.native());
}

std::vector<fs::path> files_left_out() {
    std::vector<fs::path> out;
    const Journal* j = current.load(std::memory_order_acquire);
    if (!j) return out;
    std::shared_lock guard(j->lock);
    for (const auto& p : j->left_out) out.emplace_back(p);
    return out;
}

bool take_back(const fs::path& file) {
    Journal* j = current.load(std::memory_order_acquire);
    if (!j) return true;
    {
        std::unique_lock guard(j->lock);
        if (j->left_out.erase(file.native()) == 0) return true;
        j->any_left_out = !j->left_out.empty();
    }
    log().info("{} is read again", file.string());
    return write_left_out(*j);
}

Note::Note(const fs::path& file) noexcept {
    Journal* j = current.load(std::memory_order_acquire);
    if (!j) return;
    if (left_out(file)) {
        refused_ = true;
        return;
    }
    const std::string& path = file.native();
    if (path.empty() || path.size() > PATH_BYTES) return;
    for (std::size_t i = 0; i < SLOTS; ++i) {
        bool expected = false;
        if (!j->taken[i].compare_exchange_strong(expected, true, std::memory_order_acquire)) continue;
        Slot& s = j->slot(i);
        std::memcpy(s.path, path.data(), path.size());
        s.thread.store(this_thread(), std::memory_order_relaxed);
        // The length last, and before the read: a note is whole once it shows.
        s.length.store(static_cast<std::uint32_t>(path.size()), std::memory_order_seq_cst);
        journal_ = j;
        slot_ = static_cast<int>(i);
        break;
    }
    if (!j->crash_on.empty() && file.filename().native().find(j->crash_on) != std::string::npos) {
        log().error("stopping as a reader's crash would, at {} (KS_DEV_CRASH_READING)", path);
        std::raise(SIGSEGV);
    }
    if (!j->hold_on.empty() && file.filename().native().find(j->hold_on) != std::string::npos) {
        log().warn("holding the read of {} for good (KS_DEV_HOLD_READING)", path);
        for (;;) ::pause();
    }
}

void mark_crash_of_this_thread() noexcept {
    Journal* j = current.load(std::memory_order_acquire);
    if (!j) return;
    const std::int32_t me = this_thread();
    for (std::size_t i = 0; i < SLOTS; ++i) {
        Slot& s = j->slot(i);
        if (s.length.load(std::memory_order_acquire) != 0 && s.thread.load(std::memory_order_relaxed) == me)
            s.crashed.store(1, std::memory_order_seq_cst);
    }
}

Note::~Note() {
    if (slot_ < 0) return;
    // Once opened a journal is never freed: see close().
    static_assert(SLOTS_AT % alignof(Slot) == 0);
    auto* j = static_cast<Journal*>(journal_);
    Slot& s = j->slot(static_cast<std::size_t>(slot_));
    // A file read again after a kill, read to its end: it is cleared.
    if (j->any_again.load(std::memory_order_acquire)) {
        const std::uint32_t length = s.length.load(std::memory_order_relaxed);
        const std::string path(s.path, std::min<std::size_t>(length, PATH_BYTES));
        bool cleared = false;
        {
            std::unique_lock guard(j->lock);
            cleared = j->again.erase(path) != 0;
            if (cleared) j->any_again = !j->again.empty();
        }
        if (cleared) write_again(*j);
    }
    s.length.store(0, std::memory_order_release);
    j->taken[static_cast<std::size_t>(slot_)].store(false, std::memory_order_release);
}

}  // namespace ks_core::read_journal
