#pragma once
// ZIP archive writer: entries streamed straight into the file (stored or raw
// DEFLATE), headers patched afterwards, ZIP64 records where the archive needs
// them. Write-only. The archive is written as "<name>.tmp" beside its final
// name and put in place only when finish() succeeds; a writer destroyed
// before that (a failure, a cancel) removes what it wrote.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/file_io.hpp"
#include "library/io_error.hpp"

namespace ks_library::zip {

// 100-nanosecond intervals between 1601-01-01 and 1970-01-01 (UTC).
inline constexpr std::uint64_t UNIX_EPOCH_FILE_TIME = 116444736000000000ULL;

// Windows file time (100 ns since 1601-01-01 UTC) of a Unix time; times before 1601 give 0.
std::uint64_t file_time_from_unix(std::int64_t seconds, std::int64_t nanoseconds = 0);
// The current time as a Windows file time.
std::uint64_t file_time_now();

// An I/O error of the kind "invalid data" whose text is `message`.
IoError invalid_data(std::string_view message);

// (MS-DOS time, MS-DOS date) of a Windows file time, in local time; dates
// before 1980 give 1980-01-01 00:00:00.
std::pair<std::uint16_t, std::uint16_t> dos_date_time(std::uint64_t file_time);

struct CentralRecord {
    std::string name;
    std::uint64_t compressed_size = 0;
    std::uint64_t uncompressed_size = 0;
    std::uint64_t header_offset = 0;
    std::uint16_t dos_time = 0;
    std::uint16_t dos_date = 0;
    std::uint32_t crc32 = 0;
    bool deflated = false;
    bool zip64 = false;
};

// Where an entry's data comes from: read until it returns 0.
class ZipSource {
public:
    virtual ~ZipSource() = default;
    virtual std::expected<std::size_t, IoError> read(std::span<std::byte> buffer) = 0;
};

// Reads an open file descriptor (not owned) from its current position.
class FdSource final : public ZipSource {
public:
    explicit FdSource(int fd) : fd_(fd) {}
    std::expected<std::size_t, IoError> read(std::span<std::byte> buffer) override;

private:
    int fd_;
};

// Reads bytes held in memory (not owned).
class MemorySource final : public ZipSource {
public:
    explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
    std::expected<std::size_t, IoError> read(std::span<std::byte> buffer) override;

private:
    std::string_view bytes_;
};

// Runs after every chunk of an entry with the chunk's uncompressed size; an
// error ends the entry with that error.
using ChunkHook = std::function<std::expected<void, IoError>(std::uint64_t chunk_bytes)>;

// Expected sizes above this are written in ZIP64 form.
inline constexpr std::uint64_t ZIP64_THRESHOLD = 0xFFEFFFFEULL;
inline constexpr std::size_t CHUNK_BYTES = 1 << 20;

class ZipWriter {
public:
    // Starts an archive that replaces `path` when finished.
    static std::expected<ZipWriter, IoError> create(const std::filesystem::path& path);
    // Starts an archive only when nothing has the name `path` nor its
    // temporary name (EEXIST otherwise); finish() never puts it over a file
    // that appeared meanwhile. With a note, the temporary file is noted in
    // it, and the archive as the file that finishes the job.
    static std::expected<ZipWriter, IoError> create_new(const std::filesystem::path& path,
                                                        ks_core::leftovers::Note* note = nullptr);

    ZipWriter(ZipWriter&& other) noexcept = default;
    ZipWriter& operator=(ZipWriter&& other) noexcept = default;
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;
    ~ZipWriter() = default;

    // Writes one entry. `file_time` is a Windows file time; `expected_size`
    // chooses the ZIP64 form. After an error the archive is unusable.
    std::expected<void, IoError> add(std::string_view name, std::uint64_t file_time, std::uint64_t expected_size,
                                     bool deflate, ZipSource& source, const ChunkHook& hook = {});

    // Writes the central directory and the end records and puts the archive
    // in place; returns its size in bytes.
    std::expected<std::uint64_t, IoError> finish() &&;

    const std::vector<CentralRecord>& records() const { return records_; }

private:
    explicit ZipWriter(ks_core::file_io::PendingFile file) : file_(std::move(file)) {}
    static std::expected<ZipWriter, IoError> start(const std::filesystem::path& path, bool keep_existing,
                                                   ks_core::leftovers::Note* note);
    std::expected<void, IoError> write_all(std::span<const std::byte> bytes);

    ks_core::file_io::PendingFile file_;
    std::uint64_t position_ = 0;
    std::vector<CentralRecord> records_;
    std::unique_ptr<std::byte[]> buffer_;
};

// The central directory headers of `records`, in order.
std::string central_directory(const std::vector<CentralRecord>& records);
// The end records (ZIP64 end record and locator when needed, then the end of
// central directory record) for a directory at `offset` of `size` bytes.
std::string end_records(std::uint64_t offset, std::uint64_t size, std::uint64_t count);

}  // namespace ks_library::zip
