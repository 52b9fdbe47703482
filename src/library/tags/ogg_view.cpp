// An Ogg file's pages of one logical stream, read as a file of their own.
#include "library/tags/ogg_view.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace ks_library::tags {

namespace {

// Picks one logical stream out of an Ogg file and presents it as a file of its own. ogg_streams
// walks the opening pages through a descriptor, counts the streams and notes the serial number of
// the first whose codec is known. OggStreamView takes such a serial, walks the whole file once
// through a TagLib stream and lists where the matching pages lie. Reads at offsets in the view are
// then mapped through that list to offsets in the file, so the list must stay sorted and without
// gaps.
constexpr std::size_t PAGE_HEADER = 27;
// Streams looked at, at most (their first pages come first in the file).
constexpr int STREAMS_LIMIT = 32;

std::uint32_t le32(const unsigned char* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// Reads at a given offset without moving the descriptor's own position. The end of the file before
// n bytes counts as failure, just as an error does.
bool pread_whole(int fd, unsigned char* out, std::size_t n, off_t at) {
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::pread(fd, out + got, n - got, at + static_cast<off_t>(got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        got += static_cast<std::size_t>(r);
    }
    return true;
}

std::optional<marks::FileKind> codec_of(const unsigned char* p, std::size_t n) {
    auto is = [&](const char* sig, std::size_t len) { return n >= len && std::memcmp(p, sig, len) == 0; };
    if (is("\x01vorbis", 7)) return marks::FileKind::Vorbis;
    if (is("OpusHead", 8)) return marks::FileKind::Opus;
    if (is("Speex   ", 8)) return marks::FileKind::Speex;
    if (is("\x7f" "FLAC", 5)) return marks::FileKind::Flac;
    return std::nullopt;
}

}  // namespace

OggStreams ogg_streams(int fd) {
    OggStreams out;
    off_t at = 0;
    for (int n = 0; n < STREAMS_LIMIT; ++n) {
        // The segment count is one byte, so a table has at most 255 entries and this buffer holds
        // the largest possible page header.
        std::array<unsigned char, PAGE_HEADER + 255> head{};
        if (!pread_whole(fd, head.data(), PAGE_HEADER, at) || std::memcmp(head.data(), "OggS", 4) != 0) break;
        if ((head[5] & 0x02) == 0) break;  // past the streams' first pages
        const std::size_t segments = head[26];
        if (!pread_whole(fd, head.data() + PAGE_HEADER, segments, at + static_cast<off_t>(PAGE_HEADER))) break;
        std::size_t body = 0;
        // A page stores no body length; it is the sum of the table's entries. Entries 255, 255 and
        // 10 make a body of 520 bytes.
        for (std::size_t s = 0; s < segments; ++s) body += head[PAGE_HEADER + s];
        ++out.count;
        // Once a codec is known the bodies are no longer read, but the pages still count: the
        // caller needs the number of streams.
        if (!out.kind) {
            std::array<unsigned char, 16> first{};
            const std::size_t n_first = std::min(body, first.size());
            if (pread_whole(fd, first.data(), n_first, at + static_cast<off_t>(PAGE_HEADER + segments))) {
                out.kind = codec_of(first.data(), n_first);
                if (out.kind) out.serial = le32(head.data() + 14);
            }
        }
        at += static_cast<off_t>(PAGE_HEADER + segments + body);
    }
    return out;
}

OggStreamView::OggStreamView(TagLib::IOStream* base, std::uint32_t serial) : base_(base) {
    const long size = base_->length();
    long at = 0;
    // Each page whole, header and body, in the order of the file; a page cut
    // short at the end is passed over (TagLib would not read it either).
    while (at + static_cast<long>(PAGE_HEADER) <= size) {
        base_->seek(at);
        const TagLib::ByteVector head = base_->readBlock(PAGE_HEADER);
        if (head.size() < PAGE_HEADER || !head.startsWith("OggS")) break;
        const auto* h = reinterpret_cast<const unsigned char*>(head.data());
        const std::size_t segments = h[26];
        const TagLib::ByteVector table = base_->readBlock(static_cast<unsigned long>(segments));
        if (table.size() < segments) break;
        long body = 0;
        for (std::size_t s = 0; s < segments; ++s) body += static_cast<unsigned char>(table[static_cast<unsigned>(s)]);
        const long page = static_cast<long>(PAGE_HEADER + segments) + body;
        if (at + page > size) break;
        if (le32(h + 14) == serial) {
            // With pages of 100, 60 and 80 bytes where the middle one belongs to another stream,
            // the pieces are {0, 0, 100} and {100, 160, 80}, and the view is 180 bytes long.
            pieces_.push_back({length_, at, page});
            length_ += page;
        }
        at += page;
    }
}

TagLib::FileName OggStreamView::name() const { return base_->name(); }

TagLib::ByteVector OggStreamView::readBlock(unsigned long length) {
    TagLib::ByteVector out;
    // Finds the first piece that begins after the position; the one before it holds the position.
    auto it = std::upper_bound(pieces_.begin(), pieces_.end(), pos_,
                               [](long p, const Piece& piece) { return p < piece.at; });
    if (it != pieces_.begin()) --it;
    while (length > 0 && it != pieces_.end() && pos_ < length_) {
        const long into = pos_ - it->at;
        if (into >= it->length) {
            ++it;
            continue;
        }
        const long n = std::min<long>(static_cast<long>(length), it->length - into);
        // Neighbouring pieces may lie apart in the file, and others may have moved the base
        // stream, so each read seeks first.
        base_->seek(it->from + into);
        const TagLib::ByteVector got = base_->readBlock(static_cast<unsigned long>(n));
        out.append(got);
        pos_ += static_cast<long>(got.size());
        length -= got.size();
        if (static_cast<long>(got.size()) < n) break;
        ++it;
    }
    return out;
}

void OggStreamView::writeBlock(const TagLib::ByteVector&) {}
void OggStreamView::insert(const TagLib::ByteVector&, unsigned long, unsigned long) {}
void OggStreamView::removeBlock(unsigned long, unsigned long) {}
void OggStreamView::truncate(long) {}

void OggStreamView::seek(long offset, Position p) {
    long to = offset;
    if (p == Current) to = pos_ + offset;
    else if (p == End) to = length_ + offset;
    // A target before the start leaves the position as it was. One past the end is accepted, and
    // reads there give an empty block.
    if (to >= 0) pos_ = to;
}

}  // namespace ks_library::tags
