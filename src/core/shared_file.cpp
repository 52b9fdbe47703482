/*
 * Opens a path read-only and hands back the descriptor inside an owner that closes it.
 * open_shared_with_retry would loop on errors worth waiting for, but held_by_another_program
 * answers false for each one, so the first failed open is returned at once.
 */
#include "core/shared_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace ks_core {

SharedFile& SharedFile::operator=(SharedFile&& other) noexcept {
    if (this != &other) {
        // The old descriptor is closed before it is overwritten, or it would leak.
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

SharedFile::~SharedFile() {
    if (fd_ >= 0) ::close(fd_);
}

namespace {

// Linux has no mandatory share modes: an open never fails because another
// program holds the file, so there is nothing to wait for.
bool held_by_another_program(int /*err*/) { return false; }

}  // namespace

std::expected<SharedFile, std::error_code> open_shared_with_retry(const std::filesystem::path& path,
                                                                 std::chrono::milliseconds limit) {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            // Owned from here on, so both refusals below close the descriptor as they return.
            SharedFile file(fd);
            struct stat st {};
            if (::fstat(fd, &st) != 0) return std::unexpected(std::error_code(errno, std::system_category()));
            // Opening a folder with O_RDONLY succeeds, so it has to be caught here.
            if (S_ISDIR(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
            return file;
        }
        // Saved at once, since later calls may change errno.
        const int err = errno;
        if (!held_by_another_program(err) || std::chrono::steady_clock::now() - start >= limit)
            return std::unexpected(std::error_code(err, std::system_category()));
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
}

}  // namespace ks_core
