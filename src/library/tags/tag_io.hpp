#pragma once
// The tag reader and writer behind tags, marks and meta: TagLib's concrete
// file types opened on a descriptor of our own. Only the library's own
// sources include this header.

#include <taglib/aifffile.h>
#include <taglib/apefile.h>
#include <taglib/apetag.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpcfile.h>
#include <taglib/mpegfile.h>
#include <taglib/oggflacfile.h>
#include <taglib/opusfile.h>
#include <taglib/speexfile.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/wavpackfile.h>
#include <taglib/xiphcomment.h>

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "library/tags/fd_stream.hpp"
#include "library/tags/tags.hpp"

namespace ks_library::tags {

enum class TagKind : std::uint8_t { None, Id3v2, Vorbis, Mp4, Ape, RiffInfo, Id3v1, Generic };

struct TaggedFile::Impl {
    FileKind kind = FileKind::Custom;
    bool id3v24 = false;  // the file's ID3v2 tag (at its start, or in its ID3 chunk) is version 2.4
    // Where the ID3v2 tags that follow the first one at the start begin.
    std::vector<long> stacked_id3v2;
    std::unique_ptr<FdStream> stream;
    // One stream of an Ogg file of several, over `stream`.
    std::unique_ptr<TagLib::IOStream> view;
    std::unique_ptr<TagLib::File> owned;
    TagLib::FileRef ref;             // Custom kinds
    TagLib::File* file = nullptr;    // owned's or ref's

    // The kind's own tag (created when asked and absent), or null.
    TagLib::ID3v2::Tag* id3v2(bool create);
    TagLib::Ogg::XiphComment* vorbis(bool create);
    TagLib::MP4::Tag* mp4();
    TagLib::APE::Tag* ape(bool create);

    // The primary tag when it holds values, else the first other tag that
    // does; without values anywhere, the primary tag when present, else the
    // first other tag.
    TagKind chosen_tag();
    TagKind primary_tag_kind() const;
    TagLib::Tag* tag_of(TagKind kind);

    // Saves in place: ID3v2 as 2.4 when the file began with 2.4, else 2.3;
    // the other tags are written back as read. A failed write of the file is
    // a `File` error with the system's reason, any other failure `Tag`
    // "saving: ...".
    TagResult<void> save();
};

// All the values of a tag of this kind, as TagLib names them (its own
// items, not only the few every kind of tag has).
TagLib::PropertyMap properties_of(TagKind kind, const TagLib::Tag* tag);

// Whether the tag holds a value of its own: an empty one, or one that names
// only the encoder (a FLAC encoder's comment block, FFmpeg's ENCODER or
// TSSE), is passed over when another tag holds the file's values.
bool holds_values(TagKind kind, const TagLib::Tag* tag);

// Before a write into a file whose primary tag is absent or holds no values
// while the reader chooses another tag (an MP3 tagged only in APE or ID3v1,
// a FLAC file tagged in ID3v2 beside an empty comment block, an APE file
// with only ID3v1): fills the primary tag with what the chosen tag holds,
// its pictures too when it has none, so that the values the reader showed
// stay once the primary tag is the one read. A WAV file's RIFF INFO is left
// to its own rule (read under ID3v2, written beside it).
void adopt_chosen_tag(TaggedFile::Impl& file);
// The same into `target`, an ID3v2 tag of the file's own bytes (its
// frames written back one by one), when it holds no values.
void adopt_chosen_tag_into(TaggedFile::Impl& file, TagLib::ID3v2::Tag* target);

// Opens the file (read-write when `write`); kind from the content.
TagResult<TaggedFile> open_tagged(const std::filesystem::path& path, bool write);

inline std::string to_utf8(const TagLib::String& s) { return s.to8Bit(true); }
inline TagLib::String from_utf8(std::string_view s) { return TagLib::String(std::string(s), TagLib::String::UTF8); }

// Trimmed text, none when empty.
std::optional<std::string> clean(const TagLib::String& s);
std::optional<std::string> clean(std::string_view s);
inline std::optional<std::string> clean(const std::string& s) { return clean(std::string_view(s)); }
inline std::optional<std::string> clean(const char* s) { return clean(std::string_view(s)); }
bool starts_with_ci(std::string_view text, std::string_view prefix);
bool equals_ci(std::string_view a, std::string_view b);

// The text of one item of a tag, as each kind of tag keys it; none when absent.
// An item of several values (several artists) gives its first value, in
// every kind of tag alike.
// ID3v2: the first value of the text frame `id` ("TIT2").
std::optional<std::string> id3_text(TagLib::ID3v2::Tag* tag, const char* id);
// ID3v2: the value of the first user text frame (TXXX) described by one of `names` (in any case).
std::optional<std::string> id3_user_text(TagLib::ID3v2::Tag* tag, std::initializer_list<std::string_view> names);
// Vorbis comments: the first value of the first of `keys` that has one.
std::optional<std::string> xiph_text(TagLib::Ogg::XiphComment* tag, std::initializer_list<const char*> keys);
// MP4: the first text of the item `key`.
std::optional<std::string> mp4_text(TagLib::MP4::Tag* tag, const char* key);
// RIFF INFO: the field `id` ("INAM").
std::optional<std::string> info_text(TagLib::RIFF::Info::Tag* tag, const char* id);
// APE: the first value of the first of `keys` (in any case) that is present, when it holds text.
std::optional<std::string> ape_text(TagLib::APE::Tag* tag, std::initializer_list<const char*> keys);

// The common procedure: exclusive copy, `write` on the copy, fingerprints, replace.
TagResult<void> run_through_copy(const std::filesystem::path& path,
                                 const std::function<TagResult<void>(const std::filesystem::path&)>& write);

}  // namespace ks_library::tags
