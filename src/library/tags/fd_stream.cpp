// Positioned reads and writes on a descriptor for the tag reader, keeping the
// first error.
#include "library/tags/fd_stream.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace ks_library::tags {

namespace {
constexpr long MOVE_CHUNK = 1 << 20;
}

FdStream::FdStream(int fd, bool read_only) : fd_(fd), read_only_(read_only) {}

FdStream::~FdStream() {
    if (fd_ >= 0) ::close(fd_);
}

TagLib::FileName FdStream::name() const {
    return "";
}

bool FdStream::readOnly() const {
    return read_only_;
}

bool FdStream::isOpen() const {
    return fd_ >= 0;
}

// Only the first error is kept. An err of 0 becomes EIO, because error_ being non-zero is what
// stops later writes.
void FdStream::fail(int err) {
    if (error_ == 0) error_ = err != 0 ? err : EIO;
    size_ = -1;  // a write may have got part of the way
}

// Returns fewer bytes than asked near the end and moves pos_ by what was read: with size 100 and
// pos_ 90, a request for 64 gives 10.
TagLib::ByteVector FdStream::readBlock(unsigned long length) {
    if (length == 0 || pos_ < 0) return {};
    const long size = this->length();
    if (pos_ >= size) return {};
    const auto want = static_cast<unsigned long>(std::min<long>(
        static_cast<long>(std::min<unsigned long>(length, 0x7fffffffUL)), size - pos_));
    TagLib::ByteVector out(static_cast<unsigned int>(want), '\0');
    std::size_t got = 0;
    while (got < want) {
        const ssize_t r =
            ::pread(fd_, out.data() + got, want - got, pos_ + static_cast<off_t>(got));
        if (r < 0) {
            if (errno == EINTR) continue;
            fail(errno);
            break;
        }
        // The file ended before its known size; the bytes read so far are returned and no error is
        // kept.
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
    }
    out.resize(static_cast<unsigned int>(got));
    pos_ += static_cast<long>(got);
    return out;
}

// True only when all n bytes are written. A full disk may first show as a short write, so the loop
// goes on until the next pwrite reports the error.
bool FdStream::write_at(const char* data, std::size_t n, long at) {
    if (read_only_ || error_ != 0) return false;
    std::size_t done = 0;
    while (done < n) {
        const ssize_t w = ::pwrite(fd_, data + done, n - done, at + static_cast<off_t>(done));
        if (w < 0) {
            if (errno == EINTR) continue;
            fail(errno);
            return false;
        }
        if (w == 0) {
            fail(ENOSPC);
            return false;
        }
        done += static_cast<std::size_t>(w);
    }
    if (size_ >= 0) size_ = std::max(size_, at + static_cast<long>(n));
    return true;
}

void FdStream::writeBlock(const TagLib::ByteVector& data) {
    if (write_at(data.data(), data.size(), pos_)) pos_ += static_cast<long>(data.size());
}

bool FdStream::move(long from, long to, long count) {
    if (from == to || count <= 0) return true;
    std::vector<char> buf(static_cast<std::size_t>(std::min(count, MOVE_CHUNK)));
    auto copy = [&](long offset, long n) {
        std::size_t got = 0;
        while (got < static_cast<std::size_t>(n)) {
            const ssize_t r = ::pread(fd_, buf.data() + got, static_cast<std::size_t>(n) - got,
                                      from + offset + static_cast<off_t>(got));
            if (r < 0) {
                if (errno == EINTR) continue;
                fail(errno);
                return false;
            }
            // Unlike in readBlock, an early end is an error here: the caller counted on these
            // bytes when it worked out count.
            if (r == 0) {
                fail(EIO);
                return false;
            }
            got += static_cast<std::size_t>(r);
        }
        return write_at(buf.data(), got, to + offset);
    };
    if (to > from) {
        // Forward: from the end, so that nothing is overwritten before it is read.
        for (long left = count; left > 0;) {
            // With 2.5 MiB to move, the chunks start at 1.5 MiB, 0.5 MiB and 0.
            const long n = std::min(left, MOVE_CHUNK);
            left -= n;
            if (!copy(left, n)) return false;
        }
    } else {
        // Towards the start it begins at the front, as each chunk lands below the bytes still to
        // be read.
        for (long done = 0; done < count;) {
            const long n = std::min(count - done, MOVE_CHUNK);
            if (!copy(done, n)) return false;
            done += n;
        }
    }
    return true;
}

void FdStream::insert(const TagLib::ByteVector& data, unsigned long start, unsigned long replace) {
    if (read_only_ || error_ != 0) return;
    const long size = length();
    const long at = static_cast<long>(start);
    const long tail_from = std::min(size, at + static_cast<long>(replace));
    const long tail = std::max(0L, size - tail_from);
    const long new_end = at + static_cast<long>(data.size());
    // Growing: the tail must move before the data covers it. With size 100, 20 bytes put at 10 in
    // place of 5 give tail_from 15 and new_end 30; the 85 tail bytes move to 30 and the file ends
    // at 115.
    if (new_end > tail_from) {
        if (!move(tail_from, new_end, tail)) return;
        if (!write_at(data.data(), data.size(), at)) return;
    } else {
        // Not growing: the data fits in the replaced range, so it goes first, and the tail then
        // closes the gap. With size 100, 5 bytes at 10 in place of 20 move the tail from 30 to 15
        // and cut the file to 85.
        if (!write_at(data.data(), data.size(), at)) return;
        if (!move(tail_from, new_end, tail)) return;
        if (new_end + tail < size) truncate(new_end + tail);
    }
    pos_ = new_end;
}

void FdStream::removeBlock(unsigned long start, unsigned long length) {
    if (read_only_ || error_ != 0) return;
    const long size = this->length();
    const long at = static_cast<long>(start);
    if (at >= size) return;
    const long end = std::min(size, at + static_cast<long>(length));
    // A failed move returns before the cut, so the tail's bytes are not truncated away.
    if (!move(end, at, size - end)) return;
    truncate(size - (end - at));
    pos_ = at;
}

void FdStream::seek(long offset, Position p) {
    long to = offset;
    if (p == Current)
        to = pos_ + offset;
    else if (p == End)
        to = length() + offset;
    if (to >= 0) pos_ = to;  // like a failed fseek, a place before the start changes nothing
}

long FdStream::tell() const {
    return pos_;
}

long FdStream::length() {
    if (size_ < 0) {
        struct stat st {};
        if (::fstat(fd_, &st) != 0) {
            fail(errno);
            return 0;
        }
        size_ = static_cast<long>(st.st_size);
    }
    return size_;
}

void FdStream::truncate(long length) {
    if (read_only_ || error_ != 0) return;
    if (::ftruncate(fd_, length) != 0) fail(errno);
    // Forgotten either way, so the next length() asks the system again.
    size_ = -1;
}

}  // namespace ks_library::tags
