#pragma once
// Opening files that other programs may hold at the same time.

#include <chrono>
#include <expected>
#include <filesystem>
#include <system_error>

namespace ks_core {

// A read-only file descriptor that closes itself.
class SharedFile {
public:
    SharedFile() noexcept = default;
    explicit SharedFile(int fd) noexcept : fd_(fd) {}
    SharedFile(SharedFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    SharedFile& operator=(SharedFile&& other) noexcept;
    SharedFile(const SharedFile&) = delete;
    SharedFile& operator=(const SharedFile&) = delete;
    ~SharedFile();

    int fd() const noexcept { return fd_; }
    bool is_open() const noexcept { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Opens an existing file for reading without keeping others from reading,
// writing or deleting it, retrying for up to `limit` while another program
// holds it. A folder is refused with EISDIR.
std::expected<SharedFile, std::error_code> open_shared_with_retry(const std::filesystem::path& path,
                                                                 std::chrono::milliseconds limit);

}  // namespace ks_core
