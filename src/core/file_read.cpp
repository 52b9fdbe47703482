/*
 * Reads a file whole into memory in three stages: open without waiting, check type and size on the
 * open descriptor, then read to the end while holding the limit. Checking the descriptor and not
 * the path means the file examined is the file read. The refusal_text() functions turn the
 * resulting error codes into words.
 */
#include "core/file_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "core/text.hpp"

namespace ks_core::file_io {

namespace {

std::error_code os_error(int err) {
    return {err, std::generic_category()};
}

// Closes the descriptor on every way out of the reader, errors included.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

std::expected<std::string, std::error_code> read_regular_file(const std::filesystem::path& path,
                                                              std::size_t max_bytes) {
    // Non-blocking, so that opening a FIFO does not wait for a writer.
    Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
    if (f.fd < 0) return std::unexpected(os_error(errno));
    struct stat st {};
    if (::fstat(f.fd, &st) != 0) return std::unexpected(os_error(errno));
    if (S_ISDIR(st.st_mode)) return std::unexpected(os_error(EISDIR));
    if (!S_ISREG(st.st_mode)) return std::unexpected(os_error(EINVAL));
    // Refuses by the reported size before any memory is reserved for it.
    if (static_cast<std::uintmax_t>(st.st_size) > max_bytes)
        return std::unexpected(os_error(EFBIG));

    std::string bytes;
    bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t have = 0;
    for (;;) {
        // The file may have grown since fstat: read on until the end, within
        // the limit.
        if (have == bytes.size()) {
            if (bytes.size() > max_bytes) return std::unexpected(os_error(EFBIG));
            // The buffer may reach one byte past the limit, which tells a file of exactly
            // max_bytes from a longer one. With 100 bytes reported and a limit of 4096, it grows
            // from 100 to 4097; a read of 0 then ends the loop, while a full buffer is refused.
            bytes.resize(std::min(max_bytes + 1, bytes.size() + 4096));
        }
        const ssize_t n = ::read(f.fd, bytes.data() + have, bytes.size() - have);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error(errno));
        }
        if (n == 0) break;
        have += static_cast<std::size_t>(n);
    }
    if (have > max_bytes) return std::unexpected(os_error(EFBIG));
    // Cuts off the unused part of the buffer, also when the file shrank after fstat.
    bytes.resize(have);
    return bytes;
}

std::string refusal_text(const std::error_code& error, std::string_view limit) {
    if (error == std::errc::is_a_directory) return text::tr("it is a folder");
    if (error == std::errc::invalid_argument) return text::tr("it is not a regular file");
    if (error == std::errc::file_too_large)
        return text::tr("it is larger than {size}", {{"size", std::string(limit)}});
    return error.message();
}

std::string refusal_text(const std::error_code& error, std::size_t max_bytes) {
    // 65536 bytes read as "64 KB"; 500 bytes would shift down to 0 and are raised to "1 KB".
    const std::string limit = max_bytes >= (1u << 20) ? std::to_string(max_bytes >> 20) + " MB"
                                                      : std::to_string(std::max<std::size_t>(1, max_bytes >> 10)) + " KB";
    return refusal_text(error, limit);
}

}  // namespace ks_core::file_io
