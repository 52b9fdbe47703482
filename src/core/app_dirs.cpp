/*
 * Derives the program's paths from one root folder, tests that its data folder can be written, and
 * holds a file lock that admits one running copy per folder. ensure_writable creates the data
 * folder, which must exist before lock_instance can open its file there. A lock that is taken
 * moves to the caller inside an InstanceLock, whose descriptor keeps it held.
 */
#include "core/app_dirs.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>

#include "core/file_io.hpp"

namespace ks_core {

namespace fs = std::filesystem;

namespace {

// Must be called right after the failing call, before another one changes errno.
std::error_code last_error() {
    return {errno, std::system_category()};
}

}  // namespace

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
    if (this != &other) {
        // Closing the old descriptor first gives up the lock this object held; -1 marks an object
        // that holds none.
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

InstanceLock::~InstanceLock() {
    if (fd_ >= 0) ::close(fd_);
}

std::expected<AppDirs, std::error_code> AppDirs::from_env() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected(ec);
    const char* env = std::getenv("KS_APP_DIR");
    if (env != nullptr && *env != '\0') return AppDirs(fs::path(env));
    fs::path parent = exe.parent_path();
    if (parent.empty()) parent = ".";
    return AppDirs(std::move(parent));
}

fs::path AppDirs::data_dir() const {
    return root_ / "data";
}
fs::path AppDirs::settings_file() const {
    return data_dir() / "settings.toml";
}
fs::path AppDirs::library_db() const {
    return data_dir() / "library.db";
}
fs::path AppDirs::logs_dir() const {
    return data_dir() / "logs";
}
fs::path AppDirs::sounds_dir() const {
    return data_dir() / "sounds";
}
fs::path AppDirs::loops_dir() const {
    return root_ / "Loops";
}
fs::path AppDirs::defaults_file() const {
    return root_ / "defaults.toml";
}

std::expected<void, std::error_code> AppDirs::ensure_writable() const {
    std::error_code ec;
    fs::create_directories(logs_dir(), ec);
    if (ec) return std::unexpected(ec);
    const fs::path probe = data_dir() / ".write-test";
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(last_error());
    const bool written = ks_core::file_io::write_all(fd, "ok");
    // The write error is saved here because close may overwrite errno.
    const std::error_code write_error = written ? std::error_code{} : last_error();
    // Some file systems report a failed write only at close, so its result counts as well.
    if (::close(fd) != 0 && written) return std::unexpected(last_error());
    if (!written) return std::unexpected(write_error);
    if (::unlink(probe.c_str()) != 0) return std::unexpected(last_error());
    return {};
}

LockOutcome AppDirs::lock_instance() const {
    const fs::path path = data_dir() / "instance.lock";
    // Close-on-exec so that helper processes never inherit the lock.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return LockFailed{last_error()};
    // An exclusive advisory lock stands in for opening the file without
    // sharing: a second copy finds it held until this process ends.
    int rc;
    do {
        // LOCK_NB makes a held lock fail at once with EWOULDBLOCK instead of waiting; only an
        // interrupting signal leads to another try.
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK) return LockBusy{};
        return LockFailed{std::error_code(err, std::system_category())};
    }
    return LockTaken{InstanceLock(fd)};
}

}  // namespace ks_core
