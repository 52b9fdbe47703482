#pragma once
// A write keeps what it did not read. TagLib stops reading a damaged tag
// part-way (an ID3v2 frame whose size runs past the tag's end, an empty
// frame, a frame with a broken name) and would write back only what it
// parsed. Before a save the raw bytes of every tag the save rewrites are
// walked here and compared with what TagLib holds:
// - all read whole: TagLib saves; MP4 items the change leaves keep their
//   bytes (an integer item keeps its stored width);
// - only the ID3v2 tag not read whole (MP3, WAV, AIFF): the changed frames
//   go into the tag's own bytes, every other frame kept byte for byte;
// - otherwise the write is refused and the file left as it is.
// Only the library's own sources include this header.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "library/tags/tag_io.hpp"

namespace ks_library::tags {

// "This file's tag can't be read whole: writing would lose what can't be read"
TagError partial_tag_error();

enum class Coverage : std::uint8_t { Whole, Id3Splice, Partial };

// How much of the tags a save of this opened file rewrites TagLib read
// (`path` the same file, read raw).
Coverage coverage(TaggedFile::Impl& file, const std::filesystem::path& path);

// The raw walk of one ID3v2 tag (header included), as TagLib's reader
// walks it but going on past what stops that reader.
struct Id3Walk {
    struct Frame {
        std::size_t at = 0;   // in the tag's bytes
        std::size_t size = 0; // header included
        bool parses = false;  // TagLib reads this frame on its own
    };
    unsigned major = 0;
    std::uint8_t flags = 0;
    std::size_t data_end = 0;   // 10 + the declared size
    std::vector<Frame> frames;  // the frames whose header and size fit, in order
    std::size_t tail = 0;       // where the bytes no frame walk reaches start (== data_end: none)
    bool whole = false;         // TagLib's read reaches the end of the frames
};
// None when `tag` does not begin with an ID3v2 header.
std::optional<Id3Walk> walk_id3v2(std::span<const std::uint8_t> tag);

// The file's changes through `change`, saved so that nothing the reader
// could not parse is lost. `change` is handed a tag of its own to change
// when the frames go into the ID3v2 tag's bytes, else null (it then changes
// the opened file's tags). The file is closed when this returns.
using Change = std::function<TagResult<void>(TaggedFile::Impl& file, TagLib::ID3v2::Tag* spliced)>;
TagResult<void> save_changes(const std::filesystem::path& path, TaggedFile file, const Change& change);

}  // namespace ks_library::tags
