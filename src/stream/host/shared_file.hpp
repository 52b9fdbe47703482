#pragma once
// A file the station shares with a listener, read a part at a time as the
// parts go out: a request holds an open file and its size, never the
// file's bytes.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <system_error>
#include <vector>

namespace ks_stream::host {

class SharedFile {
  public:
    virtual ~SharedFile() = default;
    // The size when it was opened; the parts are counted from it.
    virtual std::uint64_t size() const = 0;
    // Fills `out` with the bytes at `offset`; false when they can't all be
    // read (the file shrank, a read failed).
    virtual bool read(std::uint64_t offset, std::span<std::uint8_t> out) const = 0;
};
using FileSource = std::shared_ptr<const SharedFile>;

// Bytes in memory as a shared file.
FileSource file_from_bytes(std::vector<std::uint8_t> bytes);

// The regular file at `path`, opened for reading. Errors: the system's
// error of opening it, EISDIR for a folder, EINVAL for any other file that
// is not a regular file, EFBIG for a file larger than `max_bytes`.
std::expected<FileSource, std::error_code> open_shared_file(const std::filesystem::path& path,
                                                           std::uint64_t max_bytes);

}  // namespace ks_stream::host
