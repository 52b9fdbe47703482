/*
 * Serves a shared file's bytes from memory or from an open descriptor, behind one read that either
 * fills the whole buffer or returns false. Both kinds fix their size when made, and a read moves
 * no position, so parts can be asked for in any order. The last holder of the shared pointer frees
 * the vector or closes the descriptor.
 */
#include "stream/host/shared_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ks_stream::host {

namespace {

std::error_code os_error(int e) { return {e, std::generic_category()}; }

class BytesFile final : public SharedFile {
  public:
    explicit BytesFile(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    std::uint64_t size() const override { return bytes_.size(); }
    bool read(std::uint64_t offset, std::span<std::uint8_t> out) const override {
        // Testing the offset first keeps the subtraction from wrapping, and offset plus length is
        // never formed, so it can't overflow. With 10 bytes, offset 8 and a buffer of 3 fails, as
        // 3 > 2.
        if (offset > bytes_.size() || out.size() > bytes_.size() - offset) return false;
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
        return true;
    }

  private:
    std::vector<std::uint8_t> bytes_;
};

class OpenFile final : public SharedFile {
  public:
    OpenFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    ~OpenFile() override { ::close(fd_); }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    std::uint64_t size() const override { return size_; }
    bool read(std::uint64_t offset, std::span<std::uint8_t> out) const override {
        std::size_t have = 0;
        // pread may return fewer bytes than asked, so the loop goes on from what it has; 0 means
        // the file now ends before the part does.
        while (have < out.size()) {
            const ssize_t n = ::pread(fd_, out.data() + have, out.size() - have,
                                      static_cast<off_t>(offset + have));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            have += static_cast<std::size_t>(n);
        }
        return true;
    }

  private:
    int fd_;
    std::uint64_t size_;
};

}  // namespace

FileSource file_from_bytes(std::vector<std::uint8_t> bytes) {
    return std::make_shared<const BytesFile>(std::move(bytes));
}

std::expected<FileSource, std::error_code> open_shared_file(const std::filesystem::path& path,
                                                           std::uint64_t max_bytes) {
    // Non-blocking, so that opening a FIFO does not wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return std::unexpected(os_error(errno));
    struct stat st {};
    int refusal = 0;
    // The checks look at the open descriptor, not the path, so they hold for the very file that
    // will be read.
    if (::fstat(fd, &st) != 0)
        refusal = errno;
    else if (S_ISDIR(st.st_mode))
        refusal = EISDIR;
    else if (!S_ISREG(st.st_mode))
        refusal = EINVAL;
    else if (static_cast<std::uint64_t>(st.st_size) > max_bytes)
        refusal = EFBIG;
    // No OpenFile owns the descriptor yet, so a refusal must close it here.
    if (refusal != 0) {
        ::close(fd);
        return std::unexpected(os_error(refusal));
    }
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return std::make_shared<const OpenFile>(fd, static_cast<std::uint64_t>(st.st_size));
}

}  // namespace ks_stream::host
