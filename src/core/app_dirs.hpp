#pragma once
// The application folder and every path under it, the writability probe of
// the data folder and the instance lock.
//
// The program is portable: everything it stores lies under one folder,
// KS_APP_DIR when that is set and not empty, else the executable's folder.

#include <expected>
#include <filesystem>
#include <system_error>
#include <utility>
#include <variant>

namespace ks_core {

// The open lock file. The lock lasts as long as this object (normally the
// whole process); the operating system releases it when the process ends,
// however it ends.
class InstanceLock {
  public:
    explicit InstanceLock(int fd) : fd_(fd) {}
    InstanceLock(InstanceLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    InstanceLock& operator=(InstanceLock&& other) noexcept;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    ~InstanceLock();

  private:
    int fd_ = -1;
};

// The three outcomes of taking the instance lock.
struct LockTaken {
    InstanceLock lock;
};
struct LockBusy {};  // another copy started from the same folder holds it
struct LockFailed {
    std::error_code error;
};
using LockOutcome = std::variant<LockTaken, LockBusy, LockFailed>;

class AppDirs {
  public:
    explicit AppDirs(std::filesystem::path root) : root_(std::move(root)) {}

    // Finds the application folder. Fails only when the executable's own
    // path cannot be determined (checked first, whatever KS_APP_DIR says).
    static std::expected<AppDirs, std::error_code> from_env();

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path data_dir() const;       // root/data
    std::filesystem::path settings_file() const;  // root/data/settings.toml
    std::filesystem::path library_db() const;     // root/data/library.db
    std::filesystem::path logs_dir() const;       // root/data/logs
    std::filesystem::path sounds_dir() const;     // root/data/sounds
    std::filesystem::path loops_dir() const;      // root/Loops
    std::filesystem::path defaults_file() const;  // root/defaults.toml

    // Creates the logs folder (and so the data folder), then writes and
    // deletes a probe file in the data folder. Gives the first error met.
    std::expected<void, std::error_code> ensure_writable() const;

    // Takes the instance lock on data/instance.lock (never written into).
    LockOutcome lock_instance() const;

  private:
    std::filesystem::path root_;
};

}  // namespace ks_core
