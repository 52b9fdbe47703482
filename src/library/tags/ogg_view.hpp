#pragma once
// One logical stream of an Ogg file that holds several (audio beside video,
// or two audio streams): the file as its pages alone, one after the other,
// so that the tag reader reads that stream as it would a file of its own.
// Read-only. Only the library's own sources include this header.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <taglib/tiostream.h>

#include "library/tags/marks.hpp"

namespace ks_library::tags {

// What the first pages of an Ogg file (the streams' first pages, which all
// come before any other) say: how many streams it holds, and the first audio
// stream the tag reader knows.
struct OggStreams {
    int count = 0;
    std::optional<marks::FileKind> kind;
    std::uint32_t serial = 0;
};

// Reads the first pages of the Ogg file at `fd` (which starts with "OggS").
OggStreams ogg_streams(int fd);

class OggStreamView final : public TagLib::IOStream {
  public:
    // The pages of `serial` in the file `base` reads (which stays owned by
    // the caller and must outlive the view).
    OggStreamView(TagLib::IOStream* base, std::uint32_t serial);

    TagLib::FileName name() const override;
    TagLib::ByteVector readBlock(unsigned long length) override;
    void writeBlock(const TagLib::ByteVector& data) override;
    void insert(const TagLib::ByteVector& data, unsigned long start = 0, unsigned long replace = 0) override;
    void removeBlock(unsigned long start = 0, unsigned long length = 0) override;
    bool readOnly() const override { return true; }
    bool isOpen() const override { return base_->isOpen(); }
    void seek(long offset, Position p = Beginning) override;
    long tell() const override { return pos_; }
    long length() override { return length_; }
    void truncate(long length) override;

  private:
    struct Piece {
        long at;      // in the view
        long from;    // in the file
        long length;
    };
    TagLib::IOStream* base_;
    std::vector<Piece> pieces_;
    long length_ = 0;
    long pos_ = 0;
};

}  // namespace ks_library::tags
