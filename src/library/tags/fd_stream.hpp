#pragma once
// The tag reader's view of an open file: TagLib's stream interface over a
// descriptor of our own, with positioned reads and writes. TagLib's own file
// stream drops write errors, so a tag save on a full disk would seem to
// succeed and leave a damaged file; this stream keeps the first error, stops
// writing from then on, and lets the caller report it. Only the library's
// own sources include this header.

#include <taglib/tiostream.h>

namespace ks_library::tags {

class FdStream final : public TagLib::IOStream {
  public:
    // Takes ownership of `fd`.
    FdStream(int fd, bool read_only);
    ~FdStream() override;
    FdStream(const FdStream&) = delete;
    FdStream& operator=(const FdStream&) = delete;

    // Empty: TagLib would choose the kind of an unrecognised file by the
    // extension of its name, and kinds are recognised by content here.
    TagLib::FileName name() const override;
    TagLib::ByteVector readBlock(unsigned long length) override;
    void writeBlock(const TagLib::ByteVector& data) override;
    void insert(const TagLib::ByteVector& data, unsigned long start = 0,
                unsigned long replace = 0) override;
    void removeBlock(unsigned long start = 0, unsigned long length = 0) override;
    bool readOnly() const override;
    bool isOpen() const override;
    void seek(long offset, Position p = Beginning) override;
    long tell() const override;
    long length() override;
    void truncate(long length) override;

    // The errno of the first failed read or write, or 0.
    int error() const { return error_; }

  private:
    bool write_at(const char* data, std::size_t n, long at);
    // Moves `count` bytes from `from` to `to`, whichever way they overlap.
    bool move(long from, long to, long count);
    void fail(int err);

    int fd_;
    bool read_only_;
    long pos_ = 0;
    long size_ = -1;  // known size, -1 until asked (only this stream changes the file)
    int error_ = 0;
};

}  // namespace ks_library::tags
