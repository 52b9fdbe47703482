/*
 * Streams entries one after another into a pending file and closes them with a directory that says
 * where each one begins. In add(), data goes from a ZipSource through buffer_, the checksum and,
 * when asked for, the compressor to write_all, which moves position_ on. Sizes and checksum are
 * known only once the data has passed, so the local header goes out with placeholders and is
 * corrected in place, while a CentralRecord keeps the final values. finish() turns those records
 * into the directory, adds the end records that locate it, and commits the file last.
 */
#include "library/files/zip.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

namespace ks_library::zip {

namespace {

constexpr std::uint32_t LOCAL_SIGNATURE = 0x04034B50;
constexpr std::uint32_t CENTRAL_SIGNATURE = 0x02014B50;
constexpr std::uint32_t ZIP64_END_SIGNATURE = 0x06064B50;
constexpr std::uint32_t ZIP64_LOCATOR_SIGNATURE = 0x07064B50;
constexpr std::uint32_t END_SIGNATURE = 0x06054B50;
constexpr std::uint16_t FLAG_UTF8 = 0x0800;
// The largest value a 32-bit size or offset field may hold itself: 0xFFFFFFFF is the mark that the
// real value is in the ZIP64 extra field.
constexpr std::uint64_t MAX_SHORT_SIZE = 0xFFFFFFFEULL;
constexpr std::size_t COMPRESSED_BUFFER = 32 * 1024;

void put16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put64(std::string& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::span<const std::byte> as_bytes(const std::string& s) {
    return {reinterpret_cast<const std::byte*>(s.data()), s.size()};
}

// pwrite leaves the descriptor's own offset where it is, so after a header is patched the next
// write_all still appends at the end of the archive.
std::expected<void, IoError> pwrite_all(int fd, const std::string& bytes, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(IoError::from_errno(errno));
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace

std::uint64_t file_time_from_unix(std::int64_t seconds, std::int64_t nanoseconds) {
    const std::int64_t epoch_secs = static_cast<std::int64_t>(UNIX_EPOCH_FILE_TIME / 10'000'000ULL);
    // An earlier time would make the sum below negative, and the cast to unsigned would turn that
    // into a huge value.
    if (seconds < -epoch_secs) return 0;
    const auto ticks = static_cast<std::uint64_t>(seconds + epoch_secs) * 10'000'000ULL;
    return ticks + static_cast<std::uint64_t>(nanoseconds / 100);
}

std::uint64_t file_time_now() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now - secs);
    return file_time_from_unix(secs.count(), nanos.count());
}

IoError invalid_data(std::string_view message) {
    return IoError{std::make_error_code(std::errc::illegal_byte_sequence), std::string(message)};
}

std::pair<std::uint16_t, std::uint16_t> dos_date_time(std::uint64_t file_time) {
    if (file_time < UNIX_EPOCH_FILE_TIME) file_time = UNIX_EPOCH_FILE_TIME;
    const auto unix_secs = static_cast<std::time_t>((file_time - UNIX_EPOCH_FILE_TIME) / 10'000'000ULL);
    std::tm tm{};
    // 0x0021 is day 1 plus month 1 times 32 with year 0, that is 1980-01-01, the earliest date the
    // format can hold.
    if (::localtime_r(&unix_secs, &tm) == nullptr && ::gmtime_r(&unix_secs, &tm) == nullptr)
        return {0, 0x0021};
    const int year = tm.tm_year + 1900;
    if (year < 1980) return {0, 0x0021};
    // Seconds are kept in steps of two. 13:45:30 on 2024-03-15 gives 13 * 2048 + 45 * 32 + 15 =
    // 28079 for the time and 44 * 512 + 3 * 32 + 15 = 22639 for the date.
    const auto time = static_cast<std::uint16_t>(tm.tm_hour * 2048 + tm.tm_min * 32 + tm.tm_sec / 2);
    const auto date = static_cast<std::uint16_t>(((year - 1980) * 512 + (tm.tm_mon + 1) * 32 + tm.tm_mday) & 0xFFFF);
    return {time, date};
}

std::expected<std::size_t, IoError> FdSource::read(std::span<std::byte> buffer) {
    for (;;) {
        const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return std::unexpected(IoError::from_errno(errno));
    }
}

std::expected<std::size_t, IoError> MemorySource::read(std::span<std::byte> buffer) {
    const std::size_t n = std::min(buffer.size(), bytes_.size());
    std::memcpy(buffer.data(), bytes_.data(), n);
    // The view shrinks from the front, so once all bytes are handed out the next call returns 0
    // and ends the loop in add().
    bytes_.remove_prefix(n);
    return n;
}

std::expected<ZipWriter, IoError> ZipWriter::start(const std::filesystem::path& path, bool keep_existing,
                                                   ks_core::leftovers::Note* note) {
    ks_core::file_io::ReplaceOptions options;
    options.temp_name = path.filename().native() + ".tmp";
    options.keep_existing = keep_existing;
    // A new archive's temporary name is taken only while it is free: what
    // stands there is nobody's to remove.
    options.temp_must_be_free = keep_existing;
    options.note = note;
    options.finishes_job = note != nullptr;
    auto file = ks_core::file_io::PendingFile::create(path, std::move(options));
    if (!file) return std::unexpected(IoError::from_code(file.error()));
    return ZipWriter(std::move(*file));
}

std::expected<ZipWriter, IoError> ZipWriter::create(const std::filesystem::path& path) {
    return start(path, false, nullptr);
}

std::expected<ZipWriter, IoError> ZipWriter::create_new(const std::filesystem::path& path,
                                                        ks_core::leftovers::Note* note) {
    struct stat st {};
    // lstat looks at the name itself, so a symbolic link whose target is gone still counts as
    // taken.
    if (::lstat(path.c_str(), &st) == 0) return std::unexpected(IoError::from_errno(EEXIST));
    // Only ENOENT shows that the name is free; after another error, such as a folder that may not
    // be searched, that is unknown.
    if (errno != ENOENT) return std::unexpected(IoError::from_errno(errno));
    return start(path, true, note);
}

std::expected<void, IoError> ZipWriter::write_all(std::span<const std::byte> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(file_.fd(), bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(IoError::from_errno(errno));
        }
        done += static_cast<std::size_t>(n);
    }
    // Moved on only after the whole span is written. After a failure, part of it may be in the
    // file without being counted, so later offsets would be wrong.
    position_ += bytes.size();
    return {};
}

std::expected<void, IoError> ZipWriter::add(std::string_view name, std::uint64_t file_time,
                                            std::uint64_t expected_size, bool deflate, ZipSource& source,
                                            const ChunkHook& hook) {
    if (file_.fd() < 0) return std::unexpected(IoError::from_errno(EBADF));
    if (name.size() > 0xFFFF) return std::unexpected(invalid_data("a name is too long"));

    CentralRecord record;
    record.name = std::string(name);
    record.header_offset = position_;
    std::tie(record.dos_time, record.dos_date) = dos_date_time(file_time);
    record.deflated = deflate;
    // The form is settled before the data, since the ZIP64 extra field cannot be inserted once
    // data follows the header. The threshold lies 1 MiB below MAX_SHORT_SIZE, which leaves a file
    // near the limit some room to grow.
    record.zip64 = expected_size > ZIP64_THRESHOLD;

    std::string header;
    put32(header, LOCAL_SIGNATURE);
    put16(header, record.zip64 ? 45 : 20);
    put16(header, FLAG_UTF8);
    put16(header, deflate ? 8 : 0);
    put16(header, record.dos_time);
    put16(header, record.dos_date);
    // Placeholder for the checksum at byte 14 of the header: 4 bytes of signature and five 16-bit
    // fields come before it.
    put32(header, 0);
    put32(header, record.zip64 ? 0xFFFFFFFF : 0);
    put32(header, record.zip64 ? 0xFFFFFFFF : 0);
    put16(header, static_cast<std::uint16_t>(name.size()));
    put16(header, record.zip64 ? 20 : 0);
    header.append(name);
    if (record.zip64) {
        put16(header, 0x0001);
        put16(header, 16);
        put64(header, 0);
        put64(header, 0);
    }
    if (auto r = write_all(as_bytes(header)); !r) return r;
    const std::uint64_t data_start = position_;

    if (!buffer_) buffer_ = std::make_unique<std::byte[]>(CHUNK_BYTES);
    z_stream zs{};
    // Frees the compressor's state on each return path. Its pointer is set only after deflateInit2
    // succeeded, so a stored entry or a failed start frees nothing.
    struct DeflateEnd {
        z_stream* zs = nullptr;
        ~DeflateEnd() {
            if (zs) deflateEnd(zs);
        }
    } deflate_end;
    std::unique_ptr<Bytef[]> out;
    if (deflate) {
        // Negative window bits give raw DEFLATE without the zlib header and trailer, which is the
        // form a ZIP entry holds.
        if (deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            return std::unexpected(IoError::from_errno(ENOMEM));
        deflate_end.zs = &zs;
        out = std::make_unique<Bytef[]>(COMPRESSED_BUFFER);
    }
    // Runs the compressor over its pending input (flush = Z_NO_FLUSH) or to the end.
    auto pump = [&](int flush) -> std::expected<void, IoError> {
        for (;;) {
            zs.next_out = out.get();
            zs.avail_out = COMPRESSED_BUFFER;
            const int rc = ::deflate(&zs, flush);
            if (rc == Z_STREAM_ERROR) return std::unexpected(IoError::from_errno(EIO));
            const std::size_t produced = COMPRESSED_BUFFER - zs.avail_out;
            if (produced > 0) {
                auto w = write_all({reinterpret_cast<const std::byte*>(out.get()), produced});
                if (!w) return w;
            }
            // A completely filled output buffer may mean that more is waiting, so the loop goes on
            // until space is left over. If nothing was waiting, that extra call returns
            // Z_BUF_ERROR with no output, which is why only Z_STREAM_ERROR counts as a failure.
            // With Z_FINISH only Z_STREAM_END is the end.
            if (flush == Z_FINISH ? rc == Z_STREAM_END : (zs.avail_in == 0 && zs.avail_out != 0)) return {};
        }
    };

    uLong crc = crc32_z(0, nullptr, 0);
    std::uint64_t uncompressed = 0;
    for (;;) {
        auto got = source.read({buffer_.get(), CHUNK_BYTES});
        if (!got) return std::unexpected(got.error());
        const std::size_t n = *got;
        if (n == 0) break;
        crc = crc32_z(crc, reinterpret_cast<const Bytef*>(buffer_.get()), n);
        uncompressed += n;
        if (deflate) {
            zs.next_in = reinterpret_cast<Bytef*>(buffer_.get());
            zs.avail_in = static_cast<uInt>(n);
            if (auto r = pump(Z_NO_FLUSH); !r) return r;
        } else if (auto r = write_all({buffer_.get(), n}); !r) {
            return r;
        }
        if (hook) {
            if (auto r = hook(n); !r) return r;
        }
    }
    // Needed even when the source gave no data: the compressor may still hold back output, and an
    // empty entry needs its closing block.
    if (deflate) {
        zs.next_in = nullptr;
        zs.avail_in = 0;
        if (auto r = pump(Z_FINISH); !r) return r;
    }

    record.crc32 = static_cast<std::uint32_t>(crc);
    record.uncompressed_size = uncompressed;
    record.compressed_size = position_ - data_start;
    // expected_size was only a forecast. A header in the short form has no place for larger sizes,
    // so the entry fails here.
    if (!record.zip64 && (record.compressed_size > MAX_SHORT_SIZE || record.uncompressed_size > MAX_SHORT_SIZE))
        return std::unexpected(invalid_data("a file grew past 4 GB while it was copied"));

    std::string patch;
    put32(patch, record.crc32);
    // In the ZIP64 form the two 32-bit fields keep 0xFFFFFFFF, and only the checksum is patched
    // here.
    if (!record.zip64) {
        put32(patch, static_cast<std::uint32_t>(record.compressed_size));
        put32(patch, static_cast<std::uint32_t>(record.uncompressed_size));
    }
    if (auto r = pwrite_all(file_.fd(), patch, record.header_offset + 14); !r) return r;
    if (record.zip64) {
        std::string sizes;
        put64(sizes, record.uncompressed_size);
        put64(sizes, record.compressed_size);
        // 30 fixed bytes, the name and the extra field's 4-byte head come before the sizes. Here
        // the uncompressed size is first, the reverse of the short fields.
        if (auto r = pwrite_all(file_.fd(), sizes, record.header_offset + 30 + name.size() + 4); !r) return r;
    }
    // Recorded last, so an entry that failed midway never gets into the directory.
    records_.push_back(std::move(record));
    return {};
}

std::string central_directory(const std::vector<CentralRecord>& records) {
    std::string out;
    for (const auto& r : records) {
        const bool big_uncompressed = r.zip64 || r.uncompressed_size > MAX_SHORT_SIZE;
        const bool big_compressed = r.zip64 || r.compressed_size > MAX_SHORT_SIZE;
        const bool big_offset = r.header_offset > MAX_SHORT_SIZE;
        std::string extra;
        // The extra field holds just the values whose 32-bit field is marked, in this fixed order,
        // as readers find them by position. A small entry at offset 5,000,000,000 has one value: 4
        // + 8 = 12 bytes.
        if (big_uncompressed || big_compressed || big_offset) {
            const int values = int(big_uncompressed) + int(big_compressed) + int(big_offset);
            put16(extra, 0x0001);
            put16(extra, static_cast<std::uint16_t>(8 * values));
            if (big_uncompressed) put64(extra, r.uncompressed_size);
            if (big_compressed) put64(extra, r.compressed_size);
            if (big_offset) put64(extra, r.header_offset);
        }
        put32(out, CENTRAL_SIGNATURE);
        put16(out, 45);
        put16(out, extra.empty() ? 20 : 45);
        put16(out, FLAG_UTF8);
        put16(out, r.deflated ? 8 : 0);
        put16(out, r.dos_time);
        put16(out, r.dos_date);
        put32(out, r.crc32);
        put32(out, big_compressed ? 0xFFFFFFFF : static_cast<std::uint32_t>(r.compressed_size));
        put32(out, big_uncompressed ? 0xFFFFFFFF : static_cast<std::uint32_t>(r.uncompressed_size));
        put16(out, static_cast<std::uint16_t>(r.name.size()));
        put16(out, static_cast<std::uint16_t>(extra.size()));
        put16(out, 0);
        put16(out, 0);
        put16(out, 0);
        put32(out, 0);
        put32(out, big_offset ? 0xFFFFFFFF : static_cast<std::uint32_t>(r.header_offset));
        out.append(r.name);
        out.append(extra);
    }
    return out;
}

std::string end_records(std::uint64_t offset, std::uint64_t size, std::uint64_t count) {
    // Each limit is the mark value of its field, so 65,534 entries still fit the short form and
    // 65,535 need ZIP64.
    const bool zip64 = !(offset < 0xFFFFFFFFULL && count < 0xFFFF && size < 0xFFFFFFFFULL);
    std::string out;
    if (zip64) {
        put32(out, ZIP64_END_SIGNATURE);
        put64(out, 44);
        put16(out, 45);
        put16(out, 45);
        put32(out, 0);
        put32(out, 0);
        put64(out, count);
        put64(out, count);
        put64(out, size);
        put64(out, offset);
        put32(out, ZIP64_LOCATOR_SIGNATURE);
        put32(out, 0);
        // The ZIP64 end record directly follows the directory, so it begins at offset + size.
        put64(out, offset + size);
        put32(out, 1);
    }
    put32(out, END_SIGNATURE);
    put16(out, 0);
    put16(out, 0);
    // Once ZIP64 records are written, these fields are marked even where the value would fit,
    // which sends readers to the ZIP64 record.
    put16(out, zip64 ? 0xFFFF : static_cast<std::uint16_t>(count));
    put16(out, zip64 ? 0xFFFF : static_cast<std::uint16_t>(count));
    put32(out, zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(size));
    put32(out, zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(offset));
    put16(out, 0);
    return out;
}

std::expected<std::uint64_t, IoError> ZipWriter::finish() && {
    if (file_.fd() < 0) return std::unexpected(IoError::from_errno(EBADF));
    const std::uint64_t offset = position_;
    const std::string directory = central_directory(records_);
    if (auto r = write_all(as_bytes(directory)); !r) return std::unexpected(r.error());
    const std::string end = end_records(offset, directory.size(), records_.size());
    if (auto r = write_all(as_bytes(end)); !r) return std::unexpected(r.error());
    // Comes last, so that a failed write above leaves the final name untouched.
    if (auto r = file_.commit(); !r) return std::unexpected(IoError::from_code(r.error()));
    return position_;
}

}  // namespace ks_library::zip
